/*
 * Checks the persistent form of a backup plan: the settings written beside the backup, read back
 * from there, and copied into a live plan. Most tests store or load through a file manager rooted
 * in a temporary folder, then look at the file, the reloaded object, the log or the keychain. The
 * rule running through them is where credentials may appear: the dictionary and the file drop
 * them, the masked form hides them, storing puts them in the keychain, and the coder forms and
 * copies keep them. The helpers at the top build one fixed sample, so expected values can simply
 * be built again.
 */
#include "engine/model/plans/TLPersistentBackupPlanInfo.h"

#include "engine/destinations/TLMountableDeviceFileManager.h"
#include "engine/model/base/TLException.h"
#include "engine/model/filters/TLDirectoryFilter.h"
#include "engine/model/filters/TLFilterClassIds.h"
#include "engine/model/filters/TLHiddenFilter.h"
#include "engine/model/security/TLPasswordUtils.h"
#include "platform/plist/PropertyList.h"
#include "testsupport/CaptureLogSink.h"
#include "testsupport/FileHelpers.h"
#include "testsupport/TempDirTest.h"

#include <QDir>
#include <QFileInfo>
#include <QPoint>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

const QString kSettingsFile = u".TolvaneBackupPlanSettings.plist"_s;
const QByteArray kPlanPassword("correct horse battery");

// The salt is fixed so that repeated calls give equal derivations, and so equal verifiers, which
// the tests compare directly. The lowest iteration count keeps the repeated key derivation short.
TLPasswordKeyDerivation derivation()
{
    return TLPasswordKeyDerivation(QByteArray(16, 'k'), TLPasswordKeyDerivation::kMinIterations);
}

// This is what the plan stores as its password: a value computed from the derived key, not the
// password text. The derivation has to be stored next to it, because checkPassword() needs the
// same salt and iteration count.
QByteArray verifier()
{
    return TLPasswordUtils::passwordVerifier(
        TLPasswordUtils::deriveKey(kPlanPassword, derivation().salt(), derivation().iterations()));
}

// A destination with two credentials, the password and the token, among plain fields. The instance
// id matters too, as storing files the credentials in the keychain under it.
QVariantMap ftpDevice()
{
    return {{u"classId"_s, u"ftp"_s},
            {u"instanceId"_s, u"DEST-7"_s},
            {u"host"_s, u"ftp.example.com"_s},
            {u"userName"_s, u"ann"_s},
            {u"password"_s, u"ftp-s3cret"_s},
            {u"flickrToken"_s, u"tok-0451"_s}};
}

// The expected device dictionary wherever credentials are dropped. The two keys are gone
// altogether, not left with empty values.
QVariantMap ftpDeviceWithoutCredentials()
{
    QVariantMap device = ftpDevice();
    device.remove(u"password"_s);
    device.remove(u"flickrToken"_s);
    return device;
}

// The time is in UTC and in whole seconds, because an XML property-list date has no fraction of a
// second and would otherwise not compare equal after a round trip.
QDateTime utcDate(int year, int month, int day)
{
    return QDateTime(QDate(year, month, day), QTime(12, 0, 5), QTimeZone::utc());
}

// Fills the fields with values that differ from those of a new object, so a field lost on the way
// shows up. Each call makes new filter objects, so filters from two samples can be compared by
// content but not by pointer.
TLPersistentBackupPlanInfo sampleInfo()
{
    TLPersistentBackupPlanInfo info = TLPersistentBackupPlanInfo::persistentBackupPlanInfo();
    info.setName(u"Documents"_s);
    info.setInclusionFilters({std::make_shared<TLDirectoryFilter>(u"/home/ann"_s)});
    auto hidden = std::make_shared<TLHiddenFilter>();
    hidden->setIsInclusion(false);
    info.setExclusionFilters({hidden});
    info.setCreationDate(utcDate(2009, 3, 4));
    info.setDeviceInfo(ftpDevice());
    info.setLastUpdateTime(utcDate(2010, 1, 2));
    info.setStoredFilesCount(120000u);
    // 5000000000 is above 4294967295, so a byte counter cut to 32 bits would be noticed.
    info.setStoredFilesBytes(qulonglong(5000000000ull));
    info.setStoredFilesNoVersionCount(100000u);
    info.setStoredFilesNoVersionBytes(qulonglong(4000000000ull));
    info.setPassword(verifier());
    info.setPasswordKeyDerivation(derivation());
    info.setProductVersion(u"2.1.3"_s);
    info.setProductCompatibilityVersion(7);
    info.setMaxFilenameLength(255);
    info.setInvalidFilenameCharacters(u":"_s);
    info.setCaseInsensitiveFilenames(true);
    info.setRenamingMappings({{u"/home/ann/a:b"_s, u"a_b"_s}});
    info.setSnapshots({utcDate(2010, 1, 1), utcDate(2010, 1, 2)});
    info.setOtherInfo({{u"Schedule"_s, u"hourly"_s}});
    return info;
}

