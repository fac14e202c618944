/*
 * Exercises the folder tree in memory: how folders get in, how paths come out and how walks and
 * threads share it. A folder's id is computed from its path, its node holds its own name and its
 * parent's id, and a path is put together by climbing to the root. Folders enter one at a time
 * below a known parent, or as a pool of unlinked nodes that collapseNodePool links later. New ones
 * stay cached until a walk opened by beginIteration has fetched them and
 * endIterationMakePersistent closes it on the same thread. Other tests link nodes by hand to check
 * the enumerator and nodePath alone.
 */
#include "daemon/catalogue/TLDFTreeEnumerator.h"
#include "daemon/catalogue/TLDirectoryMapping.h"
#include "daemon/catalogue/TLDirectoryNode.h"

#include "DirectoryMappingTestSupport.h"
#include "testsupport/CaptureLogSink.h"
#include "testsupport/TempDirTest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using mappingtest::cachedIds;
using mappingtest::collidingPath;

namespace {

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

quint64 idOf(const char *path)
{
    return TLDirectoryMapping::directoryIdForPath(s(path));
}

// Makes a node with no links: the parent id is just a number until a pool is collapsed or
// setParent is called. Tests that look at names or hand-made links leave both ids at 0.
std::unique_ptr<TLDirectoryNode> node(const char *name, quint64 id = 0, quint64 parentId = 0)
{
    auto made = TLDirectoryNode::directoryNode();
    made->setDirectoryName(s(name));
    made->setDirectoryId(id);
    made->setParentId(parentId);
    return made;
}

// A stored node of the folder at path, as a load would make it (unlinked).
std::unique_ptr<TLDirectoryNode> storedNode(const char *path)
{
    // "/t1/child" gives the name "child" and the parent id of "/t1"; "/t1" has its last slash at
    // 0, so its parent is the root and not an empty path.
    const QString text = s(path);
    const qsizetype slash = text.lastIndexOf(u'/');
    auto made = TLDirectoryNode::directoryNode();
    made->setDirectoryName(text.mid(slash + 1));
    made->setDirectoryId(idOf(path));
    made->setParentId(TLDirectoryMapping::directoryIdForPath(slash == 0 ? s("/") : text.left(slash)));
    return made;
}

QStringList namesOf(const QList<TLDirectoryNode *> &nodes)
{
    QStringList names;
    for (const TLDirectoryNode *n : nodes)
        names.append(n->directoryName());
    return names;
}

class TLDirectoryMappingTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        mapping = mappingtest::mappingAt(tempPath(s("db/DirectoryMapping.db")));
    }

    std::unique_ptr<TLDirectoryMapping> mapping;
};

} // namespace

TEST_F(TLDirectoryMappingTest, FreshTreeKnowsOnlyTheRoot)
{
    const quint64 rootId = idOf("/");
    EXPECT_EQ(TLDirectoryMapping::rootDirectoryId(), rootId);
    EXPECT_EQ(mapping->pathForDirectoryId(rootId), s("/"));
    EXPECT_EQ(mapping->directoryNodeForId(rootId), mapping->rootNode());
    EXPECT_TRUE(mapping->isPersistent(rootId));
    // The root's prefixed name is empty while a folder's starts with a slash, so "" + "/Users" +
    // "/ann" joins without a doubled slash.
    EXPECT_EQ(mapping->rootNode()->prefixedDirectoryName(), s(""));
    EXPECT_TRUE(mapping->pathForDirectoryId(idOf("/Users")).isNull());
    EXPECT_EQ(mapping->directoryNodeForId(0), nullptr);
    EXPECT_TRUE(cachedIds(*mapping).empty());
}

TEST_F(TLDirectoryMappingTest, AddsAFolderOnlyBelowAKnownParent)
{
    EXPECT_FALSE(mapping->addDirectoryWithPath(s("/Users/ann")));
    EXPECT_TRUE(mapping->pathForDirectoryId(idOf("/Users/ann")).isNull());

    EXPECT_TRUE(mapping->addDirectoryWithPath(s("/Users")));
    EXPECT_TRUE(mapping->addDirectoryWithPath(s("/Users/ann")));
    EXPECT_EQ(mapping->pathForDirectoryId(idOf("/Users")), s("/Users"));
    EXPECT_EQ(mapping->pathForDirectoryId(idOf("/Users/ann")), s("/Users/ann"));
    // New folders wait in the cached map for the next store.
    EXPECT_FALSE(mapping->isPersistent(idOf("/Users/ann")));
    EXPECT_EQ(cachedIds(*mapping), (std::set<quint64>{idOf("/Users"), idOf("/Users/ann")}));

    TLDirectoryNode *ann = mapping->directoryNodeForId(idOf("/Users/ann"));
    ASSERT_NE(ann, nullptr);
    EXPECT_EQ(ann->directoryName(), s("ann"));
    EXPECT_EQ(ann->prefixedDirectoryName(), s("/ann"));
    EXPECT_EQ(ann->parentId(), idOf("/Users"));
    EXPECT_EQ(ann->parent(), mapping->directoryNodeForId(idOf("/Users")));
    EXPECT_EQ(ann->parent()->parent(), mapping->rootNode());
}

