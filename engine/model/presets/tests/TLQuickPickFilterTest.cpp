/*
 * Tests filters compiled from preset descriptions, which are maps holding a list of include and
 * exclude nodes with grafted paths, pruned paths and an optional qualifier. The helpers build
 * items and descriptions in memory, while the fixture makes real folders, because the kind of path
 * filter chosen depends on what is on disk. Most checks ask the two questions a scan would ask:
 * acceptsItem for a file and mayScanFolder for a folder. The rest cover key spelling, tilde
 * expansion, refused descriptions, and storing, decoding and copying, after which the filter must
 * answer as before.
 */
#include "engine/model/presets/TLQuickPickFilter.h"

#include "engine/model/base/TLCoder.h"
#include "engine/model/base/TLException.h"
#include "engine/model/filters/TLDirectoryFilter.h"
#include "engine/model/filters/TLFileNameFilter.h"
#include "engine/model/filters/TLFilterHomeFolder.h"
#include "engine/model/filters/TLFiltersFactory.h"
#include "engine/model/filters/TLGroupFilter.h"
#include "engine/model/presets/TLQualifierFilter.h"
#include "testsupport/TempDirTest.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Splits at the last slash, so the path must contain one. For "/x" the slash is at 0 and the
// parent has to be given as "/", since the text before the slash is empty. The default size of 10
// passes the "fileSize > 5" qualifiers below.
TLBackupFilterItem presetFile(const QString &path, quint64 size = 10)
{
    TLBackupFilterItem item;
    const qsizetype slash = path.lastIndexOf(u'/');
    item.setParent(slash == 0 ? u"/"_s : path.left(slash));
    item.setName(path.mid(slash + 1));
    item.setFileSize(size);
    return item;
}

TLBackupFilterItem presetFolder(const QString &path)
{
    TLBackupFilterItem item = presetFile(path, 0);
    item.setIsFile(false);
    return item;
}

// Prune paths are stored only when there are some. A null qualifier leaves its key out, whereas an
// empty one that is not null is stored, which lets the refusal test describe a node with an empty
// qualifier.
QVariantMap presetNode(const QString &operation, const QStringList &grafts, const QStringList &prunes = {},
                       const QString &qualifier = QString())
{
    auto paths = [](const QStringList &patterns) {
        QVariantList list;
        for (const QString &pattern : patterns)
            list.append(QVariantMap{{u"pattern"_s, pattern}});
        return list;
    };
    QVariantMap node{{u"Operation"_s, operation}, {u"Graft Paths"_s, paths(grafts)}};
    if (!prunes.isEmpty())
        node.insert(u"Prune Paths"_s, paths(prunes));
    if (!qualifier.isNull())
        node.insert(u"Qualifier"_s, qualifier);
    return node;
}

QVariantMap presetInfo(const QVariantList &nodes)
{
    return {{u"Name"_s, u"Documents"_s}, {u"Description"_s, u"Office files"_s}, {u"Node Specifications"_s, nodes}};
}

std::unique_ptr<TLQuickPickFilter> preset(const QVariantList &nodes)
{
    auto filter = std::make_unique<TLQuickPickFilter>();
    filter->setQuickPickInfo(presetInfo(nodes));
    return filter;
}

} // namespace

// Gives each test a Docs folder that holds one.txt and the nested folders tmp/keep. Paths used in
// the tests but not created here exist only as items, not on disk.
class TLQuickPickFilterTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        // The override replaces the base SetUp, so it must be called explicitly, and before the
        // temporary paths are used.
        TempDirTest::SetUp();
        docs = tempPath(u"Docs"_s);
        ASSERT_TRUE(QDir().mkpath(docs + u"/tmp/keep"_s));
        writeFile(u"Docs/one.txt"_s, "1");
    }
    QString docs;
};