// Every field but the device dictionary, which differs by design between forms.
void expectSameSettings(const TLPersistentBackupPlanInfo &b, const TLPersistentBackupPlanInfo &a)
{
    EXPECT_EQ(b.name(), a.name());
    EXPECT_EQ(b.creationDate(), a.creationDate());
    EXPECT_EQ(b.lastUpdateTime(), a.lastUpdateTime());
    // Counters are compared as 64-bit values since a property-list file does not keep their
    // integer kind.
    EXPECT_EQ(b.storedFilesCount().toULongLong(), a.storedFilesCount().toULongLong());
    EXPECT_EQ(b.storedFilesBytes().toULongLong(), a.storedFilesBytes().toULongLong());
    EXPECT_EQ(b.storedFilesNoVersionCount().toULongLong(), a.storedFilesNoVersionCount().toULongLong());
    EXPECT_EQ(b.storedFilesNoVersionBytes().toULongLong(), a.storedFilesNoVersionBytes().toULongLong());
    EXPECT_EQ(b.password(), a.password());
    EXPECT_EQ(b.passwordKeyDerivation(), a.passwordKeyDerivation());
    EXPECT_EQ(b.productVersion(), a.productVersion());
    EXPECT_EQ(b.productCompatibilityVersion(), a.productCompatibilityVersion());
    EXPECT_EQ(b.maxFileNameLength(), a.maxFileNameLength());
    EXPECT_EQ(b.invalidFilenameCharacters(), a.invalidFilenameCharacters());
    EXPECT_EQ(b.caseInsensitiveFilenames(), a.caseInsensitiveFilenames());
    EXPECT_EQ(b.caseInsensitiveFilenamesKnown(), a.caseInsensitiveFilenamesKnown());
    EXPECT_EQ(b.renamingMappings(), a.renamingMappings());
    EXPECT_EQ(b.snapshots(), a.snapshots());
    EXPECT_EQ(b.otherInfo(), a.otherInfo());
    // An ASSERT in a helper returns from the helper only, and the calling test goes on. Here it
    // guards the at(i) calls below against lists of different length.
    ASSERT_EQ(b.inclusionFilters().size(), a.inclusionFilters().size());
    // The lists hold pointers, and a loaded plan has filter objects of its own, so the dictionary
    // forms are compared instead.
    for (qsizetype i = 0; i < a.inclusionFilters().size(); ++i)
        EXPECT_EQ(b.inclusionFilters().at(i)->toDictionary(false), a.inclusionFilters().at(i)->toDictionary(false));
    ASSERT_EQ(b.exclusionFilters().size(), a.exclusionFilters().size());
    for (qsizetype i = 0; i < a.exclusionFilters().size(); ++i)
        EXPECT_EQ(b.exclusionFilters().at(i)->toDictionary(false), a.exclusionFilters().at(i)->toDictionary(false));
}

