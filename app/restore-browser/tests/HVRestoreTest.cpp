/*
 * Retrieves small backup trees from disk into a temporary folder and checks what arrives there:
 * contents, permission bits, names, and what is left alone. A test builds a root item, checks it
 * with updateState and hands it to the fixture's retrieve, which walks the tree and calls
 * restoreIf on the items it visits. The handler passed along decides about files that already
 * exist. Because real files, folders and links are used, the checks look at the destination itself
 * as well as at the reported results.
 */
#include "app/restore-browser/items/HVTolvaneFSItem.h"

#include "app/restore-browser/items/HVBackupLayout.h"
#include "platform/plist/PropertyList.h"
#include "platform/ui/MainBundle.h"
#include "testsupport/FileHelpers.h"
#include "testsupport/Paths.h"
#include "testsupport/TempDirTest.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace hvapp;

namespace {

// Gives the same answer to every question and records the paths it was asked about, so a test can
// check both when the question comes up and what the answer leads to.
class AnsweringHandler : public HVFileSystemItemRestoreHandler {
public:
    explicit AnsweringHandler(bool answer) : _answer(answer) {}
    bool shouldOverwritePath(const QString &path) override
    {
        asked.append(path);
        return _answer;
    }
    QStringList asked;

private:
    bool _answer;
};

class HVRestoreTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        platform::ui::MainBundle::setFolder(testsupport::buildPath(QStringLiteral("app")));
        HVFileSystemItem::setFilter(QString());
        writeFile(QStringLiteral("tree/docs/a.txt"), "current");
        // A dated copy beside a.txt, which turns a.txt into a row with two versions: this one and
        // the current one.
        writeFile(QStringLiteral("tree/docs/a@2009-03-01T10;00;00.txt"), "first");
        // The mode set next, 0640, differs from the 0644 that a common umask gives, so a restore
        // that ignored the stored mode would show.
        writeFile(QStringLiteral("tree/docs/sub/b.txt"), "bee");
        ::chmod(QFile::encodeName(tempPath(QStringLiteral("tree/docs/sub/b.txt"))).constData(), 0640);
        ASSERT_TRUE(QDir().mkpath(tempPath(QStringLiteral("out"))));
    }

    QString out() const { return tempPath(QStringLiteral("out")); }

    // Every selected item retrieved as the copy pass does; the results of files, by path.
    QMap<QString, HVRestoreResult> retrieve(HVFileSystemItem &root, HVFileSystemItemRestoreHandler *handler, bool doIt = true)
    {
        QMap<QString, HVRestoreResult> files;
        // The visitor returns true even after a failure, so one refused item doesn't end the walk.
        // Results of other kinds, such as folders, are left out of the map, which is keyed by the
        // item's own path below the root; a chosen version therefore appears under its dated name.
        HVFileSystemItem::traverse({&root}, [&](HVFileSystemItem &item) {
            const HVRestoreResult result = item.restoreIf(doIt, out(), handler);
            if (result.action == kRestoreActionCopyFile)
                files.insert(item.fullPathRelativeToRoot(), result);
            return true;
        });
        return files;
    }
};

} // namespace

