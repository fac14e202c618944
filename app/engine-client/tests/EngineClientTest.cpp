// The engine client without a daemon: plan identifiers, the start-up tables and presets, the
// user defaults, the plan records, the plan folders, and the controls' answers on a
// write-protected target.
#include "app/engine-client/BWCCat_Tolvane.h"
#include "app/engine-client/TLCategorySelect.h"
#include "app/engine-client/daemon/TLDaemonProxy.h"
#include "app/engine-client/tests/EngineClientFakes.h"
#include "engine/destinations/TLExternalHardDiskDevice.h"
#include "engine/model/filters/TLBackupFilterItem.h"
#include "engine/model/filters/TLDirectoryFilter.h"
#include "engine/model/filters/TLFileCategoryFilter.h"
#include "engine/model/filters/TLFilterHomeFolder.h"
#include "platform/core/ComputerName.h"
#include "platform/ui/UserDefaults.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/TempDirTest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <type_traits>

#include <pwd.h>
#include <sys/stat.h>

using hvapp::BWCCat_Tolvane;
using namespace Qt::StringLiterals;

namespace {

// One connection per process: neither the proxy nor the engine client is copied.
static_assert(!std::is_copy_constructible_v<TLDaemonProxy> && !std::is_copy_assignable_v<TLDaemonProxy>);
static_assert(!std::is_copy_constructible_v<BWCCat_Tolvane>);

// Gives each test its own defaults store and freshly filled filter tables, because both live in
// process-wide objects that would otherwise carry one test's changes into the next.
class EngineClientTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        // The base set-up runs first, since tempPath() below comes from that fixture.
        TempDirTest::SetUp();
        testsupport::coreApplication();
        // standard() is one object for the whole process. Its store moves into the temporary
        // folder before defaults are registered or a test writes a value, which keeps the tests
        // off the user's own settings.
        platform::ui::UserDefaults::standard().setStorePath(tempPath(QStringLiteral("UserDefaults.plist")));
        BWCCat_Tolvane::registerUserDefaults();
        // The tables are shared, so entries from an earlier test are removed before the start-up
        // fill.
        BWCCat_Tolvane::sharedInclusions().clear();
        BWCCat_Tolvane::sharedExclusions().clear();
        BWCCat_Tolvane::fillStartupFilterTables();
        home = TLFilterHomeFolder::currentUserHomeFolder();
    }

    // The preset's answer for a file at `path`.
    static TLFilterAnswer answerFor(const TLBackupFilter &filter, const QString &path)
    {
        // The item is built from the path's text alone, so the file need not exist:
        // /home/ann/notes.txt gives the parent /home/ann and the name notes.txt.
        TLBackupFilterItem item;
        item.setIsFile(true);
        item.setParent(QFileInfo(path).path());
        item.setName(QFileInfo(path).fileName());
        return filter.acceptsItem(item);
    }

    QString home;
};

// The first field must be exactly "Kestrove" and a second one must follow; otherwise the category
// is empty. "Kestrove" alone has no second field.
TEST_F(EngineClientTest, PlanCategoriesComeFromTheIdentifiersSecondField)
{
    const struct {
        const char *planId;
        const char *category;
    } cases[] = {
        {"Kestrove_Documents_0E5C7C5A-2E0B-4C9E-9E50-6C1D3A1B2F10", "Documents"},
        {"Kestrove_volumeBUData_0E5C7C5A-2E0B-4C9E-9E50-6C1D3A1B2F10", "volumeBUData"},
        // A volume name with "_" is cut at it.
        {"Kestrove_volumeBUMy_Disk_0E5C7C5A", "volumeBUMy"},
        {"Other_Documents_0E5C7C5A", ""},
        // "Kestrove" inside an identifier of someone else's is not a product plan.
        {"MyKestrove_Documents_0E5C7C5A", ""},
        {"Kestrove", ""},
    };
    // QString compares null and empty strings as equal, so either one satisfies the cases that
    // expect no category.
    for (const auto &c : cases)
        EXPECT_EQ(BWCCat_Tolvane::categoryNameFromBackupPlanID(QString::fromLatin1(c.planId)), QString::fromLatin1(c.category))
            << c.planId;
}

