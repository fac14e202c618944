/*
 * Checks that a backup plan definition keeps its content along each way out of the object: the
 * plain dictionary, also sent through an XML property list, the keyed and sequential coder forms,
 * and a copy. samplePlan() fills a definition with values that are easily damaged on the way, and
 * expectSamePlan() compares a result with it field by field. Further tests pin the masked
 * dictionary, which hides the secrets that the coder forms carry, and what reading does with
 * absent, mistyped or unusable entries. Each test builds its own plans, so the tests can run in
 * any order.
 */
#include "engine/model/plans/TLBackupPlanInfo.h"

#include "engine/model/base/TLException.h"
#include "engine/model/filters/TLDirectoryFilter.h"
#include "engine/model/filters/TLFilterClassIds.h"
#include "engine/model/filters/TLHiddenFilter.h"
#include "platform/plist/PropertyList.h"
#include "testsupport/CaptureLogSink.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The keys are spelled out as literals, so renaming a key in the written dictionary makes these
// tests fail.
const QString kName = u"Name"_s;
const QString kUid = u"UID"_s;
const QString kGid = u"GID"_s;
const QString kDeviceInfo = u"DeviceInfo"_s;
const QString kInclusions = u"InclusionFilters"_s;
const QString kExclusions = u"ExclusionFilters"_s;
const QString kPassword = u"Password"_s;
const QString kDerivation = u"PasswordKeyDerivation"_s;
const QString kNeedsFullScan = u"NeedsFullScan"_s;

// Gives equal contents on each call, so a test can compare a plan's device with a fresh call
// instead of keeping the map it set.
QVariantMap ftpDevice()
{
    return {{u"classId"_s, u"ftp"_s},
            {u"instanceId"_s, u"D-1"_s},
            {u"host"_s, u"ftp.example.com"_s},
            {u"userName"_s, u"ann"_s},
            {u"password"_s, u"s3cret"_s}};
}

// Fixed salt bytes and a fixed count make two calls compare equal, which the tests use to check
// the written derivation against a new one.
TLPasswordKeyDerivation derivation()
{
    return TLPasswordKeyDerivation(QByteArray(16, 'k'), TLPasswordKeyDerivation::kMinIterations);
}

// needsFullScan is left unset and stays false, so needsReattach is the only true flag. The check
// of position 11 in the sequential form depends on that to tell the two apart.
TLBackupPlanInfo samplePlan()
{
    TLBackupPlanInfo plan = TLBackupPlanInfo::backupPlanInfo();
    plan.setId(u"PLAN-1"_s);
    plan.setName(u"Documents"_s);
    auto home = std::make_shared<TLDirectoryFilter>(u"/home/ann"_s);
    home->setExclusions({u"/home/ann/tmp"_s});
    // The null entry is deliberate input: it has to be gone by the time the filters are read back
    // from the plan, because expectSamePlan() dereferences each filter it gets.
    plan.setInclusionFilters({home, nullptr});
    auto hidden = std::make_shared<TLHiddenFilter>();
    hidden->setIsInclusion(false);
    plan.setExclusionFilters({hidden});
    // The offset is one hour, so this is 09:20:30 UTC. QDateTime compares moments, so a form that
    // hands the date back in UTC still counts as equal.
    plan.setCreationDate(QDateTime(QDate(2009, 3, 4), QTime(10, 20, 30), QTimeZone(3600)));
    plan.setDeviceInfo(ftpDevice());
    plan.setNeedsReattach(true);
    plan.setPassword("plan password");
    plan.setPasswordKeyDerivation(derivation());
    // This is 2^32 - 2, above the signed 32-bit range; a path that narrowed it to a signed int
    // would turn it into -2.
    plan.setUID(4294967294u);
    plan.setGID(20);
    plan.setProductVersion(u"2.1.3"_s);
    plan.setProductCompatibilityVersion(7);
    plan.setOtherInfo({{u"Schedule"_s, u"hourly"_s}});
    return plan;
}

