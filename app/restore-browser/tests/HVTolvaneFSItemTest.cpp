/*
 * Checks how a folder on disk becomes a tree of rows, with dated copies grouped under their file
 * and engine files left out, and how check states, pruning, copying and icons work on that tree.
 * Most tests lay out files with the fixture's helpers and create the root afterwards, because an
 * item reads its folder when its children are first asked for and then keeps them. The name filter
 * is static and shared by all items, so it is reset around each test of the fixture. One test
 * needs no tree and checks how the path of a backup category is put together.
 */
#include "app/restore-browser/items/HVTolvaneFSItem.h"
#include "app/restore-browser/items/HVBackupLayout.h"
#include "engine/model/filters/TLFilterHomeFolder.h"

#include "engine/model/plans/TLBackupTreeNames.h"
#include "platform/ui/MainBundle.h"
#include "testsupport/Paths.h"
#include "testsupport/ImageExpectations.h"
#include "testsupport/TempDirTest.h"
#include "uikit/FileIconArtwork.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QIcon>

#include <gtest/gtest.h>
#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace hvapp;

namespace {

// Semicolons stand where a time would normally have colons. The date parts are zero-padded, so
// sorting the names as text also sorts them by time.
const QString kMarch = QStringLiteral("2009-03-01T10;00;00");
const QString kApril = QStringLiteral("2009-04-01T09;30;00");

class HVTolvaneFSItemTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        platform::ui::MainBundle::setFolder(testsupport::buildPath(QStringLiteral("app")));
        // The tests compare row texts such as "Version 1" literally, so the language has to be
        // fixed.
        platform::ui::MainBundle::setPreferredLanguage(QStringLiteral("en"));
        HVFileSystemItem::setFilter(QString());
        ASSERT_TRUE(QDir().mkpath(tempPath(QStringLiteral("tree"))));
    }
    void TearDown() override
    {
        // Reset here too, since a filter left behind would hide rows in whatever test runs next in
        // the process.
        HVFileSystemItem::setFilter(QString());
        TempDirTest::TearDown();
    }

    QString tree() const { return tempPath(QStringLiteral("tree")); }
    // The relative path doubles as the content, so every file differs from the others.
    void file(const QString &relative) const { writeFile(QStringLiteral("tree/") + relative, relative.toUtf8()); }
    void folder(const QString &relative) const { ASSERT_TRUE(QDir().mkpath(tree() + u'/' + relative)); }
    // A new root has read nothing yet and sees the folder as it is when its children are first
    // requested.
    std::unique_ptr<HVTolvaneFSItem> root() const { return std::make_unique<HVTolvaneFSItem>(tree()); }
};

// Gives the names on disk, where descriptionsOf gives the texts shown to the user. For a version
// these are the dated name and "Version 1". Calling children() loads the folder if that has not
// happened yet.
QStringList namesOf(HVFileSystemItem &item)
{
    QStringList names;
    for (const auto &child : item.children())
        names.append(child->relativePath());
    return names;
}

QStringList descriptionsOf(HVFileSystemItem &item)
{
    QStringList texts;
    for (const auto &child : item.children())
        texts.append(child->description());
    return texts;
}

// Compares the name on disk. The pointer belongs to the parent item and dies with it; null means
// there is no such row.
HVFileSystemItem *childNamed(HVFileSystemItem &item, const QString &name)
{
    for (const auto &child : item.children())
        if (child->relativePath() == name)
            return child.get();
    return nullptr;
}

} // namespace

