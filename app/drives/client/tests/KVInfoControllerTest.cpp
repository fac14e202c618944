// The drive client's operations against a service in the test (FakeDriveService): what each one
// sends, and what it does not send when block 1 cannot be read.

#include "app/drives/client/KVInfoController.h"
#include "app/drives/client/tests/FakeServiceControllerTest.h"

#include "drive-service/common/ByteFields.h"
#include "drive-service/common/PacketTypes.h"
#include "drive-service/common/ServiceSocket.h"
#include "testsupport/CaptureLogSink.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/TempDirTest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>

using namespace std::chrono_literals;
using namespace hvapp;
using namespace hvdm;

namespace {

// Six characters, so the 256-byte name field of a request ends in 250 zero bytes, a count the
// table test below relies on.
const QString kFakeDrive = QStringLiteral("HVSIM1");

// The result word goes to offset 24, directly behind the packet header, so size must be at least
// 28 for it to fit.
QByteArray fakeReply(std::uint32_t type, std::uint32_t size, std::uint32_t word)
{
    QByteArray packet = makePacket(type, size);
    storeField(packet.data(), 24, word);
    return packet;
}

std::uint32_t typeOf(const QByteArray &packet) { return PacketHeader::read(packet.constData()).type; }

// Keeps the order of arrival, so comparing with a list checks the order and the number of requests
// as well as their types.
QList<std::uint32_t> typesOf(const QList<QByteArray> &requests)
{
    QList<std::uint32_t> types;
    for (const QByteArray &request : requests)
        types.append(typeOf(request));
    return types;
}

// Gives status, sense key, ASC and ASCQ in that order. A missing entry becomes 999, which no byte
// can hold, so it cannot be taken for 0 or for the 0xFF reported when no reply comes.
QList<unsigned> fakeEntries(const QVariantMap &error)
{
    QList<unsigned> entries;
    for (const char *key : {"SCSIStatus", "SCSISenseKey", "SCSIASC", "SCSIASCQ"})
        entries.append(error.contains(QString::fromLatin1(key)) ? error.value(QString::fromLatin1(key)).toUInt() : 999u);
    return entries;
}

// A test sets the atomics, calls the client and then compares the requests the fake has recorded.
// A result word holds its four entries from the low byte up: 0x40740502 is status 0x02, sense key
// 0x05, ASC 0x74 and ASCQ 0x40. Nothing written is kept, so a later read hands over a blank block
// again, whatever was stored before.
class KVInfoControllerTest : public FakeServiceControllerTest {
protected:
    // Every request answered: "HSRD" with readWord (none: no reply), handing over a blank block;
    // "HSWR" with 0; the rest with commandWord.
    QByteArray answer(const QByteArray &request) override
    {
        const std::uint32_t type = typeOf(request);
        if (type == packet::HSRD) {
            if (!answerReads.load())
                return {};
            // 540 bytes are 24 of header, 4 of result word and 512 of block.
            return fakeReply(type, 540, readWord.load());
        }
        // Pairs of request type and reply size. 28 bytes hold the header and the result word; the
        // 32-byte replies, to requests that ask for a value, have room for four bytes more.
        const std::uint32_t sizes[][2] = {{packet::EARM, 28}, {packet::EDAR, 28}, {packet::EULC, 28}, {packet::ECPW, 28},
                                          {packet::ERSK, 28}, {packet::HSWR, 28}, {packet::DLBL, 28}, {packet::SDMO, 28},
                                          {packet::GDMO, 32}, {packet::SSLT, 28}, {packet::GSLT, 32}, {packet::SCDS, 28},
                                          {packet::GCDS, 32}, {packet::CDDS, 32}};
        // The block write succeeds even while commandWord holds a refusal. The refusal therefore
        // lands on the command that follows the write, which is the one the log test is about.
        for (const auto &size : sizes)
            if (size[0] == type)
                return fakeReply(type, size[1], type == packet::HSWR ? 0 : commandWord.load());
        // A type outside the table gets no reply, so an unexpected request makes the operation
        // fail instead of passing unnoticed.
        return {};
    }

