// The start-up's parts in the test process: the version gate's table, the lock file's content and
// its removal rule, the category folders' marking and the staging folders' removal.

#include "app/shell/startup/CategoryFolders.h"
#include "app/shell/startup/SingleInstanceLock.h"
#include "app/shell/startup/StagingFolders.h"
#include "app/shell/startup/VersionGate.h"
#include "testsupport/TempDirTest.h"

#include <QDir>
#include <QFile>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace hvapp;

// The rows pin the edge: 10.4.8 passes and 10.4.7 is refused. Only versions with major 10 below
// that edge are refused, so 9.2.0 and 0.0.0 pass although they are lower numbers. A plain "less
// than 10.4.8" comparison would fail those two rows.
TEST(VersionGateTest, RefusesOnlyTheOldestSystems)
{
    struct Case {
        unsigned major, minor, fix;
        bool refused;
    } cases[] = {{10, 4, 8, false}, {10, 4, 7, true}, {10, 4, 0, true}, {10, 3, 9, true}, {10, 5, 0, false},
                 {10, 6, 8, false}, {11, 0, 0, false}, {0, 0, 0, false}, {9, 2, 0, false}, {10, 0, 0, true}};
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
    // version tells which row it was.
    for (const Case &c : cases)
        EXPECT_EQ(VersionGate::refuses({c.major, c.minor, c.fix}), c.refused) << c.major << "." << c.minor << "." << c.fix;
}

// An unreadable file gives a marker text instead of an empty array, so a missing file can't pass
// for an empty one in the comparisons.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

class SingleInstanceLockTest : public testsupport::TempDirTest {};

TEST_F(SingleInstanceLockTest, AStaleLongerNumberIsReplacedByThisProcessIdExactly)
{
    const QString path = tempDir() + QStringLiteral("/.hvkvlock");
    QFile stale(path);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    // Longer than a process id, so that a write without truncation shows. With process id 4321 the
    // file would then read "432156789012345678" and a newline instead of "4321".
    stale.write("123456789012345678\n");
    stale.close();

    SingleInstanceLock lock;
    // The file already exists and holds a number, yet the lock is granted: what refuses a caller
    // is a held lock, not the file or its content.
    ASSERT_EQ(lock.acquire(path), SingleInstanceLock::Outcome::Locked);
    EXPECT_EQ(readAll(path), QByteArray::number(static_cast<qlonglong>(::getpid())));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);

    // A second holder in this process is refused (flock locks are per open file) and the content stays.
    SingleInstanceLock second;
    EXPECT_EQ(second.acquire(path), SingleInstanceLock::Outcome::HeldElsewhere);
    // The refused attempt must not have emptied the file, so any truncation has to wait until the
    // lock is obtained.
    EXPECT_EQ(readAll(path), QByteArray::number(static_cast<qlonglong>(::getpid())));
    EXPECT_FALSE(second.isHeld());

    // Released, it can be taken again.
    lock.close();
    // The object that was refused before is used again here, so a failed acquire must leave it
    // able to try once more.
    EXPECT_EQ(second.acquire(path), SingleInstanceLock::Outcome::Locked);
}

TEST_F(SingleInstanceLockTest, ANewFileIsOwnerOnlyAndALinkIsNeverFollowed)
{
    const QString path = tempDir() + QStringLiteral("/.hvkvlock");
    SingleInstanceLock lock;
    ASSERT_EQ(lock.acquire(path), SingleInstanceLock::Outcome::Locked);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions. A file created
    // with 0666 under a umask of 022 would show 0644 here and fail.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    lock.close();

    // A link in the lock's place: not opened, the target untouched.
    const QString target = tempDir() + QStringLiteral("/target");
    QFile file(target);
    // The target exists and can be written, so the refusal below can only come from the link
    // itself and not from a dangling path.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("keep");
    file.close();
    const QString linked = tempDir() + QStringLiteral("/linked-lock");
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(linked).constData()), 0);
    SingleInstanceLock other;
    // NotOpened is a different outcome from HeldElsewhere: nobody holds this lock, the path just
    // could not be opened as a lock file.
    EXPECT_EQ(other.acquire(linked), SingleInstanceLock::Outcome::NotOpened);
    EXPECT_EQ(readAll(target), QByteArray("keep"));
}