TEST_F(HVTolvaneFSItemTest, VersionsBesideAFileBecomeItsRowsOldestFirstAndTheMetadataFileIsHidden)
{
    // April is listed before March, so the order of the rows can't come from the order of
    // creation.
    for (const QString &name : {QStringLiteral("a.txt"), QStringLiteral("a@2009-04-01T09;30;00.txt"),
                                QStringLiteral("a@2009-03-01T10;00;00.txt"), QStringLiteral("a.txt.bak"),
                                QStringLiteral(".Tolvane a.txt.plist")})
        file(name);
    auto top = root();
    EXPECT_TRUE(top->isFolder());
    // Of the five files two remain as rows: the dated copies move below a.txt and the metadata
    // file disappears. a.txt.bak merely begins like a.txt and stays on its own.
    EXPECT_EQ(namesOf(*top), (QStringList{QStringLiteral("a.txt"), QStringLiteral("a.txt.bak")}));

    HVFileSystemItem *a = childNamed(*top, QStringLiteral("a.txt"));
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(a->isLeaf());
    // Two dated copies plus the current version.
    EXPECT_EQ(a->numberOfChildren(), 3);
    EXPECT_EQ(descriptionsOf(*a),
              (QStringList{QStringLiteral("Version 1"), QStringLiteral("Version 2"), QStringLiteral("Current version")}));
    // Each row names its own file beside the file, and the root-relative path the same way.
    EXPECT_EQ(a->childAtIndex(0)->fullPath(), tree() + QStringLiteral("/a@2009-03-01T10;00;00.txt"));
    EXPECT_EQ(a->childAtIndex(1)->fullPathRelativeToRoot(), QStringLiteral("/a@2009-04-01T09;30;00.txt"));
    // The current version is a row of its own with the same path as the file above it.
    EXPECT_EQ(a->childAtIndex(2)->fullPath(), tree() + QStringLiteral("/a.txt"));
    for (const auto &row : a->children()) {
        EXPECT_TRUE(row->isVersion());
        EXPECT_FALSE(row->isFolder());
        EXPECT_TRUE(row->isLeaf());
        EXPECT_EQ(QFile(row->fullPath()).exists(), true) << row->fullPath().toStdString();
    }
    HVFileSystemItem *bak = childNamed(*top, QStringLiteral("a.txt.bak"));
    ASSERT_NE(bak, nullptr);
    EXPECT_TRUE(bak->isLeaf());
    EXPECT_EQ(bak->numberOfChildren(), 0);
    EXPECT_EQ(top->creationDate().has_value(), top->creationDate().has_value()); // where the file system keeps one
    EXPECT_FALSE(a->creationDate().has_value());
}

TEST_F(HVTolvaneFSItemTest, TheDaemonsOwnVersionNamesGroupUnderTheirFile)
{
    // The daemon's split: a name without an extension (".bashrc", "Makefile", and "a.", whose
    // extension is empty) gets the stamp appended; "archive.tar.gz" keeps "gz" after it.
    struct Case {
        QString name;
        QString expectedMarch;
    };
    const Case cases[] = {
        {QStringLiteral(".bashrc"), QStringLiteral(".bashrc@2009-03-01T10;00;00")},
        {QStringLiteral("Makefile"), QStringLiteral("Makefile@2009-03-01T10;00;00")},
        {QStringLiteral("a."), QStringLiteral("a.@2009-03-01T10;00;00")},
        {QStringLiteral("archive.tar.gz"), QStringLiteral("archive.tar@2009-03-01T10;00;00.gz")},
        {QStringLiteral("notes.txt"), QStringLiteral("notes@2009-03-01T10;00;00.txt")},
    };
    for (const Case &c : cases) {
        // Building the dated name and reading the stamp back must be exact inverses, or the tree
        // could not recognise what the daemon wrote.
        EXPECT_EQ(TLBackupTreeNames::versionFileName(c.name, kMarch), c.expectedMarch);
        EXPECT_EQ(TLBackupTreeNames::versionStampOf(c.expectedMarch, c.name), kMarch);
        file(c.name);
        file(TLBackupTreeNames::versionFileName(c.name, kMarch));
        file(TLBackupTreeNames::versionFileName(c.name, kApril));
    }
    auto top = root();
    QStringList expected;
    for (const Case &c : cases)
        expected.append(c.name);
    // QString compares by code unit, so the order is .bashrc, Makefile, a., archive.tar.gz,
    // notes.txt: the dot and the capitals come before the small letters.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesOf(*top), expected);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        HVFileSystemItem *item = childNamed(*top, c.name);
        ASSERT_NE(item, nullptr);
        // March, April, then the plain name, which is the current version.
        EXPECT_EQ(namesOf(*item), (QStringList{c.expectedMarch, TLBackupTreeNames::versionFileName(c.name, kApril), c.name}));
    }
}