    std::atomic<bool> answerReads{true};
    std::atomic<std::uint32_t> readWord{0};
    std::atomic<std::uint32_t> commandWord{0};
};

// Runs eight operations against two kinds of failed read, 16 runs in all, and then the getters
// against a refused one. What matters is that a failed read is not treated like a blank block,
// which would have the defaults written over whatever the drive holds.
TEST_F(KVInfoControllerTest, WhenBlockOneCannotBeReadNothingIsDerivedWrittenOrSent)
{
    struct Read {
        const char *name;
        bool answered;
        std::uint32_t word;
        QList<unsigned> entries;
        // Expected from the operations that have no error map: a refusal comes back as -1, silence
        // as ETIMEDOUT.
        int setterResult;
    };
    // The word 0x00001103 read from its low byte gives 0x03, 0x11, 0x00, 0x00. Without a reply
    // there is no word to split, and all four entries are 0xFF.
    const Read reads[] = {
        {"the drive refuses the read", true, 0x00001103u, {0x03, 0x11, 0x00, 0x00}, -1},
        {"no reply comes", false, 0, {0xFF, 0xFF, 0xFF, 0xFF}, ETIMEDOUT},
    };
    struct Operation {
        const char *name;
        std::function<int(KVInfoController &, QVariantMap &)> run;
        // True where the operation reports through the map and returns -1 for both failures; false
        // where the return value alone tells them apart.
        bool fillsError;
    };
    const Operation operations[] = {
        {"set",
         [](KVInfoController &c, QVariantMap &e) { return c.SetPasswordforBSDName(kFakeDrive, QStringLiteral("pw"), e); },
         true},
        {"unlock",
         [](KVInfoController &c, QVariantMap &e) { return c.UnlockDriveforBSDName(kFakeDrive, QStringLiteral("pw"), e); },
         true},
        {"clear",
         [](KVInfoController &c, QVariantMap &e) { return c.ClearPasswordforBSDName(kFakeDrive, QStringLiteral("pw"), e); },
         true},
        {"change", [](KVInfoController &c, QVariantMap &e) {
             return c.ChangePasswordforBSDName(kFakeDrive, QStringLiteral("pw"), QStringLiteral("new"), e); }, true},
        {"cook", [](KVInfoController &c, QVariantMap &e) {
             DriveKey key;
             // Filled with a pattern first, so the comparison with a fresh DriveKey shows that the
             // call emptied the key and did not merely leave it alone.
             key.bytes.fill(0xAA);
             const int result = c.CookPasswordforBSDName(kFakeDrive, QStringLiteral("pw"), key, e);
             EXPECT_EQ(key.bytes, DriveKey().bytes) << "no key derived";
             return result; }, true},
        {"set parameters",
         [](KVInfoController &c, QVariantMap &) { return c.setPasswordParametersforBSDName(kFakeDrive, QStringLiteral("abcd"), 9); },
         false},
        {"set hint",
         [](KVInfoController &c, QVariantMap &) { return c.setPasswordHintforBSDName(kFakeDrive, QStringLiteral("hint")); },
         false},
        {"set stored label",
         [](KVInfoController &c, QVariantMap &) { return c.setDriveLabelInHandyStoreforBSDName(kFakeDrive, QStringLiteral("label")); },
         false},
    };
    for (const Read &read : reads) {
        SCOPED_TRACE(read.name);
        answerReads.store(read.answered);
        readWord.store(read.word);
        for (const Operation &operation : operations) {
            SCOPED_TRACE(operation.name);
            // The fake's list grows through the whole test, so each run looks only at the requests
            // after this position.
            const qsizetype before = fake->requests().size();
            // A new map for each run keeps the entries of an earlier failure from satisfying the
            // checks.
            QVariantMap error;
            const int result = operation.run(*client, error);
            if (operation.fillsError) {
                EXPECT_EQ(result, -1);
                EXPECT_EQ(fakeEntries(error), read.entries) << "the read's entries";
                // This entry separates silence from a refusal by the drive; the unlock flow reads
                // it to decide whether an attempt took place.
                EXPECT_EQ(error.contains(QStringLiteral("ExchangeError")), !read.answered);
            } else {
                EXPECT_EQ(result, read.setterResult) << "the read's result";
            }
            // Exactly one request: no write of default parameters and no command follow the failed
            // read.
            EXPECT_EQ(typesOf(fake->requests().mid(before)), QList<std::uint32_t>{packet::HSRD}) << "the read alone";
        }
    }

    // The getters answer the failed read too and keep what they were given (the salt is emptied).
    readWord.store(0x00001103u);
    // The loop ended with replies switched off, so they have to be switched on again for the
    // refusal to arrive.
    answerReads.store(true);
    // The starting values are neither empty nor zero, so both a kept and an emptied output can be
    // seen.
    QString salt = QStringLiteral("salt"), hint = QStringLiteral("hint"), label = QStringLiteral("label");
    std::uint32_t count = 5;
    EXPECT_EQ(client->GetPasswordParametersforBSDName(kFakeDrive, salt, count), -1);
    EXPECT_EQ(client->GetPasswordHintforBSDName(kFakeDrive, hint), -1);
    EXPECT_EQ(client->getDriveLabelFromHandyStoreForBSDName(kFakeDrive, label), -1);
    EXPECT_EQ(salt, QString());
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(hint, QStringLiteral("hint"));
    EXPECT_EQ(label, QStringLiteral("label"));
}

TEST_F(KVInfoControllerTest, EachOperationSendsItsRequestAsTheTableSays)
{
    // A blank block 1 is invalid: the first derivation writes the defaults, then sends its key.
    QVariantMap error;
    ASSERT_EQ(client->UnlockDriveforBSDName(kFakeDrive, QStringLiteral("pw"), error), 0);
    QList<QByteArray> sent = fake->requests();
    // The extra parentheses keep the commas in the braces from being read as separators of macro
    // arguments.
    ASSERT_EQ(typesOf(sent), (QList<std::uint32_t>{packet::HSRD, packet::HSWR, packet::EULC}));
    // Offset 284 is 24 of header, 256 of name and 4 bytes more. The block number stands there, and
    // in a write the block itself starts at 288.
    EXPECT_EQ(loadField<std::uint32_t>(sent.at(0).constData(), 284), 1u) << "block 1 read";
    EXPECT_EQ(loadField<std::uint32_t>(sent.at(1).constData(), 284), 1u) << "block 1 written";
    // The block is cut out of the write request and parsed again, which checks what would be
    // stored on the drive and not just what the client used.
    HandyStoreBlock written{};
    std::memcpy(written.data(), sent.at(1).constData() + 288, written.size());
    const std::optional<PasswordParameters> stored = readPasswordParameters(written);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->salt, QStringLiteral("QZK."));
    EXPECT_EQ(stored->iterations, 1000u);
    // Derived from the literal defaults, not from the parsed block, so a client using other
    // parameters for its key would be caught.
    const std::optional<DriveKey> key = derivePasswordKey(QStringLiteral("QZK."), 1000, QStringLiteral("pw"));
    ASSERT_TRUE(key);
    // One length byte at 280, then the 32 key bytes at 281 to 312.
    EXPECT_EQ(sent.at(2).at(280), char(32));
    EXPECT_EQ(sent.at(2).mid(281, 32), QByteArray(reinterpret_cast<const char *>(key->bytes.data()), 32));