TEST_F(TLQuickPickFilterTest, AnIncludedFolderBehavesAsAnInclusionDirectoryFilter)
{
    auto filter = preset({presetNode(u"Include"_s, {docs})});
    EXPECT_EQ(filter->name(), u"Documents"_s);
    EXPECT_EQ(filter->longDescription(), u"Office files"_s);
    // The group has one child for each node, and that node's children are its path filters. An
    // existing folder needs a single TLDirectoryFilter.
    ASSERT_EQ(filter->groupFilterForQuickPick()->children().size(), 1u);
    const TLBackupFilter &node = *filter->groupFilterForQuickPick()->children()[0];
    ASSERT_EQ(node.children().size(), 1u);
    EXPECT_EQ(node.children()[0]->className(), u"TLDirectoryFilter"_s);

    EXPECT_EQ(filter->acceptsItem(presetFile(docs + u"/a/b.txt"_s)), kTLFilterInclude);
    EXPECT_EQ(filter->acceptsItem(presetFile(tempPath(u"Other/b.txt"_s))), kTLFilterNoOpinion);
    EXPECT_EQ(filter->mayScanFolder(presetFolder(docs + u"/a"_s), true), kTLFilterInclude);
    EXPECT_EQ(filter->mayScanFolder(presetFolder(tempDir()), false), kTLFilterInclude); // an ancestor, on the way down
    // Only the second argument differs from the line above. With true the ancestor itself is not
    // selected, as it lies outside Docs; with false it must still be opened to reach Docs.
    EXPECT_EQ(filter->mayScanFolder(presetFolder(tempDir()), true), kTLFilterNoOpinion);
    EXPECT_EQ(filter->rootDirectories(), QStringList{docs});

    // The same preset used as an exclusion answers as its group does and has no roots.
    filter->setIsInclusion(false);
    EXPECT_EQ(filter->acceptsItem(presetFile(docs + u"/a/b.txt"_s)), kTLFilterInclude);
    EXPECT_TRUE(filter->rootDirectories().isEmpty());
}

TEST_F(TLQuickPickFilterTest, PathFiltersFollowWhatIsOnDiskWhenCompiled)
{
    const QString file = docs + u"/one.txt"_s;
    const QString missing = tempPath(u"Later"_s);
    auto filter = preset({presetNode(u"include"_s, {file, missing})});
    const auto &paths = filter->groupFilterForQuickPick()->children()[0]->children();
    // Two grafted paths give three filters. The existing file needs one file name filter, while
    // the missing path gets a directory filter and a file name filter, because it may later turn
    // out to be either.
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_EQ(paths[0]->className(), u"TLFileNameFilter"_s);
    EXPECT_EQ(paths[1]->className(), u"TLDirectoryFilter"_s);
    EXPECT_EQ(paths[2]->className(), u"TLFileNameFilter"_s);

    // A missing path matches a file made there later, or anything inside a folder made there.
    EXPECT_EQ(filter->acceptsItem(presetFile(file)), kTLFilterInclude);
    EXPECT_EQ(filter->acceptsItem(presetFile(missing)), kTLFilterInclude);
    EXPECT_EQ(filter->acceptsItem(presetFile(missing + u"/x"_s)), kTLFilterInclude);
    // A sibling of the grafted file is not selected, although the folder that holds both has to be
    // opened.
    EXPECT_EQ(filter->acceptsItem(presetFile(docs + u"/two.txt"_s)), kTLFilterNoOpinion);
    EXPECT_EQ(filter->mayScanFolder(presetFolder(docs), true), kTLFilterInclude); // holds the file
}

