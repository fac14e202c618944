// The fanotify source on real folders (root only): the folders its sink is not concerned with are
// left out by the kernel itself, until a folder is moved into reach. The kernel's own list of the
// group's marks (/proc/self/fdinfo) shows which folders are left out. Other processes write on
// the same file system meanwhile: only the test's folders are looked at.
#include "plugins/engine/LegacyEventTap/TLFanotifySource.h"

#include "testsupport/TempDirTest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/fanotify.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

using namespace Qt::StringLiterals;

// Concerned with one folder, everything below it and its parent (which holds it); keeps the
// paths it is handed.
class BelowOneFolderSink : public TLFSChangeSink {
public:
    explicit BelowOneFolderSink(QString folder) : _folder(std::move(folder)) {}
    void changeDetected(quint32, const QString &path, const QString &) override { paths << path; }
    void eventsDropped(const QString &) override { ++drops; }
    bool concernsFolder(const QString &folder) const override
    {
        return folder == _folder || folder.startsWith(_folder + u'/') || folder == QFileInfo(_folder).path();
    }
    bool concernsMovedFolder(const QString &folder) const override
    {
        return concernsFolder(folder) || _folder.startsWith(folder + u'/');
    }
    QStringList paths;
    int drops = 0;

private:
    QString _folder;
};

// The events the kernel leaves out for this fanotify group on the folder's inode (its ignore
// mark's mask; 0 without one).
quint64 ignoredByKernelMask(int fanotifyFd, const QString &folder)
{
    struct stat info {};
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0)
        return 0;
    QFile fdinfo(u"/proc/self/fdinfo/%1"_s.arg(fanotifyFd));
    if (!fdinfo.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray inode = "fanotify ino:" + QByteArray::number(qulonglong(info.st_ino), 16) + ' ';
    for (const QByteArray &line : fdinfo.readAll().split('\n')) {
        if (!line.startsWith(inode))
            continue;
        const int at = line.indexOf("ignored_mask:");
        return at >= 0 ? line.mid(at + 13).split(' ').first().toULongLong(nullptr, 16) : 0;
    }
    return 0;
}

// Whether the kernel holds an ignore mark of this fanotify group on the folder's inode.
bool ignoredByKernel(int fanotifyFd, const QString &folder)
{
    return ignoredByKernelMask(fanotifyFd, folder) != 0;
}

class FanotifySourceTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        QString why;
        source = TLFanotifySource::open(&why);
        if (!source)
            GTEST_SKIP() << qPrintable(why);
        root = QFileInfo(tempDir()).canonicalFilePath();
        ASSERT_TRUE(QDir().mkpath(root + u"/watched"_s));
        ASSERT_TRUE(QDir().mkpath(root + u"/elsewhere/deep"_s));
        if (!source->markFileSystems({root + u"/watched"_s}).isEmpty())
            GTEST_SKIP() << "fanotify cannot watch this file system here";
    }

    // Reads until done() holds (30 s at most).
    bool readUntil(BelowOneFolderSink &sink, const std::function<bool()> &done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            QString error;
            if (!source->readAvailable(sink, &error)) {
                ADD_FAILURE() << qPrintable(error);
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // Writes in folder until the kernel lists it as left out (the write is repeated: events lost on
    // this busy file system take every ignore mark away).
    bool leftOutAfterWriting(BelowOneFolderSink &sink, const QString &folder)
    {
        for (int attempt = 0; attempt < 50; ++attempt) {
            write(folder + u"/f%1"_s.arg(attempt));
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
            while (std::chrono::steady_clock::now() < until) {
                QString error;
                if (!source->readAvailable(sink, &error))
                    return false;
                if (ignoredByKernel(source->fd(), folder))
                    return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        return false;
    }

    void write(const QString &path) const
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append)) << qPrintable(path);
        ASSERT_EQ(file.write("x"), 1);
    }

    std::unique_ptr<TLFanotifySource> source;
    QString root;
};

