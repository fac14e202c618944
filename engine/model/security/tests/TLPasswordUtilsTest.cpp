/*
 * Checks TLPasswordUtils and TLPasswordKeyDerivation in two groups. The plain tests are
 * computation only: a password and a derivation give a key, the key gives a verifier, and the
 * derivation itself goes to a dictionary and back. The tests on the keychain fixture work on a
 * keychain file below a temporary folder and follow a secret through adding, fetching, replacing
 * and removing, including a keychain whose key has changed. Steps inside a test build on the state
 * left by earlier ones, so their order matters. Expected failures go through expectRaise, and
 * CaptureLogSink shows what was logged meanwhile.
 */
#include "engine/model/security/TLPasswordUtils.h"

#include "engine/model/base/TLException.h"
#include "engine/model/support/NSCommonTolvaneLocations.h"
#include "platform/plist/PropertyList.h"
#include "platform/secrets/SecretStore.h"
#include "testsupport/CaptureLogSink.h"
#include "testsupport/TempDirTest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <functional>

namespace {

// Calls `call`, expects a TLException named `name`, and answers its reason.
QString expectRaise(QLatin1StringView name, const std::function<void()> &call)
{
    // Only TLException is caught; an exception of another type passes through to the test that
    // made the call.
    try {
        call();
    } catch (const TLException &e) {
        // A wrong name is recorded without stopping, so the caller still gets the reason to
        // compare.
        EXPECT_EQ(e.name(), name) << qPrintable(e.reason());
        return e.reason();
    }
    // Reached when the call returns normally. The null string answered next also fails a caller's
    // comparison with an expected reason.
    ADD_FAILURE() << "no exception, expected " << name.data();
    return {};
}

// A derivation with few iterations, so that tests stay quick; the code path is the same.
TLPasswordKeyDerivation quickDerivation(char saltByte = 's')
{
    // Sixteen bytes is the shortest salt a record may hold, as the 15-byte case further down is
    // refused. Passing another saltByte gives a derivation that differs in nothing but its salt.
    return TLPasswordKeyDerivation(QByteArray(16, saltByte), TLPasswordKeyDerivation::kMinIterations);
}

} // namespace

// Comparing with the first 32 bytes is valid because PBKDF2 computes each digest-sized block on
// its own, so a short key is the beginning of a longer one.
TEST(TLPasswordUtilsTest, KeyDerivationKnownAnswers)
{
    // PBKDF2-HMAC-SHA256 vectors of RFC 7914, section 11 (first 32 bytes of each).
    EXPECT_EQ(TLPasswordUtils::deriveKey("passwd", "salt", 1).toHex(),
              "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc");
    // With a count of 1 the result is just the first HMAC; 80000 also covers the chaining of the
    // rounds and their XOR.
    EXPECT_EQ(TLPasswordUtils::deriveKey("Password", "NaCl", 80000).toHex(),
              "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56");
}

// The derivation against OpenSSL's own PBKDF2 where HMAC treats the password differently: empty,
// shorter than, as long as and longer than the digest's 64-byte block (hashed first), salts of
// every length the records allow and counts either side of one.
TEST(TLPasswordUtilsTest, KeyDerivationMatchesOpenSSLsAroundTheDigestBlock)
{
    // The reference records a failure unless OpenSSL answers 1, its success value. Otherwise an
    // unfilled key of zero bytes would be taken for the right answer.
    const auto reference = [](const QByteArray &password, const QByteArray &salt, int iterations) {
        QByteArray key(TLPasswordUtils::kKeyLength, '\0');
        EXPECT_EQ(PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                                    reinterpret_cast<const unsigned char *>(salt.constData()), int(salt.size()), iterations,
                                    EVP_sha256(), int(key.size()), reinterpret_cast<unsigned char *>(key.data())),
                  1);
        return key;
    };
    // Eight lengths, three salts and three counts make 72 combinations; 63, 64 and 65 sit directly
    // around the block size, and the empty salt is passed as a null QByteArray.
    for (const int length : {0, 1, 31, 63, 64, 65, 128, 200})
        for (const QByteArray &salt : {QByteArray(), QByteArray(16, 's'), QByteArray(64, '\xa5')})
            for (const int iterations : {1, 2, 1000}) {
                QByteArray password(length, Qt::Uninitialized);
                // Every byte must be set, as the buffer starts uninitialized. The pattern also
                // puts a zero byte inside some passwords: at length 31, byte 13 is 13 * 37 + 31 =
                // 512, cut to 0. A derivation that stopped at the first NUL would differ from the
                // reference there.
                for (int i = 0; i < length; ++i)
                    password[i] = char(i * 37 + length);
                EXPECT_EQ(TLPasswordUtils::deriveKey(password, salt, quint32(iterations)).toHex(),
                          reference(password, salt, iterations).toHex())
                    << length << "-byte password, " << salt.size() << "-byte salt, " << iterations << " iterations";
            }
}