// Compares b, the result, with a, the expected plan. The id is not compared here, so callers check
// it themselves. Filters are compared by their unmasked dictionaries, since after decoding they
// are different objects with the same content.
void expectSamePlan(const TLBackupPlanInfo &b, const TLBackupPlanInfo &a)
{
    EXPECT_EQ(b.name(), a.name());
    EXPECT_EQ(b.creationDate(), a.creationDate());
    EXPECT_EQ(b.deviceInfo(), a.deviceInfo());
    EXPECT_EQ(b.needsReattach(), a.needsReattach());
    EXPECT_EQ(b.needsFullScan(), a.needsFullScan());
    EXPECT_EQ(b.password(), a.password());
    EXPECT_EQ(b.passwordKeyDerivation(), a.passwordKeyDerivation());
    EXPECT_EQ(b.uid(), a.uid());
    EXPECT_EQ(b.gid(), a.gid());
    EXPECT_EQ(b.productVersion(), a.productVersion());
    EXPECT_EQ(b.productCompatibilityVersion(), a.productCompatibilityVersion());
    EXPECT_EQ(b.otherInfo(), a.otherInfo());
    // The sizes must match before the loop, because at(i) on a shorter list is out of range.
    // ASSERT_EQ leaves only this helper; the calling test goes on after it.
    ASSERT_EQ(b.inclusionFilters().size(), a.inclusionFilters().size());
    for (qsizetype i = 0; i < a.inclusionFilters().size(); ++i)
        EXPECT_EQ(b.inclusionFilters().at(i)->toDictionary(false), a.inclusionFilters().at(i)->toDictionary(false));
    ASSERT_EQ(b.exclusionFilters().size(), a.exclusionFilters().size());
    for (qsizetype i = 0; i < a.exclusionFilters().size(); ++i)
        EXPECT_EQ(b.exclusionFilters().at(i)->toDictionary(false), a.exclusionFilters().at(i)->toDictionary(false));
}

TEST(TLBackupPlanInfo, NewDefinitionIsEmpty)
{
    const TLBackupPlanInfo plan;
    // Only the scalars are written; no password, no derivation, no empty object.
    EXPECT_EQ(plan.toDictionary(false), (QVariantMap{{kUid, 0u},
                                                     {kGid, 0u},
                                                     {u"NeedsReattach"_s, false},
                                                     {kNeedsFullScan, false},
                                                     {u"ProductCompatibilityVersion"_s, 0u}}));
    // With no secret to hide, masking must not add placeholder entries.
    EXPECT_EQ(plan.toDictionary(true), plan.toDictionary(false));
}

TEST(TLBackupPlanInfo, DictionaryRoundTripsThroughAPropertyListFile)
{
    const TLBackupPlanInfo plan = samplePlan();
    const QVariantMap written = plan.toDictionary(false);
    EXPECT_EQ(written.value(u"id"_s), QVariant(u"PLAN-1"_s));
    // The kinds are checked apart from the values because QVariant compares numbers of different
    // types by value, so an equality check alone would accept a signed 20 for an unsigned one.
    EXPECT_EQ(written.value(kUid).typeId(), QMetaType::UInt);
    EXPECT_EQ(written.value(u"NeedsReattach"_s).typeId(), QMetaType::Bool);
    EXPECT_EQ(written.value(kPassword), QVariant(QByteArray("plan password")));
    EXPECT_EQ(written.value(kDerivation), QVariant(derivation().toDictionary()));
    EXPECT_EQ(written.value(kDeviceInfo), QVariant(ftpDevice()));
    ASSERT_EQ(written.value(kInclusions).toList().size(), 1) << "the null filter was dropped";
    EXPECT_EQ(written.value(kInclusions).toList().at(0), QVariant(plan.inclusionFilters().at(0)->toDictionary(false)));

    // One error string serves both steps. The write runs first, as its result is the argument of
    // the read, and an empty map afterwards is taken as failure.
    QString error;
    const QVariantMap parsed =
        platform::plist::readDictionary(platform::plist::write(written, platform::plist::Format::Xml, &error), &error);
    ASSERT_FALSE(parsed.isEmpty()) << qPrintable(error);
    const TLBackupPlanInfo read = TLBackupPlanInfo::backupPlanInfoWithDictionary(parsed);
    EXPECT_EQ(read.id(), u"PLAN-1"_s);
    expectSamePlan(read, plan);
    EXPECT_EQ(read.inclusionFilters().at(0)->className(), u"TLDirectoryFilter"_s);
    EXPECT_EQ(read.exclusionFilters().at(0)->className(), u"TLHiddenFilter"_s);
    // Writing the plan that was read must reproduce the first dictionary, which also covers
    // entries that expectSamePlan() leaves out, such as the id.
    EXPECT_EQ(read.toDictionary(false), written);
}