TEST_F(FanotifySourceTest, AFolderNoFilterConcernsIsLeftOutByTheKernelUntilItIsMovedIntoReach)
{
    BelowOneFolderSink sink(root + u"/watched"_s);
    const QString deep = root + u"/elsewhere/deep"_s;
    ASSERT_TRUE(leftOutAfterWriting(sink, deep)) << "the folder of an event nothing asked for is not left out";
    EXPECT_GE(source->ignoredFolders(), 1);
    EXPECT_FALSE(ignoredByKernel(source->fd(), root + u"/watched"_s));
    EXPECT_TRUE(sink.paths.filter(root).isEmpty()) << qPrintable(sink.paths.filter(root).join(u", "_s));

    // Folders made and removed beside the watched one (other programs' temporary folders) change
    // nothing the sink is concerned with: what is left out stays left out.
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(QDir().mkpath(root + u"/scratch%1/sub"_s.arg(i)));
        ASSERT_TRUE(QDir(root + u"/scratch%1"_s.arg(i)).removeRecursively());
    }
    ASSERT_TRUE(QDir().mkpath(root + u"/marker"_s));
    const int dropsBefore = sink.drops;
    ASSERT_TRUE(readUntil(sink, [&] { return sink.paths.contains(root + u"/marker"_s); })) << "the sink is concerned with its folder's parent";
    // (Unless the kernel lost events of this busy machine meanwhile, which takes them all away.)
    if (sink.drops == dropsBefore) {
        EXPECT_TRUE(ignoredByKernel(source->fd(), deep)) << "a folder removed nearby took the ignore marks away";
    }

    // Moved into the watched folder: the move is heard there, nothing is left out any more, and
    // what is written in the moved folder is reported at its new path.
    ASSERT_EQ(::rename(QFile::encodeName(deep).constData(), QFile::encodeName(root + u"/watched/deep"_s).constData()), 0);
    const int dropsBeforeMove = sink.drops;
    ASSERT_TRUE(readUntil(sink, [&] { return sink.paths.contains(root + u"/watched/deep"_s) || sink.drops > dropsBeforeMove; }));
    if (sink.drops > dropsBeforeMove)
        GTEST_SKIP() << "the kernel lost events of this busy machine, the move among them";
    // (Other programs' folders may be left out again at once: only the moved one is looked at.)
    EXPECT_FALSE(ignoredByKernel(source->fd(), root + u"/watched/deep"_s));
    ASSERT_NO_FATAL_FAILURE(write(root + u"/watched/deep/g"_s));
    EXPECT_TRUE(readUntil(sink, [&] { return sink.paths.contains(root + u"/watched/deep/g"_s); }));

    // Marking the file systems again (the filters changed) removes every ignore mark too.
    ASSERT_TRUE(leftOutAfterWriting(sink, root + u"/elsewhere"_s));
    source->markFileSystems({root + u"/watched"_s});
    EXPECT_FALSE(ignoredByKernel(source->fd(), root + u"/elsewhere"_s));
    EXPECT_EQ(source->ignoredFolders(), 0) << "nothing was read since";
}

// The folder holding the watched one leads to it: only the watched folder's entry there matters.
class LeadingFolderSink : public BelowOneFolderSink {
public:
    LeadingFolderSink(const QString &folder) : BelowOneFolderSink(folder), _leading(QFileInfo(folder).path()), _name(QFileInfo(folder).fileName().toUtf8()) {}
    std::optional<QSet<QByteArray>> entriesConcerned(const QString &folder) const override
    {
        if (folder == _leading)
            return QSet<QByteArray>{_name};
        return std::nullopt;
    }

private:
    QString _leading;
    QByteArray _name;
};

