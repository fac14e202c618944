/*
 * Tests how the dispatcher judges a call before anything acts on it. A StandIn takes the place of
 * the services behind it and records each forwarded call, so a test can tell a refusal from a call
 * let through and read the arguments as they arrived. The fixture makes a real folder owned by one
 * user, builds dispatchers with fixed authorisation and account answers, and derives valid
 * arguments from a method's argument kinds. The record lasts for the whole test, so it is cleared
 * before each call whose forwards are counted.
 */
#include "daemon/backup/server/TLCommandDispatcher.h"

#include "engine/destinations/TLDeviceDictionary.h"
#include "engine/destinations/TLDevicesFactory.h"
#include "engine/model/base/TLCoder.h"
#include "engine/model/filters/TLDirectoryFilter.h"
#include "engine/model/plans/TLBackupPlanInfo.h"
#include "engine/model/plans/TLGlobalSettingsInfo.h"
#include "platform/core/Logger.h"
#include "testsupport/Paths.h"
#include "testsupport/TempDirTest.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <map>
#include <mutex>
#include <set>
#include <unistd.h>

namespace {

// These ids need no accounts on the machine: folders are given away by number, and the names come
// from the lookup function inside dispatcher().
constexpr uid_t kAnn = 1000;
constexpr uid_t kBob = 1001;
constexpr gid_t kAnnGroup = 100;
constexpr gid_t kBobGroup = 101;
const QString kAnnPlan = QStringLiteral("Kestrove_Documents_My Disk_A1");
const QString kBobPlan = QStringLiteral("Kestrove_Music_B2");
const QString kAnnHandle = QStringLiteral("handle-ann");
const QString kBobHandle = QStringLiteral("handle-bob");
const QString kInternalDiskDeviceClassId = QStringLiteral("F9BA1ECF-BE2B-4C7C-8975-D8470DE94CD4");
const QString kFtpDeviceClassId = QStringLiteral("12AC8995-2DBC-47E7-B90B-FA83D0239C8F");

// The device classes of this build: the built-in external disk and the plug-ins (internal disk, FTP).
const TLDevicesFactory &buildDevices()
{
    // A function static, made on first use and shared by the tests. It outlives every dispatcher
    // that is given its address.
    static const TLDevicesFactory factory{testsupport::buildPath(QStringLiteral(BACKUP_TESTS_PLUGINS_FOLDER))};
    return factory;
}

// One call as it left the dispatcher, with the arguments as they are after any replacement.
struct Forwarded {
    int number = 0;
    uid_t uid = 0;
    QVariantList arguments;
};

// Stands in for the backup manager and the restore service: owns two users' plans and handles,
// records what reaches it and answers a value of the method's result kind.
class StandIn final : public TLBackupManagerFace, public TLRestoreServiceFace {
public:
    bool isInitializationDone() const override { return ready; }
    // Two plans have an owner. Any other id answers nothing, which is also how a plan not yet
    // added looks, such as Kestrove_New_C3.
    std::optional<uid_t> ownerOfPlan(const QString &planId) const override
    {
        if (planId == kAnnPlan)
            return kAnn;
        if (planId == kBobPlan)
            return kBob;
        return std::nullopt;
    }
    std::optional<uid_t> ownerOfHandle(const QString &handle) const override
    {
        if (handle == kAnnHandle)
            return kAnn;
        if (handle == kBobHandle)
            return kBob;
        return std::nullopt;
    }
    // Records the call before anything else, so a call that then throws is recorded too. Methods 8
    // and 13 answer with both users' plans whoever asks, which leaves it to the dispatcher to cut
    // the answer down to the caller's own.
    TLCommandResult forward(const TLDaemonCommands::Method &method, const TLCommandCaller &caller,
                            const QVariantList &arguments) override
    {
        {
            // The inner block releases the lock before the answer is built or the exception is
            // thrown.
            std::lock_guard lock(mutex);
            forwarded.push_back({method.number, caller.uid, arguments});
        }
        // The text holds a path so that a test can see whether the reason reached the caller.
        if (throwOn == method.number)
            throw std::runtime_error("the catalogue is locked at /var/secret/path");
        // Only the id is set in these infos, so the owner can be found only by looking the id up
        // through ownerOfPlan().
        if (method.number == 8) {
            QVariantList infos;
            for (const QString &id : {kAnnPlan, kBobPlan}) {
                TLBackupPlanInfo info;
                info.setId(id);
                infos << TLCoder::encode(info, TLCoder::Kind::Keyed);
            }
            return TLCommandResult::value(infos);
        }
        // Keyed by plan id with empty values: here the keys alone tell whose entry it is.
        if (method.number == 13)
            return TLCommandResult::value(QVariantMap{{kAnnPlan, QVariantMap{}}, {kBobPlan, QVariantMap{}}});
        // A one-way method has no reply to carry a value; any other gets a fixed string, as the
        // tests look only at whether it succeeded.
        return method.isOneWay() ? TLCommandResult::none() : TLCommandResult::value(QStringLiteral("answer"));
    }