// A mounted-volume file manager on <temp>/Volume/Backups whose plan folder is Tolvane/Plan.
class TLPersistentBackupPlanInfoTest : public testsupport::TempDirTest {
protected:
    // The base class runs first because tempDir() is needed right after it. The canonical path
    // resolves symbolic links in the temporary folder's path. If the folder cannot be made, the
    // fatal failure keeps the test body from running.
    void SetUp() override
    {
        TempDirTest::SetUp();
        root = QDir(tempDir()).canonicalPath() + u"/Volume/Backups"_s;
        plan = root + u"/Tolvane/Plan"_s;
        ASSERT_TRUE(QDir().mkpath(plan));
        // Three settings together make the plan folder: the root path ends in Volume/Backups and
        // the device root adds Tolvane/Plan. A path of "/" given to store() or load() therefore
        // means the folder in plan, not the root of the file system.
        manager.setMountPath(u"/"_s);
        manager.setRootPath(root);
        manager.setDeviceRootPath(u"Tolvane/Plan"_s);
    }
    QString settingsFile() const { return plan + u'/' + kSettingsFile; }
    // Uses EXPECT, as a function that returns a value cannot contain ASSERT. After a failed read
    // the caller still receives the empty map.
    QVariantMap fileDictionary() const
    {
        QString error;
        const QVariantMap d = platform::plist::readDictionaryFile(settingsFile(), &error);
        EXPECT_FALSE(d.isEmpty()) << qPrintable(error);
        return d;
    }
    // Puts a dictionary in place without going through store(), which lets a test load files that
    // store() would not produce.
    void writeSettings(const QVariantMap &d) const
    {
        QString error;
        ASSERT_TRUE(platform::plist::writeFile(settingsFile(), d, &error)) << qPrintable(error);
    }
    // A fetch that throws gives an empty array, so a missing item ends as a failed comparison that
    // names the expected text.
    static QByteArray keychainItem(const QString &service, const QString &account)
    {
        try {
            return TLPasswordUtils::fetchKeychainPassword(service, account);
        } catch (const TLException &) {
            return {};
        }
    }

    QString root, plan;
    TLMountableDeviceFileManager manager;
};

TEST_F(TLPersistentBackupPlanInfoTest, StoredFileLoadsBackWithCredentialsInTheKeychainOnly)
{
    TLPersistentBackupPlanInfo info = sampleInfo();
    // The identifier is set only to show that it stays out of the file and is still empty after
    // loading.
    info.setId(u"NOT-IN-FILE"_s);
    ASSERT_TRUE(info.store(manager, u"/"_s));

    // An XML property list, without the identifier or any secret in the clear.
    const QByteArray bytes = testsupport::fileContents(settingsFile());
    EXPECT_TRUE(bytes.startsWith("<?xml"));
    // XML property lists write binary data as base64. Searching for the plain password alone would
    // miss one stored as data, so its base64 form is searched for as well.
    for (const QByteArray &secret : {QByteArray("ftp-s3cret"), QByteArray("tok-0451"), kPlanPassword,
                                     kPlanPassword.toBase64(), QByteArray("NOT-IN-FILE")})
        EXPECT_FALSE(bytes.contains(secret)) << secret.constData();
    const QVariantMap file = fileDictionary();
    EXPECT_EQ(file.value(u"DeviceInfo"_s), QVariant(ftpDeviceWithoutCredentials()));
    // The verifier and its derivation do go into the file, since a plan loaded on its own needs
    // both to check a password.
    EXPECT_EQ(file.value(u"Password"_s), QVariant(verifier()));
    EXPECT_EQ(file.value(u"PasswordKeyDerivation"_s).toMap().value(u"Salt"_s), QVariant(derivation().salt()));
    EXPECT_EQ(file.value(u"MaxFilenameLength"_s).toLongLong(), 255);
    EXPECT_FALSE(file.contains(u"id"_s));
    // The credentials went to the keychain, under the destination's instance id.
    EXPECT_EQ(keychainItem(u"DEST-7"_s, u"password"_s), "ftp-s3cret");
    EXPECT_EQ(keychainItem(u"DEST-7"_s, u"flickrToken"_s), "tok-0451");
    EXPECT_EQ(info.deviceInfo(), ftpDevice()) << "storing changes nothing in the object";

    TLPersistentBackupPlanInfo loaded;
    ASSERT_TRUE(loaded.load(manager, u"/"_s));
    expectSameSettings(loaded, info);
    EXPECT_TRUE(loaded.id().isEmpty());
    // The caller has to fetch the credentials itself, using the instance id that is still in the
    // loaded dictionary.
    EXPECT_EQ(loaded.deviceInfo(), ftpDeviceWithoutCredentials()) << "loading puts no credential back";
    EXPECT_EQ(loaded.inclusionFilters().at(0)->className(), u"TLDirectoryFilter"_s);

    // A folder path is joined with the file name; a folder that is not there cannot be written.
    ASSERT_TRUE(QDir().mkpath(plan + u"/Other"_s));
    EXPECT_TRUE(info.store(manager, u"Other"_s));
    EXPECT_TRUE(QFileInfo::exists(plan + u"/Other/"_s + kSettingsFile));
    // The sink is set up right before the failing call so that it is there to receive the error.
    testsupport::CaptureLogSink log;
    EXPECT_FALSE(info.store(manager, u"Missing"_s));
    EXPECT_TRUE(log.texts(platform::LogLevel::Error).contains(u"Can't store persistent backup plan info. Reason: IO error"_s));
}