// In a folder leading to the watched one, other programs' files neither reach the sink nor, once
// the folder is known, wake the reader with their writes; a file arriving under the watched
// folder's name is heard, and so are its writes.
TEST_F(FanotifySourceTest, AFolderLeadingToTheWatchedOneIsHeardOnlyAsItsEntryOnTheWayComesAndGoes)
{
    LeadingFolderSink sink(root + u"/watched"_s);
    ASSERT_TRUE(leftOutAfterWriting(sink, root)) << "the writes in a leading folder are not left out";
    // Its entries' comings and goings are still heard.
    EXPECT_EQ(ignoredByKernelMask(source->fd(), root) & (FAN_CREATE | FAN_DELETE | FAN_MOVED_FROM | FAN_MOVED_TO | FAN_ATTRIB), 0u);
    EXPECT_TRUE(sink.paths.filter(root + u"/f"_s).isEmpty()) << qPrintable(sink.paths.join(u", "_s));
    EXPECT_FALSE(ignoredByKernel(source->fd(), root + u"/watched"_s));

    // The watched folder removed: heard, and the marks are gone with the folder.
    ASSERT_TRUE(QDir(root + u"/watched"_s).removeRecursively());
    int drops = sink.drops;
    ASSERT_TRUE(readUntil(sink, [&] { return sink.paths.contains(root + u"/watched"_s) || sink.drops > drops; }));
    // A file takes its name while the leading folder's writes are left out again: it is heard,
    // the marks go, and what is written in it afterwards is heard too.
    ASSERT_TRUE(leftOutAfterWriting(sink, root));
    sink.paths.clear();
    drops = sink.drops;
    ASSERT_NO_FATAL_FAILURE(write(root + u"/watched"_s));
    ASSERT_TRUE(readUntil(sink, [&] { return sink.paths.contains(root + u"/watched"_s) || sink.drops > drops; }));
    if (sink.drops > drops)
        GTEST_SKIP() << "the kernel lost events of this busy machine";
    EXPECT_FALSE(ignoredByKernel(source->fd(), root));
    sink.paths.clear();
    ASSERT_NO_FATAL_FAILURE(write(root + u"/watched"_s));
    EXPECT_TRUE(readUntil(sink, [&] { return sink.paths.contains(root + u"/watched"_s) || sink.drops > drops; }));
    EXPECT_TRUE(sink.paths.filter(root + u"/f"_s).isEmpty()) << qPrintable(sink.paths.join(u", "_s));
}

