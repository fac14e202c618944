/*
 * Builds fanotify event buffers byte by byte and checks what the parser makes of them, so
 * malformed input can be tried without the kernel or root rights. The helpers nest: a directory
 * body goes into an information record, and these follow the metadata of an event record. Their
 * length, version and terminator arguments can be made wrong to damage one field at a time.
 * Further tests cover the file handle, attached descriptors, the read buffer's size and the
 * translation of event bits into change kinds.
 */
#include "plugins/engine/LegacyEventTap/TLFanotifyRecords.h"
#include "plugins/engine/LegacyEventTap/TLFanotifySource.h"

#include "engine/model/watching/TLFSChange.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/limits.h>
#include <sys/fanotify.h>

#include <cstring>
#include <functional>
#include <vector>

namespace {

// Appends the value in the machine's own byte order and without padding, so the type named at each
// call fixes the field's width; the wrong one would shift all that follows.
template <class T>
void appendField(QByteArray &bytes, T value)
{
    bytes.append(reinterpret_cast<const char *>(&value), sizeof value);
}

// An information record: header (type, length) and body, padded to 4 bytes as the kernel does.
// length < 0: the true length.
QByteArray infoRecord(quint8 type, QByteArray body, int length = -1)
{
    // The 4 added is the header's size. For dfidName("first") the body has 8 + 4 + 4 + 8 + 6 = 30
    // bytes and grows to 32, giving a record of 36.
    while ((body.size() + 4) % 4 != 0)
        body.append('\0');
    QByteArray record;
    appendField<quint8>(record, type);
    appendField<quint8>(record, 0);
    // The true length includes the header and the padding, so that adding it to the record's start
    // leads to the next record.
    appendField<quint16>(record, quint16(length < 0 ? body.size() + 4 : length));
    return record + body;
}

// The body of a directory record: fsid, struct file_handle, and the name with its 0 (none for
// FAN_EVENT_INFO_TYPE_DFID). handleBytes < 0: the true handle length.
QByteArray directoryBody(quint64 fsid, const QByteArray &handle, const QByteArray &name, bool terminated = true,
                         qint64 handleBytes = -1)
{
    QByteArray body;
    appendField<quint64>(body, fsid);
    // Only the stated count changes with handleBytes; the handle bytes themselves stay as given,
    // so a count of 4000 points past the record.
    appendField<quint32>(body, quint32(handleBytes < 0 ? handle.size() : handleBytes));
    appendField<qint32>(body, 1);
    body += handle;
    body += name;
    // A null name means a record without a name field, so it gets no terminator either.
    if (terminated && !name.isNull())
        body.append('\0');
    return body;
}

QByteArray dfidName(const QByteArray &name, quint64 fsid = 7, const QByteArray &handle = QByteArrayLiteral("HANDLE01"))
{
    return infoRecord(FAN_EVENT_INFO_TYPE_DFID_NAME, directoryBody(fsid, handle, name));
}

// A whole event record. eventLength < 0: the true length.
QByteArray eventRecord(quint64 mask, const QList<QByteArray> &infos, qint64 eventLength = -1,
                       quint8 version = FANOTIFY_METADATA_VERSION, qint32 fd = FAN_NOFD)
{
    // The information records are joined first because the event's length, written at its start,
    // covers them too.
    QByteArray tail;
    for (const QByteArray &info : infos)
        tail += info;
    QByteArray record;
    // For kCreate this is 24 bytes of metadata plus the record of 36, so 60.
    appendField<quint32>(record, quint32(eventLength < 0 ? tail.size() + sizeof(fanotify_event_metadata) : eventLength));
    appendField<quint8>(record, version);
    appendField<quint8>(record, 0);
    appendField<quint16>(record, quint16(sizeof(fanotify_event_metadata)));
    appendField<quint64>(record, mask);
    appendField<qint32>(record, fd);
    // The process id, which no test here checks.
    appendField<qint32>(record, 4242);
    return record + tail;
}

// The buffer is a function, so its bytes are built when the test runs and not while the cases are
// registered.
struct ParseCase {
    const char *name;
    std::function<QByteArray()> buffer;
    QList<QByteArray> names; // the names of the records kept, in order
    // Whether the parser must report a loss, be it an unreadable record or an overflow told by the
    // kernel.
    bool dropped;
};

class FanotifyParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(FanotifyParseTest, KeepsWhatItCanReadAndReportsTheRest)
{
    const ParseCase &c = GetParam();
    const QByteArray bytes = c.buffer();
    // A buffer at an odd address: nothing may depend on alignment.
    QByteArray shifted = QByteArrayLiteral("x") + bytes;
    // The length is that of the original bytes, without the "x" put in front.
    const TLFanotifyRecords parsed = TLFanotifyRecords::parse(shifted.constData() + 1, std::size_t(bytes.size()));
    QList<QByteArray> names;
    for (const TLFanotifyRecord &record : parsed.records)
        names.append(record.name);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(parsed.dropped, c.dropped);
    EXPECT_EQ(parsed.problem.isEmpty(), !c.dropped);
}

const QByteArray kCreate = eventRecord(FAN_CREATE, {dfidName("first")});

// What follows a damaged event depends on whether that event's own length can be trusted. A zero
// event length hides where the next one starts, so the last kCreate is lost and "first" appears
// once. Damage inside an event costs that event alone: its outer length still leads to the kCreate
// behind it. An overflow event yields no record but sets dropped, and the events on both sides of
// it are kept.
INSTANTIATE_TEST_SUITE_P(
    Buffers, FanotifyParseTest,
    ::testing::Values(
        ParseCase{"SeveralEventsInOneRead",
                  []() -> QByteArray {
                      return kCreate + eventRecord(FAN_MODIFY, {dfidName("second")}) +
                             eventRecord(FAN_DELETE | FAN_ONDIR, {dfidName("third")});
                  },
                  {"first", "second", "third"}, false},
        ParseCase{"UnknownInformationRecordsAreSkippedByTheirLength",
                  []() -> QByteArray {
                      return eventRecord(FAN_CREATE, {infoRecord(99, "opaque data"), dfidName("named"),
                                                      infoRecord(FAN_EVENT_INFO_TYPE_PIDFD, "pidf")});
                  },
                  {"named"}, false},
        ParseCase{"DotNamesTheFolderItself",
                  []() -> QByteArray { return eventRecord(FAN_ATTRIB | FAN_ONDIR, {dfidName(".")}); }, {"."}, false},
        ParseCase{"DirectoryRecordWithoutName",
                  []() -> QByteArray { return eventRecord(FAN_ATTRIB | FAN_ONDIR, {infoRecord(FAN_EVENT_INFO_TYPE_DFID, directoryBody(7, "HANDLE01", QByteArray()))}); },
                  {"."}, false},
        ParseCase{"RecordRunningPastTheBytesRead",
                  []() -> QByteArray { return kCreate + eventRecord(FAN_MODIFY, {dfidName("cut")}).chopped(5); }, {"first"}, true},
        ParseCase{"HeaderCutShort", []() -> QByteArray { return kCreate + eventRecord(FAN_MODIFY, {dfidName("cut")}).left(6); },
                  {"first"}, true},
        ParseCase{"ZeroEventLengthEndsTheRead",
                  []() -> QByteArray { return kCreate + eventRecord(FAN_MODIFY, {dfidName("zero")}, 0) + kCreate; }, {"first"}, true},
        ParseCase{"ZeroInformationLengthLosesOnlyItsEvent",
                  []() -> QByteArray { return eventRecord(FAN_CREATE, {infoRecord(FAN_EVENT_INFO_TYPE_DFID_NAME, "abcd", 0)}) + kCreate; },
                  {"first"}, true},
        ParseCase{"InformationLongerThanItsEvent",
                  []() -> QByteArray { return eventRecord(FAN_CREATE, {infoRecord(FAN_EVENT_INFO_TYPE_DFID_NAME, directoryBody(7, "HANDLE01", "long"), 200)}) + kCreate; },
                  {"first"}, true},
        ParseCase{"HandleRunningPastItsRecord",
                  []() -> QByteArray { return eventRecord(FAN_CREATE, {infoRecord(FAN_EVENT_INFO_TYPE_DFID_NAME, directoryBody(7, "HANDLE01", "big", true, 4000))}) + kCreate; },
                  {"first"}, true},
        ParseCase{"UnterminatedName",
                  []() -> QByteArray { return eventRecord(FAN_CREATE, {infoRecord(FAN_EVENT_INFO_TYPE_DFID_NAME, directoryBody(7, "HANDLE01", "abcd", false))}) + kCreate; },
                  {"first"}, true},
        ParseCase{"EventWithoutDirectoryRecord",
                  []() -> QByteArray { return eventRecord(FAN_CREATE, {infoRecord(99, "opaque")}) + kCreate; }, {"first"}, true},
        ParseCase{"UnknownLayoutVersionIsSkipped",
                  []() -> QByteArray { return eventRecord(FAN_CREATE, {dfidName("future")}, -1, FANOTIFY_METADATA_VERSION + 1) + kCreate; },
                  {"first"}, true},
        ParseCase{"QueueOverflow",
                  []() -> QByteArray { return kCreate + eventRecord(FAN_Q_OVERFLOW, {}) + eventRecord(FAN_MODIFY, {dfidName("after")}); },
                  {"first", "after"}, true}),
    [](const ::testing::TestParamInfo<ParseCase> &info) { return std::string(info.param.name); });

TEST(FanotifyRecordsTest, RecordCarriesTheFileSystemAndTheWholeHandle)
{
    // Twelve different bytes, longer than the default handle, so a cut or shifted copy would show.
    const QByteArray handle = QByteArrayLiteral("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c");
    const QByteArray bytes = eventRecord(FAN_MOVED_TO, {dfidName("moved", 0x1122334455667788ull, handle)});
    const TLFanotifyRecords parsed = TLFanotifyRecords::parse(bytes.constData(), std::size_t(bytes.size()));
    // The first record is read next, which needs a list that is not empty.
    ASSERT_EQ(parsed.records.size(), 1);
    const TLFanotifyRecord &record = parsed.records.first();
    EXPECT_EQ(record.mask, quint64(FAN_MOVED_TO));
    EXPECT_EQ(record.fsid, 0x1122334455667788ull);
    // struct file_handle as open_by_handle_at takes it: byte count, type, bytes.
    ASSERT_EQ(record.handle.size(), int(sizeof(file_handle)) + handle.size());
    // Copied out instead of read through a cast, as the byte array promises no alignment for a
    // quint32.
    quint32 count = 0;
    std::memcpy(&count, record.handle.constData(), sizeof count);
    EXPECT_EQ(count, quint32(handle.size()));
    EXPECT_EQ(record.handle.mid(sizeof(file_handle)), handle);
}

// The parser only lists the descriptor and still keeps the event's record; closing is left to its
// caller. The number 57 is just written into the buffer, and nothing is opened here.
TEST(FanotifyRecordsTest, DescriptorsAttachedByTheKernelAreHandedBackToClose)
{
    const QByteArray bytes = eventRecord(FAN_CREATE, {dfidName("withfd")}, -1, FANOTIFY_METADATA_VERSION, 57);
    const TLFanotifyRecords parsed = TLFanotifyRecords::parse(bytes.constData(), std::size_t(bytes.size()));
    EXPECT_EQ(parsed.descriptors, QList<int>{57});
    EXPECT_EQ(parsed.records.size(), 1);
}

TEST(FanotifyRecordsTest, BufferHoldsTheLargestRecord)
{
    // Longest name and longest handle together: with the Linux values 255 and 128 the body is 16 +
    // 128 + 256 = 400 bytes, and the two headers bring the event to 428. The kernel refuses a read
    // whose buffer cannot hold the next event.
    const QByteArray longest = eventRecord(FAN_CREATE, {dfidName(QByteArray(NAME_MAX, 'n'), 7, QByteArray(MAX_HANDLE_SZ, 'h'))});
    EXPECT_GE(TLFanotifyRecords::largestRecordSize(), std::size_t(longest.size()));
}

TEST(FanotifyRecordsTest, EventBitsBecomeChangeKinds)
{
    // The lists are compared in order. The directory flag turns a creation into CreateDir, leaves
    // a deletion as it is and gives no kind by itself; a modify and a close after writing, or both
    // halves of a move, give one kind and not two.
    const struct {
        quint64 mask;
        QList<quint32> kinds;
    } cases[] = {
        {FAN_CREATE, {TLFSEvent_CreateFile}},
        {FAN_CREATE | FAN_ONDIR, {TLFSEvent_CreateDir}},
        {FAN_DELETE | FAN_ONDIR, {TLFSEvent_Delete}},
        {FAN_MOVED_FROM, {TLFSEvent_Rename}},
        {FAN_MOVED_FROM | FAN_MOVED_TO, {TLFSEvent_Rename}},
        {FAN_MODIFY | FAN_CLOSE_WRITE, {TLFSEvent_ContentModified}},
        {FAN_CLOSE_WRITE, {TLFSEvent_ContentModified}},
        {FAN_ATTRIB, {TLFSEvent_StatChanged}},
        // Events the kernel merged: one change of each kind, in a fixed order.
        {FAN_CREATE | FAN_MODIFY | FAN_CLOSE_WRITE | FAN_ATTRIB,
         {TLFSEvent_CreateFile, TLFSEvent_ContentModified, TLFSEvent_StatChanged}},
        {FAN_CREATE | FAN_DELETE, {TLFSEvent_CreateFile, TLFSEvent_Delete}},
        {FAN_ONDIR, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TLFanotifySource::changeBits(c.mask), c.kinds) << std::hex << c.mask;
}

} // namespace