TEST_F(TLPersistentBackupPlanInfoTest, MaxFilenameLengthKeepsItsBitPattern)
{
    // The limit is a signed 32-bit number in the object but is written as unsigned. So -2 becomes
    // 4294967296 - 2 = 4294967294 in the file, and loading has to bring the same 32 bits back as
    // -2.
    const struct {
        qint32 length;
        qlonglong inFile;
    } table[] = {{-2, 4294967294LL}, {255, 255}, {0, 0}, {-1, 4294967295LL}};
    for (const auto &row : table) {
        SCOPED_TRACE(row.length);
        TLPersistentBackupPlanInfo info;
        info.setMaxFilenameLength(row.length);
        const QVariant written = info.toDictionary(false).value(u"MaxFilenameLength"_s);
        EXPECT_EQ(written.typeId(), QMetaType::UInt);
        ASSERT_TRUE(info.store(manager, u"/"_s));
        EXPECT_EQ(fileDictionary().value(u"MaxFilenameLength"_s).toLongLong(), row.inFile);
        TLPersistentBackupPlanInfo loaded;
        // A preset of 77, which is in no row, proves that load() sets the field. Without it the -2
        // row would pass even if nothing was read, as -2 is also the starting value.
        loaded.setMaxFilenameLength(77);
        ASSERT_TRUE(loaded.load(manager, u"/"_s));
        EXPECT_EQ(loaded.maxFileNameLength(), row.length);
    }
    // In a new object -2 stands for a limit that has not been determined, which is different from
    // a stored 0 or -1.
    EXPECT_EQ(TLPersistentBackupPlanInfo().maxFileNameLength(), -2);
}