TEST_F(HVRestoreTest, ACheckedTreeComesBackWholeAndAChosenVersionUnderItsFilesName)
{
    HVTolvaneFSItem root(tempPath(QStringLiteral("tree")));
    root.updateState(1);
    HVFileSystemItem *docs = root.childAtIndex(0);
    // The dated copy is folded into a.txt, so docs has two children: a.txt first, then sub.
    HVFileSystemItem *a = docs->childAtIndex(0);
    ASSERT_EQ(a->relativePath(), QStringLiteral("a.txt"));
    // The rows take their parent's state as they are shown; then the user picks Version 1.
    docs->updateStateBasedOnParent();
    for (const auto &child : docs->children())
        child->updateStateBasedOnParent();
    // Row 0 is the oldest version, whose content is "first".
    a->childAtIndex(0)->updateState(1);

    // A dry run counts and touches nothing.
    const auto tally = retrieve(root, nullptr, false);
    // QMap returns its keys sorted. a.txt itself is absent: its chosen version stands for it, so
    // two files are counted and not three.
    EXPECT_EQ(tally.keys(), (QStringList{QStringLiteral("/docs/a@2009-03-01T10;00;00.txt"), QStringLiteral("/docs/sub/b.txt")}));
    EXPECT_TRUE(testsupport::folderEntries(out()).isEmpty());

    const auto results = retrieve(root, nullptr);
    ASSERT_EQ(results.size(), 2);
    for (const HVRestoreResult &result : results)
        EXPECT_TRUE(result.success) << result.errMessage.toStdString();
    // The result is keyed by the dated name, but the file is written under the plain one.
    EXPECT_EQ(testsupport::fileContents(out() + QStringLiteral("/docs/a.txt")), QByteArray("first"));
    EXPECT_EQ(testsupport::fileContents(out() + QStringLiteral("/docs/sub/b.txt")), QByteArray("bee"));
    // The mask 07777 strips the file type from st_mode and leaves the permission bits to compare.
    EXPECT_EQ(testsupport::lstatOf(out() + QStringLiteral("/docs/sub/b.txt")).st_mode & 07777, 0640u);
    // Two entries show that neither the dated name nor a temporary file was left behind.
    EXPECT_EQ(testsupport::folderEntries(out() + QStringLiteral("/docs")), (QStringList{QStringLiteral("a.txt"), QStringLiteral("sub")}));
    // "bee" is three bytes long.
    EXPECT_EQ(results.value(QStringLiteral("/docs/sub/b.txt")).newFileSize, 3);
}

TEST_F(HVRestoreTest, AnExistingFileIsReplacedOnlyWhenTheUserAgreesAndADirectoryNever)
{
    writeFile(QStringLiteral("out/docs/a.txt"), "newer, kept");
    // Creates a directory named b.txt, exactly where the file b.txt has to go.
    ASSERT_TRUE(QDir().mkpath(out() + QStringLiteral("/docs/sub/b.txt")));
    writeFile(QStringLiteral("out/docs/.com.hvn.tmp"), "the user's own");

    // The refusal has to come first. It leaves the 11 bytes of "newer, kept" in place for the
    // second round; after an overwrite the file would hold the 7 bytes of "current" and the
    // original size expected below would no longer fit.
    for (const bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite ? "overwrite" : "skip");
        HVTolvaneFSItem root(tempPath(QStringLiteral("tree")));
        root.updateState(1);
        AnsweringHandler handler(overwrite);
        const auto results = retrieve(root, &handler);
        // One question per round: the directory in the way is refused without asking the handler.
        EXPECT_EQ(handler.asked, QStringList{out() + QStringLiteral("/docs/a.txt")});
        // A file skipped at the user's wish still counts as a success, and its original size is
        // reported in both rounds.
        EXPECT_TRUE(results.value(QStringLiteral("/docs/a.txt")).success);
        EXPECT_EQ(results.value(QStringLiteral("/docs/a.txt")).originalFileSize, 11);
        EXPECT_EQ(testsupport::fileContents(out() + QStringLiteral("/docs/a.txt")),
                  overwrite ? QByteArray("current") : QByteArray("newer, kept"));
        const HVRestoreResult inTheWay = results.value(QStringLiteral("/docs/sub/b.txt"));
        EXPECT_FALSE(inTheWay.success);
        EXPECT_EQ(inTheWay.errMessage, QStringLiteral("Unable to overwrite a directory with a file"));
        EXPECT_TRUE(QFileInfo(out() + QStringLiteral("/docs/sub/b.txt")).isDir());
        // The user's file of the old temporary name is never touched, and no temporary stays.
        EXPECT_EQ(testsupport::fileContents(out() + QStringLiteral("/docs/.com.hvn.tmp")), QByteArray("the user's own"));
        EXPECT_EQ(testsupport::folderEntries(out() + QStringLiteral("/docs")),
                  (QStringList{QStringLiteral(".com.hvn.tmp"), QStringLiteral("a.txt"), QStringLiteral("sub")}));
    }
}

