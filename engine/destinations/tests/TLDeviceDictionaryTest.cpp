/*
 * Checks how a destination's dictionary is split into a form to store and credentials kept in the
 * keychain, and how the two are joined again. storedForm() takes the password and flickrToken
 * values out and files them under the instance id and the key; withCredentials() looks them up by
 * the same pair. The keychain tests share a fixture that also reads items straight from
 * TLPasswordUtils, so storing is checked apart from reading back. Steps within a test depend on
 * their order, since later ones read what earlier ones stored. Masking for display is tested on
 * its own, without a keychain.
 */
#include "engine/destinations/TLDeviceDictionary.h"

#include "engine/model/base/TLException.h"
#include "engine/model/security/TLPasswordUtils.h"
#include "testsupport/CaptureLogSink.h"
#include "testsupport/FileHelpers.h"
#include "testsupport/TempDirTest.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Fills both keys of credentialKeys() at once, so one round trip covers the two. The instance id
// matters as much: without it the credentials have no name in the keychain.
QVariantMap ftpDevice()
{
    return {{TLDeviceClassId, u"ftp"_s},
            {TLDeviceInstanceId, u"DEST-1"_s},
            {TLDeviceDestinationHost, u"ftp.example.com"_s},
            {TLDeviceDestinationUserName, u"ann"_s},
            {TLDeviceDestinationPassword, u"ftp-s3cret"_s},
            {TLDeviceFlickrToken, u"tok-0451"_s}};
}

// Works on its own copy of the map, so the caller's stays whole. Keys that are not there are
// passed over.
QVariantMap without(QVariantMap dictionary, const QStringList &keys)
{
    for (const QString &key : keys)
        dictionary.remove(key);
    return dictionary;
}

// Compares whole maps, so a masked key that turns up without having been in the input fails a row
// just as a value left in the clear does.
TEST(TLDeviceDictionary, MaskingReplacesEveryCredentialPresentAndAddsNone)
{
    // Credentials turn into "****", the account name into "user" and the e-mail into
    // maskedEmail(), while a mount path and the photo-sharing user name stay as they are.
    const struct {
        const char *what;
        QVariantMap device;
        QVariantMap masked;
    } table[] = {
        {"nothing to mask", {{TLDeviceMountPath, u"/media/ann/Disk"_s}}, {{TLDeviceMountPath, u"/media/ann/Disk"_s}}},
        {"account without e-mail", {{TLDeviceDestinationUserName, u"ann"_s}}, {{TLDeviceDestinationUserName, u"user"_s}}},
        {"password and e-mail",
         {{TLDeviceDestinationPassword, u"s3cret"_s}, {TLDeviceDestinationEmail, u"ann@example.com"_s}},
         {{TLDeviceDestinationPassword, u"****"_s}, {TLDeviceDestinationEmail, TLDeviceDictionary::maskedEmail()}}},
        {"photo-sharing token",
         {{TLDeviceFlickrToken, u"tok"_s}, {TLDeviceFlickrUserName, u"annphotos"_s}},
         {{TLDeviceFlickrToken, u"****"_s}, {TLDeviceFlickrUserName, u"annphotos"_s}}},
        // A credential of another kind is masked all the same.
        {"password as data", {{TLDeviceDestinationPassword, QByteArray("s3cret")}}, {{TLDeviceDestinationPassword, u"****"_s}}},
    };
    for (const auto &row : table) {
        // Every row goes through the same expectation, so only this trace tells which one failed.
        SCOPED_TRACE(row.what);
        EXPECT_EQ(TLDeviceDictionary::masked(row.device), row.masked);
    }
    // The top-level domain .invalid is reserved, so the masked address can never belong to a real
    // mailbox.
    EXPECT_TRUE(TLDeviceDictionary::maskedEmail().endsWith(u".invalid"_s));
    // Pins the literal key names, which the tests below also use as account names in the keychain.
    EXPECT_EQ(TLDeviceDictionary::credentialKeys(), (QStringList{u"password"_s, u"flickrToken"_s}));
}

class TLDeviceDictionaryKeychainTest : public testsupport::TempDirTest {
protected:
    // Turns the exception for an item that can't be fetched into an empty array. The tests compare
    // with non-empty text, so a missing item fails the comparison instead of ending the test by an
    // exception.
    static QByteArray keychainItem(const QString &service, const QString &account)
    {
        try {
            return TLPasswordUtils::fetchKeychainPassword(service, account);
        } catch (const TLException &) {
            return {};
        }
    }
    static bool keychainExists() { return QFileInfo::exists(TLPasswordUtils::keychainFilePath()); }
};