TEST_F(TLQuickPickFilterTest, KeysInAnySpellingAreFoundAndExpandingStoresThemCanonically)
{
    const QString home = TLFilterHomeFolder::currentUserHomeFolder();
    ASSERT_FALSE(home.isEmpty());
    // Both folders must exist under the home folder before the filter is built, so that the
    // expanded paths compile as directories.
    ASSERT_TRUE(QDir().mkpath(home + u"/Pictures/Cache"_s));
    const QVariantMap node{{u"operation"_s, u"INCLUDE"_s},
                           {u"GRAFT PATHS"_s, QVariantList{QVariantMap{{u"Pattern"_s, u"~/Pictures"_s}, {u"note"_s, 7}}}},
                           {u"prune paths"_s, QVariantList{QVariantMap{{u"PATTERN"_s, u"~/Pictures/Cache"_s}}}},
                           {u"Extra"_s, true}};
    auto filter = std::make_unique<TLQuickPickFilter>();
    filter->setQuickPickInfo({{u"NODE SPECIFICATIONS"_s, QVariantList{node}}, {u"name"_s, u"Pictures"_s}});
    EXPECT_EQ(filter->name(), u"Pictures"_s);
    // The tilde is already resolved for compiling, before expandTildeInPath() rewrites the
    // description.
    EXPECT_EQ(filter->rootDirectories(), QStringList{home + u"/Pictures"_s});
    EXPECT_EQ(filter->acceptsItem(presetFile(home + u"/Pictures/a.jpg"_s)), kTLFilterInclude);
    EXPECT_NE(filter->acceptsItem(presetFile(home + u"/Pictures/Cache/a.jpg"_s)), kTLFilterInclude);

    filter->expandTildeInPath();
    // Expanding rewrites the keys it passes through on the way to the paths: the node list, both
    // path lists and the pattern key take their canonical spelling. The keys "operation" and
    // "name" keep the spelling they came with, and the unknown entries "note" and "Extra" survive
    // with their values.
    const QVariantMap expected{
        {u"Node Specifications"_s,
         QVariantList{QVariantMap{
             {u"operation"_s, u"INCLUDE"_s},
             {u"Graft Paths"_s, QVariantList{QVariantMap{{u"pattern"_s, QString(home + u"/Pictures"_s)}, {u"note"_s, 7}}}},
             {u"Prune Paths"_s, QVariantList{QVariantMap{{u"pattern"_s, QString(home + u"/Pictures/Cache"_s)}}}},
             {u"Extra"_s, true}}}},
        {u"name"_s, u"Pictures"_s}};
    EXPECT_EQ(filter->quickPickInfo(), expected);
    EXPECT_EQ(filter->rootDirectories(), QStringList{home + u"/Pictures"_s});
}

TEST_F(TLQuickPickFilterTest, PrunedPathsAreLeftOutOfTheNodeThatGraftsThem)
{
    // Without and with a qualifier, the pruned folder is not entered and its files are not taken.
    for (const QString &qualifier : {QString(), u"name like[c] '*.TXT'"_s}) {
        auto filter = preset({presetNode(u"Include"_s, {docs}, {docs + u"/tmp"_s}, qualifier)});
        EXPECT_EQ(filter->acceptsItem(presetFile(docs + u"/a.txt"_s)), kTLFilterInclude) << qualifier.toStdString();
        // The checks with NE accept either an exclusion or no opinion: what matters is that this
        // node does not select the item.
        EXPECT_NE(filter->acceptsItem(presetFile(docs + u"/tmp/a.txt"_s)), kTLFilterInclude) << qualifier.toStdString();
        EXPECT_NE(filter->mayScanFolder(presetFolder(docs + u"/tmp"_s), false), kTLFilterInclude) << qualifier.toStdString();
        // This folder's name matches '*.TXT' without regard to case, so in the second round the
        // prune has to win over a qualifier that holds.
        EXPECT_NE(filter->mayScanFolder(presetFolder(docs + u"/tmp/x.txt"_s), true), kTLFilterInclude);
        // "other" does not match the qualifier, yet the folder must be opened, since matching
        // files may lie below it.
        EXPECT_EQ(filter->mayScanFolder(presetFolder(docs + u"/other"_s), false), kTLFilterInclude);
    }
    // Another node may still select what one node prunes.
    auto both = preset({presetNode(u"Include"_s, {docs}, {docs + u"/tmp"_s}), presetNode(u"Include"_s, {docs + u"/tmp"_s})});
    EXPECT_EQ(both->acceptsItem(presetFile(docs + u"/tmp/a.txt"_s)), kTLFilterInclude);
}