TEST_F(HVRestoreTest, LinksPlantedInTheDestinationOrTheTreeAreNeverFollowed)
{
    writeFile(QStringLiteral("elsewhere/keep.txt"), "outside");
    // A link where a folder of the tree goes, and one where a file goes.
    ASSERT_EQ(::symlink(QFile::encodeName(tempPath(QStringLiteral("elsewhere"))).constData(),
                        QFile::encodeName(out() + QStringLiteral("/docs")).constData()),
              0);
    HVTolvaneFSItem root(tempPath(QStringLiteral("tree")));
    root.updateState(1);
    // The handler agrees to every overwrite, so a refusal in this test comes from the link and not
    // from the answer.
    AnsweringHandler handler(true);
    const auto results = retrieve(root, &handler);
    for (const HVRestoreResult &result : results)
        EXPECT_FALSE(result.success);
    // The listing of the link's target is the firm check: nothing was written through out/docs
    // into the folder outside.
    EXPECT_EQ(testsupport::folderEntries(tempPath(QStringLiteral("elsewhere"))), QStringList{QStringLiteral("keep.txt")});

    // A link at a file's place is replaced itself, its target untouched.
    ASSERT_EQ(::unlink(QFile::encodeName(out() + QStringLiteral("/docs")).constData()), 0);
    // A real folder now takes the link's place, so the walk can get as far as the file.
    ASSERT_TRUE(QDir().mkpath(out() + QStringLiteral("/docs")));
    ASSERT_EQ(::symlink(QFile::encodeName(tempPath(QStringLiteral("elsewhere/keep.txt"))).constData(),
                        QFile::encodeName(out() + QStringLiteral("/docs/a.txt")).constData()),
              0);
    // A fresh root, so nothing loaded or recorded by the first pass carries over.
    HVTolvaneFSItem again(tempPath(QStringLiteral("tree")));
    again.updateState(1);
    const auto second = retrieve(again, &handler);
    EXPECT_TRUE(second.value(QStringLiteral("/docs/a.txt")).success);
    EXPECT_EQ(testsupport::fileContents(tempPath(QStringLiteral("elsewhere/keep.txt"))), QByteArray("outside"));
    // lstat describes the entry itself; stat would follow a link and could not tell whether it had
    // been replaced.
    EXPECT_FALSE(S_ISLNK(testsupport::lstatOf(out() + QStringLiteral("/docs/a.txt")).st_mode));
    EXPECT_EQ(testsupport::fileContents(out() + QStringLiteral("/docs/a.txt")), QByteArray("current"));

    // A tree root that is a link retrieves nothing.
    ASSERT_EQ(::symlink(QFile::encodeName(tempPath(QStringLiteral("tree"))).constData(),
                        QFile::encodeName(tempPath(QStringLiteral("linked-root"))).constData()),
              0);
    // The destination is emptied first, so anything found there later must have come through the
    // linked root.
    ASSERT_TRUE(QDir(out()).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(out()));
    HVTolvaneFSItem linked(tempPath(QStringLiteral("linked-root")));
    linked.updateState(1);
    const auto none = retrieve(linked, &handler);
    for (const HVRestoreResult &result : none)
        EXPECT_FALSE(result.success);
    EXPECT_TRUE(testsupport::folderEntries(out()).isEmpty());
}