TEST(TLBackupPlanInfo, MaskedFormHidesEverySecretAndChangesNothing)
{
    // Each row gives a device dictionary and its expected masked form. Keys stay and only
    // sensitive values are replaced: in the first row userName "ann" becomes "user" while host "h"
    // is untouched, and in the third the token is starred but flickrUserName is kept.
    const struct {
        const char *what;
        QVariantMap device;
        QVariantMap masked;
    } table[] = {
        {"account without e-mail",
         {{u"userName"_s, u"ann"_s}, {u"host"_s, u"h"_s}},
         {{u"userName"_s, u"user"_s}, {u"host"_s, u"h"_s}}},
        {"password and e-mail",
         {{u"password"_s, u"s3cret"_s}, {u"email"_s, u"ann@example.com"_s}},
         {{u"password"_s, u"****"_s}, {u"email"_s, u"user@example.invalid"_s}}},
        {"photo-sharing token",
         {{u"flickrToken"_s, u"tok-123"_s}, {u"flickrUserName"_s, u"annphotos"_s}},
         {{u"flickrToken"_s, u"****"_s}, {u"flickrUserName"_s, u"annphotos"_s}}},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.what);
        TLBackupPlanInfo plan = samplePlan();
        plan.setDeviceInfo(row.device);
        const QVariantMap masked = plan.toDictionary(true);
        EXPECT_EQ(masked.value(kDeviceInfo), QVariant(row.masked));
        // The placeholder is still a byte array, like the real password, and its five stars say
        // nothing about the thirteen characters they replace.
        EXPECT_EQ(masked.value(kPassword), QVariant(QByteArray("*****")));
        // Salt and count are not secret; the filters are written with the flag.
        EXPECT_EQ(masked.value(kDerivation), QVariant(derivation().toDictionary()));
        EXPECT_EQ(masked.value(kInclusions).toList().size(), 1);

        const QString text = plan.description();
        for (const QString &secret : {u"s3cret"_s, u"ann@example.com"_s, u"tok-123"_s, u"plan password"_s})
            EXPECT_FALSE(text.contains(secret)) << qPrintable(secret);
        // Property-list XML writes bytes as base64, so the search for the clear text above would
        // not notice a password that leaked in that encoding.
        EXPECT_FALSE(text.contains(QString::fromLatin1(QByteArray("plan password").toBase64())));
        // The definition itself keeps the real values.
        EXPECT_EQ(plan.deviceInfo(), row.device);
        EXPECT_EQ(plan.password(), QByteArray("plan password"));
    }
}