TEST_F(TLQuickPickFilterTest, ExcludeNodesLeaveOutWhatTheyGraftExceptWhatTheyPrune)
{
    // Each case adds one exclude node after this include node, so Include means that the exclude
    // node left the item alone.
    const QVariantMap include = presetNode(u"Include"_s, {docs});
    struct Case {
        const char *what;
        QVariantMap exclude;
        const char *path;
        bool isFile;
        TLFilterAnswer answer;
    };
    // Paths are relative to Docs, and an empty one means Docs itself. In the pruned rows
    // /tmp/a.log is excluded, but /tmp/keep/a.log falls back to the include node. In the qualified
    // rows '*.log' does not match the folder name "tmp", so the folder stays open and its files
    // are judged one by one, whereas 'tm?' matches it and closes it as a whole.
    const Case cases[] = {
        {"plain: a file under the excluded folder", presetNode(u"Exclude"_s, {docs + u"/tmp"_s}), "/tmp/a.log", true, kTLFilterExclude},
        {"plain: the folder is closed", presetNode(u"Exclude"_s, {docs + u"/tmp"_s}), "/tmp", false, kTLFilterExclude},
        {"plain: a file elsewhere", presetNode(u"Exclude"_s, {docs + u"/tmp"_s}), "/a.log", true, kTLFilterInclude},
        {"plain: an excluded file", presetNode(u"Exclude"_s, {docs + u"/one.txt"_s}), "/one.txt", true, kTLFilterExclude},
        {"plain: its folder stays open", presetNode(u"Exclude"_s, {docs + u"/one.txt"_s}), "", false, kTLFilterInclude},
        {"pruned: kept", presetNode(u"Exclude"_s, {docs + u"/tmp"_s}, {docs + u"/tmp/keep"_s}), "/tmp/keep/a.log", true, kTLFilterInclude},
        {"pruned: folder open", presetNode(u"Exclude"_s, {docs + u"/tmp"_s}, {docs + u"/tmp/keep"_s}), "/tmp/keep", false, kTLFilterInclude},
        {"pruned: the rest still out", presetNode(u"Exclude"_s, {docs + u"/tmp"_s}, {docs + u"/tmp/keep"_s}), "/tmp/a.log", true, kTLFilterExclude},
        {"qualified: matching file out", presetNode(u"Exclude"_s, {docs}, {}, u"name like '*.log'"_s), "/tmp/a.log", true, kTLFilterExclude},
        {"qualified: other file kept", presetNode(u"Exclude"_s, {docs}, {}, u"name like '*.log'"_s), "/tmp/a.txt", true, kTLFilterInclude},
        {"qualified: folder stays open", presetNode(u"Exclude"_s, {docs}, {}, u"name like '*.log'"_s), "/tmp", false, kTLFilterInclude},
        {"qualified: matching folder closed", presetNode(u"Exclude"_s, {docs}, {}, u"name like 'tm?'"_s), "/tmp", false, kTLFilterExclude},
        {"qualified: outside its paths", presetNode(u"Exclude"_s, {docs + u"/tmp"_s}, {}, u"name like '*.log'"_s), "/a.log", true, kTLFilterInclude},
    };
    for (const Case &c : cases) {
        auto filter = preset({include, c.exclude});
        const QString path = docs + QString::fromUtf8(c.path);
        const TLFilterAnswer answer = c.isFile ? filter->acceptsItem(presetFile(path))
                                               : filter->mayScanFolder(presetFolder(path), false);
        EXPECT_EQ(answer, c.answer) << c.what;
        // An exclude node neither adds a root nor takes away the one of the include node.
        EXPECT_EQ(filter->rootDirectories(), QStringList{docs}) << c.what;
    }
    // Alone, an exclude node selects nothing.
    EXPECT_EQ(preset({presetNode(u"Exclude"_s, {docs})})->acceptsItem(presetFile(docs + u"/b"_s)), kTLFilterExclude);
    EXPECT_EQ(preset({presetNode(u"Exclude"_s, {docs})})->acceptsItem(presetFile(tempPath(u"b"_s))), kTLFilterNoOpinion);
}