TEST_F(HVRestoreTest, FilesStoredUnderOtherNamesShowAndComeBackUnderTheirOwnAndUntrustedEntriesAreDropped)
{
    const QString plan = tempPath(QStringLiteral("plan"));
    const QString home = QStringLiteral("/home/u/Docs");
    // Below the plan folder the stored files repeat the absolute path of their source, here
    // /home/u/Docs.
    writeFile(QStringLiteral("plan/home/u/Docs/long~1.txt"), "long one");
    writeFile(QStringLiteral("plan/home/u/Docs/.Tolvane_x.plist"), "a source named like an engine file");
    // No mapping gives this file a source name, so it counts as the engine's own and must not show
    // up among the rows.
    writeFile(QStringLiteral("plan/home/u/Docs/.Tolvane y.plist"), "the engine's");
    // A file really named x. The mapping that leads through ".." points at it, so it must still
    // show as x once that entry is dropped.
    writeFile(QStringLiteral("plan/home/u/Docs/x"), "stored x");
    writeFile(QStringLiteral("plan/home/u/s"), "outside the folder");
    writeFile(QStringLiteral("plan/home/u/Docs/sub~1/inner.txt"), "inner");
    QVariantMap mappings;
    const auto add = [&](const QString &key, const QString &value) { mappings.insert(key, value); };
    // The key is the source path and the value is the path it is stored under, both absolute.
    add(home + QStringLiteral("/long name.txt"), home + QStringLiteral("/long~1.txt"));
    // Restoring the space gives a name that would otherwise be hidden as an engine file. The
    // mapping is what makes the row visible.
    add(home + QStringLiteral("/.Tolvane x.plist"), home + QStringLiteral("/.Tolvane_x.plist"));
    add(home + QStringLiteral("/sub folder"), home + QStringLiteral("/sub~1"));
    // Dropped: a key through "..", a value of another depth, an engine name, a value held
    // already, a value outside the folder its key's folder maps to, a value that is no text.
    add(home + QStringLiteral("/../../etc/passwd"), home + QStringLiteral("/x"));
    // The key has four components, /home/u/Docs/short, and the value three, /home/u/s.
    add(home + QStringLiteral("/short"), QStringLiteral("/home/u/s"));
    add(home + QStringLiteral("/eng"), home + QStringLiteral("/.Tolvane y.plist"));
    // "long name.txt" and "zz" both claim long~1.txt. The expected rows show that the former keeps
    // it.
    add(home + QStringLiteral("/zz"), home + QStringLiteral("/long~1.txt"));
    // The folder is stored as sub~1, so a value below "elsewhere" doesn't fit. inner.txt is still
    // found there under its unchanged name.
    add(home + QStringLiteral("/sub folder/inner.txt"), home + QStringLiteral("/elsewhere/inner.txt"));
    mappings.insert(home + QStringLiteral("/number"), 42);
    ASSERT_TRUE(platform::plist::writeFile(plan + QStringLiteral("/.TolvaneBackupPlanSettings.plist"),
                                           QVariantMap{{QStringLiteral("RenamingMappings"), mappings},
                                                       {QStringLiteral("planName"), QStringLiteral("ignored")}}));

    HVTolvaneFSItem root(plan + home);
    // Set before the first call to children(), so the rows are built with these names. The second
    // argument is the source path this root stands for, needed to look up the absolute keys.
    root.setStoredNames(HVBackupLayout::storedNamesOfPlan(plan), home);
    QStringList shown;
    for (const auto &child : root.children())
        shown << child->description();
    EXPECT_EQ(shown, (QStringList{QStringLiteral(".Tolvane x.plist"), QStringLiteral("long name.txt"),
                                  QStringLiteral("sub folder"), QStringLiteral("x")}));

    root.updateState(1);
    const auto results = retrieve(root, nullptr);
    for (const HVRestoreResult &result : results)
        EXPECT_TRUE(result.success) << result.errMessage.toStdString();
    // The destination receives the root's contents directly, without the folders of the home path
    // in between.
    EXPECT_EQ(testsupport::folderEntries(out()), (QStringList{QStringLiteral(".Tolvane x.plist"), QStringLiteral("long name.txt"),
                                                              QStringLiteral("sub folder"), QStringLiteral("x")}));
    EXPECT_EQ(testsupport::fileContents(out() + QStringLiteral("/long name.txt")), QByteArray("long one"));
    EXPECT_EQ(testsupport::fileContents(out() + QStringLiteral("/.Tolvane x.plist")), QByteArray("a source named like an engine file"));
    EXPECT_EQ(testsupport::fileContents(out() + QStringLiteral("/sub folder/inner.txt")), QByteArray("inner"));
    // Nothing new beside the three folders the test made, so no entry led the restore out of its
    // destination.
    EXPECT_EQ(testsupport::folderEntries(tempPath(QString())), (QStringList{QStringLiteral("out"), QStringLiteral("plan"), QStringLiteral("tree")}));

    // A missing or unreadable settings file gives no stored names.
    EXPECT_TRUE(HVBackupLayout::storedNamesOfPlan(tempPath(QStringLiteral("nowhere")))->isEmpty());
    // The list breaks off after the key, so the file exists but can't be parsed.
    writeFile(QStringLiteral("bad/.TolvaneBackupPlanSettings.plist"), "<plist><dict><key>RenamingMappings</key>");
    EXPECT_TRUE(HVBackupLayout::storedNamesOfPlan(tempPath(QStringLiteral("bad")))->isEmpty());
}