TEST_F(TLPersistentBackupPlanInfoTest, FileHoldingOnlyANameEmptiesSomeFieldsAndKeepsOthers)
{
    writeSettings({{u"Name"_s, u"Photos"_s}});

    // Starting from a new object shows the values that missing keys lead to. Loading succeeds, so
    // no key other than the name is needed for a valid file.
    TLPersistentBackupPlanInfo fresh;
    ASSERT_TRUE(fresh.load(manager, u"/"_s));
    EXPECT_EQ(fresh.name(), u"Photos"_s);
    EXPECT_EQ(fresh.maxFileNameLength(), -2);
    EXPECT_FALSE(fresh.caseInsensitiveFilenames());
    EXPECT_FALSE(fresh.caseInsensitiveFilenamesKnown());
    EXPECT_TRUE(fresh.inclusionFilters().isEmpty());
    EXPECT_TRUE(fresh.exclusionFilters().isEmpty());
    EXPECT_TRUE(fresh.deviceInfo().isEmpty());
    EXPECT_TRUE(fresh.password().isEmpty());
    EXPECT_FALSE(fresh.lastUpdateTime().isValid());
    // Unset counters answer zero numbers of their width.
    EXPECT_EQ(fresh.storedFilesCount(), QVariant(0u));
    EXPECT_EQ(fresh.storedFilesBytes(), QVariant(qulonglong(0)));
    // The two counters above are compared by value, which would accept another integer kind, so
    // the kind is checked here on the other pair.
    EXPECT_EQ(fresh.storedFilesNoVersionCount().typeId(), QMetaType::UInt);
    EXPECT_EQ(fresh.storedFilesNoVersionBytes().typeId(), QMetaType::ULongLong);
    // Two numbers are written even though the file did not have them: the compatibility version as
    // 0 and the undetermined limit as 4294967294. The remaining unset fields, including the zero
    // counters, leave no key.
    EXPECT_EQ(fresh.toDictionary(false), (QVariantMap{{u"Name"_s, u"Photos"_s},
                                                      {u"ProductCompatibilityVersion"_s, 0u},
                                                      {u"MaxFilenameLength"_s, 4294967294u}}));

    // Into an object that already holds settings: the filter lists, the invalid characters,
    // the renaming map and the snapshots stay; the rest follows the file.
    TLPersistentBackupPlanInfo filled = sampleInfo();
    ASSERT_TRUE(filled.load(manager, u"/"_s));
    const TLPersistentBackupPlanInfo sample = sampleInfo();
    EXPECT_EQ(filled.name(), u"Photos"_s);
    EXPECT_EQ(filled.inclusionFilters().size(), 1);
    EXPECT_EQ(filled.exclusionFilters().size(), 1);
    EXPECT_EQ(filled.invalidFilenameCharacters(), sample.invalidFilenameCharacters());
    EXPECT_EQ(filled.renamingMappings(), sample.renamingMappings());
    EXPECT_EQ(filled.snapshots(), sample.snapshots());
    // The verifier and its derivation are cleared together. Keeping either one from the earlier
    // settings would leave a pair that does not belong to the loaded plan.
    EXPECT_TRUE(filled.password().isEmpty());
    EXPECT_FALSE(filled.passwordKeyDerivation().isValid());
    EXPECT_TRUE(filled.deviceInfo().isEmpty());
    EXPECT_TRUE(filled.otherInfo().isEmpty());
    // The sample's limit of 255 gives way to -2, so a limit from another destination is not
    // carried over.
    EXPECT_EQ(filled.maxFileNameLength(), -2);
    // Like the length limit, case folding is what the file says: unknown without the key.
    EXPECT_FALSE(filled.caseInsensitiveFilenamesKnown());
    EXPECT_FALSE(filled.caseInsensitiveFilenames());
}

TEST_F(TLPersistentBackupPlanInfoTest, CaseFoldingIsKeptBesideTheLimitsAndAWrongKindReadsAsUnknown)
{
    // Written as a boolean only once known, and read back through the file.
    for (const bool folds : {true, false}) {
        TLPersistentBackupPlanInfo info;
        info.setMaxFilenameLength(255);
        info.setCaseInsensitiveFilenames(folds);
        ASSERT_TRUE(info.store(manager, u"/"_s));
        EXPECT_EQ(fileDictionary().value(u"CaseInsensitiveFilenames"_s), QVariant(folds));
        TLPersistentBackupPlanInfo loaded;
        ASSERT_TRUE(loaded.load(manager, u"/"_s));
        EXPECT_TRUE(loaded.caseInsensitiveFilenamesKnown());
        EXPECT_EQ(loaded.caseInsensitiveFilenames(), folds);
    }
    // This replaces the file left by the loop, which did contain the key, so its absence now comes
    // from the new object.
    ASSERT_TRUE(TLPersistentBackupPlanInfo().store(manager, u"/"_s));
    EXPECT_FALSE(fileDictionary().contains(u"CaseInsensitiveFilenames"_s));

    // Only a real boolean counts here. The number 1 is not taken as true, unlike the autodelete
    // flag of the global settings, which accepts it.
    const QVariant wrongKinds[] = {QVariant(1), QVariant(u"YES"_s), QVariant(QVariantList{true})};
    for (const QVariant &value : wrongKinds) {
        SCOPED_TRACE(qPrintable(value.toString()));
        writeSettings({{u"Name"_s, u"Photos"_s}, {u"CaseInsensitiveFilenames"_s, value}});
        TLPersistentBackupPlanInfo loaded;
        // Starting from a known true shows that a value of the wrong kind resets the field to
        // unknown and does not leave the earlier answer standing.
        loaded.setCaseInsensitiveFilenames(true);
        ASSERT_TRUE(loaded.load(manager, u"/"_s));
        EXPECT_FALSE(loaded.caseInsensitiveFilenamesKnown());
        EXPECT_FALSE(loaded.caseInsensitiveFilenames());
    }
}