    // The change carries both keys, from one read.
    const qsizetype changeFrom = fake->requests().size();
    ASSERT_EQ(client->ChangePasswordforBSDName(kFakeDrive, QStringLiteral("pw"), QStringLiteral("new"), error), 0);
    sent = fake->requests().mid(changeFrom);
    // The fake hands over a blank block again here, so only the last request is pinned to a type.
    ASSERT_EQ(typesOf(sent).last(), packet::ECPW);
    const std::optional<DriveKey> newKey = derivePasswordKey(QStringLiteral("QZK."), 1000, QStringLiteral("new"));
    EXPECT_EQ(sent.last().mid(281, 32), QByteArray(reinterpret_cast<const char *>(key->bytes.data()), 32));
    // The new key follows the old one without a gap: 281 + 32 = 313.
    EXPECT_EQ(sent.last().mid(313, 32), QByteArray(reinterpret_cast<const char *>(newKey->bytes.data()), 32));

    // Configuration: the request's type, size and the byte or bytes it carries.
    struct Case {
        const char *name;
        std::function<int(KVInfoController &, QVariantMap &)> run;
        std::uint32_t type;
        std::uint32_t size;
        // Where the expected bytes start, counted from the beginning of the packet.
        int at;
        QByteArray bytes;
    };
    // Receives the answers of the getters, which capture it by reference; only their requests are
    // compared.
    int value = 0;
    // The sizes follow from the layout: a label is 32 bytes at 280, giving 312, and a setter's
    // byte stands at 284 in a packet of 288. Some values change on the way: sleep index 2 is sent
    // as 30, index 5 as 0, and CD state 7 as 1. The reset argument 0x01020304 goes out low byte
    // first, as 04 03 02 01.
    const Case cases[] = {
        {"label AB", [](KVInfoController &c, QVariantMap &e) { return c.SetDriveLabelforBSDName(kFakeDrive, QStringLiteral("AB"), QStringLiteral("CD"), e); },
         packet::DLBL, 312, 280, QByteArray("\x11\x37\x05\x4F", 4) + QByteArray(28, '\0')},
        {"inverted",
         [](KVInfoController &c, QVariantMap &e) { return c.SetDisplayModeforBSDName(kFakeDrive, true, e); },
         packet::SDMO, 288, 284, QByteArray(1, '\1')},
        {"normal",
         [](KVInfoController &c, QVariantMap &e) { return c.SetDisplayModeforBSDName(kFakeDrive, false, e); },
         packet::SDMO, 288, 284, QByteArray(1, '\0')},
        {"display mode",
         [&](KVInfoController &c, QVariantMap &e) { return c.GetDisplayModeforBSDName(kFakeDrive, value, e); },
         packet::GDMO, 284, 280, QByteArray(4, '\0')},
        {"sleep index 2",
         [](KVInfoController &c, QVariantMap &e) { return c.ConfigSetSleepTimerforBSDName(kFakeDrive, 2, e); },
         packet::SSLT, 288, 284, QByteArray(1, char(30))},
        {"sleep index 5",
         [](KVInfoController &c, QVariantMap &e) { return c.ConfigSetSleepTimerforBSDName(kFakeDrive, 5, e); },
         packet::SSLT, 288, 284, QByteArray(1, '\0')},
        {"sleep timer",
         [&](KVInfoController &c, QVariantMap &e) { return c.ConfigGetSleepTimerforBSDName(kFakeDrive, value, e); },
         packet::GSLT, 284, 280, QByteArray(4, '\0')},
        {"cd state 7",
         [](KVInfoController &c, QVariantMap &e) { return c.ConfigSetCDDeviceStateforBSDName(kFakeDrive, 7, e); },
         packet::SCDS, 288, 284, QByteArray(1, '\1')},
        {"cd state",
         [&](KVInfoController &c, QVariantMap &e) { return c.ConfigGetCDDeviceStateforBSDName(kFakeDrive, value, e); },
         packet::GCDS, 284, 280, QByteArray(4, '\0')},
        {"cd switchable",
         [&](KVInfoController &c, QVariantMap &e) { return c.ConfigIsCDDisableSupportedforBSDName(kFakeDrive, value, e); },
         packet::CDDS, 284, 280, QByteArray(4, '\0')},
        {"key reset",
         [](KVInfoController &c, QVariantMap &e) { return c.ResetDataEncryptionKeyforBSDName(kFakeDrive, 0x01020304u, e); },
         packet::ERSK, 284, 280, QByteArray("\x04\x03\x02\x01", 4)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = fake->requests().size();
        EXPECT_EQ(c.run(*client, error), 0);
        sent = fake->requests().mid(before);
        // One request means that configuration does not read block 1 first, unlike the password
        // operations.
        ASSERT_EQ(sent.size(), 1);
        const QByteArray &request = sent.first();
        const PacketHeader header = PacketHeader::read(request.constData());
        EXPECT_EQ(header.type, c.type);
        EXPECT_EQ(header.size, c.size);
        // The size in the header must agree with the number of bytes really sent.
        EXPECT_EQ(request.size(), qsizetype(c.size));
        EXPECT_EQ(header.magic, kPacketMagic);
        EXPECT_EQ(header.argument1, 0u);
        EXPECT_EQ(header.argument2, 0u);
        EXPECT_EQ(header.id, 0u);
        EXPECT_EQ(request.mid(24, 256), QByteArray("HVSIM1") + QByteArray(250, '\0'));
        EXPECT_EQ(request.mid(c.at, c.bytes.size()), c.bytes);
    }
}

// Both commands get past the read and the write, so a key has been derived by the time the drive
// refuses and could have reached a log line.
TEST_F(KVInfoControllerTest, ARefusedCommandLogsItsLineAndNeverThePasswordOrItsKey)
{
    testsupport::CaptureLogSink log;
    commandWord.store(0x40740502u); // check condition, illegal request, 74/40: a wrong key
    const QString password = QStringLiteral("Tr0ub4dor&3");
    QVariantMap error;
    EXPECT_EQ(client->UnlockDriveforBSDName(kFakeDrive, password, error), -1);
    EXPECT_EQ(fakeEntries(error), (QList<unsigned>{0x02, 0x05, 0x74, 0x40}));
    // The new password is the old one plus a character, so searching for the old one finds either
    // of them in a log text.
    EXPECT_EQ(client->ChangePasswordforBSDName(kFakeDrive, password, password + QLatin1Char('!'), error), -1);
    // Result is 0 because the exchange itself worked, although the call returns -1. ASC and ASCQ
    // appear in hexadecimal without a prefix: 0x74 as 74.
    EXPECT_TRUE(log.contains(QStringLiteral("SCSI Error during UnlockDriveforBSDName:password:error:\n\tResult = 0 SCSI Status = 2 "
                                            "SCSI Sense Key = 5 ASC = 74 ASCQ = 40")));
    EXPECT_TRUE(log.contains(QStringLiteral("SCSI Error during ChangePasswordforBSDName:oldPassword:newPassword:error:")));
    const std::optional<DriveKey> key = derivePasswordKey(QStringLiteral("QZK."), 1000, password);
    ASSERT_TRUE(key);
    const QByteArray keyBytes(reinterpret_cast<const char *>(key->bytes.data()), 32);
    for (const platform::LogLevel level : {platform::LogLevel::Debug, platform::LogLevel::Info, platform::LogLevel::Warn,
                                           platform::LogLevel::Error})
        for (const QString &text : log.texts(level)) {
            // Three searches for each text: the password as typed, the key as hexadecimal digits
            // in either case, and the key as raw bytes.
            EXPECT_FALSE(text.contains(password)) << text.toStdString();
            EXPECT_FALSE(text.contains(QString::fromLatin1(keyBytes.toHex()), Qt::CaseInsensitive)) << text.toStdString();
            EXPECT_FALSE(text.toLatin1().contains(keyBytes)) << text.toStdString();
        }
}

TEST_F(KVInfoControllerTest, ANameNoRequestCanCarrySendsNothingAndFails)
{
    QVariantMap error;
    // 300 characters do not fit the 256-byte name field. The entries are the same 0xFF as when no
    // reply comes.
    EXPECT_EQ(client->UnlockDriveforBSDName(QString(300, QLatin1Char('d')), QStringLiteral("pw"), error), -1);
    EXPECT_EQ(fakeEntries(error), (QList<unsigned>{0xFF, 0xFF, 0xFF, 0xFF}));
    int timer = 4;
    // The empty name is refused as well, and the output goes from 4 to 0 rather than keeping its
    // old value.
    EXPECT_NE(client->ConfigGetSleepTimerforBSDName(QString(), timer, error), 0);
    EXPECT_EQ(timer, 0);
    EXPECT_TRUE(fake->requests().isEmpty());
}

} // namespace
