// The drive client's records, status and diagnostics commands against a service in the test
// (FakeDriveService), where the replies can say what the real service's drives never do: records
// of odd texts and sizes, 20 ciphers, a refused SMART read, an execution status byte of 0xF3.

#include "app/drives/client/AttachedDiskRecord.h"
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
#include <cstring>
#include <functional>
#include <mutex>

using namespace std::chrono_literals;
using namespace hvapp;
using namespace hvdm;

namespace {

// Builds service replies byte by byte, hands them to the fixture, runs one client command and
// checks the dictionary it fills, the line it logs or the request it sent. The replies are kept in
// the fixture under a mutex, because answer() reads them while the tests replace them; a reply
// must therefore be set before the command that needs it. It stays in force until replaced, and an
// empty one means no answer, which the client reports as ETIMEDOUT.
const QString kStatusDrive = QStringLiteral("HVSIM1");

// An 852-byte record: the texts as given (each cut to its field, no terminator added), the numbers.
struct RecordFields {
    // Raw bytes rather than QString, so that a test can give text that is not UTF-8 or that fills
    // its field without a terminator.
    QByteArray disk, cd, product, serial, part1, part2;
    std::uint64_t capacity = 0;
    QByteArray status = QByteArray(4, '\0');
    // The default config is 2 << 16, the value the real service gives for its USB drives.
    std::uint32_t config = 0x20000, interfaceWord = 0;
    std::uint16_t productId = 0, firmware = 0;
};

// The offsets are the wire layout and must match what the client reads. The texts end at 806 + 21
// = 827, one byte is left unused, and the numbers run from 828 to 852 without a gap.
QByteArray recordBytes(const RecordFields &f)
{
    QByteArray block(852, '\0');
    const auto put = [&block](int offset, int width, const QByteArray &text) {
        // A shorter text is ended by the zeros already in the block: "sdb" leaves 253 of them. A
        // text as long as its field has no terminator and runs straight into the next field.
        std::memcpy(block.data() + offset, text.constData(), std::size_t(std::min<qsizetype>(text.size(), width)));
    };
    put(0, 256, f.disk);
    put(256, 256, f.cd);
    put(512, 256, f.product);
    put(768, 17, f.serial);
    put(785, 21, f.part1);
    put(806, 21, f.part2);
    storeField(block.data(), 828, f.capacity);
    put(836, 4, f.status);
    storeField(block.data(), 840, f.config);
    storeField(block.data(), 844, f.interfaceWord);
    storeField(block.data(), 848, f.productId);
    storeField(block.data(), 850, f.firmware);
    return block;
}

// The size counts the 24-byte header, so the word is the first thing after it. Callers use it as a
// record count or as the drive's execution status, where 0 is success.
QByteArray statusReply(std::uint32_t type, std::uint32_t size, std::uint32_t word)
{
    QByteArray packet = makePacket(type, size);
    storeField(packet.data(), 24, word);
    return packet;
}

std::uint32_t requestType(const QByteArray &packet) { return PacketHeader::read(packet.constData()).type; }

class KVInfoControllerStatusTest : public FakeServiceControllerTest {
protected:
    // "DSKC" with the number of records; "ADSK" with the records and the extra tail bytes; the
    // rest from `replies` by type (nothing when it has none).
    QByteArray answer(const QByteArray &request) override
    {
        std::lock_guard lock(mutex);
        const std::uint32_t type = requestType(request);
        // The count covers whole records and leaves out the tail, so a test can make it disagree
        // with the length of the listing.
        if (type == packet::DSKC)
            return statusReply(packet::kCountReplyType, 28, std::uint32_t(records.size()));
        if (type == packet::ADSK) {
            QByteArray body = records.join() + tail;
            QByteArray packet = makePacket(packet::kInfoReplyType, std::uint32_t(24 + body.size()));
            std::memcpy(packet.data() + 24, body.constData(), std::size_t(body.size()));
            return packet;
        }
        // A type without a reply gives an empty array, so the client hears nothing and runs into
        // its timeout.
        return replies.value(type);
    }
    void setRecords(const QList<QByteArray> &list, const QByteArray &extra = {})
    {
        // The records and the tail change under one lock, so an answer cannot pair new records
        // with an old tail. Leaving out the second argument clears the tail.
        std::lock_guard lock(mutex);
        records = list;
        tail = extra;
    }
    void setReply(std::uint32_t type, const QByteArray &reply)
    {
        std::lock_guard lock(mutex);
        replies.insert(type, reply);
    }