TEST_F(TLDeviceDictionaryKeychainTest, CredentialsLeaveTheStoredFormForTheKeychainAndComeBack)
{
    // An ASSERT, to stop before the first write if the keychain path lies outside the test's
    // folder.
    ASSERT_TRUE(TLPasswordUtils::keychainFilePath().startsWith(tempDir()));
    // Created before the first credential is stored, so that the check at the end covers storing,
    // reading and removing alike.
    testsupport::CaptureLogSink log;
    const QVariantMap stored = TLDeviceDictionary::storedForm(ftpDevice());
    EXPECT_EQ(stored, without(ftpDevice(), TLDeviceDictionary::credentialKeys()));
    // The instance id serves as the item's service and the dictionary key as its account.
    EXPECT_EQ(keychainItem(u"DEST-1"_s, u"password"_s), "ftp-s3cret");
    EXPECT_EQ(keychainItem(u"DEST-1"_s, u"flickrToken"_s), "tok-0451");
    // The keychain file holds them encrypted.
    const QByteArray file = testsupport::fileContents(TLPasswordUtils::keychainFilePath());
    EXPECT_FALSE(file.contains("ftp-s3cret"));
    EXPECT_FALSE(file.contains("tok-0451"));

    EXPECT_EQ(TLDeviceDictionary::withCredentials(stored), ftpDevice());

    // Written again with a changed password: the keychain item is replaced.
    QVariantMap changed = ftpDevice();
    changed.insert(TLDeviceDestinationPassword, u"new-s3cret"_s);
    // The stored form carries no credential, so a new password leaves no trace in it and the
    // result equals the earlier one.
    EXPECT_EQ(TLDeviceDictionary::storedForm(changed), stored);
    EXPECT_EQ(TLDeviceDictionary::withCredentials(stored).value(TLDeviceDestinationPassword), QVariant(u"new-s3cret"_s));

    // Another destination gets nothing of this one's.
    QVariantMap other = stored;
    // Only the instance id differs, so the lookup goes to another service name and finds nothing.
    // No empty credential keys may be added either.
    other.insert(TLDeviceInstanceId, u"DEST-2"_s);
    EXPECT_EQ(TLDeviceDictionary::withCredentials(other), other);

    // Removing the destination's items.
    EXPECT_TRUE(TLDeviceDictionary::removeCredentials(u"DEST-1"_s));
    // The same dictionary got both credentials back earlier; now it comes back bare, so both items
    // are gone.
    EXPECT_EQ(TLDeviceDictionary::withCredentials(stored), stored);

    // "s3cret" is part of both "ftp-s3cret" and "new-s3cret", so one search covers the old and the
    // new password.
    for (const QString &text : log.texts(platform::LogLevel::Debug) + log.texts(platform::LogLevel::Error))
        EXPECT_FALSE(text.contains(u"s3cret"_s) || text.contains(u"tok-0451"_s)) << qPrintable(text);
}

TEST_F(TLDeviceDictionaryKeychainTest, ClearCredentialIsReadAsItStandsAndCleanedAtTheNextWrite)
{
    TLDeviceDictionary::storedForm(ftpDevice()); // the keychain knows "ftp-s3cret"

    // A dictionary stored before credentials went to the keychain still holds one in the clear.
    QVariantMap old = without(ftpDevice(), {u"flickrToken"_s});
    // Differs from the keychain's "ftp-s3cret", so the value read shows which source it came from.
    old.insert(TLDeviceDestinationPassword, u"old-clear"_s);
    const QVariantMap read = TLDeviceDictionary::withCredentials(old);
    EXPECT_EQ(read.value(TLDeviceDestinationPassword), QVariant(u"old-clear"_s)) << "its own credential wins";
    EXPECT_EQ(read.value(TLDeviceFlickrToken), QVariant(u"tok-0451"_s)) << "the missing one comes from the keychain";

    // Storing what was read replaces "ftp-s3cret" in the keychain with "old-clear", and takes out
    // the token that reading had just put in.
    const QVariantMap cleaned = TLDeviceDictionary::storedForm(read);
    EXPECT_FALSE(cleaned.contains(TLDeviceDestinationPassword));
    EXPECT_FALSE(cleaned.contains(TLDeviceFlickrToken));
    EXPECT_EQ(keychainItem(u"DEST-1"_s, u"password"_s), "old-clear");
}

TEST_F(TLDeviceDictionaryKeychainTest, EmptyCredentialsAndMissingInstanceIdsStoreNothing)
{
    // An empty credential is left out and nothing is written to the keychain.
    QVariantMap empty = without(ftpDevice(), {u"flickrToken"_s});
    // The key is present with a null string, which is a different case from a key that is absent.
    empty.insert(TLDeviceDestinationPassword, QString());
    EXPECT_EQ(TLDeviceDictionary::storedForm(empty), without(empty, {u"password"_s}));
    // Holds only as long as no step before it has stored a credential, so the storing of
    // ftpDevice() has to stay at the end of this test.
    EXPECT_FALSE(keychainExists());
    // With no keychain at all, reading gives the dictionary as it is, quietly.
    {
        testsupport::CaptureLogSink log;
        EXPECT_EQ(TLDeviceDictionary::withCredentials(empty), empty);
        EXPECT_TRUE(log.texts(platform::LogLevel::Error).isEmpty());
    }

    // Without an instance id the credentials cannot be named in the keychain: dropped, and
    // the loss logged without the credential.
    const QVariantMap anonymous = without(ftpDevice(), {u"instanceId"_s});
    testsupport::CaptureLogSink log;
    EXPECT_EQ(TLDeviceDictionary::storedForm(anonymous), without(anonymous, TLDeviceDictionary::credentialKeys()));
    EXPECT_FALSE(keychainExists());
    const QStringList errors = log.texts(platform::LogLevel::Error);
    EXPECT_TRUE(errors.contains(u"Device dictionary without instanceId holds a password: it is not stored"_s));
    // Each credential dropped gets an error of its own that names the key, never the value.
    EXPECT_TRUE(errors.contains(u"Device dictionary without instanceId holds a flickrToken: it is not stored"_s));
    for (const QString &text : errors)
        EXPECT_FALSE(text.contains(u"ftp-s3cret"_s) || text.contains(u"tok-0451"_s));
    EXPECT_EQ(TLDeviceDictionary::withCredentials(without(anonymous, TLDeviceDictionary::credentialKeys())),
              without(anonymous, TLDeviceDictionary::credentialKeys()));

    // An empty credential in a dictionary is one it lacks: the keychain's is put back.
    TLDeviceDictionary::storedForm(ftpDevice());
    // The same dictionary came back unchanged while there was no keychain; only the item stored
    // just now makes the difference.
    EXPECT_EQ(TLDeviceDictionary::withCredentials(empty).value(TLDeviceDestinationPassword), QVariant(u"ftp-s3cret"_s));
}

} // namespace
