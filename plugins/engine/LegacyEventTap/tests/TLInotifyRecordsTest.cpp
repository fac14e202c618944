/*
 * Builds raw inotify byte buffers by hand and checks what TLInotifyRecords::parse makes of them.
 * Each parameterised case supplies a buffer, the names expected in order and whether a loss must
 * be reported; one test body runs them all. Two plain tests cover the remaining header fields and
 * the size bound for one record.
 */
#include "plugins/engine/LegacyEventTap/TLInotifyRecords.h"

#include <gtest/gtest.h>

#include <linux/limits.h>
#include <sys/inotify.h>

#include <functional>

namespace {

template <class T>
void putField(QByteArray &bytes, T value)
{
    // Copies the value's bytes in host order, as the kernel writes them, without padding between
    // fields.
    bytes.append(reinterpret_cast<const char *>(&value), sizeof value);
}

// One inotify record; the name padded with zeros to `length` bytes (at least the name and its 0
// unless length says otherwise).
QByteArray inotifyRecord(int wd, quint32 mask, const QByteArray &name = QByteArray(), int length = -1, quint32 cookie = 0)
{
    QByteArray padded = name;
    if (length < 0) {
        // Rounds the name plus its terminator up to a multiple of 16: "first" gives (5 + 1 + 15) /
        // 16 * 16 = 16, a 16-character name gives 32. An explicit length skips this padding, so
        // "abcd" with 4 stays unterminated.
        length = name.isEmpty() ? 0 : int((name.size() + 1 + 15) / 16 * 16);
        padded.append(QByteArray(length - name.size(), '\0'));
    }
    QByteArray record;
    // The order must match struct inotify_event: wd, mask, cookie, len, 16 bytes before the name.
    putField<qint32>(record, wd);
    putField<quint32>(record, mask);
    putField<quint32>(record, cookie);
    putField<quint32>(record, quint32(length));
    return record + padded;
}

struct InotifyCase {
    const char *name;
    std::function<QByteArray()> buffer;
    QList<QByteArray> names;
    bool dropped;
};

class InotifyParseTest : public ::testing::TestWithParam<InotifyCase> {};

TEST_P(InotifyParseTest, KeepsWhatItCanReadAndReportsTheRest)
{
    const InotifyCase &c = GetParam();
    const QByteArray bytes = c.buffer();
    // Three leading bytes push the headers off their natural alignment, so parsing must not depend
    // on an aligned buffer.
    QByteArray shifted = QByteArrayLiteral("yyy") + bytes;
    const TLInotifyRecords parsed = TLInotifyRecords::parse(shifted.constData() + 3, std::size_t(bytes.size()));
    QList<QByteArray> names;
    for (const TLInotifyRecord &record : parsed.records)
        names.append(record.name);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(parsed.dropped, c.dropped);
}

const QByteArray kFirst = inotifyRecord(1, IN_CREATE, "first");

// "cut" makes a 32-byte record: left(10) ends inside its header, while chopped(4) leaves 12 of the
// 16 name bytes announced. The unterminated and overflow records are left out of the names, yet
// the records after them are still expected.
INSTANTIATE_TEST_SUITE_P(
    Buffers, InotifyParseTest,
    ::testing::Values(
        InotifyCase{"SeveralEventsInOneRead",
                    []() -> QByteArray { return kFirst + inotifyRecord(1, IN_MODIFY, "second") + inotifyRecord(2, IN_DELETE | IN_ISDIR, "third"); },
                    {"first", "second", "third"}, false},
        // A watched folder's own event has no name at all.
        InotifyCase{"ZeroNameLength", []() -> QByteArray { return inotifyRecord(3, IN_ATTRIB | IN_ISDIR) + kFirst; }, {"", "first"}, false},
        InotifyCase{"NameOfZerosOnly", []() -> QByteArray { return inotifyRecord(3, IN_ATTRIB, QByteArray(16, '\0'), 16) + kFirst; },
                    {"", "first"}, false},
        InotifyCase{"HeaderCutShort", []() -> QByteArray { return kFirst + inotifyRecord(1, IN_MODIFY, "cut").left(10); }, {"first"}, true},
        InotifyCase{"NameRunningPastTheBytesRead", []() -> QByteArray { return kFirst + inotifyRecord(1, IN_MODIFY, "cut").chopped(4); },
                    {"first"}, true},
        InotifyCase{"UnterminatedName", []() -> QByteArray { return inotifyRecord(1, IN_CREATE, "abcd", 4) + kFirst; }, {"first"}, true},
        InotifyCase{"QueueOverflow", []() -> QByteArray { return kFirst + inotifyRecord(-1, IN_Q_OVERFLOW) + inotifyRecord(1, IN_MODIFY, "after"); },
                    {"first", "after"}, true}),
    [](const ::testing::TestParamInfo<InotifyCase> &info) { return std::string(info.param.name); });

TEST(InotifyRecordsTest, RecordCarriesWatchBitsAndCookie)
{
    const QByteArray bytes = inotifyRecord(12, IN_MOVED_FROM | IN_ISDIR, "moved", -1, 777);
    const TLInotifyRecords parsed = TLInotifyRecords::parse(bytes.constData(), std::size_t(bytes.size()));
    // Stops here on a wrong count, since first() needs a non-empty list.
    ASSERT_EQ(parsed.records.size(), 1);
    EXPECT_EQ(parsed.records.first().wd, 12);
    EXPECT_EQ(parsed.records.first().mask, quint32(IN_MOVED_FROM | IN_ISDIR));
    EXPECT_EQ(parsed.records.first().cookie, 777u);
}

TEST(InotifyRecordsTest, BufferHoldsTheLargestRecord)
{
    // The longest name, 255 bytes, pads to 256, so the bound must be at least 272.
    EXPECT_GE(TLInotifyRecords::largestRecordSize(), std::size_t(inotifyRecord(1, IN_CREATE, QByteArray(NAME_MAX, 'n')).size()));
}

} // namespace