TEST(TLPasswordUtilsTest, HashPasswordReplacesTheBufferByItsKey)
{
    const TLPasswordKeyDerivation derivation = quickDerivation();
    QByteArray password("hello");
    // The key is written over the password in the same buffer, which grows here from 5 to 32
    // bytes, so the caller no longer holds the plain text in it.
    TLPasswordUtils::hashPassword(password, derivation);
    EXPECT_EQ(password.size(), 32);
    EXPECT_EQ(password, TLPasswordUtils::deriveKey("hello", derivation.salt(), derivation.iterations()));

    // Another salt, another key; a null buffer is left alone; a bad derivation is refused.
    QByteArray again("hello");
    TLPasswordUtils::hashPassword(again, quickDerivation('t'));
    EXPECT_NE(again, password);
    QByteArray null;
    TLPasswordUtils::hashPassword(null, derivation);
    EXPECT_TRUE(null.isNull());
    QByteArray kept("hello");
    // The default derivation is invalid and has to be refused before the buffer is touched; the
    // check that follows would fail if the password had been wiped or half replaced.
    expectRaise(kTLInvalidParameterException, [&] { TLPasswordUtils::hashPassword(kept, TLPasswordKeyDerivation()); });
    EXPECT_EQ(kept, "hello");
}

// The chain is password to key by deriveKey, then key to verifier by passwordVerifier.
// checkPassword has to agree with these two steps done by hand.
TEST(TLPasswordUtilsTest, VerifierRecognisesTheRightPasswordOnly)
{
    const TLPasswordKeyDerivation derivation = quickDerivation();
    const QByteArray key = TLPasswordUtils::deriveKey("right password", derivation.salt(), derivation.iterations());
    const QByteArray verifier = TLPasswordUtils::passwordVerifier(key);
    ASSERT_EQ(verifier.size(), 32);
    EXPECT_NE(verifier, key) << "what is stored is not the key";
    EXPECT_TRUE(TLPasswordUtils::verifyKey(key, verifier));
    EXPECT_TRUE(TLPasswordUtils::checkPassword("right password", derivation, verifier));

    EXPECT_FALSE(TLPasswordUtils::checkPassword("wrong password", derivation, verifier));
    // Differs from the right password only in the case of its last letter.
    EXPECT_FALSE(TLPasswordUtils::checkPassword("right passworD", derivation, verifier));
    EXPECT_FALSE(TLPasswordUtils::checkPassword("right password", quickDerivation('x'), verifier)) << "other salt";
    // An invalid derivation makes checkPassword answer false, whereas hashPassword raises for it.
    EXPECT_FALSE(TLPasswordUtils::checkPassword("right password", TLPasswordKeyDerivation(), verifier));
    // A matching prefix must not be enough: 31 right bytes are refused, and so is an empty
    // verifier, which a comparison over the shorter length would accept for any key.
    EXPECT_FALSE(TLPasswordUtils::verifyKey(key, verifier.left(31)));
    EXPECT_FALSE(TLPasswordUtils::verifyKey(key, QByteArray()));
}