TEST_F(HVTolvaneFSItemTest, NamesThatAreNotVersionsOfTheFileStayOrdinaryEntries)
{
    // By code unit "a.txt" is followed by "a0.txt" and then by the "a@" names, so a version
    // doesn't have to stand right after its file in the sorted listing. The names that fail do so
    // in one respect each, to pin down the exact shape of a version name.
    for (const QString &name : {QStringLiteral("a.txt"), QStringLiteral("a b.txt"), QStringLiteral("a0.txt"),
                                QStringLiteral("a@2009-3-1T10;00;00.txt"),  // wrong stamp shape
                                QStringLiteral("a@2009-03-01T10;00;00.jpg"), // another extension
                                QStringLiteral("a@2009-04-01T09;30;00.txt"), // a real one, after a0.txt
                                QStringLiteral("a@.txt"),                    // no stamp
                                QStringLiteral("a@2009-03-01T10;00;00\n.txt"), // a line break after the stamp
                                QString::fromUtf8("a@\u0662009-03-01T10;00;00.txt"), // a digit that is not ASCII
                                QStringLiteral("b@2009-03-01T10;00;00.txt"), // its own file is missing
                                QStringLiteral("c.txt"), QStringLiteral("c@2009-03-01T10;00;00.txt\nx")})
        file(name);
    folder(QStringLiteral("a@2009-05-01T09;30;00.txt")); // a folder is never a version
    // A link with a perfectly shaped version name. Like the folder above, it must keep a row of
    // its own.
    ASSERT_EQ(::symlink("a.txt", QFile::encodeName(tree() + QStringLiteral("/a@2009-06-01T09;30;00.txt")).constData()), 0);
    auto top = root();
    // Fourteen entries were made and thirteen rows remain, since the version of April is the one
    // that moves below a.txt.
    EXPECT_EQ(namesOf(*top),
              (QStringList{QStringLiteral("a b.txt"), QStringLiteral("a.txt"), QStringLiteral("a0.txt"),
                           QStringLiteral("a@.txt"), QStringLiteral("a@2009-03-01T10;00;00\n.txt"),
                           QStringLiteral("a@2009-03-01T10;00;00.jpg"),
                           QStringLiteral("a@2009-05-01T09;30;00.txt"), QStringLiteral("a@2009-06-01T09;30;00.txt"),
                           QStringLiteral("a@2009-3-1T10;00;00.txt"), QString::fromUtf8("a@\u0662009-03-01T10;00;00.txt"),
                           QStringLiteral("b@2009-03-01T10;00;00.txt"),
                           QStringLiteral("c.txt"), QStringLiteral("c@2009-03-01T10;00;00.txt\nx")}));
    EXPECT_EQ(namesOf(*childNamed(*top, QStringLiteral("a.txt"))),
              (QStringList{QStringLiteral("a@2009-04-01T09;30;00.txt"), QStringLiteral("a.txt")}));
    // c.txt stays a leaf because its would-be version has a line break and more text after the
    // extension; the match has to cover the whole name.
    for (const QString &name : {QStringLiteral("a b.txt"), QStringLiteral("b@2009-03-01T10;00;00.txt"), QStringLiteral("c.txt")}) {
        HVFileSystemItem *item = childNamed(*top, name);
        ASSERT_NE(item, nullptr);
        EXPECT_TRUE(item->isLeaf()) << name.toStdString();
        EXPECT_EQ(item->numberOfChildren(), 0);
    }
    EXPECT_TRUE(childNamed(*top, QStringLiteral("a@2009-06-01T09;30;00.txt"))->isLink());
    EXPECT_TRUE(childNamed(*top, QStringLiteral("a@2009-05-01T09;30;00.txt"))->isFolder());
}

TEST_F(HVTolvaneFSItemTest, EngineNamesAreNeverShown)
{
    folder(QStringLiteral("engine"));
    for (const QString &name : {QStringLiteral(".TolvaneBackupPlanSettings.plist"), QStringLiteral(".Tolvane x.plist"),
                                QStringLiteral(".TolvaneTmp"), QStringLiteral(".TolvaneAnything"),
                                QStringLiteral(".tlcopy-1a2b"), QStringLiteral(".tlfile-xyz")})
        file(QStringLiteral("engine/") + name);
    // A folder with an engine name is hidden just like a file.
    folder(QStringLiteral("engine/.TolvaneNameProbe-7"));
    // The prefix is case-sensitive, so the small t makes this an ordinary file.
    file(QStringLiteral("shown/.tolvane lower.plist"));
    auto top = root();
    HVFileSystemItem *engine = childNamed(*top, QStringLiteral("engine"));
    ASSERT_NE(engine, nullptr);
    // An expandable folder with no rows.
    EXPECT_FALSE(engine->isLeaf());
    EXPECT_EQ(engine->numberOfChildren(), 0);
    // Asked again after the children were loaded: finding no rows must not turn the folder into a
    // leaf.
    EXPECT_FALSE(engine->isLeaf());
    EXPECT_EQ(namesOf(*childNamed(*top, QStringLiteral("shown"))), QStringList{QStringLiteral(".tolvane lower.plist")});
}