TEST_F(TLPersistentBackupPlanInfoTest, UnreadableFilesAnswerNoAndChangeNothing)
{
    // The rows go from no file at all to a well-formed dictionary whose one filter lacks what its
    // class needs. That last row also has a valid name, so it shows that one bad filter rejects
    // the whole file.
    const struct {
        const char *what;
        QByteArray content; // null: no file at all
        QString logged;
    } table[] = {
        {"no file", QByteArray(), u"Can't load persistent backup plan info. Reason: failed to read plist file from destination"_s},
        {"not a property list", "Name = Photos\n",
         u"Can't load persistent backup plan info. Reason: plist file has an invalid format ("_s},
        {"an empty file", "", u"Can't load persistent backup plan info. Reason: plist file has an invalid format ("_s},
        {"an array", platform::plist::write(QVariantList{u"Name"_s}),
         u"Can't load persistent backup plan info. Reason: plist file has an invalid format (property list root is not a dictionary)"_s},
        {"a filter that breaks its contract",
         platform::plist::write(QVariantMap{
             {u"Name"_s, u"Photos"_s},
             {u"InclusionFilters"_s, QVariantList{QVariantMap{{u"classId"_s, QString(kTLFileNameFilterClassId)}}}}}),
         u"Can't load persistent backup plan info. Reason: plist file has an invalid format ("_s},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.what);
        // Removes the file of the previous row; otherwise a row without content would read that
        // one.
        QFile::remove(settingsFile());
        // A null array and an empty one are different here: null leaves the file out, while ""
        // creates a file of zero bytes. The two lead to different log messages.
        if (!row.content.isNull()) {
            // The file object lives only in this block, so it is closed and its data flushed
            // before load() opens the same path.
            QFile file(settingsFile());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(row.content);
        }
        TLPersistentBackupPlanInfo info = sampleInfo();
        // The object is filled beforehand so that a partial load would show. The dictionary drops
        // credentials, which is why the device information is compared separately afterwards.
        const QVariantMap before = info.toDictionary(false);
        testsupport::CaptureLogSink log;
        EXPECT_FALSE(info.load(manager, u"/"_s));
        EXPECT_EQ(info.toDictionary(false), before);
        EXPECT_EQ(info.deviceInfo(), ftpDevice());
        const QStringList errors = log.texts(platform::LogLevel::Error);
        ASSERT_FALSE(errors.isEmpty());
        // Only the start is compared, since the rest of the message can hold details from the
        // parser.
        EXPECT_TRUE(errors.last().startsWith(row.logged)) << qPrintable(errors.last());
    }
}