    std::mutex mutex;
    QList<QByteArray> records;          // guarded by mutex
    QByteArray tail;                    // guarded by mutex
    QMap<std::uint32_t, QByteArray> replies; // guarded by mutex
};

TEST_F(KVInfoControllerStatusTest, EachRecordComesFromItsOwnBytesAndALaterSerialReplacesAnEarlierOne)
{
    RecordFields first;
    first.disk = "sdb";
    first.cd = "sr0";
    first.product = "Deskvault Corva";
    first.serial = "SAMESERIAL";
    first.part1 = "P1";
    first.part2 = "P2";
    first.capacity = 2000398934016ull;
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, the A
    // would become part of \xA5. The explicit length keeps the final zero byte.
    first.status = QByteArray("\x80\xA5" "A\0", 4);
    first.interfaceWord = 7;
    first.productId = 0x0B01;
    first.firmware = 0x1031;
    RecordFields second;
    second.disk = "sdc";
    // The serial number follows this field directly, so reading past its end would add SAMESERIAL
    // to the name.
    second.product = QByteArray(256, 'p');       // no terminator: read to the end of its field
    second.serial = "SAMESERIAL";
    second.part1 = QByteArray("bad\xFF\xFEutf", 8); // not UTF-8
    second.capacity = 1;
    second.status = QByteArray("\x01\x02\x03\xFF", 4);
    second.productId = 0xFFFF;
    second.firmware = 0x8001;
    setRecords({recordBytes(first), recordBytes(second)});

    QVariantMap byName{{QStringLiteral("kept"), 1}};
    ASSERT_EQ(client->GetAttachedDiskInfo(byName), 0);
    ASSERT_EQ(byName.keys(), (QStringList{QStringLiteral("kept"), QStringLiteral("sdb"), QStringLiteral("sdc")}))
        << "added to, nothing removed";
    const QVariantMap a = byName.value(QStringLiteral("sdb")).toMap();
    const QVariantMap b = byName.value(QStringLiteral("sdc")).toMap();
    // One entry for each of the twelve fields in RecordFields.
    EXPECT_EQ(a.size(), 12);
    EXPECT_EQ(a.value(QStringLiteral("deviceCDBSDName")), QVariant(QStringLiteral("sr0")));
    EXPECT_EQ(a.value(QStringLiteral("deviceName")), QVariant(QStringLiteral("Deskvault Corva")));
    EXPECT_EQ(a.value(QStringLiteral("devFRU1SN")), QVariant(QStringLiteral("P1")));
    EXPECT_EQ(a.value(QStringLiteral("devFRU2SN")), QVariant(QStringLiteral("P2")));
    EXPECT_EQ(a.value(QStringLiteral("deviceCapacity")), QVariant(qulonglong(2000398934016ull)));
    // Comparing two QVariants converts between number types, so equality alone would not show that
    // the entry is an unsigned 64-bit number.
    EXPECT_EQ(a.value(QStringLiteral("deviceCapacity")).typeId(), QMetaType::ULongLong);
    // 0x80 becomes U+00C4, 0xA5 becomes U+2022, and the zero byte stays as a character, which is
    // why the length is given. In the second record 0xFF becomes U+02C7.
    EXPECT_EQ(a.value(QStringLiteral("deviceStatus")), QVariant(QString::fromUtf16(u"\u00C4\u2022A\0", 4)))
        << "Mac OS Roman, one character a byte";
    EXPECT_EQ(a.value(QStringLiteral("deviceConfig")), QVariant(uint(0x20000)));
    EXPECT_EQ(a.value(QStringLiteral("devInterface")), QVariant(uint(7)));
    EXPECT_EQ(a.value(QStringLiteral("devProductID")), QVariant(0x0B01));
    EXPECT_EQ(a.value(QStringLiteral("deviceFirmwareVersion")), QVariant(4145));
    EXPECT_EQ(b.value(QStringLiteral("deviceName")), QVariant(QString(256, QLatin1Char('p'))));
    // Each of the two invalid bytes turns into one replacement character, and the text after them
    // is kept.
    EXPECT_EQ(b.value(QStringLiteral("devFRU1SN")), QVariant(QStringLiteral("bad\uFFFD\uFFFDutf")));
    EXPECT_EQ(b.value(QStringLiteral("deviceCDBSDName")).toString(), QString());
    EXPECT_EQ(b.value(QStringLiteral("deviceStatus")), QVariant(QString::fromUtf16(u"\u0001\u0002\u0003\u02C7", 4)));
    // 0xFFFF read as a signed 16-bit number is -1.
    EXPECT_EQ(b.value(QStringLiteral("devProductID")), QVariant(-1));
    EXPECT_EQ(b.value(QStringLiteral("deviceFirmwareVersion")), QVariant(-32767));

    QVariantMap bySerial;
    ASSERT_EQ(client->GetAttachedDiskInfoSerialNumber(bySerial), 0);
    ASSERT_EQ(bySerial.keys(), QStringList{QStringLiteral("SAMESERIAL")});
    EXPECT_EQ(bySerial.value(QStringLiteral("SAMESERIAL")).toMap(), b) << "the later record";

    // A 17-byte serial without its terminator is read to the end of its field.
    first.serial = "ABCDEFGHIJKLMNOPQ";
    setRecords({recordBytes(first)});
    // Listings only add entries, so SAMESERIAL would still be among the keys without this.
    bySerial.clear();
    ASSERT_EQ(client->GetAttachedDiskInfoSerialNumber(bySerial), 0);
    EXPECT_EQ(bySerial.keys(), QStringList{QStringLiteral("ABCDEFGHIJKLMNOPQ")});

    // The stored copy for the settings screens.
    client->setFAttachedDiskInfo(byName);
    EXPECT_EQ(client->fAttachedDiskInfo(), byName);
    client->setFAttachedDiskInfo({});
    EXPECT_TRUE(client->fAttachedDiskInfo().isEmpty());
}

TEST_F(KVInfoControllerStatusTest, AListingOfNoWholeNumberOfRecordsIsReadToItsEndAndTheConnectionStaysUsable)
{
    RecordFields one;
    one.disk = "sdb";
    one.serial = "S1";
    struct Case {
        const char *name;
        int records;
        int tailBytes;
        QStringList keys;
    };
    // The two records of the second case are identical, so they share one key. Its tail is one
    // byte short of a third record, and the last case has a tail although the count says 0.
    const Case cases[] = {
        {"a record and 100 bytes", 1, 100, {QStringLiteral("sdb")}},
        {"two records and 851 bytes", 2, 851, {QStringLiteral("sdb")}},
        {"only 1 byte", 0, 1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setRecords(QList<QByteArray>(c.records, recordBytes(one)), QByteArray(c.tailBytes, 'x'));
        // A new sink for each case, so a line logged by an earlier one cannot satisfy the check.
        testsupport::CaptureLogSink log;
        QVariantMap info;
        EXPECT_EQ(client->GetAttachedDiskInfo(info), 0);
        EXPECT_EQ(info.keys(), c.keys);
        EXPECT_TRUE(log.contains(QStringLiteral("partial record of %1 bytes, dropped").arg(c.tailBytes)));
        // The next exchange is answered on the same connection: nothing was left on it.
        setRecords({});
        EXPECT_EQ(client->connection().GetAttachedDiskCount(), 0u);
        // A client that dropped the connection and opened another would raise this to 3.
        EXPECT_EQ(fake->accepted(), 2) << "the command and event connections only";
    }
}

TEST_F(KVInfoControllerStatusTest, TheSecurityStatusCapsTheCipherListAndAFailedExchangeReadsAsNotAvailable)
{
    // The cipher ids start at byte 44, which leaves room for 60 - 44 = 16 of them. The count byte
    // at 43 claims 20, so a reader trusting it would run past the end of the reply.
    QByteArray reply = statusReply(packet::ESTS, 60, 0);
    reply[31] = 6;
    reply[32] = 3;
    reply[34] = 9;
    std::memcpy(reply.data() + 36, "\x8A\x41\x00\xD0", 4);
    reply[43] = 20;
    for (int i = 0; i < 16; ++i)
        reply[44 + i] = char(0x10 + i);
    setReply(packet::ESTS, reply);
    QVariantMap status, error;
    ASSERT_EQ(client->GetEncryptionStatusforBSDName(kStatusDrive, status, error), 0);
    EXPECT_EQ(status.value(QStringLiteral("SecurityState")), QVariant(6));
    EXPECT_EQ(status.value(QStringLiteral("CurrentCipherID")), QVariant(3));
    EXPECT_EQ(status.value(QStringLiteral("PasswordLength")), QVariant(9));
    EXPECT_EQ(status.value(QStringLiteral("KeyResetEnabler")), QVariant(QString::fromUtf16(u"\u00E4A\0\u2013", 4)));
    // The count is passed on as the drive gave it, while the list stops at 16; callers should go
    // by the size of the list.
    EXPECT_EQ(status.value(QStringLiteral("NumberOfCiphers")), QVariant(20));
    const QVariantMap ciphers = status.value(QStringLiteral("Cipher List")).toMap();
    ASSERT_EQ(ciphers.size(), 16);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(ciphers.value(QStringLiteral("Cipher %1").arg(i)), QVariant(0x10 + i)) << i;
    const QByteArray sent = fake->requests().last();
    EXPECT_EQ(requestType(sent), packet::ESTS);
    // The 24-byte header and the 256-byte drive name.
    EXPECT_EQ(sent.size(), 280);

    // No ciphers: an empty list, still there.
    reply[43] = 0;
    setReply(packet::ESTS, reply);
    status.clear();
    ASSERT_EQ(client->GetEncryptionStatusforBSDName(kStatusDrive, status, error), 0);
    EXPECT_TRUE(status.contains(QStringLiteral("Cipher List")));
    EXPECT_TRUE(status.value(QStringLiteral("Cipher List")).toMap().isEmpty());

    // No reply: every entry set, the state not available, and the line names the drive.
    setReply(packet::ESTS, {});
    testsupport::CaptureLogSink log;
    status.clear();
    EXPECT_EQ(client->GetEncryptionStatusforBSDName(kStatusDrive, status, error), ETIMEDOUT);
    EXPECT_EQ(status.value(QStringLiteral("SecurityState")), QVariant(-1));
    EXPECT_EQ(status.value(QStringLiteral("NumberOfCiphers")), QVariant(0));
    // The five values and the cipher list are all present even without a reply, so a caller finds
    // each key and has to look at its value or at the return code.
    EXPECT_EQ(status.size(), 6);
    EXPECT_EQ(error.value(QStringLiteral("SCSIStatus")), QVariant(0xFF));
    EXPECT_TRUE(log.contains(QStringLiteral("SCSI Error during GetEncryptionStatusforBSDName:userInfo:error: for HVSIM1")));
}

TEST_F(KVInfoControllerStatusTest, TheSmartReadingsAreSetOnlyOnSuccess)
{
    QByteArray data = statusReply(packet::DGSD, 540, 0);
    // The data block starts at 28, after the header and the status word. The high four bits of its
    // byte 363 are the state and the low four the progress: 0xF3 gives 15 and 3. With the top bit
    // set, shifting it as a signed char would give -1 instead of 15.
    data[28 + 363] = char(0xF3);
    setReply(packet::DGSD, data);
    QVariantMap reading, error;
    ASSERT_EQ(client->DiagnosticGetSmartDataforBSDName(kStatusDrive, reading, error), 0);
    EXPECT_EQ(reading, (QVariantMap{{QStringLiteral("state"), 15}, {QStringLiteral("progress"), 3}}));

    // Refused: 0 (the exchange worked), nothing set, the drive's status in the error dictionary.
    setReply(packet::DGSD, statusReply(packet::DGSD, 540, 0x00240502u));
    reading.clear();
    testsupport::CaptureLogSink log;
    EXPECT_EQ(client->DiagnosticGetSmartDataforBSDName(kStatusDrive, reading, error), 0);
    EXPECT_TRUE(reading.isEmpty());
    EXPECT_EQ(error.value(QStringLiteral("SCSIStatus")), QVariant(2));
    EXPECT_TRUE(log.contains(QStringLiteral("SCSI Error during DiagnosticGetSmartDataforBSDName:dataDict:error:")));

    QByteArray status = statusReply(packet::DGSS, 32, 0);
    storeField(status.data(), 28, std::uint16_t(0x2CF4));
    setReply(packet::DGSS, status);
    ASSERT_EQ(client->DiagnosticGetSmartStatusforBSDName(kStatusDrive, reading, error), 0);
    EXPECT_EQ(reading.value(QStringLiteral("SmartStatus")), QVariant(0x2CF4));
    EXPECT_TRUE(log.contains(QStringLiteral("Smart Status vlaue = 2CF4\n")));
    setReply(packet::DGSS, statusReply(packet::DGSS, 32, 0x02u));
    // The reading still holds 0x2CF4 from the successful call, which would hide whether the
    // refused one wrote anything.
    reading.clear();
    EXPECT_EQ(client->DiagnosticGetSmartStatusforBSDName(kStatusDrive, reading, error), 0);
    EXPECT_FALSE(reading.contains(QStringLiteral("SmartStatus")));
}

TEST_F(KVInfoControllerStatusTest, TheSelfTestCommandsAndTheLogReadSendTheirRequests)
{
    for (const std::uint32_t type : {packet::DSST, packet::DEST, packet::DABT})
        setReply(type, statusReply(type, 28, 0));
    // The log data starts at byte 52, with its length in the four bytes before it.
    QByteArray log = makePacket(packet::SCSI, 52 + 404);
    storeField(log.data(), 48, std::uint32_t(404));
    setReply(packet::SCSI, log);
    QVariantMap error;
    struct Case {
        const char *name;
        std::function<int()> run;
        std::uint32_t type;
        std::uint32_t size;
    };
    // The log read comes last because the checks after the loop take the last request sent. Its
    // size is 280 for header and drive name, 16 for the command block and three 4-byte fields:
    // 308.
    const Case cases[] = {
        {"short", [&] { return client->DiagnosticShortTestforBSDName(kStatusDrive, error); }, packet::DSST, 284},
        {"extended", [&] { return client->DiagnosticExtendedTestforBSDName(kStatusDrive, error); }, packet::DEST, 284},
        {"abort", [&] { return client->DiagnosticAbortTestforBSDName(kStatusDrive, error); }, packet::DABT, 284},
        {"log", [&] { return client->GetDiskLogSenseDataforBSDName(kStatusDrive); }, packet::SCSI, 308},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.run(), 0);
        const QByteArray sent = fake->requests().last();
        EXPECT_EQ(requestType(sent), c.type);
        EXPECT_EQ(sent.size(), qsizetype(c.size));
        EXPECT_EQ(sent.mid(24, 256), QByteArray("HVSIM1") + QByteArray(250, '\0'));
    }
    const QByteArray sent = fake->requests().last();
    // A 10-byte SCSI LOG SENSE command, zero-filled to 16 bytes. Its bytes 7 and 8 hold the
    // allocation length with the high byte first: 0x0194 is 404, and the field at 304 must carry
    // the same number.
    EXPECT_EQ(sent.mid(280, 16), QByteArray("\x4D\x00\x50\x00\x00\x00\x00\x01\x94\x00", 10) + QByteArray(6, '\0'));
    EXPECT_EQ(loadField<std::uint32_t>(sent.constData(), 296), 10u);
    EXPECT_EQ(loadField<std::uint32_t>(sent.constData(), 300), 2u);
    EXPECT_EQ(loadField<std::uint32_t>(sent.constData(), 304), 404u);

    // The log reply was read whole: the next exchange is answered on the same connection.
    EXPECT_EQ(client->DiagnosticAbortTestforBSDName(kStatusDrive, error), 0);
    EXPECT_EQ(fake->accepted(), 2);
    // With its reply taken away, the log read returns the timeout itself; it has no error
    // dictionary to report through.
    setReply(packet::SCSI, {});
    EXPECT_EQ(client->GetDiskLogSenseDataforBSDName(kStatusDrive), ETIMEDOUT);
}

} // namespace
