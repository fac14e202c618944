// The inotify source on real folders, its kernel records handed over in reads cut where a test
// wants: the kernel queues the two halves of a move one after the other, and a read that comes
// between them finds only the first.
#include "plugins/engine/LegacyEventTap/TLInotifySource.h"

#include "plugins/engine/LegacyEventTap/TLInotifyRecords.h"

#include "engine/model/watching/TLFSChange.h"

#include "testsupport/TempDirTest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <tuple>
#include <vector>

namespace {

using namespace Qt::StringLiterals;

// Keeps every change it is handed, as "kind path" or "kind path -> other path".
class KeepingSink : public TLFSChangeSink {
public:
    void changeDetected(quint32 event, const QString &path, const QString &otherPath) override
    {
        changes << (otherPath.isEmpty() ? u"%1 %2"_s.arg(event).arg(path) : u"%1 %2 -> %3"_s.arg(event).arg(path, otherPath));
    }
    void eventsDropped(const QString &) override { ++drops; }
    QStringList changes;
    int drops = 0;
};

class InotifySourceTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        _root = QFileInfo(tempDir()).canonicalFilePath() + u"/watched"_s;
        QString error;
        source = TLInotifySource::open(&error);
        ASSERT_TRUE(source) << qPrintable(error);
    }

    QString path(const QString &relative) const { return _root + u'/' + relative; }
    void makeFolder(const QString &relative) const { ASSERT_TRUE(QDir().mkpath(path(relative))); }
    void watchRoot() { source->setRoots({TLInotifyRoot{_root, true}}, sink); }
    void move(const QString &from, const QString &to) const
    {
        ASSERT_EQ(std::rename(QFile::encodeName(path(from)).constData(), QFile::encodeName(to.startsWith(u'/') ? to : path(to)).constData()), 0);
    }
    void write(const QString &relative) const
    {
        QFile file(path(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << qPrintable(relative);
        file.write("contents");
    }

    // Every record the kernel has queued.
    QList<TLInotifyRecord> queued() const
    {
        QList<TLInotifyRecord> records;
        std::vector<char> buffer(64 * 1024);
        for (;;) {
            const ssize_t length = ::read(source->fd(), buffer.data(), buffer.size());
            if (length <= 0) {
                EXPECT_TRUE(length < 0 && errno == EAGAIN) << "read failed";
                return records;
            }
            const TLInotifyRecords parsed = TLInotifyRecords::parse(buffer.data(), std::size_t(length));
            EXPECT_FALSE(parsed.dropped);
            records << parsed.records;
        }
    }
    // The records up to the first with these bits (included), and the rest.
    static std::pair<QList<TLInotifyRecord>, QList<TLInotifyRecord>> cutAfter(const QList<TLInotifyRecord> &records, quint32 mask)
    {
        for (int i = 0; i < records.size(); ++i) {
            if ((records[i].mask & mask) == mask)
                return {records.mid(0, i + 1), records.mid(i + 1)};
        }
        ADD_FAILURE() << "no such record";
        return {records, {}};
    }
    QString change(quint32 event, const QString &relative) const { return u"%1 %2"_s.arg(event).arg(path(relative)); }
    QString change(quint32 event, const QString &from, const QString &to) const
    {
        return u"%1 %2 -> %3"_s.arg(event).arg(path(from), path(to));
    }

    std::unique_ptr<TLInotifySource> source;
    KeepingSink sink;

private:
    QString _root;
};

TEST_F(InotifySourceTest, MovesWhoseFirstHalfEndsAReadKeepTheirFoldersWatched)
{
    // Two folders swap places through a third name; the first read ends after the first move's
    // first half. Had that half been taken as a move out of the tree, its folder's watches would
    // be gone, and watching it again at its second half's name finds nothing there by then.
    makeFolder(u"a/b"_s);
    makeFolder(u"c/b"_s);
    watchRoot();
    move(u"a"_s, u"t"_s);
    move(u"c"_s, u"a"_s);
    move(u"t"_s, u"c"_s);
    const auto [first, rest] = cutAfter(queued(), IN_MOVED_FROM);
    source->deliver(first, sink);
    EXPECT_TRUE(source->movePending());
    source->deliver(rest, sink);
    EXPECT_FALSE(source->movePending());
    EXPECT_EQ(sink.changes, (QStringList{change(TLFSEvent_Rename, u"a"_s, u"t"_s), change(TLFSEvent_Rename, u"c"_s, u"a"_s),
                                         change(TLFSEvent_Rename, u"t"_s, u"c"_s)}));

    sink.changes.clear();
    write(u"c/b/after"_s);
    write(u"a/b/after"_s);
    source->deliver(queued(), sink);
    EXPECT_TRUE(sink.changes.contains(change(TLFSEvent_CreateFile, u"c/b/after"_s))) << qPrintable(sink.changes.join(u"\n"_s));
    EXPECT_TRUE(sink.changes.contains(change(TLFSEvent_CreateFile, u"a/b/after"_s))) << qPrintable(sink.changes.join(u"\n"_s));
}

TEST_F(InotifySourceTest, FirstHalfWithoutASecondIsAMoveOutOfTheTree)
{
    makeFolder(u"a/b"_s);
    makeFolder(u"d"_s);
    const QString outside = QFileInfo(tempDir()).canonicalFilePath() + u"/outside"_s;
    ASSERT_TRUE(QDir().mkpath(outside));
    watchRoot();

    // Followed in the same read by records that are not its second half (the moved folder's own
    // record comes next): ended in its place.
    move(u"a"_s, outside + u"/a"_s);
    write(u"d/f"_s);
    source->deliver(queued(), sink);
    EXPECT_FALSE(source->movePending());
    ASSERT_FALSE(sink.changes.isEmpty());
    EXPECT_EQ(sink.changes.first(), change(TLFSEvent_Rename, u"a"_s));
    EXPECT_TRUE(sink.changes.contains(change(TLFSEvent_CreateFile, u"d/f"_s))) << qPrintable(sink.changes.join(u"\n"_s));
    // Its folders are no longer watched: their changes would be reported at paths they left.
    sink.changes.clear();
    QFile written(outside + u"/a/b/f"_s);
    ASSERT_TRUE(written.open(QIODevice::WriteOnly));
    written.close();
    source->deliver(queued(), sink);
    EXPECT_TRUE(sink.changes.isEmpty()) << qPrintable(sink.changes.join(u"\n"_s));

    // Ending a read: it waits, and the reader ends it when nothing more comes.
    makeFolder(u"a/b"_s);
    source->deliver(queued(), sink);
    sink.changes.clear();
    move(u"a"_s, outside + u"/a2"_s);
    auto [first, rest] = cutAfter(queued(), IN_MOVED_FROM);
    source->deliver(first, sink);
    EXPECT_TRUE(sink.changes.isEmpty()) << qPrintable(sink.changes.join(u"\n"_s));
    ASSERT_TRUE(source->movePending());
    source->endPendingMove(sink);
    EXPECT_FALSE(source->movePending());
    EXPECT_EQ(sink.changes, QStringList{change(TLFSEvent_Rename, u"a"_s)});
    source->deliver(rest, sink);

    // Ending a read, followed in the next by a record that is not its second half: ended before it.
    makeFolder(u"a/b"_s);
    source->deliver(queued(), sink);
    sink.changes.clear();
    move(u"a"_s, outside + u"/a3"_s);
    std::tie(first, rest) = cutAfter(queued(), IN_MOVED_FROM);
    source->deliver(first, sink);
    ASSERT_TRUE(source->movePending());
    write(u"d/g"_s);
    source->deliver(rest + queued(), sink);
    EXPECT_FALSE(source->movePending());
    ASSERT_FALSE(sink.changes.isEmpty());
    EXPECT_EQ(sink.changes.first(), change(TLFSEvent_Rename, u"a"_s));
    EXPECT_TRUE(sink.changes.contains(change(TLFSEvent_CreateFile, u"d/g"_s))) << qPrintable(sink.changes.join(u"\n"_s));
    EXPECT_EQ(sink.drops, 0);
}

} // namespace