TEST_F(EngineClientTest, TheStartupTablesHoldSixPresetsAndTheTwoFileCategoryExclusions)
{
    const QStringList categories = BWCCat_Tolvane::defaultCatNameArray();
    ASSERT_EQ(categories, (QStringList{u"Documents"_s, u"Mail"_s, u"Movies"_s, u"Music"_s, u"Pictures"_s, u"Other"_s, u"System"_s}));
    // The keys are expected in alphabetical order, so Other stands before Pictures here but after
    // it in the array above. System is missing because it has no inclusion preset.
    EXPECT_EQ(BWCCat_Tolvane::sharedInclusions().keys(), (QStringList{u"Documents"_s, u"Mail"_s, u"Movies"_s, u"Music"_s, u"Other"_s, u"Pictures"_s}));
    for (const QString &category : categories) {
        // System has only exclusions, so the inclusion checks skip it while the exclusion checks
        // below still cover it.
        if (category != QLatin1StringView("System")) {
            const auto inclusion = BWCCat_Tolvane::sharedInclusions().value(category);
            ASSERT_TRUE(inclusion) << category.toStdString();
            EXPECT_EQ(inclusion->instanceId(), hvapp::TLCategorySelect::instanceIdForCategory(category));
            EXPECT_TRUE(inclusion->isInclusion());
        }
        const TLBackupFilterList exclusions = BWCCat_Tolvane::sharedExclusions().value(category);
        // Stops the test here if the size is wrong, because at(0) and at(1) below need both
        // entries.
        ASSERT_EQ(exclusions.size(), 2) << category.toStdString();
        EXPECT_EQ(exclusions.at(0)->name(), QStringLiteral("virtual machine file extensions"));
        EXPECT_EQ(exclusions.at(1)->name(), QStringLiteral("Entourage Database file"));
        EXPECT_FALSE(exclusions.at(0)->isInclusion());
        EXPECT_FALSE(exclusions.at(1)->isInclusion());
    }
    // The cast is not checked at run time. It relies on the file category filter for virtual
    // machines standing first in the list, so a change of order or type in the table must be
    // followed here.
    const auto &vm = static_cast<const TLFileCategoryFilter &>(*BWCCat_Tolvane::sharedExclusions().value(u"Music"_s).at(0));
    EXPECT_EQ(vm.toDictionary(false).value(QStringLiteral("extensions")).toStringList(),
              (QStringList{u"vmwarevm"_s, u"vmdk"_s, u"vmem"_s, u"hdd"_s, u"mem"_s, u"vhd"_s}));
    // The filter was taken from Music but the file lies in Documents: the vmdk extension brings
    // the exclusion, not the folder.
    EXPECT_EQ(answerFor(vm, home + QStringLiteral("/Documents/disk.vmdk")), kTLFilterExclude);
}

TEST_F(EngineClientTest, EveryFileOfTheHomeFolderBelongsToOneCategoryAtMost)
{
    // With an empty home the paths below would start at the file system's root and test something
    // else.
    ASSERT_FALSE(home.isEmpty());
    // The tilde was expanded once, at start-up.
    EXPECT_EQ(BWCCat_Tolvane::sharedInclusions().value(u"Documents"_s)->rootDirectories(), QStringList{home + u"/Documents"_s});
    // Movies and Mail each cover two folders. The two Other cases are a file directly in the home
    // folder and one in a folder that no other preset claims.
    const struct {
        const char *path;
        const char *category;
    } cases[] = {
        {"/Documents/letter.odt", "Documents"}, {"/Music/song.ogg", "Music"},
        {"/Pictures/cat.jpg", "Pictures"},      {"/Movies/film.mkv", "Movies"},
        {"/Videos/clip.webm", "Movies"},        {"/Library/Mail/inbox.mbox", "Mail"},
        {"/.thunderbird/profile/Inbox", "Mail"}, {"/notes.txt", "Other"},
        {"/Projects/plan.md", "Other"},
    };
    // Collects every preset that includes the file instead of stopping at the first. If Other also
    // took /Music/song.ogg, the list would be Music, Other and fail; a file that no preset takes
    // fails as well.
    for (const auto &c : cases) {
        const QString path = home + QString::fromLatin1(c.path);
        QStringList including;
        for (auto it = BWCCat_Tolvane::sharedInclusions().cbegin(); it != BWCCat_Tolvane::sharedInclusions().cend(); ++it)
            if (answerFor(*it.value(), path) == kTLFilterInclude)
                including << it.key();
        EXPECT_EQ(including, QStringList{QString::fromLatin1(c.category)}) << c.path;
    }
}

// The store is new for this test and nothing is written to it, so these values come from the
// registration. Reading by key path needs the "values." prefix, which setValue() in the next test
// does without.
TEST_F(EngineClientTest, TheThreeDefaultsAreRegistered)
{
    const platform::ui::UserDefaults &defaults = platform::ui::UserDefaults::standard();
    EXPECT_EQ(defaults.valueForKeyPath(u"values.KestroveDepthSettingKey"_s).toInt(), 5);
    // The tilde is kept as written, unlike in the presets' root directories.
    EXPECT_EQ(defaults.valueForKeyPath(u"values.KestroveRestoreFolderSettingKey"_s).toString(), QStringLiteral("~/Retrieved Contents"));
    EXPECT_EQ(defaults.valueForKeyPath(u"values.KestroveStopBackupDontShowKey"_s).toInt(), 0);
}

