// The drive client's operations against the real drive service (testsupport/DriveServiceProcess)
// with a simulated drive: keys against references computed here with OpenSSL alone, passwords set,
// unlocked, changed and removed, the block store's fields, the configuration commands, and a
// service that is not there.

#include "app/drives/client/KVInfoController.h"
#include "app/drives/client/tests/DriveServiceTest.h"

#include "drive-service/common/ByteFields.h"
#include "drive-service/common/PacketHeader.h"
#include "drive-service/common/PacketTypes.h"
#include "platform/core/Paths.h"
#include "platform/plist/PropertyList.h"
#include "testsupport/Paths.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

using namespace hvapp;

namespace {

// The serial number of the simulated drive. The controller's operations are given it to find the
// drive, and the drive's state file is named after it.
const QString kDrive = QStringLiteral("HVSIM1");

// One round of SHA-256, made with OpenSSL directly so that the references do not depend on the
// code they check. The result is 32 bytes.
QByteArray openSslDigest(const QByteArray &bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(bytes.constData(), std::size_t(bytes.size()), digest, &length, EVP_sha256(), nullptr), 1);
    return QByteArray(reinterpret_cast<const char *>(digest), int(length));
}

// SHA-256, count times, of salt then password as UTF-16LE (ASCII texts only here).
QByteArray openSslKey(const QString &salt, const QString &password, int count)
{
    QByteArray bytes;
    for (const QChar c : QString(salt + password)) {
        // Low byte first: 'Q' becomes 51 00. Both bytes are taken from one code unit, so nothing
        // is converted.
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    QByteArray digest = openSslDigest(bytes);
    // The digest above is the first round, so the loop adds count - 1 more: a count of 7 is one
    // and then six. Later rounds hash the bare digest, without the salt.
    for (int round = 1; round < count; ++round)
        digest = openSslDigest(digest);
    return digest;
}

// Copies the key's 32 bytes, so that two keys can be compared and printed on failure.
QByteArray bytesOfKey(const DriveKey &key) { return QByteArray(reinterpret_cast<const char *>(key.bytes.data()), 32); }

// The four entries of an error dictionary, status first.
QList<unsigned> serviceEntries(const QVariantMap &error)
{
    QList<unsigned> entries;
    // A missing entry becomes 999, a number that fits in no byte. It can therefore not pass for a
    // zero, as toUInt() on a missing value would.
    for (const char *key : {"SCSIStatus", "SCSISenseKey", "SCSIASC", "SCSIASCQ"})
        entries.append(error.contains(QString::fromLatin1(key)) ? error.value(QString::fromLatin1(key)).toUInt() : 999u);
    return entries;
}

// Gives each test a running service, one attached drive and a client of its own. Tests that stop
// the service have to start it and attach the drive again themselves if they go on using it.
class KVInfoControllerServiceTest : public DriveServiceTest {
protected:
    void SetUp() override
    {
        DriveServiceTest::SetUp();
        ASSERT_TRUE(attachDrive());
        client = KVInfoController::create();
        ASSERT_TRUE(client);
    }
    void TearDown() override
    {
        // The client goes first, while the service it is connected to is still there.
        client.reset();
        DriveServiceTest::TearDown();
    }

    // Unplugged and plugged in again: a drive with a password comes back locked.
    void reattach()
    {
        // The drive's stored state outlives the detach, which is what makes this useful: password,
        // block store and hint are found again afterwards.
        ASSERT_TRUE(service->detach(QStringLiteral("hvsimdisk1")));
        ASSERT_TRUE(attachDrive());
    }

    // The drive's security state (0 no password, 1 locked, 2 unlocked), asked with "ESTS" on the
    // client's own connection; -1 when the exchange fails.
    int securityState()
    {
        // The drive's name goes to 24, as in the other requests. The exchange expects a reply of
        // 60 bytes.
        QByteArray request = hvdm::makePacket(hvdm::packet::ESTS, 280);
        const QByteArray name = kDrive.toUtf8();
        std::memcpy(request.data() + 24, name.constData(), size_t(name.size()));
        QByteArray reply;
        if (client->connection().exchange(request, hvdm::packet::ESTS, 60, &reply) != 0 || reply.size() < 32)
            return -1;
        // The state is the last byte of the four at 28, so index 31 is read. The size check above
        // keeps that index inside the reply.
        return quint8(reply.at(28 + 3));
    }

    // Reads block 1. When the read fails the test is marked as failed but goes on with a block of
    // zeros, so callers need no check of their own.
    HandyStoreBlock securityBlock()
    {
        HandyStoreBlock block{};
        QVariantMap error;
        EXPECT_EQ(client->ReadHandyStoreSecurityDataBlockforBSDName(kDrive, block, error), 0);
        return block;
    }

    // The simulated drive's state: the salted digest of the key it holds.
    QVariantMap driveState() const
    {
        // The file is named after the serial number's bytes in hex: HVSIM1 gives
        // 485653494d31.plist. Reading it shows what the drive holds without asking the client or
        // the service.
        const QString path = platform::Paths::at(
            platform::Paths::Root::State,
            QStringLiteral("HVKestrove/HVDMService/SimulatedDrives/%1.plist").arg(QString::fromLatin1(kDrive.toLatin1().toHex())));
        return platform::plist::readDictionaryFile(path);
    }

    std::unique_ptr<KVInfoController> client;
};

// In the order of serviceEntries: status, sense key, ASC, ASCQ. This is the drive's own refusal of
// a key, and differs from the four 0xFF of an exchange that failed.
const QList<unsigned> kWrongKey{2, 5, 0x74, 0x40};
const QList<unsigned> kGood{0, 0, 0, 0};

// Deriving a key has a side effect on a fresh drive: it writes the salt and count it used into
// block 1. Without them, the same password could not give the same key later.
TEST_F(KVInfoControllerServiceTest, TheFirstDerivationStoresTheDefaultsAndTheKeyIsTheReference)
{
    QVariantMap error;
    DriveKey key;
    ASSERT_EQ(client->CookPasswordforBSDName(kDrive, QStringLiteral("correct horse"), key, error), 0);
    // The defaults are the salt "QZK." and 1000 rounds. The reference is computed apart from the
    // client, so an error in encoding, order or number of rounds shows.
    EXPECT_EQ(bytesOfKey(key), openSslKey(QStringLiteral("QZK."), QStringLiteral("correct horse"), 1000));

    const HandyStoreBlock block = securityBlock();
    EXPECT_EQ(verifyHandyStoreSecurityBlock(block), 0) << "head and checksum";
    // The block starts with these four bytes. The count follows at 8 and the salt at 12.
    EXPECT_EQ((QList<int>{block[0], block[1], block[2], block[3]}), (QList<int>{0x00, 0x01, 0x56, 0x48}));
    EXPECT_EQ(hvdm::loadField<std::uint32_t>(reinterpret_cast<const char *>(block.data()), 8), 1000u);
    // Four characters as UTF-16LE take eight bytes. The length is given because the literal
    // contains zeros and would otherwise end after the Q.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(block.data()) + 12, 8), QByteArray("Q\0Z\0K\0.\0", 8));

    // A second derivation finds them and gives the same key; another password another key.
    DriveKey again, other;
    ASSERT_EQ(client->CookPasswordforBSDName(kDrive, QStringLiteral("correct horse"), again, error), 0);
    // One letter differs, which must be enough for another key.
    ASSERT_EQ(client->CookPasswordforBSDName(kDrive, QStringLiteral("correct horsf"), other, error), 0);
    EXPECT_EQ(bytesOfKey(again), bytesOfKey(key));
    EXPECT_NE(bytesOfKey(other), bytesOfKey(key));

    // The drive holds that key: its state keeps SHA-256 of its own salt and the key.
    ASSERT_EQ(client->SetPasswordforBSDName(kDrive, QStringLiteral("correct horse"), error), 0);
    EXPECT_EQ(serviceEntries(error), kGood);
    const QVariantMap state = driveState();
    ASSERT_TRUE(state.contains(QStringLiteral("KeyDigest")));
    // The drive hashes the key once more with a salt of its own, KeySalt, which is not the
    // password salt in block 1. The state file therefore holds no key, and the match proves that
    // the client sent exactly the derived one.
    EXPECT_EQ(state.value(QStringLiteral("KeyDigest")).toByteArray(),
              openSslDigest(state.value(QStringLiteral("KeySalt")).toByteArray() + bytesOfKey(key)));
}

// Follows one drive through a full cycle. At each step the wrong password is tried before the
// right one, so a refusal must leave the drive as it was.
TEST_F(KVInfoControllerServiceTest, APasswordLocksTheDriveAndOnlyItsKeyUnlocksChangesAndRemovesIt)
{
    QVariantMap error;
    ASSERT_EQ(client->SetPasswordforBSDName(kDrive, QStringLiteral("hunter2"), error), 0);
    // Setting a password does not show as a lock until the drive comes back, so it is plugged in
    // again before the state is asked.
    ASSERT_NO_FATAL_FAILURE(reattach());

    EXPECT_EQ(securityState(), 1) << "locked";
    // The result is a plain -1. Why it failed stands in the error dictionary.
    EXPECT_EQ(client->UnlockDriveforBSDName(kDrive, QStringLiteral("hunter3"), error), -1);
    EXPECT_EQ(serviceEntries(error), kWrongKey);
    EXPECT_EQ(securityState(), 1) << "still locked";
    EXPECT_EQ(client->UnlockDriveforBSDName(kDrive, QStringLiteral("hunter2"), error), 0);
    EXPECT_EQ(serviceEntries(error), kGood);
    EXPECT_EQ(securityState(), 2) << "unlocked";

    // The drive is unlocked at this point, and the old password is still required and checked.
    EXPECT_EQ(client->ChangePasswordforBSDName(kDrive, QStringLiteral("wrong"), QStringLiteral("swordfish"), error), -1);
    EXPECT_EQ(serviceEntries(error), kWrongKey);
    ASSERT_EQ(client->ChangePasswordforBSDName(kDrive, QStringLiteral("hunter2"), QStringLiteral("swordfish"), error), 0);
    // Locked again, so that the next unlocks show which of the two passwords the drive took over.
    ASSERT_NO_FATAL_FAILURE(reattach());
    EXPECT_EQ(client->UnlockDriveforBSDName(kDrive, QStringLiteral("hunter2"), error), -1) << "the old password";
    EXPECT_EQ(serviceEntries(error), kWrongKey);
    ASSERT_EQ(client->UnlockDriveforBSDName(kDrive, QStringLiteral("swordfish"), error), 0);

    // The password replaced above must not remove the new one either.
    EXPECT_EQ(client->ClearPasswordforBSDName(kDrive, QStringLiteral("hunter2"), error), -1);
    EXPECT_EQ(serviceEntries(error), kWrongKey);
    EXPECT_EQ(client->ClearPasswordforBSDName(kDrive, QStringLiteral("swordfish"), error), 0);
    EXPECT_EQ(serviceEntries(error), kGood);
    // Read from the state file, so this does not rest on what the client reports.
    EXPECT_FALSE(driveState().contains(QStringLiteral("KeyDigest"))) << "no key left on the drive";
    // Without a password it can be set again, with the salt and count already stored.
    EXPECT_EQ(client->SetPasswordforBSDName(kDrive, QStringLiteral("again"), error), 0);
}

// Salt, count and hint share block 1, so writing one of them has to read the block first and keep
// the others. The test writes them in turn and checks what is left.
TEST_F(KVInfoControllerServiceTest, AStoredSaltAndCountAreKeptAndUsedAndTheHintKeepsThem)
{
    // Values unlike the defaults, so a derivation that ignored the stored ones would give another
    // key.
    ASSERT_EQ(client->setPasswordParametersforBSDName(kDrive, QStringLiteral("xY9!"), 7), 0);
    QString salt;
    std::uint32_t count = 0;
    ASSERT_EQ(client->GetPasswordParametersforBSDName(kDrive, salt, count), 0);
    EXPECT_EQ(salt, QStringLiteral("xY9!"));
    EXPECT_EQ(count, 7u);
    // Kept to show below that deriving a key leaves a filled block byte for byte as it is.
    const HandyStoreBlock before = securityBlock();

    QVariantMap error;
    DriveKey key;
    ASSERT_EQ(client->CookPasswordforBSDName(kDrive, QStringLiteral("pw"), key, error), 0);
    // Seven rounds with the stored salt.
    EXPECT_EQ(bytesOfKey(key), openSslKey(QStringLiteral("xY9!"), QStringLiteral("pw"), 7));
    EXPECT_EQ(securityBlock(), before) << "a block with salt and count is not rewritten";
    ASSERT_EQ(client->SetPasswordforBSDName(kDrive, QStringLiteral("pw"), error), 0);
    ASSERT_NO_FATAL_FAILURE(reattach());
    // The drive was locked by the reattachment, so success means that the unlock used the stored
    // salt and count again.
    EXPECT_EQ(client->UnlockDriveforBSDName(kDrive, QStringLiteral("pw"), error), 0);

    // The hint is cut to 101 code units and keeps the salt and count; read through the dialog's interface.
    const QString longHint = QString(150, QLatin1Char('h')).replace(100, 1, QLatin1Char('E'));
    // The 'E' is the 101st character, the last one kept. A cut one too early would lose it, and
    // one too late would leave an 'h' behind it.
    ASSERT_EQ(client->setPasswordHintforBSDName(kDrive, longHint), 0);
    hvui::PasswordHintSource &source = *client;
    // Filled beforehand, so the expected hint must have been written by the call.
    QString hint = QStringLiteral("left as it was");
    ASSERT_EQ(source.GetPasswordHintforBSDName(kDrive, hint), 0);
    EXPECT_EQ(hint, longHint.left(101));
    ASSERT_EQ(client->GetPasswordParametersforBSDName(kDrive, salt, count), 0);
    EXPECT_EQ(salt, QStringLiteral("xY9!"));
    EXPECT_EQ(count, 7u);
    // And the parameters keep the hint.
    ASSERT_EQ(client->setPasswordParametersforBSDName(kDrive, QStringLiteral("xY9!"), 7), 0);
    ASSERT_EQ(source.GetPasswordHintforBSDName(kDrive, hint), 0);
    EXPECT_EQ(hint, longHint.left(101));
}

// A label can be absent, cut, or not readable as ASCII. In all three cases the getter returns 0,
// so callers have to look at the text and not at the result.
TEST_F(KVInfoControllerServiceTest, TheStoredLabelIsCutTo32AndOneOutsideAsciiReadsEmpty)
{
    // A marker: with no label stored, the call succeeds and leaves the caller's text alone.
    QString label = QStringLiteral("untouched");
    ASSERT_EQ(client->getDriveLabelFromHandyStoreForBSDName(kDrive, label), 0);
    EXPECT_EQ(label, QStringLiteral("untouched")) << "a blank user block holds no label";

    const QString longLabel = QStringLiteral("0123456789abcdefghijklmnopqrstuvwxyzABCD");
    ASSERT_EQ(longLabel.size(), 40);
    ASSERT_EQ(client->setDriveLabelInHandyStoreforBSDName(kDrive, longLabel), 0);
    ASSERT_EQ(client->getDriveLabelFromHandyStoreForBSDName(kDrive, label), 0);
    // The first 32 of 40 characters, which end at 'v'.
    EXPECT_EQ(label, longLabel.left(32));
    QVariantMap error;
    HandyStoreBlock block{};
    ASSERT_EQ(client->ReadHandyStoreUserDataBlockforBSDName(kDrive, block, error), 0);
    // The setter must also leave a block whose head and checksum are right, or a later read would
    // not accept it.
    EXPECT_EQ(verifyHandyStoreUserBlock(block), 0);

    ASSERT_EQ(client->setDriveLabelInHandyStoreforBSDName(kDrive, QStringLiteral("Caf\u00e9")), 0);
    ASSERT_EQ(client->getDriveLabelFromHandyStoreForBSDName(kDrive, label), 0);
    // The setter accepts such a label and it takes the place of the former one. The getter then
    // empties the text, unlike with a blank block, where it leaves it.
    EXPECT_EQ(label, QString());
}

// Each setting is written and then read from the drive, with more than one value, so a getter that
// returned a constant would fail.
TEST_F(KVInfoControllerServiceTest, TheConfigurationCommandsSetWhatTheyReadBack)
{
    QVariantMap error;
    EXPECT_EQ(client->SetDriveLabelforBSDName(kDrive, QStringLiteral("AB"), QStringLiteral("not sent"), error), 0);
    EXPECT_EQ(serviceEntries(error), kGood);

    for (const bool invert : {true, false}) {
        SCOPED_TRACE(invert);
        // Both directions are tried, so the second round also shows that the mode can be taken
        // back.
        ASSERT_EQ(client->SetDisplayModeforBSDName(kDrive, invert, error), 0);
        int mode = -1;
        ASSERT_EQ(client->GetDisplayModeforBSDName(kDrive, mode, error), 0);
        EXPECT_EQ(mode, invert ? 1 : 0);
    }

    // Index set, index read: 5 is "never" (0 minutes); one outside the table sends 0 minutes too.
    struct Sleep {
        int set;
        int read;
    };
    for (const Sleep s : {Sleep{0, 0}, Sleep{1, 1}, Sleep{2, 2}, Sleep{3, 3}, Sleep{4, 4}, Sleep{5, 5}, Sleep{9, 5}}) {
        SCOPED_TRACE(s.set);
        ASSERT_EQ(client->ConfigSetSleepTimerforBSDName(kDrive, s.set, error), 0);
        EXPECT_EQ(serviceEntries(error), kGood);
        // Outside the table, so an index that was not written cannot pass for a read one.
        int index = -1;
        ASSERT_EQ(client->ConfigGetSleepTimerforBSDName(kDrive, index, error), 0);
        EXPECT_EQ(index, s.read);
    }

    // The drive reports its virtual-CD bit, which 1 clears and 0 sets; 7 is sent as 1.
    int afterOne = -1, afterSeven = -1, afterZero = -1;
    // The order matters: 0 is written between 1 and 7. Were 7 ignored, the drive would still
    // report the state of 0 and the comparison with afterOne would fail.
    ASSERT_EQ(client->ConfigSetCDDeviceStateforBSDName(kDrive, 1, error), 0);
    ASSERT_EQ(client->ConfigGetCDDeviceStateforBSDName(kDrive, afterOne, error), 0);
    ASSERT_EQ(client->ConfigSetCDDeviceStateforBSDName(kDrive, 0, error), 0);
    ASSERT_EQ(client->ConfigGetCDDeviceStateforBSDName(kDrive, afterZero, error), 0);
    ASSERT_EQ(client->ConfigSetCDDeviceStateforBSDName(kDrive, 7, error), 0);
    ASSERT_EQ(client->ConfigGetCDDeviceStateforBSDName(kDrive, afterSeven, error), 0);
    EXPECT_EQ(serviceEntries(error), kGood);
    EXPECT_NE(afterOne, afterZero);
    EXPECT_EQ(afterSeven, afterOne);
    int supported = -1;
    EXPECT_EQ(client->ConfigIsCDDisableSupportedforBSDName(kDrive, supported, error), 0);
    // Checks that an answer was written, not which one it is.
    EXPECT_NE(supported, -1);
}

// Runs the client's operations one after another with no service behind them. The danger it guards
// against is a failure that looks like a good answer, through a zero result, an old error
// dictionary or a changed output.
TEST_F(KVInfoControllerServiceTest, WithTheServiceStoppedEveryOperationFailsAndNoneReadsAsSuccess)
{
    QVariantMap error;
    // Password and hint are stored while the service still runs, so the drive has something that a
    // getter could return, and the hint can be looked for after the restart.
    ASSERT_EQ(client->SetPasswordforBSDName(kDrive, QStringLiteral("pw"), error), 0);
    ASSERT_EQ(client->setPasswordHintforBSDName(kDrive, QStringLiteral("the hint")), 0);
    ASSERT_EQ(service->stop(20000), 0);

    // Each operation: its result, and the error dictionary it filled (none for the field operations).
    struct Case {
        const char *name;
        // The lambdas get the client and the dictionary from the loop. Those that capture by
        // reference share the output variables declared below.
        std::function<int(KVInfoController &, QVariantMap &)> run;
        bool fillsError;
    };
    // Shared by three getters, whose order in the table counts. The one for the parameters empties
    // it, and the two after it must leave it empty.
    QString text = QStringLiteral("kept");
    // The value getters write here on success. 42 is none of the results they give, so any write
    // would show.
    int value = 42;
    std::uint32_t count = 42;
    HandyStoreBlock block{};
    const Case cases[] = {
        {"unlock",
         [](KVInfoController &c, QVariantMap &e) { return c.UnlockDriveforBSDName(kDrive, QStringLiteral("pw"), e); },
         true},
        {"set",
         [](KVInfoController &c, QVariantMap &e) { return c.SetPasswordforBSDName(kDrive, QStringLiteral("pw"), e); },
         true},
        {"clear",
         [](KVInfoController &c, QVariantMap &e) { return c.ClearPasswordforBSDName(kDrive, QStringLiteral("pw"), e); },
         true},
        {"change", [](KVInfoController &c, QVariantMap &e) {
             return c.ChangePasswordforBSDName(kDrive, QStringLiteral("pw"), QStringLiteral("new"), e); }, true},
        {"reset",
         [](KVInfoController &c, QVariantMap &e) { return c.ResetDataEncryptionKeyforBSDName(kDrive, 1234, e); },
         true},
        {"cook", [](KVInfoController &c, QVariantMap &e) {
             DriveKey key;
             return c.CookPasswordforBSDName(kDrive, QStringLiteral("pw"), key, e); }, true},
        {"read block 1",
         [&](KVInfoController &c, QVariantMap &e) { return c.ReadHandyStoreSecurityDataBlockforBSDName(kDrive, block, e); },
         true},
        {"write block 1",
         [&](KVInfoController &c, QVariantMap &e) { return c.WriteHandyStoreSecurityDataBlockforBSDName(kDrive, block, e); },
         true},
        {"read block 2",
         [&](KVInfoController &c, QVariantMap &e) { return c.ReadHandyStoreUserDataBlockforBSDName(kDrive, block, e); },
         true},
        {"write block 2",
         [&](KVInfoController &c, QVariantMap &e) { return c.WriteHandyStoreUserDataBlockforBSDName(kDrive, block, e); },
         true},
        {"get parameters",
         [&](KVInfoController &c, QVariantMap &) { return c.GetPasswordParametersforBSDName(kDrive, text, count); },
         false},
        {"set parameters",
         [](KVInfoController &c, QVariantMap &) { return c.setPasswordParametersforBSDName(kDrive, QStringLiteral("abcd"), 5); },
         false},
        {"get hint", [&](KVInfoController &c, QVariantMap &) { return c.GetPasswordHintforBSDName(kDrive, text); }, false},
        {"set hint",
         [](KVInfoController &c, QVariantMap &) { return c.setPasswordHintforBSDName(kDrive, QStringLiteral("h")); },
         false},
        {"get stored label",
         [&](KVInfoController &c, QVariantMap &) { return c.getDriveLabelFromHandyStoreForBSDName(kDrive, text); },
         false},
        {"set stored label",
         [](KVInfoController &c, QVariantMap &) { return c.setDriveLabelInHandyStoreforBSDName(kDrive, QStringLiteral("l")); },
         false},
        {"ink label",
         [](KVInfoController &c, QVariantMap &e) { return c.SetDriveLabelforBSDName(kDrive, QStringLiteral("AB"), QString(), e); },
         true},
        {"set display",
         [](KVInfoController &c, QVariantMap &e) { return c.SetDisplayModeforBSDName(kDrive, true, e); },
         true},
        {"get display",
         [&](KVInfoController &c, QVariantMap &e) { return c.GetDisplayModeforBSDName(kDrive, value, e); },
         true},
        {"set sleep",
         [](KVInfoController &c, QVariantMap &e) { return c.ConfigSetSleepTimerforBSDName(kDrive, 2, e); },
         true},
        {"set cd",
         [](KVInfoController &c, QVariantMap &e) { return c.ConfigSetCDDeviceStateforBSDName(kDrive, 1, e); },
         true},
        {"get cd",
         [&](KVInfoController &c, QVariantMap &e) { return c.ConfigGetCDDeviceStateforBSDName(kDrive, value, e); },
         true},
        {"cd supported",
         [&](KVInfoController &c, QVariantMap &e) { return c.ConfigIsCDDisableSupportedforBSDName(kDrive, value, e); },
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as a success left over from an earlier call. An operation that failed without
        // filling the dictionary would be caught by the check below.
        error = {{QStringLiteral("SCSIStatus"), 0}};
        EXPECT_NE(c.run(*client, error), 0);
        // The field operations have no dictionary parameter, so their result is all there is to
        // check.
        if (c.fillsError) {
            EXPECT_EQ(serviceEntries(error), (QList<unsigned>{0xFF, 0xFF, 0xFF, 0xFF}));
            EXPECT_NE(error.value(QStringLiteral("ExchangeError")).toInt(), 0);
        }
    }
    // The loop accepts any result but 0. For the unlock the exact value is fixed here.
    EXPECT_EQ(client->UnlockDriveforBSDName(kDrive, QStringLiteral("pw"), error), -1);
    EXPECT_EQ(text, QString()) << "the parameters getter empties the salt; the hint and label getters keep it";
    EXPECT_EQ(count, 42u);
    EXPECT_EQ(value, 42) << "outputs stay as they were";
    // The sleep timer is kept out of the table because it behaves differently: on failure it sets
    // the index to 0, while the other value getters leave theirs as it was.
    int index = 3;
    EXPECT_NE(client->ConfigGetSleepTimerforBSDName(kDrive, index, error), 0);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(serviceEntries(error), (QList<unsigned>{0xFF, 0xFF, 0xFF, 0xFF}));

    // Started again: the next operation reaches it; the hint is still there.
    ASSERT_TRUE(service->start()) << service->outputText().toStdString();
    // A service that has just started has no drive attached. The same drive is added again and
    // brings its stored block with it.
    ASSERT_TRUE(attachDrive());
    QString hint;
    EXPECT_EQ(client->GetPasswordHintforBSDName(kDrive, hint), 0);
    EXPECT_EQ(hint, QStringLiteral("the hint"));
}

// The main thread's password commands and another thread's reads share the one client, as the
// self-test thread does: every exchange gets its own reply.
TEST_F(KVInfoControllerServiceTest, OperationsFromTwoThreadsEachGetTheirOwnReply)
{
    // Shared by both threads, so all three are atomic. The worker makes no checks of its own but
    // counts, and the main thread judges the counts at the end.
    std::atomic<bool> done{false};
    std::atomic<int> workerFailures{0};
    std::atomic<int> workerRounds{0};
    std::thread worker([&] {
        while (!done.load()) {
            // Made anew in each round and private to the worker, as the main thread fills a
            // dictionary of its own at the same time.
            QVariantMap error;
            int index = -1;
            // The status is checked as well as the result: a reply meant for the other thread
            // could give a result of 0 with the wrong contents.
            if (client->ConfigGetSleepTimerforBSDName(kDrive, index, error) != 0
                || error.value(QStringLiteral("SCSIStatus")) != QVariant(0))
                ++workerFailures;
            QString label;
            if (client->getDriveLabelFromHandyStoreForBSDName(kDrive, label) != 0)
                ++workerFailures;
            ++workerRounds;
        }
    });
    QVariantMap error;
    // Set, change and clear bring the drive back to having no password, so that the next round can
    // set one again.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        // Checks in this loop must not leave the test. Returning while the worker is still
        // joinable would end the whole process in the std::thread destructor.
        EXPECT_EQ(client->SetPasswordforBSDName(kDrive, QStringLiteral("pw"), error), 0);
        EXPECT_EQ(client->ChangePasswordforBSDName(kDrive, QStringLiteral("pw"), QStringLiteral("pw2"), error), 0);
        EXPECT_EQ(client->ClearPasswordforBSDName(kDrive, QStringLiteral("pw2"), error), 0);
    }
    // The main thread may finish its rounds first. This waits until the worker has had at least
    // five as well, and gives up after 20 s, which the last check then reports.
    testsupport::spinUntil([&] { return workerRounds.load() >= 5; }, 20000);
    // Set whether or not the wait succeeded, or the join would not return.
    done.store(true);
    worker.join();
    EXPECT_EQ(workerFailures.load(), 0);
    EXPECT_GE(workerRounds.load(), 5);
}

// The process's one client: none while the service is away, then made once and kept.
TEST_F(KVInfoControllerServiceTest, TheSharedClientIsNoneWhileTheServiceIsAwayAndKeptOnceMade)
{
    // The fixture's own client is not needed here, so it is released before its service stops.
    client.reset();
    ASSERT_EQ(service->stop(20000), 0);
    EXPECT_EQ(KVInfoController::shared(), nullptr);
    EXPECT_EQ(KVInfoController::shared(), nullptr) << "nothing kept: tried again";

    ASSERT_TRUE(service->start()) << service->outputText().toStdString();
    ASSERT_TRUE(attachDrive());
    // Made on the main thread, the one place where a first call may create it.
    KVInfoController *shared = KVInfoController::shared();
    ASSERT_NE(shared, nullptr);
    // The same pointer again, so the second call made no new client.
    EXPECT_EQ(KVInfoController::shared(), shared);
    QVariantMap error;
    EXPECT_EQ(shared->SetDisplayModeforBSDName(kDrive, true, error), 0);
    // Not made off the main thread; the one made is seen there too.
    KVInfoController *seen = nullptr;
    // The thread is joined in the same statement, so seen can be read right after it. It gets the
    // existing client, since nothing has to be made.
    std::thread([&] { seen = KVInfoController::shared(); }).join();
    EXPECT_EQ(seen, shared);
}

} // namespace