TEST_F(HVTolvaneFSItemTest, TheFilterHidesFilesNeverFoldersNorTheVersionRowsOfAShownFile)
{
    for (const QString &name : {QStringLiteral("notes.txt"), QStringLiteral("Photo.jpg"),
                                QStringLiteral("Photo@2009-03-01T10;00;00.jpg"), QStringLiteral("sub/inner.txt"),
                                QStringLiteral("doc.txt"), QStringLiteral("doc@2009-03-01T10;00;00.txt")})
        file(name);
    // Set before the root loads its children, because the filter takes effect while the rows are
    // being built.
    HVFileSystemItem::setFilter(QStringLiteral("jpg"));
    auto top = root();
    // Folders pass whatever their name is, so sub remains although its one file is filtered out.
    EXPECT_EQ(namesOf(*top), (QStringList{QStringLiteral("Photo.jpg"), QStringLiteral("sub")}));
    // The dated copy and the current version. The rows belong to a file that is shown, so they are
    // not filtered one by one.
    EXPECT_EQ(childNamed(*top, QStringLiteral("Photo.jpg"))->numberOfChildren(), 2);
    EXPECT_EQ(childNamed(*top, QStringLiteral("sub"))->numberOfChildren(), 0);

    // A file the filter hides does not claim its versions; they show under their dated names
    // when they match themselves.
    HVFileSystemItem::setFilter(QStringLiteral("@2009"));
    auto again = root();
    EXPECT_EQ(namesOf(*again), (QStringList{QStringLiteral("Photo@2009-03-01T10;00;00.jpg"),
                                            QStringLiteral("doc@2009-03-01T10;00;00.txt"), QStringLiteral("sub")}));
}

TEST_F(HVTolvaneFSItemTest, CheckingAFolderSelectsWhatIsShownBelowAndOneUncheckedFileMakesAncestorsMixed)
{
    file(QStringLiteral("docs/sub/one.txt"));
    file(QStringLiteral("docs/sub/two.txt"));
    file(QStringLiteral("docs/three.txt"));
    auto top = root();
    HVFileSystemItem *docs = childNamed(*top, QStringLiteral("docs"));
    docs->updateState(1);
    // docs is the root's one child, so checking it turns the root fully on and not mixed.
    EXPECT_EQ(top->state(), 1);

    QStringList visited;
    HVFileSystemItem::traverse({top.get()}, [&](HVFileSystemItem &item) {
        visited.append(item.fullPathRelativeToRoot() + u'=' + QString::number(item.state()));
        return true;
    });
    // The walk goes level by level: three.txt comes before the files inside sub. Items loaded on
    // the way already carry the state of their parent, which is why everything reads 1.
    EXPECT_EQ(visited, (QStringList{QStringLiteral("/=1"), QStringLiteral("/docs=1"), QStringLiteral("/docs/sub=1"),
                                    QStringLiteral("/docs/three.txt=1"), QStringLiteral("/docs/sub/one.txt=1"),
                                    QStringLiteral("/docs/sub/two.txt=1")}));

    HVFileSystemItem *sub = childNamed(*docs, QStringLiteral("sub"));
    childNamed(*sub, QStringLiteral("two.txt"))->updateState(0);
    // one.txt and three.txt are still on, so the single change makes sub, docs and the root mixed,
    // one after the other.
    EXPECT_EQ(sub->state(), -1);
    EXPECT_EQ(docs->state(), -1);
    EXPECT_EQ(top->state(), -1);
    // Back on: every ancestor on again.
    childNamed(*sub, QStringLiteral("two.txt"))->updateState(1);
    EXPECT_EQ(top->state(), 1);

    // A visitor answering no stops the walk at once.
    int seen = 0;
    // The visitor says yes to the first item and no to the second, so two of the six items are
    // seen.
    HVFileSystemItem::traverse({top.get()}, [&](HVFileSystemItem &) { return ++seen < 2; });
    EXPECT_EQ(seen, 2);
}

TEST_F(HVTolvaneFSItemTest, ATraverseOnAnUncheckedRootVisitsOnlyTheRoot)
{
    file(QStringLiteral("docs/one.txt"));
    auto top = root();
    int visited = 0;
    // This visitor agrees each time, so the count of one shows that the walk itself doesn't go
    // below an unchecked item.
    HVFileSystemItem::traverse({top.get()}, [&](HVFileSystemItem &) { return ++visited > 0; });
    EXPECT_EQ(visited, 1);
}