TEST_F(EngineClientTest, ACategoryPlanRecordFollowsTheTable)
{
    // Declared before the client and so destroyed after it, since the client goes on asking the
    // host after construction.
    enginetest::RecordingHost host;
    BWCCat_Tolvane client(host);
    client.setFMountPath(QStringLiteral("/media/ann/KESTROVE"));
    client.setFPathPart1(QStringLiteral("/media/ann/KESTROVE"));
    // Differs from the registered 5, so the 4 expected in numberOfVersions below shows that the
    // plan reads the current setting.
    ASSERT_TRUE(platform::ui::UserDefaults::standard().setValue(u"KestroveDepthSettingKey"_s, 4));

    const std::optional<TLBackupPlanInfo> plan = client.backupPlanRecord(QStringLiteral("Documents"));
    ASSERT_TRUE(plan);
    // Cuts off the known prefix and leaves the generated part. Its value can't be predicted, so
    // only the length is checked: 32 hex digits and 4 hyphens make 36.
    const QString guid = plan->id().mid(QStringLiteral("Kestrove_Documents_").size());
    EXPECT_TRUE(plan->id().startsWith(u"Kestrove_Documents_"_s));
    EXPECT_EQ(guid.size(), 36);
    // Slashes separate the three levels of the plan name, so one inside the user or computer name
    // becomes a hyphen: "a/b" counts as the single level "a-b".
    const QString user = QString::fromLocal8Bit(getpwuid(host.uid())->pw_name).replace(u'/', u'-');
    EXPECT_EQ(plan->name(), platform::core::ComputerName::current().replace(u'/', u'-') + u"/"_s + user + u"/Documents"_s);
    EXPECT_EQ(plan->uid(), host.uid());
    EXPECT_EQ(plan->gid(), host.gid());
    EXPECT_FALSE(plan->needsReattach());
    EXPECT_TRUE(plan->creationDate().isValid());
    ASSERT_EQ(plan->inclusionFilters().size(), 1);
    EXPECT_EQ(plan->inclusionFilters().first()->rootDirectories(), QStringList{home + u"/Documents"_s});
    EXPECT_EQ(plan->exclusionFilters().size(), 2);

    QVariantMap device = plan->deviceInfo();
    // take() also removes the entry. The generated id would otherwise make the comparison with the
    // fixed map below fail.
    EXPECT_EQ(device.take(u"instanceId"_s).toString().size(), 36);
    // The whole map is compared, so an extra key fails the test just as a missing or changed one
    // does.
    const QVariantMap expected{
        {u"classId"_s, QStringLiteral("B83DFF32-C663-4C3D-B81F-55072E2F4745")},
        {u"creatorUID"_s, static_cast<uint>(host.uid())},
        {u"creatorGID"_s, static_cast<uint>(host.gid())},
        {u"mountPath"_s, QStringLiteral("/media/ann/KESTROVE")},
        {u"destinationDirectory"_s, QStringLiteral("/media/ann/KESTROVE/HV Arkfold")},
        {u"doNotUseTolvanePathComponent"_s, true},
        {u"isSecure"_s, false},
        {u"keepUpVersions"_s, true},
        {u"numberOfVersions"_s, 4},
        {u"userInfo"_s, QVariantMap{{u"userPausePreference"_s, false}}},
    };
    EXPECT_EQ(device, expected);
    // Ties the literal above to the device class, so the two can't drift apart unnoticed.
    EXPECT_EQ(TLExternalHardDiskDevice::classId(), expected.value(u"classId"_s).toString());

    // No preset, no plan.
    EXPECT_FALSE(client.backupPlanRecord(QStringLiteral("System")));
    // System is a listed category without an inclusion preset, while Nothing is no category at
    // all; both give an empty optional.
    EXPECT_FALSE(client.backupPlanRecord(QStringLiteral("Nothing")));
}