TEST_F(TLQuickPickFilterTest, AQualifierNarrowsItsNodeAndJudgesBundlesAsAWhole)
{
    writeFile(u"Docs/Some.app/Contents/Info.plist"_s, "x");
    // Either half of the qualifier is enough: deep/down/A.TXT passes by its name, and top.jpg
    // passes because its parent is Docs. deep/b.jpg fails both, and c.txt matches by name but lies
    // outside the grafted path.
    auto filter = preset({presetNode(u"Include"_s, {docs}, {}, u"name like[c] '*.txt' OR node.parent.name == 'Docs'"_s)});
    EXPECT_EQ(filter->acceptsItem(presetFile(docs + u"/deep/down/A.TXT"_s)), kTLFilterInclude);
    EXPECT_EQ(filter->acceptsItem(presetFile(docs + u"/top.jpg"_s)), kTLFilterInclude);
    EXPECT_NE(filter->acceptsItem(presetFile(docs + u"/deep/b.jpg"_s)), kTLFilterInclude);
    EXPECT_NE(filter->acceptsItem(presetFile(tempPath(u"c.txt"_s))), kTLFilterInclude);

    // A file inside Some.app is judged as the folder Some.app (whose parent is Docs).
    EXPECT_EQ(filter->acceptsItem(presetFile(docs + u"/Some.app/Contents/deep/x.jpg"_s)), kTLFilterInclude);
    // 511 is octal 0777, a value that the test sets on none of its items. The isFile test shows
    // that the bundle folder is judged and not the file inside it.
    TLQualifierFilter bundles(u"name == 'Some.app' AND isFile == NO AND POSIXpermissions == 511"_s);
    TLBackupFilterItem inside = presetFile(docs + u"/Some.app/Contents/Info.plist"_s);
    inside.setUid(501);
    EXPECT_EQ(bundles.acceptsItem(inside), kTLFilterInclude);
    EXPECT_EQ(bundles.mayScanFolder(presetFolder(docs + u"/Some.app"_s), true), kTLFilterInclude);
    // The name matches but the item is a file, so "isFile == NO" fails.
    EXPECT_EQ(bundles.acceptsItem(presetFile(docs + u"/Some.app"_s)), kTLFilterNoOpinion); // a file named so
    bundles.setIsInclusion(false);
    EXPECT_EQ(bundles.acceptsItem(inside), kTLFilterExclude);
    EXPECT_TRUE(bundles.rootDirectories().isEmpty());
}

TEST_F(TLQuickPickFilterTest, BadDescriptionsAreRefusedAndLeaveTheFilterAsItWas)
{
    struct Case {
        const char *what;
        QVariantMap info;
        const char *reason;
    };
    // The reasons are fragments of the message. A wrong node, a missing operation or pattern and a
    // bad qualifier are each refused when the description is set, not later when an item is
    // judged.
    const Case cases[] = {
        {"node not a dictionary", {{u"Node Specifications"_s, QVariantList{u"Include"_s}}}, "quickPickProps != nil"},
        {"no operation", {{u"Node Specifications"_s, QVariantList{QVariantMap{{u"Graft Paths"_s, QVariantList{}}}}}}, "Operation is nil"},
        {"no pattern",
         {{u"Node Specifications"_s,
           QVariantList{QVariantMap{{u"Operation"_s, u"Include"_s}, {u"Graft Paths"_s, QVariantList{QVariantMap{{u"path"_s, u"/x"_s}}}}}}}},
         "path != nil"},
        {"no pruned pattern",
         {{u"Node Specifications"_s,
           QVariantList{QVariantMap{{u"Operation"_s, u"Include"_s}, {u"Prune Paths"_s, QVariantList{QVariantMap{}}}}}}},
         "path != nil"},
        {"malformed qualifier", presetInfo({presetNode(u"Include"_s, {docs}, {}, u"name like"_s)}), "Malformed qualifier"},
        {"empty qualifier", presetInfo({presetNode(u"Include"_s, {docs}, {}, u""_s)}), "qualifier != nil"},
    };
    // One filter goes through all the cases, so a refusal that changed it would show in that case
    // and spoil the ones after it.
    auto filter = preset({presetNode(u"Include"_s, {docs})});
    const QVariantMap before = filter->quickPickInfo();
    for (const Case &c : cases) {
        try {
            filter->setQuickPickInfo(c.info);
            ADD_FAILURE() << "accepted: " << c.what;
        } catch (const TLException &e) {
            EXPECT_EQ(e.name(), kTLInvalidParameterException) << c.what;
            EXPECT_TRUE(e.reason().contains(QString::fromUtf8(c.reason))) << c.what << ": " << e.reason().toStdString();
        }
        // Both halves of the state are checked: the stored description here, and the compiled
        // filters by the answer below.
        EXPECT_EQ(filter->quickPickInfo(), before) << c.what;
        EXPECT_EQ(filter->acceptsItem(presetFile(docs + u"/a"_s)), kTLFilterInclude) << c.what;
    }
    // Forms without a description, or a qualifier filter without a qualifier, are refused.
    EXPECT_THROW(TLQuickPickFilter(QVariantMap{{TLBackupFilter_ClassId, QString(kTLQuickPickFilterClassId)}}), TLException);
    EXPECT_THROW(TLQualifierFilter(QVariantMap{{TLBackupFilter_ClassId, QString(kTLQualifierFilterClassId)}}), TLException);
    // No nodes, or no description yet: no opinion on anything.
    EXPECT_EQ(preset({})->acceptsItem(presetFile(docs + u"/a"_s)), kTLFilterNoOpinion);
    EXPECT_EQ(TLQuickPickFilter().mayScanFolder(presetFolder(docs), false), kTLFilterNoOpinion);
}