TEST(TLPasswordUtilsTest, DerivationRecordsAreFreshAndSurviveAPropertyList)
{
    const TLPasswordKeyDerivation a = TLPasswordKeyDerivation::newDerivation();
    const TLPasswordKeyDerivation b = TLPasswordKeyDerivation::newDerivation();
    EXPECT_TRUE(a.isValid());
    EXPECT_EQ(a.salt().size(), 16);
    EXPECT_EQ(a.iterations(), 200000u);
    EXPECT_NE(a.salt(), b.salt());

    // As the settings file keeps it: written as XML and read back.
    QVariantMap settings{{QStringLiteral("Password"), QByteArray(32, 'v')}, {TLPASSWORD_KEYDERIVATION, a.toDictionary()}};
    // The salt and the count must come back from XML in types that fromDictionary accepts, or a
    // stored password could no longer be checked after the settings are reloaded.
    const QVariantMap read = platform::plist::readDictionary(platform::plist::write(settings));
    const auto back = TLPasswordKeyDerivation::fromDictionary(read.value(TLPASSWORD_KEYDERIVATION).toMap());
    // Stops the test here, since dereferencing an empty optional below would be undefined.
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, a);
    EXPECT_EQ(a.toDictionary().value(TLPASSWORDKEYDERIVATION_ALGORITHM).toString(), QStringLiteral("PBKDF2-HMAC-SHA256"));
    // An invalid derivation is written as an empty dictionary, which fromDictionary refuses in the
    // next test, so it cannot come back as a usable record.
    EXPECT_TRUE(TLPasswordKeyDerivation().toDictionary().isEmpty());
}

TEST(TLPasswordUtilsTest, MalformedDerivationRecordsAreRefused)
{
    const QVariantMap good = quickDerivation().toDictionary();
    // Works on a copy of the good record and changes one key: a valid value replaces the entry,
    // while an invalid QVariant, written {} in the table, removes it.
    auto with = [&](QLatin1StringView key, const QVariant &value) {
        QVariantMap d = good;
        if (value.isValid())
            d.insert(key, value);
        else
            d.remove(key);
        return d;
    };
    struct Case { const char *what; QVariantMap dictionary; };
    // Several cases isolate one rule. The text salt has 16 characters, so its type and not its
    // length is at fault. The negative count would become the positive 4294767296 - 1 + 1 if cut
    // to 32 unsigned bits, so the sign has to count. 4294967295 still fits in 32 bits, so being
    // representable is not enough, and the text "200000" would convert to a number, so the type
    // matters too.
    const Case cases[] = {
        {"empty", {}},
        {"no algorithm", with(TLPASSWORDKEYDERIVATION_ALGORITHM, {})},
        {"other algorithm", with(TLPASSWORDKEYDERIVATION_ALGORITHM, QStringLiteral("SHA-256"))},
        {"no salt", with(TLPASSWORDKEYDERIVATION_SALT, {})},
        {"short salt", with(TLPASSWORDKEYDERIVATION_SALT, QByteArray(15, 's'))},
        {"salt as text", with(TLPASSWORDKEYDERIVATION_SALT, QStringLiteral("ssssssssssssssss"))},
        {"no count", with(TLPASSWORDKEYDERIVATION_ITERATIONS, {})},
        {"count too low", with(TLPASSWORDKEYDERIVATION_ITERATIONS, 999)},
        {"count negative", with(TLPASSWORDKEYDERIVATION_ITERATIONS, qlonglong(-200000))},
        {"count too high", with(TLPASSWORDKEYDERIVATION_ITERATIONS, qulonglong(4294967295u))},
        {"count as text", with(TLPASSWORDKEYDERIVATION_ITERATIONS, QStringLiteral("200000"))},
    };
    // The control case: as the unchanged record is accepted, each refusal below comes from its
    // single change.
    EXPECT_TRUE(TLPasswordKeyDerivation::fromDictionary(good).has_value());
    for (const Case &c : cases)
        EXPECT_FALSE(TLPasswordKeyDerivation::fromDictionary(c.dictionary).has_value()) << c.what;
}