// No SingleInstanceLock object is made here: the static removal decides by the file's content
// alone, whether or not a lock is held.
TEST_F(SingleInstanceLockTest, QuitRemovesTheFileOnlyWhenItHoldsThisProcessId)
{
    const QString path = tempDir() + QStringLiteral("/.hvkvlock");
    const QByteArray own = QByteArray::number(static_cast<qlonglong>(::getpid()));
    // Near misses that must all keep the file. With process id 4321 these are "43210", which a
    // prefix match would accept, another process's "1", "4321" with a newline, which trimming
    // would accept, and an empty file.
    for (const QByteArray &content : {QByteArray(own + "0"), QByteArray("1"), QByteArray(own + "\n"), QByteArray()}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        // Closing flushes the buffered write, so the removal check, which opens the path itself,
        // sees the content.
        file.close();
        EXPECT_FALSE(SingleInstanceLock::removeIfHeldByThisProcess(path)) << content.constData();
        EXPECT_TRUE(QFile::exists(path));
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(own);
    file.close();
    EXPECT_TRUE(SingleInstanceLock::removeIfHeldByThisProcess(path));
    EXPECT_FALSE(QFile::exists(path));
}

class CategoryFoldersTest : public testsupport::TempDirTest {};

TEST_F(CategoryFoldersTest, MarkerNameUsesEnglishMonthsWhateverTheLocale)
{
    const QDateTime when(QDate(2026, 3, 5), QTime(7, 8, 9));
    // Day and time fields are padded to two digits: 5 March at 7:08:09 gives "05-Mar" and
    // "07_08_09". The leading dot makes the marker a hidden file.
    EXPECT_EQ(CategoryFolders::markerName(when), QStringLiteral(".HV_05-Mar-2026_07_08_09"));
}

TEST_F(CategoryFoldersTest, MissingAndEmptyFoldersAreMarkedOthersLeftAlone)
{
    const QString home = tempDir();
    // A fixed time makes the marker's name known beforehand and lets the second run below produce
    // the same one.
    const QDateTime when(QDate(2026, 12, 20), QTime(10, 5, 9));
    const QString marker = CategoryFolders::markerName(when);
    // Documents missing, Pictures empty, Movies with a hidden file only, Music with a file,
    // Library/Mail a link to a folder elsewhere.
    QDir().mkpath(home + QStringLiteral("/Pictures"));
    QDir().mkpath(home + QStringLiteral("/Movies"));
    // A hidden file counts as content, so the emptiness check has to list hidden entries too.
    QFile hidden(home + QStringLiteral("/Movies/.hidden"));
    ASSERT_TRUE(hidden.open(QIODevice::WriteOnly));
    hidden.close();
    QDir().mkpath(home + QStringLiteral("/Music"));
    QFile song(home + QStringLiteral("/Music/song.mp3"));
    ASSERT_TRUE(song.open(QIODevice::WriteOnly));
    song.close();
    QDir().mkpath(home + QStringLiteral("/elsewhere"));
    // symlink() doesn't create parent folders, so Library must be there before the Mail link is
    // made.
    QDir().mkpath(home + QStringLiteral("/Library"));
    ASSERT_EQ(::symlink(QFile::encodeName(home + QStringLiteral("/elsewhere")).constData(),
                        QFile::encodeName(home + QStringLiteral("/Library/Mail")).constData()),
              0);

    CategoryFolders::makeMissingCategoryPaths(home, when);

    // Hidden is needed because the marker's name starts with a dot. Comparing the whole listing
    // also catches any extra entry, not just a missing marker.
    const auto entries = [&](const QString &folder) {
        return QDir(home + u'/' + folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    };
    EXPECT_EQ(entries(QStringLiteral("Documents")), QStringList{marker});
    EXPECT_EQ(entries(QStringLiteral("Pictures")), QStringList{marker});
    EXPECT_EQ(entries(QStringLiteral("Movies")), QStringList{QStringLiteral(".hidden")});
    EXPECT_EQ(entries(QStringLiteral("Music")), QStringList{QStringLiteral("song.mp3")});
    // The link's target (an empty folder) is marked through it: it is a folder of the home.
    EXPECT_EQ(entries(QStringLiteral("elsewhere")), QStringList{marker});
    EXPECT_EQ(QFileInfo(home + QStringLiteral("/Documents/") + marker).size(), 0);

    // A second run in the same second: the markers are already there, nothing else changes.
    CategoryFolders::makeMissingCategoryPaths(home, when);
    EXPECT_EQ(entries(QStringLiteral("Documents")), QStringList{marker});
}

class StagingFoldersTest : public testsupport::TempDirTest {};

TEST_F(StagingFoldersTest, EarlierStagingFoldersGoWithoutFollowingLinks)
{
    const QString temp = tempDir() + QStringLiteral("/var/tmp");
    const QString outside = tempDir() + QStringLiteral("/outside");
    QDir().mkpath(outside);
    // The witness for both links below: if the removal went through either of them, this file
    // would be gone.
    QFile kept(outside + QStringLiteral("/kept"));
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.close();
    // The link goes one level down, in sub, so the recursive part of the removal meets it and must
    // unlink it without descending into its target.
    QDir().mkpath(temp + QStringLiteral("/Halvorn.abc123/sub"));
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(temp + QStringLiteral("/Halvorn.abc123/sub/link")).constData()), 0);
    // A link named like a staging folder, and another folder.
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(temp + QStringLiteral("/Halvorn.link")).constData()), 0);
    QDir().mkpath(temp + QStringLiteral("/Other.abc"));

    // The result counts removed staging folders, not the entries inside them. Of the three names
    // in temp only Halvorn.abc123 is both a real folder and named with the prefix, hence 1.
    EXPECT_EQ(StagingFolders::removeEarlier(temp), 1);
    EXPECT_FALSE(QFileInfo::exists(temp + QStringLiteral("/Halvorn.abc123")));
    // isSymLink() looks at the link itself, whereas exists() would follow it and report on the
    // outside folder.
    EXPECT_TRUE(QFileInfo(temp + QStringLiteral("/Halvorn.link")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/kept")));
    EXPECT_TRUE(QFileInfo::exists(temp + QStringLiteral("/Other.abc")));
}

} // namespace
