/*
 * Tests how a backup destination record and its plans survive conversion to a dictionary, a
 * property list and both coder kinds. Most tests start from reachableDestination(), a fixture
 * built anew on each call, convert it and compare what comes back. Three rules run through them: a
 * missing plan list differs from an empty one, secrets are masked only in masked output, and a
 * dictionary is read leniently where a coder form is rejected as a whole.
 */
#include "engine/model/plans/TLBackupDestinationInfo.h"

#include "engine/model/plans/TLGlobalSettingsInfo.h"
#include "platform/plist/PropertyList.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

const QString kName = QStringLiteral("Name");
const QString kPassword = QStringLiteral("Password");
const QString kDeviceInfo = QStringLiteral("DeviceInfo");

// The plan is filled while it is still mutable and handed out as pointer to const, so records can
// share it without changing it.
std::shared_ptr<const TLBackupPlanInfo> makePlan(const QString &name, const QByteArray &password, const QVariantMap &deviceInfo)
{
    auto plan = std::make_shared<TLBackupPlanInfo>();
    plan->setName(name);
    plan->setPassword(password);
    plan->setDeviceInfo(deviceInfo);
    return plan;
}

// The password here is the secret that the masking tests search for in masked output.
QVariantMap ftpDevice()
{
    return {{QStringLiteral("classId"), QStringLiteral("ftp")},
            {QStringLiteral("userName"), QStringLiteral("ann")},
            {QStringLiteral("password"), QStringLiteral("s3cret")}};
}

// The first plan has a password and a device, the second has neither, so empty values make the
// same trips as filled ones.
TLBackupDestinationInfo::PlanList twoPlans()
{
    return {makePlan(QStringLiteral("Documents"), QByteArray("pw1"), ftpDevice()),
            makePlan(QStringLiteral("Photos"), QByteArray(), QVariantMap())};
}

TLBackupDestinationInfo reachableDestination()
{
    TLBackupDestinationInfo info;
    info.setId(QStringLiteral("D"));
    info.setDeviceIsConnected(true);
    info.setBackupPlans(twoPlans());
    info.setDiskSpaceInfoIsAvail(true);
    // This is 2^64 - 1, which a conversion through a signed 64-bit integer or a double would not
    // keep.
    info.setFreeDiskSpace(std::numeric_limits<quint64>::max());
    // This is 2^63 + 1: it needs the top bit, so it overflows a signed 64-bit integer, and the
    // lowest bit, which a double would round away.
    info.setTotalDiskSpace(0x8000000000000001ull);
    // A negative value shows that permissions stay signed, next to the unsigned sizes.
    info.setPermissions(-7);
    return info;
}

// Neither the presence of the list nor the index is checked here, so callers must know both
// beforehand. The reference stays good as long as the record keeps the plan.
const TLBackupPlanInfo &planAt(const TLBackupDestinationInfo &info, int index)
{
    return *info.backupPlans()->at(index);
}

TEST(TLBackupDestinationInfo, UnreachableDestinationHasNoPlanList)
{
    const TLBackupDestinationInfo info = TLBackupDestinationInfo::backupDestinationInfo();
    EXPECT_FALSE(info.deviceIsConnected());
    EXPECT_FALSE(info.diskSpaceInfoIsAvail());
    EXPECT_EQ(info.freeDiskSpace(), 0u);
    EXPECT_EQ(info.totalDiskSpace(), 0u);
    EXPECT_FALSE(info.backupPlans().has_value());
    // Comparing the whole map also proves what is absent: an unset plan list and an empty
    // identifier leave no key, while false and zero values are written.
    const QVariantMap d = info.toDictionary(false);
    EXPECT_EQ(d, (QVariantMap{{QStringLiteral("DeviceIsConnected"), false},
                              {QStringLiteral("DiskSpaceInfoIsAvail"), false},
                              {QStringLiteral("FreeDiskSpace"), qulonglong(0)},
                              {QStringLiteral("TotalDiskSpace"), qulonglong(0)},
                              {QStringLiteral("Permissions"), 0}}));
    // The keyed form can leave a key out but the sequential form depends on positions, so the
    // missing list has to be recognised in both.
    for (auto kind : {TLCoder::Kind::Keyed, TLCoder::Kind::Sequential}) {
        auto back = TLCoder::decodeAs<TLBackupDestinationInfo>(info.coderForm(kind));
        ASSERT_TRUE(back);
        EXPECT_FALSE(back->backupPlans().has_value());
    }

    // An empty plan list is a list, in every form.
    TLBackupDestinationInfo empty;
    empty.setBackupPlans(TLBackupDestinationInfo::PlanList());
    // A missing key would give an invalid QVariant, which does not equal an empty list, so this
    // tells the two states apart.
    EXPECT_EQ(empty.toDictionary(false).value(QStringLiteral("BackupPlans")), QVariant(QVariantList()));
    for (auto kind : {TLCoder::Kind::Keyed, TLCoder::Kind::Sequential}) {
        auto back = TLCoder::decodeAs<TLBackupDestinationInfo>(empty.coderForm(kind));
        ASSERT_TRUE(back && back->backupPlans().has_value());
        EXPECT_TRUE(back->backupPlans()->isEmpty());
    }
    // The dictionary reader is a separate path from the coder and must keep the same distinction.
    const TLBackupDestinationInfo emptyRead(empty.toDictionary(false));
    ASSERT_TRUE(emptyRead.backupPlans().has_value());
    EXPECT_TRUE(emptyRead.backupPlans()->isEmpty());
}