TEST(TLPasswordUtilsTest, PasswordBuffers)
{
    const QByteArray generated = TLPasswordUtils::generatePassword();
    EXPECT_EQ(generated.size(), 32);
    // Groups of 8, 4, 4, 4 and 8 digits give 28, and four hyphens bring the total to the 32 bytes
    // checked above.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{8}$"))
                    .match(QString::fromLatin1(generated))
                    .hasMatch())
        << generated.constData();
    EXPECT_NE(TLPasswordUtils::generatePassword(), generated);

    // The text is encoded as UTF-8, so the four characters become five bytes.
    EXPECT_EQ(TLPasswordUtils::passwordWithPlainText(QStringLiteral("p\u00e4ss")), QByteArray("p\xc3\xa4ss"));
    EXPECT_TRUE(TLPasswordUtils::password("abc", "abc"));
    EXPECT_FALSE(TLPasswordUtils::password("abc", "abd"));
    EXPECT_FALSE(TLPasswordUtils::password("abc", "abcd"));
    // A null buffer and an empty one count as the same password.
    EXPECT_TRUE(TLPasswordUtils::password(QByteArray(), ""));

    QByteArray secret("secret");
    TLPasswordUtils::clearPassword(secret);
    // Clearing overwrites the bytes but keeps the length: six zero bytes remain, not an empty
    // buffer.
    EXPECT_EQ(secret, QByteArray(6, '\0'));
}

// Tests built on this fixture use the path that TLPasswordUtils itself answers. The helpers are
// static so that lambdas without a capture can call them too.
class TLPasswordUtilsKeychainTest : public testsupport::TempDirTest {
protected:
    static QString keychain() { return TLPasswordUtils::keychainFilePath(); }
    // Reads the store directly, so a check on what was added does not depend on the fetch methods
    // under test.
    static QByteArray secretOf(const QString &service, const QString &account)
    {
        QByteArray secret;
        platform::secrets::SecretStore(keychain()).find(service, account, &secret);
        return secret;
    }
};

TEST_F(TLPasswordUtilsKeychainTest, PlanPasswordsAreAddedFetchedAndRemoved)
{
    EXPECT_EQ(keychain(), NSCommonTolvaneLocations::tolvanePennantKeychainFilePath());
    EXPECT_TRUE(keychain().startsWith(tempDir())) << "the paths table is moved under the test's folder";
    EXPECT_TRUE(keychain().endsWith(QStringLiteral("/Keychains/BackupPlans.keychain")));
    // The file comes into being with the first add, not when its path is asked for.
    EXPECT_FALSE(QFileInfo::exists(keychain()));

    TLPasswordUtils::addBackupPlanPassword(QStringLiteral("PLAN-1"), "first secret");
    EXPECT_TRUE(QFileInfo::exists(keychain()));
    EXPECT_EQ(TLPasswordUtils::currentAccountName(), QStringLiteral("root")); // the suite's tests run as root
    EXPECT_EQ(TLPasswordUtils::serviceNameForBackupPlan(QStringLiteral("PLAN-1")), QStringLiteral("TolvaneSteadfile.PLAN-1"));
    EXPECT_EQ(secretOf(QStringLiteral("TolvaneSteadfile.PLAN-1"), TLPasswordUtils::currentAccountName()), "first secret");
    EXPECT_EQ(TLPasswordUtils::fetchBackupPlanPassword(QStringLiteral("PLAN-1")), "first secret");

    // A second add for the plan fails and keeps the first.
    testsupport::CaptureLogSink log;
    // Plan passwords are added as new items only; -25299 is the code logged when the item already
    // exists. The caller must remove the old password before storing another.
    expectRaise(kTLKeychainAPIException, [] { TLPasswordUtils::addBackupPlanPassword(QStringLiteral("PLAN-1"), "other"); });
    EXPECT_TRUE(log.contains(QStringLiteral("SecKeychainItemCreateFromContent failed with error code -25299")));
    EXPECT_EQ(TLPasswordUtils::fetchBackupPlanPassword(QStringLiteral("PLAN-1")), "first secret");

    TLPasswordUtils::removeBackupPlanPassword(QStringLiteral("PLAN-1"));
    // Drops the records of the failed add, so that the checks below see only what the fetch logs.
    log.clear();
    const QString reason =
        expectRaise(kTLFetchFromKeychainException, [] { TLPasswordUtils::fetchBackupPlanPassword(QStringLiteral("PLAN-1")); });
    EXPECT_EQ(reason, QStringLiteral("Backup plan password not present in keychain"));
    EXPECT_TRUE(log.texts(platform::LogLevel::Error).contains(QStringLiteral("Backup plan password not present in keychain")));
    EXPECT_TRUE(log.contains(QStringLiteral("Exception caught. Exception name:TLFetchFromKeychainException")));

    // Removing what is not there succeeds silently.
    log.clear();
    TLPasswordUtils::removeBackupPlanPassword(QStringLiteral("PLAN-1"));
    TLPasswordUtils::removeBackupPlanPassword(QStringLiteral("NEVER-STORED"));
    EXPECT_TRUE(log.texts(platform::LogLevel::Error).isEmpty());
}