// Folders made where the filters' reach does not go are left out by the kernel as soon as their
// making is read, before anything is written in them; those on the way to the watched folder, and
// those in it, are not. The watched folder lies three levels below the test's folder:
// root (nothing concerned) / outer (leads there) / mid (only its entry "plan" matters) / plan.
TEST_F(FanotifySourceTest, AFolderMadeOutOfReachIsLeftOutFromItsMakingAndOneOnTheWayIsStillHeard)
{
    const QString plan = root + u"/outer/mid/plan"_s;
    LeadingFolderSink sink(plan);
    ASSERT_TRUE(leftOutAfterWriting(sink, root)) << "the folder holding the tree is not left out";

    // Left out: the kernel leaves out its entries' comings and goings (a folder holding the
    // watched one may still have its entries' writes left out).
    const auto leftOut = [&](const QString &path) { return (ignoredByKernelMask(source->fd(), path) & FAN_CREATE) != 0; };
    struct Folder {
        const char *path; // below root
        bool leftOut;
        const char *why;
    };
    const Folder folders[] = {
        {"/outer", true, "made in a folder nothing concerns (its own sub-folders are still heard)"},
        {"/outer/mid", false, "holds the watched folder"},
        {"/outer/mid/plan", false, "the watched folder"},
        {"/outer/mid/plan/sub", false, "in the watched folder"},
        {"/outer/mid/beside", true, "beside the watched folder, in a folder only its entry matters"},
        {"/outer/other", true, "made in a folder that leads elsewhere"},
        {"/outer/other/a/b", true, "made below a folder made out of reach, all at once"},
        {"/outer/other/a", true, "made below a folder made out of reach"},
    };
    for (const Folder &folder : folders)
        ASSERT_TRUE(QDir().mkpath(root + QString::fromUtf8(folder.path)));
    const int drops = sink.drops;
    // The test's folder lost its mark: every mark was removed, the cap passed by the folders other
    // programs (other tests) made meanwhile on this file system, each left out as it was made.
    const auto marksRemoved = [&] { return !ignoredByKernel(source->fd(), root); };
    const bool marked = readUntil(sink, [&] {
        return sink.drops > drops || marksRemoved() || std::all_of(std::begin(folders), std::end(folders), [&](const Folder &folder) {
                   return !folder.leftOut || leftOut(root + QString::fromUtf8(folder.path));
               });
    });
    if (sink.drops > drops)
        GTEST_SKIP() << "the kernel lost events of this busy machine, which takes every ignore mark away";
    if (marksRemoved())
        GTEST_SKIP() << "other programs made more folders than the kernel is asked to leave out, which takes every ignore mark away";
    ASSERT_TRUE(marked) << "a folder made out of reach is not left out before anything is written in it";
    for (const Folder &folder : folders) {
        const QString path = root + QString::fromUtf8(folder.path);
        EXPECT_EQ(leftOut(path), folder.leftOut) << folder.path << ": " << folder.why;
        // The kernel leaves out no sub-folder made, moved or removed there.
        EXPECT_EQ(ignoredByKernelMask(source->fd(), path) & FAN_ONDIR, 0u) << folder.path;
    }

    // What is written everywhere reaches the sink only from the watched folder.
    for (const Folder &folder : folders)
        ASSERT_NO_FATAL_FAILURE(write(root + QString::fromUtf8(folder.path) + u"/f"_s));
    ASSERT_TRUE(readUntil(sink, [&] {
        return sink.drops > drops || (sink.paths.contains(plan + u"/f"_s) && sink.paths.contains(plan + u"/sub/f"_s));
    }));
    const QStringList outside = sink.paths.filter(root + u"/outer/other"_s) + sink.paths.filter(root + u"/outer/mid/beside"_s);
    EXPECT_TRUE(outside.isEmpty()) << qPrintable(outside.join(u", "_s));

    // A folder left out from its making, moved into the watched folder: heard there, and what is
    // written in it afterwards too.
    ASSERT_EQ(::rename(QFile::encodeName(root + u"/outer/other"_s).constData(), QFile::encodeName(plan + u"/other"_s).constData()), 0);
    ASSERT_TRUE(readUntil(sink, [&] { return sink.drops > drops || sink.paths.contains(plan + u"/other"_s); }));
    ASSERT_NO_FATAL_FAILURE(write(plan + u"/other/a/b/g"_s));
    EXPECT_TRUE(readUntil(sink, [&] { return sink.drops > drops || sink.paths.contains(plan + u"/other/a/b/g"_s); }));
    EXPECT_FALSE(leftOut(plan + u"/other/a/b"_s));
}

// More folders made out of reach than the kernel is asked to leave out: every mark is removed and
// the folders made since are left out again as they come, the watched folder still heard.
TEST_F(FanotifySourceTest, PastTheMarkCapTheFoldersMadeSinceAreLeftOutAgain)
{
    BelowOneFolderSink sink(root + u"/watched"_s);
    const QString many = root + u"/elsewhere/many"_s;
    ASSERT_TRUE(QDir().mkpath(many));
    ASSERT_TRUE(leftOutAfterWriting(sink, many));
    const int count = TLFanotifySource::kIgnoredFolders + 50;
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(::mkdir(QFile::encodeName(many + u"/d%1"_s.arg(i)).constData(), 0755), 0);
    const QString last = many + u"/d%1"_s.arg(count - 1);
    const int drops = sink.drops;
    ASSERT_TRUE(readUntil(sink, [&] { return sink.drops > drops || ignoredByKernel(source->fd(), last); }));
    if (sink.drops > drops)
        GTEST_SKIP() << "the kernel lost events of this busy machine, which takes every ignore mark away";
    EXPECT_FALSE(ignoredByKernel(source->fd(), many + u"/d0"_s)) << "the marks were not removed at the cap";
    ASSERT_NO_FATAL_FAILURE(write(root + u"/watched/f"_s));
    EXPECT_TRUE(readUntil(sink, [&] { return sink.drops > drops || sink.paths.contains(root + u"/watched/f"_s); }));
    EXPECT_TRUE(sink.paths.filter(many).isEmpty());
}

} // namespace