TEST(TLBackupDestinationInfo, CoderCarriesPlansAsObjectsAnd64BitSpace)
{
    const TLBackupDestinationInfo info = reachableDestination();
    for (auto kind : {TLCoder::Kind::Keyed, TLCoder::Kind::Sequential}) {
        SCOPED_TRACE(kind == TLCoder::Kind::Keyed ? "keyed" : "sequential");
        QString error;
        auto back = TLCoder::decodeAs<TLBackupDestinationInfo>(info.coderForm(kind), &error);
        ASSERT_TRUE(back) << qPrintable(error);
        EXPECT_EQ(back->id(), QStringLiteral("D"));
        EXPECT_TRUE(back->deviceIsConnected());
        EXPECT_TRUE(back->diskSpaceInfoIsAvail());
        EXPECT_EQ(back->freeDiskSpace(), std::numeric_limits<quint64>::max());
        EXPECT_EQ(back->totalDiskSpace(), 0x8000000000000001ull);
        EXPECT_EQ(back->permissions(), -7);
        ASSERT_TRUE(back->backupPlans().has_value());
        // The size is asserted before planAt is used, because a shorter list would make the index
        // invalid.
        ASSERT_EQ(back->backupPlans()->size(), 2);
        // The plans arrive as objects, unmasked.
        EXPECT_EQ(planAt(*back, 0).name(), QStringLiteral("Documents"));
        EXPECT_EQ(planAt(*back, 0).password(), QByteArray("pw1"));
        EXPECT_EQ(planAt(*back, 0).deviceInfo(), ftpDevice());
        EXPECT_EQ(planAt(*back, 1).name(), QStringLiteral("Photos"));
    }
    // Sequential order: class, id, then the table order.
    const QVariantList sequential = info.coderForm(TLCoder::Kind::Sequential).toList();
    // Eight entries are the class, the identifier and six fields. The plan list takes one entry
    // however many plans it holds, so the later positions do not shift.
    ASSERT_EQ(sequential.size(), 8);
    EXPECT_EQ(sequential.at(2), QVariant(true));
    EXPECT_EQ(sequential.at(3).toList().size(), 2);
    EXPECT_EQ(sequential.at(5), QVariant(std::numeric_limits<qulonglong>::max()));
    EXPECT_EQ(sequential.at(7), QVariant(-7));

    // copy() shares the plans and leaves the identifier out.
    auto copied = TLInfoObject::copyOf(info);
    EXPECT_TRUE(copied->id().isEmpty());
    // Comparing raw pointers proves that both records hold the same plan object and not merely
    // equal ones.
    EXPECT_EQ(copied->backupPlans()->at(0).get(), info.backupPlans()->at(0).get());
    // remove() returns the number of entries it took out, so 0 means the key was never written.
    EXPECT_EQ(copied->toDictionary(false).remove(QStringLiteral("id")), 0);
    QVariantMap withoutId = info.toDictionary(false);
    withoutId.remove(QStringLiteral("id"));
    EXPECT_EQ(copied->toDictionary(false), withoutId);
}