TEST_F(TLQuickPickFilterTest, StoredFormsCompileAgainWhereTheyAreRead)
{
    auto filter = preset({presetNode(u"Include"_s, {docs}, {docs + u"/tmp"_s}, u"fileSize > 5"_s)});
    const QVariantMap dictionary = filter->toDictionary(false);
    EXPECT_EQ(dictionary.value(TLBackupFilter_Name), u"Documents"_s);

    // The description's name wins over the stored one; without one the stored one stays.
    QVariantMap renamed = dictionary;
    // The two names differ on purpose, so the result shows which one is used.
    renamed.insert(TLBackupFilter_Name, u"Stored"_s);
    auto read = TLFiltersFactory::sharedInstance().instanceFromDictionary(renamed);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->name(), u"Documents"_s);
    QVariantMap info = presetInfo({presetNode(u"Include"_s, {docs})});
    info.remove(u"Name"_s);
    renamed.insert(TLBackupFilter_QuickPickInfo, info);
    EXPECT_EQ(TLQuickPickFilter(renamed).name(), u"Stored"_s);

    for (const auto kind : {TLCoder::Kind::Keyed, TLCoder::Kind::Sequential}) {
        QString error;
        auto decoded = TLCoder::decodeAs<TLBackupFilter>(TLCoder::encode(*filter, kind), &error);
        ASSERT_TRUE(decoded) << error.toStdString();
        // Comparing whole dictionaries covers the name, the description and the qualifier text in
        // one check.
        EXPECT_EQ(decoded->toDictionary(false), dictionary);
        // The decoded filter must have compiled its nodes again: size 9 passes "fileSize > 5",
        // size 5 does not, and /tmp/big passes by size but is pruned.
        EXPECT_EQ(decoded->acceptsItem(presetFile(docs + u"/big"_s, 9)), kTLFilterInclude);
        EXPECT_NE(decoded->acceptsItem(presetFile(docs + u"/small"_s, 5)), kTLFilterInclude);
        EXPECT_NE(decoded->acceptsItem(presetFile(docs + u"/tmp/big"_s, 9)), kTLFilterInclude);
    }
    // The copy is taken before the original is emptied and must go on selecting files, so the two
    // may not share their compiled nodes.
    auto copy = filter->copy();
    filter->setQuickPickInfo(presetInfo({}));
    EXPECT_EQ(copy->acceptsItem(presetFile(docs + u"/big"_s, 9)), kTLFilterInclude);

    // A qualifier filter on its own is stored as the text of its expression and has to be parsed
    // again when read.
    TLQualifierFilter qualifier(u"fileSize > 5"_s);
    auto qualifierRead = TLFiltersFactory::sharedInstance().instanceFromDictionary(qualifier.toDictionary(false));
    ASSERT_TRUE(qualifierRead);
    EXPECT_EQ(qualifierRead->toDictionary(false).value(TLBackupFilter_Qualifier), u"fileSize > 5"_s);
    EXPECT_EQ(qualifierRead->acceptsItem(presetFile(docs + u"/big"_s, 9)), kTLFilterInclude);
}