    bool ready = true;
    // The number of the method whose forward throws.
    int throwOn = 0;
    std::mutex mutex;
    std::vector<Forwarded> forwarded;
};

class TLCommandDispatcherTest : public testsupport::TempDirTest {
protected:
    // Ownership and modes are set on real folders, because the dispatcher's answer about a
    // destination depends on them. Giving a folder to another uid needs root's rights on Linux; a
    // failed ASSERT here keeps the test body from running.
    void SetUp() override
    {
        TempDirTest::SetUp();
        // Ann's destination: hers alone.
        annFolder = tempPath(QStringLiteral("ann-disk/Backups"));
        ASSERT_TRUE(QDir().mkpath(annFolder));
        ASSERT_EQ(::chown(QFile::encodeName(annFolder).constData(), kAnn, kAnnGroup), 0);
        // Mode 0700 shuts Bob out of the folder itself.
        ASSERT_EQ(::chmod(QFile::encodeName(annFolder).constData(), 0700), 0);
        // The two folders above are open to all, so a refusal of Bob comes from annFolder's own
        // mode and not from the way to it.
        ASSERT_EQ(::chmod(QFile::encodeName(tempDir()).constData(), 0755), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(tempPath(QStringLiteral("ann-disk"))).constData(), 0755), 0);
    }

    // Authorisation is given only to Ann, only for kControlAction and only when asked for, so by
    // default nobody but root may use control methods. The account lookup answers nothing for uid
    // 0, and root's calls are expected to pass all the same.
    TLCommandDispatcher dispatcher(bool authorizeAnn = false)
    {
        // The StandIn is passed twice, once for each of the two faces it implements.
        return TLCommandDispatcher(
            standIn, standIn,
            [authorizeAnn](const TLCommandCaller &caller, const QString &action) {
                return authorizeAnn && caller.uid == kAnn && action == QLatin1String(TLCommandDispatcher::kControlAction);
            },
            [](uid_t uid) -> std::optional<TLCommandDispatcher::Account> {
                if (uid == kAnn)
                    return TLCommandDispatcher::Account{QStringLiteral("ann"), kAnnGroup};
                if (uid == kBob)
                    return TLCommandDispatcher::Account{QStringLiteral("bob"), kBobGroup};
                return std::nullopt;
            },
            &buildDevices());
    }

    // The creator ids are 7, which neither user has, so an id that was passed on unchanged can be
    // told from one set to the caller's.
    QVariantMap annDevice() const
    {
        return {{QString(TLDeviceDestinationDirectory), annFolder},
                {QString(TLDeviceMountPath), tempPath(QStringLiteral("ann-disk"))},
                {QString(TLDeviceCreatorUID), 7u},
                {QString(TLDeviceCreatorGID), 7u}};
    }

    // Owner and group 4242 belong to neither user, for the same reason as the creator ids in
    // annDevice(): a value left as it came in shows up at once.
    QVariant planInfo(const QString &id) const
    {
        TLBackupPlanInfo info;
        info.setId(id);
        info.setName(QStringLiteral("host/ann/Documents"));
        info.setUID(4242);
        info.setGID(4242);
        info.setDeviceInfo(annDevice());
        return TLCoder::encode(info, TLCoder::Kind::Keyed);
    }