TEST_F(TLDirectoryMappingTest, PathsAreStandardisedAndRepeatsChangeNothing)
{
    ASSERT_TRUE(mapping->addDirectoryWithPath(s("/Users")));
    // added means that the folder is in the tree after the call, not that it is new, so a repeat
    // and the root give true. "/Users/./ann/../ann" and "//Users///ann/" both come down to
    // "/Users/ann".
    const struct {
        const char *given;
        bool added;
    } cases[] = {
        {"/Users/./ann/../ann", true},
        {"//Users///ann/", true},
        {"/Users/ann", true}, // already there
        {"/", true},          // the root is always there
        {"Users/bob", false}, // relative
        {"", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(mapping->addDirectoryWithPath(s(c.given)), c.added);
    }
    // Six calls leave one new id, "/Users/ann", beside the "/Users" added first. The child counts
    // show that a repeat does not hang a second node below the same parent.
    EXPECT_EQ(cachedIds(*mapping), (std::set<quint64>{idOf("/Users"), idOf("/Users/ann")}));
    EXPECT_EQ(mapping->rootNode()->childrenCount(), 1);
    EXPECT_EQ(mapping->directoryNodeForId(idOf("/Users"))->childrenCount(), 1);
}

TEST_F(TLDirectoryMappingTest, BatchOfPathsStopsAtTheFirstUnknownParent)
{
    // The batch is not undone: "/a" stays, "/x/y" has no known parent, and "/a/b" is not added
    // although its parent is there.
    EXPECT_FALSE(mapping->addDirectoriesWithPaths({s("/a"), s("/x/y"), s("/a/b")}));
    EXPECT_EQ(mapping->pathForDirectoryId(idOf("/a")), s("/a"));
    EXPECT_TRUE(mapping->pathForDirectoryId(idOf("/x/y")).isNull());
    EXPECT_TRUE(mapping->pathForDirectoryId(idOf("/a/b")).isNull());

    // Parents first: a plan's root folders with every ancestor.
    EXPECT_TRUE(mapping->addDirectoriesWithPaths({s("/x"), s("/x/y"), s("/a/b")}));
    EXPECT_EQ(mapping->pathForDirectoryId(idOf("/a/b")), s("/a/b"));
}

TEST_F(TLDirectoryMappingTest, AncestorsAreAddedDownToThePath)
{
    testsupport::CaptureLogSink log;
    // The path is standardised first, then the folders are added from the top down, so the parent
    // is known at each step.
    EXPECT_TRUE(mapping->addDirectoryAncestors(s("/srv/data/./photos/2020/")));
    for (const char *path : {"/srv", "/srv/data", "/srv/data/photos", "/srv/data/photos/2020"})
        EXPECT_EQ(mapping->pathForDirectoryId(idOf(path)), s(path));

    EXPECT_FALSE(mapping->addDirectoryAncestors(s("relative/folder")));
    EXPECT_TRUE(log.texts(platform::LogLevel::Error).contains(s("Attempted to add a relative path to the directory mapping")));
    EXPECT_TRUE(mapping->pathForDirectoryId(idOf("relative")).isNull());
    EXPECT_TRUE(mapping->addDirectoryAncestors(s("/")));
}

TEST_F(TLDirectoryMappingTest, FolderByNameAndIds)
{
    // The arguments are the name, the parent's id and the folder's own id. An id already in use is
    // accepted again with the same name and refused with another.
    EXPECT_FALSE(mapping->addDirectoryWithName(s("ann"), idOf("/Users"), idOf("/Users/ann")));
    EXPECT_TRUE(mapping->addDirectoryWithName(s("Users"), idOf("/"), idOf("/Users")));
    EXPECT_TRUE(mapping->addDirectoryWithName(s("ann"), idOf("/Users"), idOf("/Users/ann")));
    EXPECT_TRUE(mapping->addDirectoryWithName(s("ann"), idOf("/Users"), idOf("/Users/ann")));
    EXPECT_EQ(mapping->pathForDirectoryId(idOf("/Users/ann")), s("/Users/ann"));
    // The same id under another name is another folder: refused.
    testsupport::CaptureLogSink log;
    EXPECT_FALSE(mapping->addDirectoryWithName(s("bob"), idOf("/Users"), idOf("/Users/ann")));
    EXPECT_TRUE(log.contains(s("is already the id of \"/Users/ann\"")));
    EXPECT_EQ(mapping->directoryNodeForId(idOf("/Users"))->childrenCount(), 1);
}

// Two folders whose paths have the same crc_64: the second is refused and logged, and nothing is
// filed under the first in its name, neither the folder itself nor its subfolders.
TEST_F(TLDirectoryMappingTest, CollidingFoldersAreRefusedNotAliased)
{
    const QString first = s("/data/abcdefghijklmnoabcdef");
    const QString second = collidingPath(first);
    ASSERT_FALSE(second.isEmpty());
    const quint64 id = TLDirectoryMapping::directoryIdForPath(first);
    ASSERT_EQ(TLDirectoryMapping::directoryIdForPath(second), id);

    testsupport::CaptureLogSink log;
    ASSERT_TRUE(mapping->addDirectoriesWithPaths({s("/data"), first}));
    EXPECT_FALSE(mapping->addDirectoryWithPath(second));
    EXPECT_TRUE(log.contains(s("Directory id %1 of \"%2\" is already the id of \"%3\"").arg(id).arg(second, first)))
        << log.texts(platform::LogLevel::Error).join(u'\n').toStdString();
    EXPECT_EQ(mapping->pathForDirectoryId(id), first);

    // A subfolder of the refused folder: its parent id leads to the other folder, which must not
    // adopt it.
    const QString child = second + s("/inner");
    // Looking up the parent by id alone would find the first folder's node and give the child a
    // path below the wrong folder. So the id is not enough, and the parent's path has to match as
    // well.
    EXPECT_FALSE(mapping->addDirectoryWithPath(child));
    EXPECT_TRUE(mapping->pathForDirectoryId(TLDirectoryMapping::directoryIdForPath(child)).isNull());
    EXPECT_EQ(mapping->directoryNodeForId(id)->childrenCount(), 0);
    EXPECT_FALSE(mapping->addDirectoryAncestors(child));
    EXPECT_TRUE(log.contains(s("Cannot add directory to mapping")));

    // The first folder's own subfolders are unaffected.
    EXPECT_TRUE(mapping->addDirectoryWithPath(first + s("/inner")));
    const QString inner = first + s("/inner");
    EXPECT_EQ(mapping->pathForDirectoryId(TLDirectoryMapping::directoryIdForPath(inner)), inner);
}

TEST_F(TLDirectoryMappingTest, NodePathReachesTheRootOrIsNull)
{
    auto root = node("/");
    auto users = node("Users");
    auto ann = node("ann");
    // Just the upward links are set: nodePath climbs through parents and needs no child lists. The
    // nodes stay owned by the test.
    users->setParent(root.get());
    ann->setParent(users.get());
    EXPECT_EQ(ann->nodePath(root.get()), s("/Users/ann"));
    EXPECT_EQ(root->nodePath(root.get()), s("/"));
    // A walk that ends elsewhere has no path, however long it is.
    EXPECT_TRUE(ann->nodePath(users.get()).isNull());
    auto loose = node("loose");
    EXPECT_TRUE(loose->nodePath(root.get()).isNull());
}

TEST(TLDFTreeEnumeratorTest, WalksPreOrderWithinTheSubtree)
{
    auto root = node("root");
    auto a = node("A");
    auto a1 = node("A1");
    auto a11 = node("A11");
    auto a2 = node("A2");
    auto b = node("B");
    auto attach = [](TLDirectoryNode *parent, TLDirectoryNode *child) {
        child->setParent(parent);
        parent->addChild(child);
    };
    attach(root.get(), a.get());
    attach(a.get(), a1.get());
    attach(root.get(), b.get());

    auto walk = root->depthFirstSearchEnumerator();
    // A1 comes before B because a subtree is finished before the next sibling. allObjects uses the
    // walk up, and further calls keep giving null instead of starting again.
    EXPECT_EQ(namesOf(walk->allObjects()), (QStringList{s("root"), s("A"), s("A1"), s("B")}));
    EXPECT_EQ(walk->nextObject(), nullptr);
    EXPECT_EQ(walk->nextObject(), nullptr);

    // Climbing several levels at once, and a walk that starts below the root stays below it.
    attach(a1.get(), a11.get());
    attach(a.get(), a2.get());
    // After A11 the walk goes up two levels to find A2, then from A2 up two more to find B.
    EXPECT_EQ(namesOf(root->depthFirstSearchEnumerator()->allObjects()),
              (QStringList{s("root"), s("A"), s("A1"), s("A11"), s("A2"), s("B")}));
    EXPECT_EQ(namesOf(a1->depthFirstSearchEnumerator()->allObjects()), (QStringList{s("A1"), s("A11")}));
    EXPECT_EQ(namesOf(b->depthFirstSearchEnumerator()->allObjects()), (QStringList{s("B")}));
    EXPECT_EQ(TLDFTreeEnumerator::treeEnumeratorWithRootNode(nullptr)->nextObject(), nullptr);
    EXPECT_TRUE(root->description().startsWith(s("Table nodes in depth first order")));

    // Two ways out of the tree: the parent drops a child, or a node takes itself out. A11 goes
    // with A1, since a walk from the root can reach it just through A1.
    a->removeChild(a1.get());
    b->removeNodeFromTree();
    EXPECT_EQ(namesOf(root->depthFirstSearchEnumerator()->allObjects()), (QStringList{s("root"), s("A"), s("A2")}));
}

TEST_F(TLDirectoryMappingTest, WalksSeeTheTreeWhileFoldersAreAdded)
{
    ASSERT_TRUE(mapping->addDirectoryWithPath(s("/top")));
    std::atomic<bool> done{false};
    std::thread adder([&] {
        for (int i = 0; i < 300; ++i) {
            const QString folder = s("/top/f%1").arg(i);
            mapping->addDirectoryWithPath(folder);
            mapping->addDirectoryWithPath(folder + s("/sub"));
        }
        done.store(true);
    });
    int walks = 0;
    // The second condition makes sure of at least one walk even if the adder is done before the
    // loop starts.
    while (!done.load() || walks == 0) {
        auto walk = mapping->rootNode()->depthFirstSearchEnumerator();
        // A node that a walk can meet must already lead up to the root; one put in a child list
        // before its parent was set would have no path here.
        while (TLDirectoryNode *n = walk->nextObject())
            ASSERT_FALSE(n->nodePath(mapping->rootNode()).isNull());
        ++walks;
    }
    adder.join();
    // 300 folders with a subfolder each make 600; the other 2 are the root and "/top". The count
    // waits for the join so that the tree is complete.
    EXPECT_EQ(mapping->rootNode()->depthFirstSearchEnumerator()->allObjects().size(), 2 + 600);
}

TEST_F(TLDirectoryMappingTest, StoreWalkHoldsTheTreeAndEndsOnlyOnItsThread)
{
    ASSERT_TRUE(mapping->addDirectoriesWithPaths({s("/a"), s("/a/b")}));

    // A walk ended without a store leaves the folders cached.
    EXPECT_EQ(cachedIds(*mapping).size(), 2u);

    mapping->beginIteration();
    std::atomic<bool> added{false};
    std::thread other([&] {
        mapping->endIteration();               // not this thread's walk: nothing
        mapping->endIterationMakePersistent(); // nor this
        EXPECT_EQ(mapping->fetchCachedDirectory(), nullptr);
        mapping->addDirectoryWithPath(s("/c")); // waits for the walk
        added.store(true);
    });
    // Gives the other thread time to reach the add that must wait. A slow start cannot make the
    // next check fail, since added is false then as well.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(added.load());
    // Each fetch gives one cached folder, then null when they run out: "/a" and "/a/b" here, since
    // "/c" is still waiting.
    int fetched = 0;
    while (mapping->fetchCachedDirectory())
        ++fetched;
    EXPECT_EQ(fetched, 2);
    // Marks the fetched folders as persistent and lets the tree go. It must come before the join:
    // the other thread waits for the walk, so joining first would never return.
    mapping->endIterationMakePersistent();
    other.join();
    EXPECT_TRUE(added.load());

    EXPECT_TRUE(mapping->isPersistent(idOf("/a")));
    EXPECT_TRUE(mapping->isPersistent(idOf("/a/b")));
    // "/c" got in after the walk had ended, so it was not fetched and must wait for the next one.
    EXPECT_EQ(cachedIds(*mapping), std::set<quint64>{idOf("/c")});
    // Ends without a walk do nothing.
    mapping->endIteration();
    mapping->endIterationMakePersistent();
    EXPECT_FALSE(mapping->isPersistent(idOf("/c")));
    EXPECT_TRUE(mapping->description().contains(s("Cached mapping")));
}

TEST_F(TLDirectoryMappingTest, LinkingSkipsOrphansAndLinksEveryOtherFolder)
{
    // Many folders, so that orphans fall at various places of the map's order.
    std::vector<std::unique_ptr<TLDirectoryNode>> nodes;
    QStringList linked;
    // 80 folders can be linked. At i = 0, 10, 20 and 30 an orphan and its subfolder are added, 8
    // nodes that must stay out.
    for (int i = 0; i < 40; ++i) {
        const QByteArray top = QStringLiteral("/t%1").arg(i).toUtf8();
        const QByteArray below = QByteArray(top + "/child");
        nodes.push_back(storedNode(top.constData()));
        nodes.push_back(storedNode(below.constData()));
        linked << QString::fromUtf8(top) << QString::fromUtf8(below);
        if (i % 10 == 0) {
            // A folder whose parent row is missing, and its own subfolder.
            const QByteArray orphan = QStringLiteral("/missing%1/orphan").arg(i).toUtf8();
            nodes.push_back(storedNode(orphan.constData()));
            nodes.push_back(storedNode(QByteArray(orphan + "/below").constData()));
        }
    }
    // Two rows that name each other as parent must not make a loop.
    auto loopA = node("loopA", 0x1111, 0x2222);
    auto loopB = node("loopB", 0x2222, 0x1111);
    auto self = node("self", 0x3333, 0x3333);
    nodes.push_back(std::move(loopA));
    nodes.push_back(std::move(loopB));
    nodes.push_back(std::move(self));
    // A row with the root's id would hide the root.
    nodes.push_back(node("fake root", idOf("/"), 0));

    // The mapping takes over the nodes; true files them as stored, as after a load. Their paths
    // become available once collapseNodePool has linked them.
    mapping->addDirectoryNodesToPool(std::move(nodes), true);
    testsupport::CaptureLogSink log;
    EXPECT_FALSE(mapping->collapseNodePool());
    EXPECT_TRUE(log.contains(s("Linking the directory mapping left")));

    for (const QString &path : linked)
        EXPECT_EQ(mapping->pathForDirectoryId(TLDirectoryMapping::directoryIdForPath(path)), path);
    EXPECT_TRUE(mapping->pathForDirectoryId(idOf("/missing0/orphan")).isNull());
    EXPECT_TRUE(mapping->pathForDirectoryId(idOf("/missing0/orphan/below")).isNull());
    for (quint64 id : {0x1111, 0x2222, 0x3333})
        EXPECT_TRUE(mapping->pathForDirectoryId(id).isNull());
    EXPECT_EQ(mapping->directoryNodeForId(idOf("/")), mapping->rootNode());
    EXPECT_EQ(mapping->pathForDirectoryId(idOf("/")), s("/"));

    // Linked folders take new subfolders as any other.
    EXPECT_TRUE(mapping->addDirectoryWithPath(s("/t3/child/new")));
    EXPECT_EQ(mapping->pathForDirectoryId(idOf("/t3/child/new")), s("/t3/child/new"));
    // Once its parent arrives, a later link gives the orphan its path.
    ASSERT_TRUE(mapping->addDirectoryWithPath(s("/missing0")));
    // The result is not checked: the orphans below /missing10, /missing20 and /missing30 and the
    // looping rows still have no way to the root.
    mapping->collapseNodePool();
    EXPECT_EQ(mapping->pathForDirectoryId(idOf("/missing0/orphan/below")), s("/missing0/orphan/below"));
}

TEST_F(TLDirectoryMappingTest, PoolEntriesReplaceEarlierOnesWithTheSameId)
{
    std::vector<std::unique_ptr<TLDirectoryNode>> first;
    first.push_back(node("old", idOf("/same"), idOf("/")));
    mapping->addDirectoryNodesToPool(std::move(first), false);
    EXPECT_FALSE(mapping->isPersistent(idOf("/same")));

    std::vector<std::unique_ptr<TLDirectoryNode>> second;
    second.push_back(node("new", idOf("/same"), idOf("/")));
    // The same id now goes in as persistent, which has to take it out of the cached folders, or a
    // store would write a row for it again.
    mapping->addDirectoryNodesToPool(std::move(second), true);
    EXPECT_TRUE(mapping->isPersistent(idOf("/same")));
    EXPECT_TRUE(cachedIds(*mapping).empty()); // one map per id
    EXPECT_TRUE(mapping->collapseNodePool());
    // The id was computed from "/same", yet the path is "/new": paths follow the names in the
    // nodes, so this shows which of the two entries stayed.
    EXPECT_EQ(mapping->pathForDirectoryId(idOf("/same")), s("/new"));
}