TEST(TLBackupDestinationInfo, MaskedDictionaryLeavesMaskingToThePlans)
{
    const TLBackupDestinationInfo info = reachableDestination();
    const QVariantList masked = info.toDictionary(true).value(QStringLiteral("BackupPlans")).toList();
    ASSERT_EQ(masked.size(), 2);
    const QVariantMap device = masked.at(0).toMap().value(kDeviceInfo).toMap();
    EXPECT_EQ(device.value(QStringLiteral("password")), QVariant(QStringLiteral("****")));
    // The plan password is masked as five stars in a byte array, the device password as four stars
    // in a string. Neither length follows the real value: "pw1" has three characters and "s3cret"
    // six.
    EXPECT_EQ(masked.at(0).toMap().value(kPassword), QVariant(QByteArray("*****")));
    // description() is checked as well, since it is another way for the text of a secret to get
    // out.
    EXPECT_FALSE(info.description().contains(QStringLiteral("s3cret")));
    // The record itself keeps the real values.
    EXPECT_EQ(info.toDictionary(false).value(QStringLiteral("BackupPlans")).toList().at(0).toMap().value(kDeviceInfo),
              QVariant(ftpDevice()));
    EXPECT_EQ(planAt(info, 0).password(), QByteArray("pw1"));
}

// Reading a dictionary rebuilds the definitions (it used to keep their dictionaries as they
// stood and mask them itself); the definitions now mask their own secrets.
TEST(TLBackupDestinationInfo, DictionaryRebuildsPlanDefinitions)
{
    const TLBackupDestinationInfo info = reachableDestination();
    const QVariantMap written = info.toDictionary(false);

    // Through a real property-list file format, where integers come back signed.
    QString error;
    // The writer runs first and its bytes feed the reader. Both report into the same error string,
    // so the assertion on an empty result covers a failure of either step.
    const QVariantMap parsed = platform::plist::readDictionary(platform::plist::write(written, platform::plist::Format::Xml, &error), &error);
    ASSERT_FALSE(parsed.isEmpty()) << qPrintable(error);
    const TLBackupDestinationInfo read = TLBackupDestinationInfo::backupDestinationInfoWithDictionary(parsed);
    EXPECT_TRUE(read.deviceIsConnected());
    // Both sizes lie above the signed 64-bit maximum, so they match only if the reader restores
    // them as unsigned values.
    EXPECT_EQ(read.freeDiskSpace(), std::numeric_limits<quint64>::max());
    EXPECT_EQ(read.totalDiskSpace(), 0x8000000000000001ull);
    EXPECT_EQ(read.permissions(), -7);
    ASSERT_TRUE(read.backupPlans().has_value());
    ASSERT_EQ(read.backupPlans()->size(), 2);
    EXPECT_EQ(planAt(read, 0).name(), QStringLiteral("Documents"));
    EXPECT_EQ(planAt(read, 0).password(), QByteArray("pw1"));
    EXPECT_EQ(planAt(read, 0).deviceInfo(), ftpDevice());
    EXPECT_EQ(planAt(read, 1).name(), QStringLiteral("Photos"));
    // Writing the rebuilt plans again must give the original plan dictionaries, which covers plan
    // fields not checked one by one above.
    EXPECT_EQ(read.toDictionary(false).value(QStringLiteral("BackupPlans")), written.value(QStringLiteral("BackupPlans")));

    // A plan dictionary from elsewhere: its definition masks it; a stray element is skipped.
    QVariantMap plan{{kName, QStringLiteral("Web")},
                     {kPassword, QByteArray("pw")},
                     {kDeviceInfo, QVariantMap{{QStringLiteral("userName"), QStringLiteral("ann")},
                                               {QStringLiteral("password"), QStringLiteral("s3cret")},
                                               {QStringLiteral("flickrToken"), QStringLiteral("tok")},
                                               {QStringLiteral("host"), QStringLiteral("ftp.example.com")}}}};
    // The number 5 is dropped and the list closes up, so the plan given second ends at index 0. A
    // coder form with a number in its plan list fails instead, as MalformedPlanListsFailToDecode
    // checks.
    const TLBackupDestinationInfo rebuilt(QVariantMap{{QStringLiteral("BackupPlans"), QVariantList{5, plan}}});
    ASSERT_EQ(rebuilt.backupPlans()->size(), 1);
    EXPECT_EQ(planAt(rebuilt, 0).name(), QStringLiteral("Web"));
    EXPECT_EQ(planAt(rebuilt, 0).password(), QByteArray("pw"));
    const QVariantMap maskedPlan = rebuilt.toDictionary(true).value(QStringLiteral("BackupPlans")).toList().at(0).toMap();
    EXPECT_EQ(maskedPlan.value(kName), QVariant(QStringLiteral("Web")));
    EXPECT_EQ(maskedPlan.value(kPassword), QVariant(QByteArray("*****")));
    // Masking goes by key: the user name becomes "user", the password and token become "****", and
    // the host stays readable.
    EXPECT_EQ(maskedPlan.value(kDeviceInfo),
              QVariant(QVariantMap{{QStringLiteral("userName"), QStringLiteral("user")},
                                   {QStringLiteral("password"), QStringLiteral("****")},
                                   {QStringLiteral("flickrToken"), QStringLiteral("****")},
                                   {QStringLiteral("host"), QStringLiteral("ftp.example.com")}}));
    EXPECT_FALSE(rebuilt.description().contains(QStringLiteral("s3cret")));
    // The search is case-sensitive, so the key "flickrToken" with its capital T does not match and
    // only the value "tok" would fail this.
    EXPECT_FALSE(rebuilt.description().contains(QStringLiteral("tok")));

    // Rebuilt definitions travel as plans through a coder, unmasked.
    for (auto kind : {TLCoder::Kind::Keyed, TLCoder::Kind::Sequential}) {
        auto back = TLCoder::decodeAs<TLBackupDestinationInfo>(rebuilt.coderForm(kind), &error);
        ASSERT_TRUE(back) << qPrintable(error);
        ASSERT_EQ(back->backupPlans()->size(), 1);
        // Comparing unmasked dictionaries checks the plan's content, since decoding creates new
        // plan objects and pointers would differ.
        EXPECT_EQ(planAt(*back, 0).toDictionary(false), planAt(rebuilt, 0).toDictionary(false));
    }

    // Null plans are dropped.
    TLBackupDestinationInfo replaced = rebuilt;
    // A list holding only a null plan becomes an empty list, not a missing one; the arrow access
    // in the next check relies on that.
    replaced.setBackupPlans(TLBackupDestinationInfo::PlanList{nullptr});
    EXPECT_TRUE(replaced.backupPlans()->isEmpty());
}