    // Valid arguments for a method, all naming Ann's plan, handle and destination.
    QVariantList argumentsFor(const TLDaemonCommands::Method &method) const
    {
        using K = TLDaemonCommands::ArgumentKind;
        QVariantList arguments;
        // Adds one value for each argument kind, in the method's own order. The switch has no
        // default, so a kind without a case would add nothing and leave the list one short.
        for (K kind : method.arguments) {
            switch (kind) {
            case K::PlanId:
            case K::OptionalPlanId: arguments << kAnnPlan; break;
            // Method 21 adds a plan, so it gets an id that nobody owns; the other methods that
            // take a plan info get the id of Ann's existing plan.
            case K::PlanInfo: arguments << planInfo(method.number == 21 ? QStringLiteral("Kestrove_New_C3") : kAnnPlan); break;
            case K::GlobalSettings: {
                // Marked as Bob's, so that a write by Ann shows whether the uid is replaced.
                TLGlobalSettingsInfo settings;
                settings.setUid(kBob);
                arguments << TLCoder::encode(settings, TLCoder::Kind::Keyed);
                break;
            }
            case K::DeviceInfo: arguments << annDevice(); break;
            case K::PlanInfoDictionary:
            case K::OtherInfo: arguments << QVariantMap{{QStringLiteral("k"), 1}}; break;
            case K::Filter: arguments << QVariantMap(); break;
            case K::SnapshotDate: arguments << QVariantMap{{QStringLiteral("$date"), 1.0e8}}; break;
            case K::VersionFiles: arguments << QVariantMap{{QStringLiteral("/home/ann/a.txt"), QStringLiteral("v1")}}; break;
            case K::RequestId: arguments << QStringLiteral("R1"); break;
            case K::Handle: arguments << kAnnHandle; break;
            case K::OptionalPath:
            case K::Path: arguments << QStringLiteral("/home/ann/Documents"); break;
            // The extra QVariant keeps the list as one argument; streaming a QVariantList into
            // another one would append its elements instead.
            case K::Paths: arguments << QVariant(QVariantList{QStringLiteral("/home/ann/a.txt")}); break;
            case K::UserName: arguments << QStringLiteral("someone"); break;
            case K::Keyword: arguments << QStringLiteral("report"); break;
            case K::VersionId: arguments << QStringLiteral("v1"); break;
            case K::MetadataId: arguments << QStringLiteral("m1"); break;
            case K::Uid:
            case K::Gid: arguments << 4242u; break;
            case K::Options: arguments << 0u; break;
            case K::Bool: arguments << true; break;
            // Sends back the level already in force, so a method that applies it leaves the
            // logging of the test process as it was.
            case K::LogLevel: arguments << int(platform::Logger::instance().getLevel()); break;
            }
        }
        return arguments;
    }

    QString annFolder;
    StandIn standIn;
};

// Derives the whole caller from the uid: 1000 gives the name ":1.1000" and group 100, 1001 gives
// group 101, and any other uid, root included, gives group 0.
TLCommandCaller callerOf(uid_t uid)
{
    TLCommandCaller caller;
    caller.uniqueName = QStringLiteral(":1.%1").arg(uid);
    caller.uid = uid;
    caller.groups = {uid == kAnn ? kAnnGroup : uid == kBob ? kBobGroup : 0};
    return caller;
}