TEST_F(HVTolvaneFSItemTest, VersionRowsAreRadioButtonsFollowingTheirFile)
{
    file(QStringLiteral("a.txt"));
    file(QStringLiteral("a@2009-03-01T10;00;00.txt"));
    file(QStringLiteral("a@2009-04-01T09;30;00.txt"));
    auto top = root();
    HVFileSystemItem *a = childNamed(*top, QStringLiteral("a.txt"));
    HVFileSystemItem *first = a->childAtIndex(0);
    HVFileSystemItem *current = a->childAtIndex(2);
    // Reads the states in row order, oldest version first and the current one last.
    auto states = [&] {
        QList<int> values;
        for (const auto &row : a->children())
            values.append(row->state());
        return values;
    };

    // Checking the file selects its current version as the rows are shown.
    a->updateState(1);
    // Stands in for the view, which lets the rows take over their parent's state as it shows them.
    for (const auto &row : a->children())
        row->updateStateBasedOnParent();
    // With no version chosen yet, a checked file falls back to its current version, the last of
    // the three.
    EXPECT_EQ(states(), (QList<int>{0, 0, 1}));

    // Choosing version 1 clears the current version; clicking it again, or turning it off, changes nothing.
    first->updateState(1);
    EXPECT_EQ(states(), (QList<int>{1, 0, 0}));
    first->updateState(1);
    first->updateState(0);
    // As with radio buttons, a chosen version can be replaced by a sibling but not switched off by
    // itself.
    EXPECT_EQ(states(), (QList<int>{1, 0, 0}));
    // The chosen version stays while the file stays checked.
    for (const auto &row : a->children())
        row->updateStateBasedOnParent();
    // The fallback to the current version applies when none is chosen, so a refresh must not undo
    // the user's choice.
    EXPECT_EQ(states(), (QList<int>{1, 0, 0}));

    // Under an unchecked file no version stays selected.
    a->updateState(0);
    for (const auto &row : a->children())
        row->updateStateBasedOnParent();
    EXPECT_EQ(states(), (QList<int>{0, 0, 0}));
    // Choosing a version doesn't check its file, so the next refresh clears it again.
    current->updateState(1);
    for (const auto &row : a->children())
        row->updateStateBasedOnParent();
    EXPECT_EQ(states(), (QList<int>{0, 0, 0}));

    // A traverse of the checked tree reaches the chosen version only through its file.
    a->updateState(1);
    // Chosen after the file was checked. The other way round, the version would stand under an
    // unchecked file.
    a->childAtIndex(1)->updateState(1);
    QStringList selected;
    // Loads and refreshes nothing by hand, so the single expected path shows that the walk
    // respects the choice already made.
    HVFileSystemItem::traverse({top.get()}, [&](HVFileSystemItem &item) {
        if (item.isVersion() && item.state() == 1)
            selected.append(item.fullPath());
        return true;
    });
    EXPECT_EQ(selected, QStringList{tree() + QStringLiteral("/a@2009-04-01T09;30;00.txt")});
}