TEST_F(TLPasswordUtilsKeychainTest, NothingStoredYet)
{
    expectRaise(kTLFetchFromKeychainException, [] { TLPasswordUtils::fetchBackupPlanPassword(QStringLiteral("P")); });
    TLPasswordUtils::removeBackupPlanPassword(QStringLiteral("P"));
    // Looks for the folder rather than the file, because an access that prepared the store for
    // writing could leave an empty folder behind.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(keychain()).absolutePath())) << "reading creates nothing";
}

TEST_F(TLPasswordUtilsKeychainTest, KeychainUnderAnotherKeyIsMovedAsideOnAdd)
{
    TLPasswordUtils::addBackupPlanPassword(QStringLiteral("OLD"), "old secret");
    // The bytes are taken before the key changes, for comparison with the file that is moved aside
    // later.
    const QByteArray oldStore = [] {
        QFile f(keychain());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    // The installation's key is replaced: the keychain no longer opens.
    {
        // The key lies beside the keychain under the same name plus ".key". The inner scope closes
        // the file, so the new key is written out before the next call reads it.
        QFile key(keychain() + QStringLiteral(".key"));
        ASSERT_TRUE(key.open(QIODevice::WriteOnly | QIODevice::Truncate));
        key.write(QByteArray(32, 'k'));
    }

    testsupport::CaptureLogSink log;
    QString reason = expectRaise(kTLUnlockKeychainException, [] { TLPasswordUtils::fetchBackupPlanPassword(QStringLiteral("OLD")); });
    EXPECT_EQ(reason, QStringLiteral("Cannot unlock keychain. Error code is -25293"));
    // Fetching and removing only report that the keychain cannot be unlocked. Adding is the
    // operation that replaces it, as the next steps show.
    expectRaise(kTLUnlockKeychainException, [] { TLPasswordUtils::removeBackupPlanPassword(QStringLiteral("OLD")); });

    log.clear();
    TLPasswordUtils::addBackupPlanPassword(QStringLiteral("NEW"), "new secret");
    EXPECT_EQ(TLPasswordUtils::fetchBackupPlanPassword(QStringLiteral("NEW")), "new secret");
    // The exception is now the one for a missing item, not for a failed unlock: the new keychain
    // opens, but the old entries were not carried over.
    expectRaise(kTLFetchFromKeychainException, [] { TLPasswordUtils::fetchBackupPlanPassword(QStringLiteral("OLD")); });

    const QStringList aside = QDir(QFileInfo(keychain()).absolutePath())
                                  .entryList({QStringLiteral("BackupPlans.keychain.unreadable-*")}, QDir::Files);
    // Must hold before first() is called, which needs a list that is not empty.
    ASSERT_EQ(aside.size(), 1);
    QFile kept(QFileInfo(keychain()).absolutePath() + u'/' + aside.first());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), oldStore) << "the old keychain is kept as it was";
    const QStringList info = log.texts(platform::LogLevel::Info);
    // The log was cleared just before the add, so the two Info records are the announcement of the
    // move and its result, in that order.
    ASSERT_EQ(info.size(), 2) << qPrintable(info.join(u'\n'));
    EXPECT_TRUE(info[0].startsWith(QStringLiteral("Moving keychain aside because it cannot be opened (error code -25293)")));
    EXPECT_EQ(info[1], QStringLiteral("Keychain moved aside to ") + kept.fileName());
}