// What each caller gets from every method when all arguments name Ann's plan, handle and
// destination: root and Ann reach it, Bob is refused as the policy says, and nothing refused
// reaches the stand-in.
TEST_F(TLCommandDispatcherTest, EveryMethodForRootTheOwnerAndAnotherUser)
{
    using A = TLDaemonCommands::Access;
    // An empty error name stands for success.
    const QString ok;
    const QString denied = TLCommandErrors::accessDenied();
    const QString unknownPlan = QString(TLDaemonCommands::kUnknownBackupPlanError);
    const QString unknownHandle = QString(TLDaemonCommands::kUnknownHandleError);
    // Bob's answer by access class (Ann's is always ok but for root-only and control methods).
    const std::map<A, QString> bobGets{
        {A::Anyone, ok},         {A::RootOnly, denied},       {A::Control, denied},
        {A::OwnPlan, unknownPlan}, {A::OwnPlans, ok},         {A::OwnHandle, unknownHandle},
        {A::OwnRequest, ok},     {A::OwnSettings, ok},        {A::NewPlan, denied},
        {A::OwnPlanChange, unknownPlan}, {A::DestinationRead, denied},
    };
    // Built without authorisation, so Ann is refused the control methods like Bob.
    auto tl = dispatcher();
    // Walks the method table itself, so a method added there is tested without a change here,
    // provided argumentsFor() knows its argument kinds.
    for (const TLDaemonCommands::Method &method : TLDaemonCommands::methods()) {
        for (uid_t uid : {uid_t(0), kAnn, kBob}) {
            SCOPED_TRACE(method.member().toStdString() + " as uid " + std::to_string(uid));
            standIn.forwarded.clear();
            const TLCommandResult result = tl.dispatch(method, callerOf(uid), argumentsFor(method));
            QString expected;
            // The order gives the precedence: a method that is not implemented answers
            // NotSupported to all three callers, even to one who would otherwise be denied.
            // Looking up Bob's answer with at() throws for an access class that the map lacks, so
            // a new class cannot pass unjudged.
            if (!method.implemented)
                expected = TLCommandErrors::notSupported();
            else if (uid == kAnn && (method.access == A::RootOnly || method.access == A::Control))
                expected = denied;
            else if (uid == kBob)
                expected = bobGets.at(method.access);
            // Method 46 names Ann's plan as well as her destination: the plan decides first.
            if (uid == kBob && method.number == 46)
                expected = unknownPlan;
            EXPECT_EQ(result.errorName(), expected) << result.errorMessage().toStdString();
            // Method 1 and those from 63 on are answered by the dispatcher itself, so even a
            // success leaves the record empty.
            const bool servedHere = method.number == 1 || method.number >= 63;
            const bool reached = expected.isEmpty() && !servedHere;
            EXPECT_EQ(standIn.forwarded.size(), reached ? 1u : 0u);
            if (!standIn.forwarded.empty()) {
                // The call must arrive under the uid of the caller, not under one found in the
                // arguments.
                EXPECT_EQ(standIn.forwarded.front().uid, uid);
            }
        }
    }
}