TEST(TLBackupDestinationInfo, MalformedPlanListsFailToDecode)
{
    const QVariantMap planForm = reachableDestination().coderForm(TLCoder::Kind::Keyed).toMap();
    // A well-formed plan element, so the rows that use it can fail only because of the element
    // after it.
    const QVariant onePlan = planForm.value(QStringLiteral("BackupPlans")).toList().at(0);
    // Each row gives a plan list that must make the whole decode fail, from a wrong outer type,
    // through wrong or mixed elements, to class names that are unknown or belong to something
    // other than a plan.
    const struct {
        const char *what;
        QVariant plans;
    } table[] = {
        {"not a list", QStringLiteral("plans")},
        {"a number element", QVariantList{onePlan, 3}},
        {"plans and dictionaries", QVariantList{onePlan, QVariantMap{{kName, QStringLiteral("x")}}}},
        {"a plain plan dictionary", QVariantList{QVariantMap{{kName, QStringLiteral("x")}}}},
        {"an unknown class", QVariantList{QVariantMap{{QStringLiteral("$class"), QStringLiteral("NoSuchPlanClass")}}}},
        {"another value class", QVariantList{TLGlobalSettingsInfo().coderForm(TLCoder::Kind::Keyed)}},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.what);
        // Every row starts from a fresh copy of the valid form and replaces just the plan list, so
        // a failure can be put down to that list.
        QVariantMap form = planForm;
        form.insert(QStringLiteral("BackupPlans"), row.plans);
        QString error;
        // The result must be null, with no partly filled record, and the error must carry a
        // message.
        EXPECT_FALSE(TLCoder::decodeAs<TLBackupDestinationInfo>(form, &error));
        EXPECT_FALSE(error.isEmpty());
    }
}

} // namespace
