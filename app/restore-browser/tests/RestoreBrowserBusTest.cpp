// The backup tree items over a tree the real daemon wrote: a plan of root over a source folder,
// backed up, then edited in rounds so that the daemon keeps earlier versions beside the files.

#include "app/restore-browser/HVBackupLayout.h"
#include "app/restore-browser/HVTolvaneFSItem.h"
#include "daemon/tests/DaemonTreeTest.h"
#include "platform/ui/MainBundle.h"
#include "testsupport/FileHelpers.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

using namespace Qt::StringLiterals;
using hvapp::HVFileSystemItem;
using hvapp::HVTolvaneFSItem;

class RestoreBrowserBusTest : public DaemonTreeTest {
protected:
    void SetUp() override
    {
        DaemonTreeTest::SetUp();
        platform::ui::MainBundle::setFolder(testsupport::buildPath(QStringLiteral("app")));
        platform::ui::MainBundle::setPreferredLanguage(QStringLiteral("en"));
        HVFileSystemItem::setFilter(QString());
    }

    // Replaces a source file whole, with a modification time of its own.
    void edit(const QString &path, const QByteArray &bytes, qint64 seconds)
    {
        const QString staged = writeFile(u"edits/"_s + QFileInfo(path).fileName(), bytes);
        const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(staged).constData(), times, 0), 0);
        ASSERT_EQ(::rename(QFile::encodeName(staged).constData(), QFile::encodeName(path).constData()), 0);
    }

    testsupport::BackupTree::Options options;
};

HVFileSystemItem *childNamed(HVFileSystemItem &item, const QString &name)
{
    for (const auto &child : item.children())
        if (child->relativePath() == name)
            return child.get();
    return nullptr;
}

} // namespace

TEST_F(RestoreBrowserBusTest, TheTreeTheDaemonWroteShowsEveryFileUnderItsNameWithItsVersionsOldestFirst)
{
    const QStringList names{u"a.txt"_s, u".bashrc"_s, u"Makefile"_s, u"a."_s, u"archive.tar.gz"_s};
    QMap<QString, QList<QByteArray>> rounds;
    for (const QString &name : names) {
        rounds[name] << (u"first of "_s + name).toUtf8();
        writeFile(u"sources/Docs/notes/"_s + name, rounds[name].last());
    }
    writeFile(u"sources/Docs/plain.txt"_s, "never edited");
    // A source named like the engine's metadata file: stored under another name.
    writeFile(u"sources/Docs/.Tolvane x.plist"_s, "a user's file");
    ASSERT_EQ(::symlink("plain.txt", QFile::encodeName(sourceOf(u"Docs"_s) + u"/link"_s).constData()), 0);

    const TLBackupPlanInfo info = treePlan(u"Docs"_s, 2);
    addPlanAsRoot(info);
    testsupport::ComparisonResult result = waitUntilBackedUp(info, options);
    ASSERT_TRUE(result.matches()) << result.summary().toStdString();

    // Two rounds of edits, each backed up, make two earlier versions of every edited file.
    for (int round = 1; round <= 2; ++round) {
        for (const QString &name : names) {
            rounds[name] << (u"round %1 of "_s.arg(round) + name).toUtf8();
            edit(sourceOf(u"Docs"_s) + u"/notes/"_s + name, rounds[name].last(), 1700000000 + round * 3600);
        }
        result = waitUntilBackedUp(info, options);
        ASSERT_TRUE(result.matches()) << result.summary().toStdString();
    }

    // The plan folder holds each source below its absolute path.
    const QString stored = planFolderOf(info) + sourceOf(u"Docs"_s);
    ASSERT_TRUE(QFileInfo(stored).isDir()) << stored.toStdString();
    HVTolvaneFSItem root(stored);
    root.setStoredNames(hvapp::HVBackupLayout::storedNamesOfPlan(planFolderOf(info)), sourceOf(u"Docs"_s));
    QStringList shown;
    for (const auto &child : root.children())
        shown << child->description();
    EXPECT_EQ(shown, (QStringList{u".Tolvane x.plist"_s, u"link"_s, u"notes"_s, u"plain.txt"_s}));
    HVFileSystemItem *renamed = root.childAtIndex(0);
    EXPECT_NE(renamed->relativePath(), u".Tolvane x.plist"_s);
    EXPECT_EQ(testsupport::fileContents(renamed->fullPath()), QByteArray("a user's file"));
    EXPECT_EQ(renamed->fullPathRelativeToRoot(), u"/.Tolvane x.plist"_s);
    EXPECT_TRUE(childNamed(root, u"link"_s)->isLink());
    EXPECT_TRUE(childNamed(root, u"plain.txt"_s)->isLeaf());

    HVFileSystemItem *notes = childNamed(root, u"notes"_s);
    ASSERT_NE(notes, nullptr);
    QStringList noteNames;
    for (const auto &child : notes->children())
        noteNames << child->relativePath();
    QStringList expected = names;
    std::sort(expected.begin(), expected.end());
    // Only the files: the daemon's metadata files and every dated name are taken in.
    EXPECT_EQ(noteNames, expected) << QDir(notes->fullPath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(u" | "_s).toStdString();

    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        HVFileSystemItem *file = childNamed(*notes, name);
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(file->numberOfChildren(), 3);
        QStringList texts;
        QList<QByteArray> bytes;
        for (const auto &row : file->children()) {
            texts << row->description();
            bytes << testsupport::fileContents(row->fullPath());
        }
        EXPECT_EQ(texts, (QStringList{u"Version 1"_s, u"Version 2"_s, u"Current version"_s}));
        // Version 1 holds the first round's bytes, the current version the last.
        EXPECT_EQ(bytes, rounds.value(name));
    }
}