TEST(TLBackupPlanInfo, OptionalKeysAreLeftOutWhenUnset)
{
    TLBackupPlanInfo plan = samplePlan();
    // An empty password, a default-constructed derivation and an empty list each count as unset.
    // The exclusion filters stay in place as the counter-check that a filled list is still
    // written.
    plan.setPassword(QByteArray());
    plan.setPasswordKeyDerivation(TLPasswordKeyDerivation());
    plan.setInclusionFilters({});
    for (bool mask : {false, true}) {
        const QVariantMap d = plan.toDictionary(mask);
        // This matters most for the masked form: stars under the password key would claim that a
        // password exists where none is set.
        EXPECT_FALSE(d.contains(kPassword)) << mask;
        EXPECT_FALSE(d.contains(kDerivation)) << mask;
        EXPECT_FALSE(d.contains(kInclusions)) << mask;
        EXPECT_TRUE(d.contains(kExclusions)) << mask;
    }
}

TEST(TLBackupPlanInfo, DictionaryReadingTakesOnlyValuesOfTheRightKind)
{
    // A flag without an owner: the owner reads 0.
    const TLBackupPlanInfo flagOnly(QVariantMap{{kNeedsFullScan, true}});
    EXPECT_TRUE(flagOnly.needsFullScan());
    EXPECT_FALSE(flagOnly.needsReattach());
    EXPECT_EQ(flagOnly.uid(), 0u);
    EXPECT_TRUE(flagOnly.name().isEmpty());

    // Several values could be converted but must not be: QVariant would turn 42 into a name and
    // "501" into a uid, yet both fields stay at their defaults. Only the signed 20 is accepted, as
    // it is a number of another width. A filter dictionary outside a list is ignored, even though
    // its class is known.
    const QVariantMap hostile{
        {kName, 42},
        {kUid, u"501"_s},
        {kGid, qlonglong(20)}, // a property-list integer reads back signed
        {kDeviceInfo, u"not a dictionary"_s},
        {kPassword, u"clear text"_s},
        {kDerivation, QVariantMap{{u"Algorithm"_s, u"MD5"_s}}},
        {u"CreationDate"_s, u"yesterday"_s},
        {kExclusions, QVariantMap{{u"classId"_s, QString(kTLHiddenFilterClassId)}}},
        {kInclusions, QVariantList{7, QVariantMap{{u"classId"_s, u"00000000-0000-0000-0000-00000000FFFF"_s}},
                                   TLHiddenFilter().toDictionary(false)}},
        {u"OtherInfo"_s, QVariantList{}},
    };
    // The sink has to exist before the plan is read, since the warnings checked below are logged
    // during construction.
    testsupport::CaptureLogSink log(platform::LogLevel::Warn);
    const TLBackupPlanInfo read(hostile);
    EXPECT_TRUE(read.name().isEmpty());
    EXPECT_EQ(read.uid(), 0u);
    EXPECT_EQ(read.gid(), 20u);
    EXPECT_TRUE(read.deviceInfo().isEmpty());
    EXPECT_TRUE(read.password().isEmpty());
    EXPECT_FALSE(read.passwordKeyDerivation().isValid());
    EXPECT_FALSE(read.creationDate().isValid());
    EXPECT_TRUE(read.exclusionFilters().isEmpty());
    EXPECT_TRUE(read.otherInfo().isEmpty());
    // The one filter this process can build is kept; the others are skipped and logged.
    ASSERT_EQ(read.inclusionFilters().size(), 1);
    EXPECT_EQ(read.inclusionFilters().at(0)->className(), u"TLHiddenFilter"_s);
    EXPECT_TRUE(log.contains(u"Filter entry that is not a dictionary skipped"_s));
    EXPECT_TRUE(log.contains(u"Filter of unknown class 00000000-0000-0000-0000-00000000FFFF skipped"_s));

    // A filter dictionary that breaks its class's contract is an error, not a half-read plan.
    const QVariantMap brokenFilter{{kInclusions, QVariantList{QVariantMap{{u"classId"_s, QString(kTLFileNameFilterClassId)}}}}};
    // The class id is known here, so the entry is not skipped like the unknown one above. It holds
    // nothing but that id, and the failure to build the filter must reach the caller as an
    // exception.
    EXPECT_THROW(TLBackupPlanInfo::backupPlanInfoWithDictionary(brokenFilter), TLException);
}