TEST_F(TLPersistentBackupPlanInfoTest, UnmaskedAndMaskedDictionariesNeverCarryCredentials)
{
    const TLPersistentBackupPlanInfo info = sampleInfo();
    const QVariantMap unmasked = info.toDictionary(false);
    EXPECT_EQ(unmasked.value(u"DeviceInfo"_s), QVariant(ftpDeviceWithoutCredentials()));
    EXPECT_EQ(unmasked.value(u"Password"_s), QVariant(verifier()));
    // Dropping the credentials is shared with store(), but saving them is not: calling
    // toDictionary() must have no effect outside the object.
    EXPECT_FALSE(QFileInfo::exists(TLPasswordUtils::keychainFilePath())) << "the dictionary form leaves the keychain alone";

    const QVariantMap masked = info.toDictionary(true);
    // The plan password is masked as bytes and the device credentials as strings, so each value
    // keeps the kind it has in the full form.
    EXPECT_EQ(masked.value(u"Password"_s), QVariant(QByteArray("****")));
    const QVariantMap device = masked.value(u"DeviceInfo"_s).toMap();
    // The user name is replaced by a placeholder word, while the host stays readable.
    EXPECT_EQ(device.value(u"userName"_s), QVariant(u"user"_s));
    EXPECT_EQ(device.value(u"password"_s), QVariant(u"****"_s));
    EXPECT_EQ(device.value(u"flickrToken"_s), QVariant(u"****"_s));
    EXPECT_EQ(device.value(u"host"_s), QVariant(u"ftp.example.com"_s));
    // The user name is searched for with its quotes because the bare letters also occur in the
    // sample's path /home/ann, which is not hidden.
    for (const QString &secret : {u"ftp-s3cret"_s, u"tok-0451"_s, u"\"ann\""_s})
        EXPECT_FALSE(info.description().contains(secret)) << qPrintable(secret);

    // Without a password the masked form still holds the four asterisks; the full form has no key.
    TLPersistentBackupPlanInfo none;
    // The masked form does not tell whether a password is set, since the asterisks are there
    // either way.
    EXPECT_EQ(none.toDictionary(true).value(u"Password"_s), QVariant(QByteArray("****")));
    EXPECT_FALSE(none.toDictionary(false).contains(u"Password"_s));
    EXPECT_FALSE(none.toDictionary(false).contains(u"PasswordKeyDerivation"_s));
}

TEST_F(TLPersistentBackupPlanInfoTest, StoreFailureIsLoggedWithTheMaskedForm)
{
    TLPersistentBackupPlanInfo info = sampleInfo();
    // One value without a property-list form is enough to make the whole conversion fail, however
    // deep it sits in the settings.
    info.setOtherInfo({{u"Bad"_s, QVariant::fromValue(QPoint(1, 2))}}); // no property-list form
    testsupport::CaptureLogSink log;
    EXPECT_FALSE(info.store(manager, u"/"_s));
    // The conversion fails before anything reaches the destination, so not even an empty file is
    // left.
    EXPECT_FALSE(QFileInfo::exists(settingsFile()));
    const QStringList errors = log.texts(platform::LogLevel::Error);
    ASSERT_FALSE(errors.isEmpty());
    EXPECT_TRUE(errors.last().startsWith(u"Can't store persistent backup plan info. Reason: conversion to NSData failed ("_s));
    EXPECT_TRUE(errors.last().contains(u"). Backup plan info is: "_s));
    // The plan's name in the message shows that the settings really are logged, so the search for
    // secrets below is not passing on an empty text.
    EXPECT_TRUE(errors.last().contains(u"Documents"_s));
    // Debug records are searched along with the errors, because a secret in either one would end
    // up in the log.
    for (const QString &record : log.texts(platform::LogLevel::Debug) + errors) {
        EXPECT_FALSE(record.contains(u"ftp-s3cret"_s));
        EXPECT_FALSE(record.contains(u"tok-0451"_s));
    }
}

TEST(TLPersistentBackupPlanInfo, SetInBackupPlanInfoCopiesTheDefinitionOnly)
{
    const TLPersistentBackupPlanInfo info = sampleInfo();
    // The plan starts with its own identity, owner and pending-work flags, plus a name that
    // differs from the sample's. The first group has to survive the call and the name has to be
    // replaced.
    TLBackupPlanInfo plan;
    plan.setId(u"PLAN-1"_s);
    plan.setUID(501);
    plan.setGID(20);
    plan.setNeedsReattach(true);
    plan.setNeedsFullScan(true);
    plan.setName(u"Old name"_s);
    info.setInBackupPlanInfo(plan);

    EXPECT_EQ(plan.id(), u"PLAN-1"_s);
    EXPECT_EQ(plan.uid(), 501u);
    EXPECT_EQ(plan.gid(), 20u);
    EXPECT_TRUE(plan.needsReattach());
    EXPECT_TRUE(plan.needsFullScan());
    EXPECT_EQ(plan.name(), u"Documents"_s);
    EXPECT_EQ(plan.creationDate(), info.creationDate());
    // The device information is copied with its credentials, unlike in the dictionary form.
    EXPECT_EQ(plan.deviceInfo(), info.deviceInfo());
    EXPECT_EQ(plan.password(), verifier());
    EXPECT_EQ(plan.passwordKeyDerivation(), derivation());
    EXPECT_EQ(plan.productVersion(), u"2.1.3"_s);
    EXPECT_EQ(plan.productCompatibilityVersion(), 7u);
    EXPECT_EQ(plan.otherInfo(), info.otherInfo());
    // The filters are shared, not cloned: both plans point to the same objects, so changing a
    // filter through one plan changes it in the other.
    EXPECT_EQ(plan.inclusionFilters().at(0).get(), info.inclusionFilters().at(0).get());
    EXPECT_EQ(plan.exclusionFilters().at(0).get(), info.exclusionFilters().at(0).get());
    // The verifier recognises the plan's password.
    EXPECT_TRUE(TLPasswordUtils::checkPassword(kPlanPassword, plan.passwordKeyDerivation(), plan.password()));
}