// What a non-root caller may not choose arrives as its own.
TEST_F(TLCommandDispatcherTest, ValuesACallerMayNotChooseAreForcedToItsOwn)
{
    auto tl = dispatcher();
    // Sends the standard arguments as the given uid and hands back what reached the StandIn. When
    // nothing did, the empty list makes value(n) an invalid QVariant, whose number is 0 and whose
    // text is empty.
    auto forwardedArguments = [&](int number, uid_t uid) {
        standIn.forwarded.clear();
        const TLDaemonCommands::Method &method = *TLDaemonCommands::methodForNumber(number);
        const TLCommandResult result = tl.dispatch(method, callerOf(uid), argumentsFor(method));
        EXPECT_FALSE(result.isError()) << number << ": " << result.errorMessage().toStdString();
        return standIn.forwarded.empty() ? QVariantList() : standIn.forwarded.front().arguments;
    };

    // Settings: Ann asks for or writes uid 1001's; she gets her own.
    EXPECT_EQ(forwardedArguments(6, kAnn).value(0).toUInt(), kAnn);
    EXPECT_EQ(TLCoder::decodeAs<TLGlobalSettingsInfo>(forwardedArguments(7, kAnn).value(0))->uid(), kAnn);
    EXPECT_EQ(forwardedArguments(6, 0).value(0).toUInt(), 4242u) << "root asks for anyone's";

    // Plans: owner and creator ids are the caller's.
    for (int number : {21, 23}) {
        // The info is sent with owner 4242 and group 4242, and its device with creator ids 7 and
        // 7. All four have to arrive as Ann's 1000 and 100, so the device inside the plan info is
        // rewritten too.
        const auto info = TLCoder::decodeAs<TLBackupPlanInfo>(forwardedArguments(number, kAnn).value(0));
        ASSERT_TRUE(info);
        EXPECT_EQ(info->uid(), kAnn);
        EXPECT_EQ(info->gid(), kAnnGroup);
        EXPECT_EQ(info->deviceInfo().value(QString(TLDeviceCreatorUID)).toUInt(), kAnn);
        EXPECT_EQ(info->deviceInfo().value(QString(TLDeviceCreatorGID)).toUInt(), kAnnGroup);
    }
    // Method 24 takes the device as its second argument, outside any plan info, and the creator is
    // replaced there as well.
    const QVariantMap relocated = forwardedArguments(24, kAnn).value(1).toMap();
    EXPECT_EQ(relocated.value(QString(TLDeviceCreatorUID)).toUInt(), kAnn);

    // Restores run as the caller, for the caller.
    for (int number : {36, 37, 39, 40, 41, 42, 43}) {
        SCOPED_TRACE(number);
        const TLDaemonCommands::Method &method = *TLDaemonCommands::methodForNumber(number);
        const QVariantList arguments = forwardedArguments(number, kAnn);
        // The other arguments are found by their place next to the uid: source user, target user,
        // uid, gid. Both user names are sent as "someone", so the first staying and the second
        // turning into "ann" shows that only the target is replaced.
        const qsizetype uidAt = method.arguments.indexOf(TLDaemonCommands::ArgumentKind::Uid);
        EXPECT_EQ(arguments.value(uidAt).toUInt(), kAnn);
        EXPECT_EQ(arguments.value(uidAt + 1).toUInt(), kAnnGroup);
        EXPECT_EQ(arguments.value(uidAt - 1).toString(), QStringLiteral("ann")) << "the user restored for";
        EXPECT_EQ(arguments.value(uidAt - 2).toString(), QStringLiteral("someone")) << "the source user stays";
    }
    // Root restores for whom it names.
    const TLDaemonCommands::Method &restore = *TLDaemonCommands::methodForNumber(36);
    // The 4242 sent by root arrives untouched.
    EXPECT_EQ(forwardedArguments(36, 0).value(restore.arguments.indexOf(TLDaemonCommands::ArgumentKind::Uid)).toUInt(), 4242u);
}

// The StandIn answers with both plans, so whatever is missing from a reply was taken out by the
// dispatcher. Method 13 answers a map keyed by plan id and method 8 a list of encoded plan infos,
// two shapes that have to be filtered in different ways.
TEST_F(TLCommandDispatcherTest, ListsOfPlansHoldOnlyTheCallersOwn)
{
    auto tl = dispatcher();
    const TLDaemonCommands::Method &all = *TLDaemonCommands::methodForNumber(13);
    EXPECT_EQ(tl.dispatch(all, callerOf(kAnn), {}).value().toMap().keys(), QStringList{kAnnPlan});
    EXPECT_EQ(tl.dispatch(all, callerOf(0), {}).value().toMap().size(), 2);

    const TLDaemonCommands::Method &registered = *TLDaemonCommands::methodForNumber(8);
    const QVariantList bobs = tl.dispatch(registered, callerOf(kBob), {}).value().toList();
    // Must stop the test on an empty list, because first() below needs an element.
    ASSERT_EQ(bobs.size(), 1);
    EXPECT_EQ(TLCoder::decodeAs<TLBackupPlanInfo>(bobs.first())->id(), kBobPlan);
}

TEST_F(TLCommandDispatcherTest, ControlNeedsAuthorisationAndANewPlanCannotTakeAnotherUsersId)
{
    // Authorisation covers Ann alone: Bob asks the same dispatcher and is still refused.
    auto authorised = dispatcher(true);
    for (int number : {14, 16, 18}) {
        const TLDaemonCommands::Method &method = *TLDaemonCommands::methodForNumber(number);
        EXPECT_FALSE(authorised.dispatch(method, callerOf(kAnn), argumentsFor(method)).isError()) << number;
        EXPECT_TRUE(authorised.dispatch(method, callerOf(kBob), argumentsFor(method)).isError()) << number;
    }

    // The destination in this plan info is Ann's own folder, so the id, which Bob already owns, is
    // the only ground for refusal. The answer is access denied and not an unknown plan.
    auto tl = dispatcher();
    const TLDaemonCommands::Method &add = *TLDaemonCommands::methodForNumber(21);
    standIn.forwarded.clear();
    EXPECT_EQ(tl.dispatch(add, callerOf(kAnn), {planInfo(kBobPlan)}).errorName(), TLCommandErrors::accessDenied());
    EXPECT_TRUE(standIn.forwarded.empty());
}