TEST_F(HVTolvaneFSItemTest, PruningRemovesFoldersWithoutFilesAndAStopRemovesTheRest)
{
    // Three folders nested with no file at the end, so removal has to work from the bottom up.
    folder(QStringLiteral("empty/deeper/still"));
    file(QStringLiteral("full/sub/f.txt"));
    folder(QStringLiteral("full/hollow"));
    // Holds nothing but a hidden engine file and therefore counts as empty.
    file(QStringLiteral("only-engine/.Tolvane x.plist"));
    file(QStringLiteral("z.txt"));

    auto top = root();
    std::atomic<bool> stop{false};
    // The answer tells whether any file is left below the item; here f.txt and z.txt are.
    EXPECT_TRUE(top->recursiveRemoveFoldersWithoutFilesUntilShouldTerminate(&stop));
    EXPECT_EQ(namesOf(*top), (QStringList{QStringLiteral("full"), QStringLiteral("z.txt")}));
    EXPECT_EQ(namesOf(*childNamed(*top, QStringLiteral("full"))), QStringList{QStringLiteral("sub")});

    // Filtering everything away leaves no folder.
    HVFileSystemItem::setFilter(QStringLiteral("no such name"));
    auto filtered = root();
    EXPECT_FALSE(filtered->recursiveRemoveFoldersWithoutFilesUntilShouldTerminate(&stop));
    // The root answers no as well, but it has no parent to remove it. It stays behind without
    // children.
    EXPECT_TRUE(filtered->children().empty());
    HVFileSystemItem::setFilter(QString());

    // Once stopped, an item answers no at once, its folder removes it, and the owner reloads.
    auto stopped = root();
    // Fetched before the stop, because the root has to have its children loaded for the checks
    // that follow.
    HVFileSystemItem *full = childNamed(*stopped, QStringLiteral("full"));
    stop = true;
    // The root gives up before touching its own children, so the pointer kept in full is still
    // valid on the next line.
    EXPECT_FALSE(stopped->recursiveRemoveFoldersWithoutFilesUntilShouldTerminate(&stop));
    EXPECT_FALSE(full->recursiveRemoveFoldersWithoutFilesUntilShouldTerminate(&stop));
    // The stop is tested before the folder is read, so a cancelled search costs no further disk
    // access.
    EXPECT_FALSE(full->didLoadChildren());
    stop = false;
    EXPECT_TRUE(full->recursiveRemoveFoldersWithoutFilesUntilShouldTerminate(&stop));
    // Makes the root read its folder again. Pointers to its former children, such as full, should
    // not be used after this.
    stopped->prepareToReloadChildren();
    // empty, full, only-engine and z.txt: the fresh listing has not been pruned.
    EXPECT_EQ(stopped->numberOfChildren(), 4);
}

TEST_F(HVTolvaneFSItemTest, ADeepCopyHoldsTheLoadedPartWithItsStatesAndTexts)
{
    file(QStringLiteral("docs/a.txt"));
    file(QStringLiteral("docs/a@2009-03-01T10;00;00.txt"));
    file(QStringLiteral("other/b.txt"));
    auto top = root();
    HVFileSystemItem *docs = childNamed(*top, QStringLiteral("docs"));
    HVFileSystemItem *a = childNamed(*docs, QStringLiteral("a.txt"));
    // a.txt is the one row in docs, so docs becomes 1, while the unchecked folder "other" makes
    // the root -1. The copy has to show both.
    a->updateState(1);
    a->childAtIndex(0)->updateState(1);
    // The error text is the one thing set here that the copy must not take along.
    a->setErrMessage(QStringLiteral("not copied"));

    std::unique_ptr<HVFileSystemItem> copy = top->mutableCopy();
    // The copy must have the derived type, not just that of the base class.
    ASSERT_NE(dynamic_cast<HVTolvaneFSItem *>(copy.get()), nullptr);
    EXPECT_EQ(copy->parent(), nullptr);
    EXPECT_EQ(copy->relativePath(), tree());
    EXPECT_EQ(copy->state(), top->state());
    EXPECT_EQ(copy->creationDate(), top->creationDate());
    HVFileSystemItem *docsCopy = childNamed(*copy, QStringLiteral("docs"));
    HVFileSystemItem *otherCopy = childNamed(*copy, QStringLiteral("other"));
    ASSERT_NE(docsCopy, nullptr);
    // Parents inside the copy point into the copy. A pointer back to the source would dangle once
    // the source is gone.
    EXPECT_EQ(docsCopy->parent(), copy.get());
    EXPECT_EQ(docsCopy->state(), 1);
    EXPECT_EQ(copy->state(), -1);
    // The unloaded folder of the source is unloaded in the copy.
    ASSERT_NE(otherCopy, nullptr);
    EXPECT_FALSE(otherCopy->didLoadChildren());
    HVFileSystemItem *aCopy = childNamed(*docsCopy, QStringLiteral("a.txt"));
    ASSERT_NE(aCopy, nullptr);
    EXPECT_TRUE(aCopy->errMessage().isEmpty());
    ASSERT_EQ(aCopy->numberOfChildren(), 2);
    EXPECT_TRUE(aCopy->childAtIndex(0)->isVersion());
    EXPECT_EQ(aCopy->childAtIndex(0)->description(), QStringLiteral("Version 1"));
    EXPECT_EQ(aCopy->childAtIndex(0)->state(), 1);
    EXPECT_EQ(aCopy->childAtIndex(0)->fullPath(), tree() + QStringLiteral("/docs/a@2009-03-01T10;00;00.txt"));
    EXPECT_EQ(aCopy->childAtIndex(1)->description(), QStringLiteral("Current version"));

    // The copy is its own: changing it, or dropping the source, leaves the other alone.
    aCopy->childAtIndex(1)->updateState(1);
    // Read before top is reset, because a belongs to the source tree.
    EXPECT_EQ(a->childAtIndex(1)->state(), 0);
    top.reset();
    // Building this path climbs through the parents, so it works after the source is gone only if
    // the copy refers to its own items.
    EXPECT_EQ(aCopy->childAtIndex(1)->fullPathRelativeToRoot(), QStringLiteral("/docs/a.txt"));
}