TEST_F(EngineClientTest, AVolumePlanRecordBacksUpTheSourcesMountPoint)
{
    enginetest::RecordingHost host;
    // The host's default is a boot source; this test needs an ordinary volume described by the
    // record below.
    host.bootSource = false;
    host.source = hvapp::DriveRecord::make({{u"volume"_s, u"Music"_s}, {u"mountpoint"_s, u"/media/ann/Music"_s}});
    BWCCat_Tolvane client(host);
    client.setFMountPath(u"/media/ann/KESTROVE"_s);
    client.setFPathPart1(u"/media/ann/KESTROVE"_s);
    const std::optional<TLBackupPlanInfo> plan = client.backupPlanRecord(u"volumeBU"_s);
    ASSERT_TRUE(plan);
    EXPECT_TRUE(plan->id().startsWith(u"Kestrove_volumeBUMusic_"_s));
    // The name comes back whole because "Music" has no underscore. A volume called My_Disk would
    // come back as volumeBUMy.
    EXPECT_EQ(BWCCat_Tolvane::categoryNameFromBackupPlanID(plan->id()), QStringLiteral("volumeBUMusic"));
    EXPECT_TRUE(plan->name().endsWith(u"/volumeBUMusic"_s));
    ASSERT_EQ(plan->inclusionFilters().size(), 1);
    // The volume shares its name with the Music preset, yet the filter's root is the mount point
    // and not the home folder's Music.
    EXPECT_EQ(plan->inclusionFilters().first()->rootDirectories(), QStringList{u"/media/ann/Music"_s});
    EXPECT_EQ(plan->inclusionFilters().first()->name(), QStringLiteral("/media/ann/Music"));
    // Category plans carry the two file category exclusions; a volume plan carries none.
    EXPECT_TRUE(plan->exclusionFilters().isEmpty());

    // A volume name that cannot be one file name gives no plan.
    host.source = hvapp::DriveRecord::make({{u"volume"_s, QString(300, u'x')}, {u"mountpoint"_s, u"/media/ann/x"_s}});
    // The client sees the new record without being rebuilt. "volumeBU" plus 300 letters makes 308
    // characters, more than the 255 bytes Linux file systems commonly allow for one name.
    EXPECT_FALSE(client.backupPlanRecord(u"volumeBU"_s));
}

TEST_F(EngineClientTest, PlanFoldersAreMadeAsTheUserWithoutFollowingLinks)
{
    const QString target = tempPath(u"Target"_s);
    ASSERT_TRUE(QDir().mkpath(target));
    // Only Target exists so far, so this one call has to make HV Arkfold as well as the three
    // levels below it.
    ASSERT_TRUE(BWCCat_Tolvane::makePlanFolders(target + u"/HV Arkfold"_s, u"host/ann/Documents"_s));
    EXPECT_TRUE(QFileInfo(target + u"/HV Arkfold/host/ann/Documents"_s).isDir());
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(target + u"/HV Arkfold/host/ann"_s).constData(), &status), 0);
    // The mask strips the file type bits and leaves the permissions: full access for the owner,
    // none for others. The level checked is one in the middle of the path, not the last folder.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_EQ(status.st_uid, getuid());
    // Existing levels are fine.
    EXPECT_TRUE(BWCCat_Tolvane::makePlanFolders(target + u"/HV Arkfold"_s, u"host/ann/Music"_s));

    // A link planted in the path is never followed.
    const QString elsewhere = tempPath(u"Elsewhere"_s);
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    // The first argument is what the link points to, the second is the link itself. It stands
    // where the level "bob" would be made.
    ASSERT_TRUE(QFile::link(elsewhere, target + u"/HV Arkfold/host/bob"_s));
    EXPECT_FALSE(BWCCat_Tolvane::makePlanFolders(target + u"/HV Arkfold"_s, u"host/bob/Documents"_s));
    // The false result alone would not show that nothing was made through the link before the call
    // gave up; the empty folder does.
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
}

TEST_F(EngineClientTest, AWriteProtectedTargetSendsNothingAndSetsTheControlBack)
{
    enginetest::RecordingHost host;
    host.writeProtected = true;
    // Handed to the client so that the last check can tell whether any of the three calls left a
    // timer waiting.
    enginetest::HandScheduler scheduler;
    BWCCat_Tolvane client(host, scheduler);
    client.applyPreferredPauseStateToPlans();
    // Comparing the whole list also fixes the order, dialog first and control second, and rules
    // out further recorded calls.
    EXPECT_EQ(host.calls, (QStringList{u"dialog 1"_s, u"segments 2 32"_s}));
    host.calls.clear();
    client.pausePlansRegardlessOfPreferredState();
    // The same dialog as before, but the two segment values are swapped: each request sets the
    // control back to the opposite side.
    EXPECT_EQ(host.calls, (QStringList{u"dialog 1"_s, u"segments 32 2"_s}));
    host.calls.clear();
    client.applyBackup();
    // Applying a backup shows its own dialog and leaves the pause control alone, so no "segments"
    // entry follows.
    EXPECT_EQ(host.calls, (QStringList{u"dialog 19"_s}));
    EXPECT_FALSE(scheduler.hasPending());
}

} // namespace