// Entries are told apart by service and account together: both accounts here share one service,
// and changing or removing one leaves the other as it was.
TEST_F(TLPasswordUtilsKeychainTest, CredentialsByServiceAndAccount)
{
    const QString instance = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    // AddOrReplace also works when there is nothing to replace yet; AddNew raises if the pair is
    // already stored.
    TLPasswordUtils::addKeychainPassword(instance, QStringLiteral("password"), "ftp secret",
                                         TLPasswordUtils::WriteMode::AddOrReplace);
    TLPasswordUtils::addKeychainPassword(instance, QStringLiteral("flickrToken"), "token",
                                         TLPasswordUtils::WriteMode::AddNew);
    // Writing a device dictionary again replaces its credential.
    TLPasswordUtils::addKeychainPassword(instance, QStringLiteral("password"), "changed",
                                         TLPasswordUtils::WriteMode::AddOrReplace);
    EXPECT_EQ(TLPasswordUtils::fetchKeychainPassword(instance, QStringLiteral("password")), "changed");
    EXPECT_EQ(TLPasswordUtils::fetchKeychainPassword(instance, QStringLiteral("flickrToken")), "token");
    expectRaise(kTLKeychainAPIException, [&] {
        TLPasswordUtils::addKeychainPassword(instance, QStringLiteral("flickrToken"), "t2", TLPasswordUtils::WriteMode::AddNew);
    });

    TLPasswordUtils::removeKeychainPassword(instance, QStringLiteral("password"));
    expectRaise(kTLFetchFromKeychainException, [&] { TLPasswordUtils::fetchKeychainPassword(instance, QStringLiteral("password")); });
    EXPECT_EQ(TLPasswordUtils::fetchKeychainPassword(instance, QStringLiteral("flickrToken")), "token");
    expectRaise(kTLInvalidParameterException, [] {
        TLPasswordUtils::addKeychainPassword(QString(), QStringLiteral("password"), "x", TLPasswordUtils::WriteMode::AddNew);
    });
}

TEST_F(TLPasswordUtilsKeychainTest, NoSecretReachesTheLog)
{
    const QByteArray password("Zq7-unmistakable-pw");
    const TLPasswordKeyDerivation derivation = quickDerivation();
    // Starts out sharing its data with password. Hashing must change only this copy, as the plain
    // password is still needed below.
    QByteArray key = password;
    TLPasswordUtils::hashPassword(key, derivation);
    const QByteArray verifier = TLPasswordUtils::passwordVerifier(key);

    testsupport::CaptureLogSink log(platform::LogLevel::Debug);
    TLPasswordUtils::addBackupPlanPassword(QStringLiteral("P"), password);
    TLPasswordUtils::fetchBackupPlanPassword(QStringLiteral("P"));
    expectRaise(kTLKeychainAPIException, [&] { TLPasswordUtils::addBackupPlanPassword(QStringLiteral("P"), password); });
    TLPasswordUtils::addKeychainPassword(QStringLiteral("dev"), QStringLiteral("password"), password,
                                         TLPasswordUtils::WriteMode::AddOrReplace);
    {
        QFile keyFile(keychain() + QStringLiteral(".key"));
        ASSERT_TRUE(keyFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
        keyFile.write(QByteArray(32, 'k'));
    }
    expectRaise(kTLUnlockKeychainException, [] { TLPasswordUtils::fetchBackupPlanPassword(QStringLiteral("P")); });
    TLPasswordUtils::addBackupPlanPassword(QStringLiteral("P"), password); // moves the keychain aside
    // The refused call leaves key unchanged, so the forbidden list built from it below still holds
    // the real key.
    expectRaise(kTLInvalidParameterException, [&] { TLPasswordUtils::hashPassword(key, TLPasswordKeyDerivation()); });
    EXPECT_TRUE(TLPasswordUtils::checkPassword(password, derivation, verifier));
    EXPECT_FALSE(TLPasswordUtils::checkPassword("wrong", derivation, verifier));

    const std::vector<platform::LogRecord> records = log.records();
    // Without a minimum number of records the loop below would pass on an empty log and prove
    // nothing.
    EXPECT_GE(records.size(), 6u) << "the failures above were logged";
    const QStringList forbidden{QString::fromLatin1(password), QString::fromLatin1(password.toHex()),
                                QString::fromLatin1(password.toBase64()), QString::fromLatin1(key.toHex()),
                                QString::fromLatin1(key.toBase64()), QString::fromLatin1(verifier.toHex())};
    // Each secret is searched for in encoded form and the password also as plain text; ignoring
    // case catches hexadecimal digits in capitals too.
    for (const platform::LogRecord &r : records)
        for (const QString &f : forbidden)
            EXPECT_FALSE(r.text.contains(f, Qt::CaseInsensitive)) << qPrintable(r.text);
}