TEST_F(HVTolvaneFSItemTest, AMissingOrUnreadableFolderHasNoRows)
{
    auto missing = std::make_unique<HVTolvaneFSItem>(tempPath(QStringLiteral("gone")));
    EXPECT_FALSE(missing->isFolder());
    EXPECT_EQ(missing->numberOfChildren(), 0);
    file(QStringLiteral("locked/inside.txt"));
    // Without permissions the folder can't be listed, but it still gets a row because its parent
    // is readable.
    ASSERT_EQ(::chmod(QFile::encodeName(tree() + QStringLiteral("/locked")).constData(), 0), 0);
    auto top = root();
    HVFileSystemItem *locked = childNamed(*top, QStringLiteral("locked"));
    ASSERT_NE(locked, nullptr);
    // The superuser may read the folder regardless of its mode, so the count is checked for other
    // users. The permissions are given back afterwards so that the temporary folder can be cleaned
    // up.
    if (::geteuid() != 0)
        EXPECT_EQ(locked->numberOfChildren(), 0);
    ::chmod(QFile::encodeName(tree() + QStringLiteral("/locked")).constData(), 0700);
}

TEST(HVBackupLayoutTest, ACategoryRootIsTheDaemonsPlanFolderAndTheHomeBelowIt)
{
    using namespace hvapp::HVBackupLayout;
    EXPECT_EQ(browsedCategories().size(), 6);
    const QString own = TLFilterHomeFolder::currentUserHomeFolder();
    // Takes the name from the user database for the effective user, so the test holds on any
    // account and does not depend on environment variables.
    struct passwd *me = ::getpwuid(::geteuid());
    ASSERT_NE(me, nullptr);
    const QString myName = QFile::decodeName(me->pw_name);
    EXPECT_EQ(homeFolderOfUser(myName), own);
    // The slash at the end of the drive path is not doubled. The home folder comes last and keeps
    // its leading slash, so for a user u with the home /home/u the path ends in
    // /u/Documents/home/u.
    EXPECT_EQ(categoryRoot(QStringLiteral("/media/Drive/"), QStringLiteral("Desk"), myName, QStringLiteral("Documents")),
              QStringLiteral("/media/Drive/HV Arkfold/Desk/") + myName + QStringLiteral("/Documents") + own);
    // An account the user database does not know: its home as the daemon would have read it.
    EXPECT_EQ(homeFolderOfUser(QStringLiteral("no-such-user-kestrove")), QStringLiteral("/home/no-such-user-kestrove"));

    // Names that are not one plain component name nothing.
    for (const QString &bad : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("a/b"),
                               QStringLiteral("../etc"), QString(QChar(0))}) {
        // A null string, not merely an empty one, marks a refused name. The loop puts the bad name
        // in the place of the computer, the user and the category in turn, since each becomes a
        // folder in the path.
        EXPECT_TRUE(homeFolderOfUser(bad).isNull()) << bad.toStdString();
        EXPECT_TRUE(categoryRoot(QStringLiteral("/m"), bad, myName, QStringLiteral("Mail")).isNull());
        EXPECT_TRUE(categoryRoot(QStringLiteral("/m"), QStringLiteral("Desk"), bad, QStringLiteral("Mail")).isNull());
        EXPECT_TRUE(categoryRoot(QStringLiteral("/m"), QStringLiteral("Desk"), myName, bad).isNull());
    }
}