TEST(TLBackupPlanInfo, CoderFormsCarryTheRealSecretsAndFilterObjects)
{
    const TLBackupPlanInfo plan = samplePlan();
    for (auto kind : {TLCoder::Kind::Keyed, TLCoder::Kind::Sequential}) {
        SCOPED_TRACE(kind == TLCoder::Kind::Keyed ? "keyed" : "sequential");
        QString error;
        auto back = TLCoder::decodeAs<TLBackupPlanInfo>(plan.coderForm(kind), &error);
        ASSERT_TRUE(back) << qPrintable(error);
        EXPECT_EQ(back->id(), u"PLAN-1"_s);
        expectSamePlan(*back, plan);
        // Unlike the masked dictionary, a coder form has to deliver usable credentials, so both
        // the plan password and the one inside the device are checked for their real values.
        EXPECT_EQ(back->password(), QByteArray("plan password"));
        EXPECT_EQ(back->deviceInfo().value(u"password"_s), QVariant(u"s3cret"_s));
    }

    // Sequential order: class, id, then the key order, the derivation after the password;
    // filters as their own coder forms.
    const QVariantList sequential = plan.coderForm(TLCoder::Kind::Sequential).toList();
    // Sixteen is the class name, the id and fourteen fields. Nothing but the position says which
    // field a value belongs to, so inserting or moving a field shifts the ones after it and breaks
    // decoding of forms written in the old order.
    ASSERT_EQ(sequential.size(), 16);
    EXPECT_EQ(sequential.at(0), QVariant(u"TLBackupPlanInfo"_s));
    EXPECT_EQ(sequential.at(2), QVariant(u"Documents"_s));
    EXPECT_EQ(sequential.at(4), QVariant(4294967294u));
    EXPECT_EQ(sequential.at(6), QVariant(ftpDevice()));
    EXPECT_EQ(TLCoder::classNameOfForm(sequential.at(7).toList().at(0)), u"TLDirectoryFilter"_s);
    EXPECT_EQ(sequential.at(9), QVariant(QByteArray("plan password")));
    EXPECT_EQ(sequential.at(10), QVariant(derivation().toDictionary()));
    EXPECT_EQ(sequential.at(11), QVariant(true));
    EXPECT_EQ(sequential.at(15), QVariant(plan.otherInfo()));

    // Empty fields travel as null placeholders and come back empty.
    const TLBackupPlanInfo empty;
    auto back = TLCoder::decodeAs<TLBackupPlanInfo>(empty.coderForm(TLCoder::Kind::Sequential));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->toDictionary(false), empty.toDictionary(false));
    // The placeholder sits at index 9, where the filled plan has its password. An unset field must
    // keep its slot, or the later ones would be read into the wrong fields.
    EXPECT_TRUE(TLCoder::isNullPlaceholder(empty.coderForm(TLCoder::Kind::Sequential).toList().at(9)));
}

TEST(TLBackupPlanInfo, CopyCarriesEverythingAndSharesTheFilters)
{
    const TLBackupPlanInfo plan = samplePlan();
    auto copied = TLInfoObject::copyOf(plan);
    EXPECT_EQ(copied->id(), u"PLAN-1"_s);
    expectSamePlan(*copied, plan);
    // Compares pointers, not contents: both plans hold the same filter object, so changing a
    // filter reached through one of them shows in the other.
    EXPECT_EQ(copied->inclusionFilters().at(0).get(), plan.inclusionFilters().at(0).get());
    EXPECT_EQ(copied->toDictionary(false), plan.toDictionary(false));

    // The copy is a value of its own.
    copied->setDeviceInfo({});
    copied->setName(u"Other"_s);
    EXPECT_EQ(plan.deviceInfo(), ftpDevice());
    EXPECT_EQ(plan.name(), u"Documents"_s);
}

} // namespace