// Bob names Ann's private folder as his destination with each device class: it is checked as a
// folder of this computer when the class's device is one on a mounted volume, or when no device
// can be made; an FTP server's "destinationDirectory" is a folder on the server.
TEST_F(TLCommandDispatcherTest, OnlyADestinationOnAMountedVolumeOrOfNoKnownClassIsCheckedAsALocalFolder)
{
    // Both classes must have been found among the plug-ins. Without the FTP one its row would fail
    // as an unknown class; without the internal disk its row would still succeed, but for the
    // wrong reason, since an unknown class is checked as well.
    ASSERT_TRUE(buildDevices().knownDeviceClassIds().contains(kFtpDeviceClassId));
    ASSERT_TRUE(buildDevices().knownDeviceClassIds().contains(kInternalDiskDeviceClassId));
    auto tl = dispatcher();
    // An invalid classId leaves the key out of the device. The flag says whether the folder is
    // judged as one on this computer, which for Bob and Ann's private folder means access denied.
    struct Case {
        const char *what;
        QVariant classId;
        bool checked;
    };
    // The class identifier has to match letter for letter: the FTP one in lower case is treated
    // like a class no plug-in answers, so its folder is checked. In doubt about the class, the
    // stricter answer is expected.
    const QList<Case> cases = {
        {"an FTP server", kFtpDeviceClassId, false},
        {"the internal disk", kInternalDiskDeviceClassId, true},
        {"an external disk", QString(kTLExternalHardDiskDeviceClassId), true},
        {"a class no plug-in answers", QStringLiteral("00000000-0000-0000-0000-000000000000"), true},
        {"the FTP class in other letters", kFtpDeviceClassId.toLower(), true},
        {"a class identifier that is not a string", 12, true},
        {"no class", QVariant(), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QVariantMap device = annDevice();
        device.insert(QString(TLDeviceInstanceId), QStringLiteral("7D1C3E2A-0B4F-4D6E-9A8B-1C2D3E4F5A6B"));
        if (c.classId.isValid())
            device.insert(QString(TLDeviceClassId), c.classId);
        // The device travels in two ways, inside the plan info of method 21 and by itself as the
        // first argument of method 28, and both have to give the same answer.
        for (int number : {21, 28}) {
            const TLDaemonCommands::Method &method = *TLDaemonCommands::methodForNumber(number);
            QVariantList arguments = argumentsFor(method);
            if (number == 21) {
                // The argument is already encoded, so it is decoded, given the device under test
                // and encoded again.
                std::unique_ptr<TLBackupPlanInfo> info = TLCoder::decodeAs<TLBackupPlanInfo>(arguments.at(0));
                info->setDeviceInfo(device);
                arguments[0] = TLCoder::encode(*info, TLCoder::Kind::Keyed);
            } else {
                arguments[0] = device;
            }
            standIn.forwarded.clear();
            const TLCommandResult result = tl.dispatch(method, callerOf(kBob), arguments);
            EXPECT_EQ(result.isError() ? result.errorName() : QString(), c.checked ? TLCommandErrors::accessDenied() : QString())
                << number << ": " << result.errorMessage().toStdString();
            EXPECT_EQ(standIn.forwarded.size(), c.checked ? 0u : 1u) << number;
        }
    }
}

// A destination folder is the caller's to use only when the caller can also reach it: a folder
// of its own inside a folder it cannot pass through is refused, as a folder to be made there is.
TEST_F(TLCommandDispatcherTest, ADestinationFolderTheCallerCannotReachIsRefused)
{
    const QString bobFolder = tempPath(QStringLiteral("bob-disk/Backups"));
    // Bob will own this folder too, with mode 0755, but it lies inside annFolder, whose 0700 does
    // not let him pass through. Owning a folder is thus shown not to be enough.
    const QString hidden = annFolder + QStringLiteral("/for-bob");
    for (const QString &folder : {bobFolder, hidden}) {
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), kBob, kBobGroup), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    }
    auto tl = dispatcher();
    struct Case {
        const char *what;
        QString folder;
        bool refused;
    };
    // The folders "to be made" do not exist yet, so the answer has to come from the existing
    // folders above them. That is bobFolder in one case, which Bob can reach and write to, and
    // hidden in the other, which he cannot reach.
    const Case cases[] = {
        {"its own folder on an open path", bobFolder, false},
        {"a folder to be made in its own folder", bobFolder + QStringLiteral("/new/Tolvane"), false},
        {"its own folder inside a private folder of another user", hidden, true},
        {"a folder to be made there", hidden + QStringLiteral("/new"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QVariantMap device = annDevice();
        device.insert(QString(TLDeviceDestinationDirectory), c.folder);
        // Replaces the mount path ann-disk by the temporary folder, so that both bobFolder and
        // hidden lie below it.
        device.insert(QString(TLDeviceMountPath), tempDir());
        device.insert(QString(TLDeviceInstanceId), QStringLiteral("7D1C3E2A-0B4F-4D6E-9A8B-1C2D3E4F5A6B"));
        // This class has its device on a mounted volume, so the folder is checked as a local one.
        device.insert(QString(TLDeviceClassId), kInternalDiskDeviceClassId);
        const TLDaemonCommands::Method &method = *TLDaemonCommands::methodForNumber(28);
        QVariantList arguments = argumentsFor(method);
        arguments[0] = device;
        const TLCommandResult result = tl.dispatch(method, callerOf(kBob), arguments);
        EXPECT_EQ(result.isError() ? result.errorName() : QString(), c.refused ? TLCommandErrors::accessDenied() : QString())
            << result.errorMessage().toStdString();
    }
}

// Root calls with valid arguments, so neither an access rule nor a bad argument can hide the
// answer about readiness. A guarded method is expected to answer NotReady even if it is not
// implemented.
TEST_F(TLCommandDispatcherTest, GuardedMethodsAnswerNotReadyUntilStartUpIsDone)
{
    standIn.ready = false;
    auto tl = dispatcher();
    for (const TLDaemonCommands::Method &method : TLDaemonCommands::methods()) {
        SCOPED_TRACE(method.member().toStdString());
        standIn.forwarded.clear();
        const TLCommandResult result = tl.dispatch(method, callerOf(0), argumentsFor(method));
        if (method.guarded) {
            EXPECT_EQ(result.errorName(), QString(TLDaemonCommands::kNotReadyError));
            EXPECT_TRUE(standIn.forwarded.empty());
        } else {
            EXPECT_NE(result.errorName(), QString(TLDaemonCommands::kNotReadyError));
        }
    }
    // Method 1, which is answered without a forward, must give an ordinary user false while
    // start-up is unfinished.
    EXPECT_FALSE(tl.dispatch(*TLDaemonCommands::methodForNumber(1), callerOf(kBob), {}).value().toBool());
}

// Bad arguments get InvalidArgs with a reason naming the argument, and reach nothing.
TEST_F(TLCommandDispatcherTest, BadArgumentsAreRefusedBeforeAnythingActs)
{
    auto tl = dispatcher();
    // Kept as locals for the whole test, because the rows of the table below hold references to
    // them.
    const auto isPaused = *TLDaemonCommands::methodForNumber(4);
    const auto update = *TLDaemonCommands::methodForNumber(7);
    const auto add = *TLDaemonCommands::methodForNumber(21);
    const auto recursive = *TLDaemonCommands::methodForNumber(33);
    // Each variant starts from valid arguments and spoils one position: 1 is the path, 2 the
    // target folder, 4 the filter and 5 the snapshot date.
    QVariantList recursiveWithBadDate = argumentsFor(recursive);
    recursiveWithBadDate[5] = QVariantMap{{QStringLiteral("$date"), QStringLiteral("yesterday")}};
    QVariantList recursiveWithRelativePath = argumentsFor(recursive);
    recursiveWithRelativePath[1] = QStringLiteral("Documents");
    QVariantList recursiveWithRelativeTarget = argumentsFor(recursive);
    recursiveWithRelativeTarget[2] = QStringLiteral("Restored");
    QVariantList recursiveWithBadFilter = argumentsFor(recursive);
    recursiveWithBadFilter[4] = QVariantMap{{QStringLiteral("$class"), QStringLiteral("NoSuchFilter")}};
    // Two ways for an encoded object to be wrong: a class name that is not known, and, in
    // wrongClass below, a well-formed object of a real class that is not the one the method takes.
    QVariantMap unknownClass{{QStringLiteral("$class"), QStringLiteral("NoSuchClass")}};
    TLDirectoryFilter filter(QStringLiteral("/home"));
    const QVariant wrongClass = TLCoder::encode(filter, TLCoder::Kind::Keyed);

    const struct {
        const char *what;
        const TLDaemonCommands::Method &method;
        QVariantList arguments;
    } cases[] = {
        {"path in a plan id", isPaused, {QStringLiteral("../x")}},
        {"empty plan id", isPaused, {QString()}},
        {"a number for a string", isPaused, {7u}},
        {"too few arguments", isPaused, {}},
        {"too many arguments", isPaused, {kAnnPlan, kAnnPlan}},
        {"a 1 MiB string", isPaused, {QString(1 << 20, u'x')}},
        {"unknown class", update, {unknownClass}},
        {"wrong class", update, {wrongClass}},
        {"plan info of another class", add, {wrongClass}},
        {"a date that is not one", recursive, recursiveWithBadDate},
        {"a relative path", recursive, recursiveWithRelativePath},
        {"a filter of no known class", recursive, recursiveWithBadFilter},
        {"a relative target folder", recursive, recursiveWithRelativeTarget},
    };
    // A folder restore without a target folder puts the files back into their own folders.
    QVariantList recursiveIntoOwnFolders = argumentsFor(recursive);
    recursiveIntoOwnFolders[2] = QString();
    standIn.forwarded.clear();
    // Also shows that the arguments shared by the recursive rows are valid, so each refusal comes
    // from the one value changed. An empty target folder passes where the relative "Restored" does
    // not.
    EXPECT_FALSE(tl.dispatch(recursive, callerOf(0), recursiveIntoOwnFolders).isError());
    EXPECT_EQ(standIn.forwarded.size(), 1u);

    for (const auto &row : cases) {
        SCOPED_TRACE(row.what);
        standIn.forwarded.clear();
        // Root is the caller, so no access rule can refuse first and the error has to come from
        // the arguments.
        const TLCommandResult result = tl.dispatch(row.method, callerOf(0), row.arguments);
        EXPECT_EQ(result.errorName(), TLCommandErrors::invalidArgs());
        EXPECT_FALSE(result.errorMessage().isEmpty());
        EXPECT_TRUE(standIn.forwarded.empty());
    }
}

// The exception thrown in forward() becomes a result with kFailedError instead of leaving
// dispatch(). Root and Ann may both ask about Ann's plan, so both calls get as far as the throw
// and only the message differs: root's holds the path from the exception, Ann's does not.
TEST_F(TLCommandDispatcherTest, AFailureInsideAForwardIsCaughtAndOnlyRootSeesItsReason)
{
    auto tl = dispatcher();
    standIn.throwOn = 4;
    const auto isPaused = *TLDaemonCommands::methodForNumber(4);
    const TLCommandResult forRoot = tl.dispatch(isPaused, callerOf(0), {kAnnPlan});
    const TLCommandResult forAnn = tl.dispatch(isPaused, callerOf(kAnn), {kAnnPlan});
    EXPECT_EQ(forRoot.errorName(), QString(TLDaemonCommands::kFailedError));
    EXPECT_TRUE(forRoot.errorMessage().contains(QStringLiteral("/var/secret/path")));
    EXPECT_EQ(forAnn.errorName(), QString(TLDaemonCommands::kFailedError));
    EXPECT_FALSE(forAnn.errorMessage().contains(QStringLiteral("/var/secret/path")));
}

} // namespace