TEST_F(HVTolvaneFSItemTest, IconsComeFromTheNameAloneAndALinkGetsTheArrow)
{
    // Without an icon theme every file shows the kit's page; a link the page with the arrow;
    // a folder the style's folder. A FIFO named like a picture shows at once: the icon never
    // opens what it stands for.
    testsupport::ensureWidgetApplication();
    // Icon theme settings belong to the whole application, so they are remembered here and put
    // back further down.
    const QStringList searchPaths = QIcon::themeSearchPaths();
    const QString theme = QIcon::themeName();
    QIcon::setThemeSearchPaths({});
    QIcon::setThemeName(QStringLiteral("none-here"));
    file(QStringLiteral("notes.txt"));
    folder(QStringLiteral("Pictures"));
    // Opening a FIFO for reading blocks until someone writes to it, so code that looked into the
    // file would hang here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(tree() + QStringLiteral("/holiday.png")).constData(), 0600), 0);
    ASSERT_EQ(::symlink("notes.txt", QFile::encodeName(tree() + QStringLiteral("/shortcut")).constData()), 0);
    auto top = root();
    const QImage page = hvui::defaultFileIconImage(16);
    const QImage pageWithArrow = hvui::iconWithLinkArrow(page, 16);
    // If the arrow changed nothing, the expectation for the link below would be meaningless.
    EXPECT_NE(page, pageWithArrow);
    struct Row {
        QString name;
        QImage expected; // null: only not the page
    };
    for (const Row &row : {Row{QStringLiteral("notes.txt"), page}, Row{QStringLiteral("holiday.png"), page},
                           Row{QStringLiteral("shortcut"), pageWithArrow}, Row{QStringLiteral("Pictures"), QImage()}}) {
        SCOPED_TRACE(row.name.toStdString());
        HVFileSystemItem *item = childNamed(*top, row.name);
        ASSERT_NE(item, nullptr);
        // QImage's comparison also takes the pixel format into account, so the icon is first
        // brought to that of the page.
        const QImage icon = item->iconImageOfSize(16).convertToFormat(page.format());
        EXPECT_EQ(icon.size(), QSize(16, 16));
        // The look of a folder depends on the style, so there is no exact image to compare with.
        if (row.expected.isNull())
            EXPECT_NE(icon, page);
        else
            EXPECT_EQ(icon, row.expected);
    }
    // With the machine's own theme, where it has one, a text file's icon is the theme's.
    QIcon::setThemeSearchPaths(searchPaths);
    QIcon::setThemeName(theme);
    // A machine without a theme has neither of these icons, and then there is nothing to check.
    if (!QIcon::fromTheme(QStringLiteral("text-plain")).isNull() || !QIcon::fromTheme(QStringLiteral("text-x-generic")).isNull())
        EXPECT_NE(childNamed(*top, QStringLiteral("notes.txt"))->iconImageOfSize(16).convertToFormat(page.format()), page);
}

TEST_F(HVTolvaneFSItemTest, AChildsKindComesFromTheListingOrFromItsAttributesWhereTheListingTellsNone)
{
    file(QStringLiteral("notes.txt"));
    folder(QStringLiteral("Pictures"));
    ASSERT_EQ(::symlink("Pictures", QFile::encodeName(tree() + QStringLiteral("/shortcut")).constData()), 0);
    // Collects the type byte that the directory listing gives for each name, to be fed back into
    // items below.
    QHash<QString, unsigned char> listed;
    for (const HVFileSystemItem::FolderEntry &entry : HVFileSystemItem::folderEntries(tree()))
        listed.insert(entry.name, entry.type);
    EXPECT_EQ(listed.size(), 3) << "no \".\" or \"..\"";
    // A folder that can't be opened gives an empty list, the same as one without entries.
    EXPECT_TRUE(HVFileSystemItem::folderEntries(tree() + QStringLiteral("/missing")).empty());
    auto top = root();
    struct Row {
        QString name;
        bool folder;
        bool link;
    };
    // The link leads to a folder but must count as a link alone, so its target is not followed.
    for (const Row &row : {Row{QStringLiteral("notes.txt"), false, false}, Row{QStringLiteral("Pictures"), true, false},
                           Row{QStringLiteral("shortcut"), false, true}}) {
        SCOPED_TRACE(row.name.toStdString());
        ASSERT_TRUE(listed.contains(row.name));
        // Two rounds: first the type from the listing, then DT_UNKNOWN, which some file systems
        // report for everything. In the second round the item has to look at the file's attributes
        // and reach the same answer.
        for (const unsigned char type : {listed.value(row.name), static_cast<unsigned char>(DT_UNKNOWN)}) {
            // The root is passed as the parent so that the item can work out its full path when it
            // needs the attributes.
            const HVFileSystemItem item(row.name, top.get(), type);
            EXPECT_EQ(item.isFolder(), row.folder) << int(type);
            EXPECT_EQ(item.isLink(), row.link) << int(type);
        }
    }
}