TEST(TLPersistentBackupPlanInfo, CoderFormsKeepCredentialsAndCopyLeavesTheIdentifier)
{
    TLPersistentBackupPlanInfo info = sampleInfo();
    info.setId(u"P"_s);
    // Both forms have to bring back the identifier, the credentials and the integer kinds, three
    // things that the property-list file does not keep.
    for (auto kind : {TLCoder::Kind::Keyed, TLCoder::Kind::Sequential}) {
        SCOPED_TRACE(kind == TLCoder::Kind::Keyed ? "keyed" : "sequential");
        QString error;
        auto back = TLCoder::decodeAs<TLPersistentBackupPlanInfo>(info.coderForm(kind), &error);
        ASSERT_TRUE(back) << qPrintable(error);
        EXPECT_EQ(back->id(), u"P"_s);
        expectSameSettings(*back, info);
        EXPECT_EQ(back->deviceInfo(), ftpDevice());
        EXPECT_EQ(back->storedFilesBytes().typeId(), QMetaType::ULongLong);
    }
    // Sequential order: class, id, name, date, device, filters, update time, counters,
    // verifier, derivation, versions, file-name limit (signed), characters, map, snapshots,
    // other settings, case folding.
    const QVariantList sequential = info.coderForm(TLCoder::Kind::Sequential).toList();
    // The positions are fixed: filters at 5 and 6, counters from 8 to 11, versions at 14 and 15,
    // case folding last at 21. A field inserted in between would shift all later ones for a reader
    // that expects this order.
    ASSERT_EQ(sequential.size(), 22);
    EXPECT_EQ(sequential.at(21), QVariant(true));
    EXPECT_EQ(sequential.at(4), QVariant(ftpDevice()));
    EXPECT_EQ(sequential.at(12), QVariant(verifier()));
    EXPECT_EQ(sequential.at(13), QVariant(derivation().toDictionary()));
    // The limit travels as a signed number here, while the dictionary form writes it as unsigned.
    EXPECT_EQ(sequential.at(16), QVariant(qint32(255)));
    EXPECT_EQ(sequential.at(20), QVariant(info.otherInfo()));

    // A keyed form from a peer without the file-name limit reads as not determined.
    auto partial = TLCoder::decodeAs<TLPersistentBackupPlanInfo>(
        QVariantMap{{u"$class"_s, u"TLPersistentBackupPlanInfo"_s}, {u"Name"_s, u"X"_s}});
    // A missing key in a keyed form is no error. The object decodes, and the absent fields take
    // their undetermined values.
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->maxFileNameLength(), -2);
    EXPECT_FALSE(partial->caseInsensitiveFilenamesKnown());

    auto copied = TLInfoObject::copyOf(info);
    EXPECT_TRUE(copied->id().isEmpty());
    expectSameSettings(*copied, info);
    EXPECT_EQ(copied->deviceInfo(), ftpDevice());
    // Copies share the filter objects with the original, but the renaming map is a separate value:
    // emptying it in the copy leaves the original's entries alone.
    EXPECT_EQ(copied->inclusionFilters().at(0).get(), info.inclusionFilters().at(0).get());
    copied->setRenamingMappings({});
    EXPECT_FALSE(info.renamingMappings().isEmpty());
}

} // namespace
