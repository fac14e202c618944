/*
 * Pins down string helpers for paths: ancestry, the union of outermost paths, bundle lookup,
 * ancestor lists, common prefixes and removal of the last component. Most tests run a table of
 * inputs and expected results, and no files are created. Ancestry compares whole components,
 * whereas the longest common ancestor is cut by characters and may end in the middle of a name, so
 * one cannot replace the other. Null, empty and root paths have their own rows because the helpers
 * treat them differently.
 */
#include "engine/model/base/TLException.h"
#include "engine/model/files/TLPathUtils.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Reads each item up to its terminating zero, so a null QString cannot be an element here; a test
// that needs one builds its QStringList directly.
QStringList list(std::initializer_list<const char16_t *> items)
{
    QStringList out;
    for (const char16_t *item : items)
        out.append(QString::fromUtf16(item));
    return out;
}

// The union over filters is called with pointers to this type, so it may ask nothing of a filter
// beyond rootDirectories().
struct FakeFilter {
    QStringList roots;
    QStringList rootDirectories() const { return roots; }
};

} // namespace

TEST(TLPathUtilsTest, Ancestry)
{
    struct Case { QString path; QString ancestor; bool caseInsensitive; bool expected; };
    // Ignoring case also unifies canonically equivalent spellings: "e" plus U+0301 matches U+00E9
    // there, but the same pair fails in the exact comparison. A null or empty path on either side
    // gives false, even when both are null, although equal paths otherwise count as descendants.
    const Case cases[] = {
        {u"/Users/Ann/Music"_s, u"/users/ann"_s, true, true},
        {u"/Users/Ann/Music"_s, u"/users/ann"_s, false, false},
        {u"/Users/Ann/Music"_s, u"/Users/Ann"_s, false, true},
        {u"/Users/Annex"_s, u"/Users/Ann"_s, true, false},     // a prefix by characters only
        {u"/Users/Annex"_s, u"/Users/Ann"_s, false, false},
        {u"/Users/Ann"_s, u"/Users/Ann"_s, false, true},       // a path is its own descendant
        {u"/Users"_s, u"/Users/Ann"_s, true, false},
        {u"/Users/Ann/"_s, u"/Users/Ann"_s, false, true},
        {u"/Users//Ann/x"_s, u"/Users/Ann"_s, false, true},    // components, not characters
        {u"/x/y"_s, u"/"_s, false, true},
        {u"/"_s, u"/"_s, false, true},
        {u"a/b"_s, u"a"_s, false, true},
        {u"a/b"_s, u"/a"_s, false, false},
        {u"/Users/\u00C9LISE/x"_s, u"/users/\u00E9lise"_s, true, true},        // folding beyond ASCII
        {u"/Users/Re\u0301sume\u0301/x"_s, u"/Users/R\u00E9sum\u00E9"_s, true, true},  // canonical equivalence
        {u"/Users/Re\u0301sume\u0301/x"_s, u"/Users/R\u00E9sum\u00E9"_s, false, false},
        {QString(), QString(), true, false},
        {QString(), u"/Users"_s, true, false},
        {u"/Users"_s, QString(), true, false},
        {u"/Users"_s, u""_s, true, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(TLPathUtils::pathIsDescendantOfPath(c.path, c.ancestor, c.caseInsensitive), c.expected)
            << qPrintable(c.path) << " under " << qPrintable(c.ancestor) << (c.caseInsensitive ? " (ci)" : "");
        // The parent query is the same relation with its arguments swapped, so it must agree with
        // the descendant query on every row.
        EXPECT_EQ(TLPathUtils::pathIsParentOfPath(c.ancestor, c.path, c.caseInsensitive), c.expected);
    }
    // The two-argument forms fold case.
    EXPECT_TRUE(TLPathUtils::pathIsDescendantOfPath(u"/Users/Ann/Music"_s, u"/users/ann"_s));
    EXPECT_TRUE(TLPathUtils::pathIsParentOfPath(u"/users/ann"_s, u"/Users/Ann/Music"_s));
}

TEST(TLPathUtilsTest, UnionKeepsTheOutermostPathsInInputOrder)
{
    struct Case { QStringList input; bool caseInsensitive; QStringList expected; };
    // In the first row "/a" displaces the earlier "/a/b", then "/a/b/c" is dropped as lying below
    // it and the second "/c" as a duplicate, which leaves "/a", "/c". In the second row "/a" keeps
    // its own place at the end and does not move up to where "/a/x" stood. Empty entries vanish.
    const Case cases[] = {
        {list({u"/a/b", u"/a", u"/c", u"/a/b/c", u"/c"}), true, list({u"/a", u"/c"})},
        {list({u"/z", u"/a/x", u"/m", u"/a"}), true, list({u"/z", u"/m", u"/a"})},
        {list({u"/a/x", u"/a/y", u"/a/x/1", u"/a"}), false, list({u"/a"})},
        {list({u"/A", u"/a"}), true, list({u"/A"})},              // the first of equal paths stays
        {list({u"/A/b", u"/a"}), true, list({u"/a"})},
        {list({u"/A/b", u"/a"}), false, list({u"/A/b", u"/a"})},
        {list({u"/Users/Ann", u"/Users/Annex"}), true, list({u"/Users/Ann", u"/Users/Annex"})},
        {list({u"/a", u"/b", u"/"}), true, list({u"/"})},
        {list({u"/a", u"", u"/b"}), true, list({u"/a", u"/b"})},
        {QStringList(), true, QStringList()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TLPathUtils::unionOnPaths(c.input, c.caseInsensitive), c.expected) << qPrintable(c.input.join(u' '));
}

TEST(TLPathUtilsTest, UnionOverTheRootDirectoriesOfFilters)
{
    // The null pointer in the middle must be skipped without losing the filters after it.
    std::vector<std::shared_ptr<FakeFilter>> filters{
        std::make_shared<FakeFilter>(FakeFilter{list({u"/Users/ann/Music", u"/Users/ann/Pictures"})}),
        nullptr,
        std::make_shared<FakeFilter>(FakeFilter{list({u"/users/ann"})}),
        std::make_shared<FakeFilter>(FakeFilter{list({u"/Applications"})}),
    };
    // Ignoring case, "/users/ann" from the third entry covers both roots of the first filter, so
    // those two disappear.
    EXPECT_EQ(TLPathUtils::unionOnRootDirectoriesOfFilters(filters, true), list({u"/users/ann", u"/Applications"}));
    // With exact case "/Users" and "/users" are unrelated, so all four roots stay, in filter order
    // and then in each filter's own order.
    EXPECT_EQ(TLPathUtils::unionOnRootDirectoriesOfFilters(filters, false),
              list({u"/Users/ann/Music", u"/Users/ann/Pictures", u"/users/ann", u"/Applications"}));
}

TEST(TLPathUtilsTest, BundlePath)
{
    struct Case { QString path; QString expected; };
    // Any component with an extension counts, not just known package types: notes.txt is its own
    // result. A trailing "/" is dropped, and a relative path gives a relative result.
    const Case cases[] = {
        {u"/Applications/Mail.app/Contents/Info.plist"_s, u"/Applications/Mail.app"_s},
        {u"/Users/ann/notes.txt"_s, u"/Users/ann/notes.txt"_s},
        {u"/Users/ann/Photos.photolibrary/"_s, u"/Users/ann/Photos.photolibrary"_s},
        {u"Plugins/Finder.bundle/Contents"_s, u"Plugins/Finder.bundle"_s},
        {u"/Users/ann/.config/x"_s, QString()},   // a hidden name is not an extension
        {u"/usr/bin"_s, QString()},
        {u"/"_s, QString()},
    };
    for (const Case &c : cases) {
        const QString bundle = TLPathUtils::bundlePathForPath(c.path);
        EXPECT_EQ(bundle, c.expected) << qPrintable(c.path);
        // QString compares null and empty as equal, so the check above would accept an empty
        // string where null is expected.
        EXPECT_EQ(bundle.isNull(), c.expected.isNull()) << qPrintable(c.path);
    }
    // A missing path is a caller's error and raises, unlike a path without a bundle, which answers
    // null.
    EXPECT_THROW(TLPathUtils::bundlePathForPath(QString()), TLException);
    EXPECT_THROW(TLPathUtils::bundlePathForPath(u""_s), TLException);
}

TEST(TLPathUtilsTest, Ancestors)
{
    // The path itself is included, parents come before their children, and the root "/" is left
    // out.
    EXPECT_EQ(TLPathUtils::ancestors(list({u"/a/b/c"})), list({u"/a", u"/a/b", u"/a/b/c"}));
    EXPECT_EQ(TLPathUtils::ancestors(list({u"/a/b", u"/a/c"})), list({u"/a", u"/a/b", u"/a/c"}));
    // Entries are told apart as strings: "/x/y" and "/x/y/" both stay, while "/x", given and also
    // derived from "/x/y", appears once.
    EXPECT_EQ(TLPathUtils::ancestors(list({u"/x/y", u"/x", u"/x/y/"})), list({u"/x", u"/x/y", u"/x/y/"}));
    EXPECT_EQ(TLPathUtils::ancestors(list({u"/", u""})), QStringList());
    EXPECT_EQ(TLPathUtils::ancestors(QStringList{QString(), u"/q"_s}), list({u"/q"}));
}

TEST(TLPathUtilsTest, LongestCommonAncestorIsByCharacters)
{
    struct Case { QString a; QString b; bool caseInsensitive; QString expected; };
    // When case is ignored the result takes the spelling of the first path, including the "/"
    // before the difference. With exact case the second row's paths already differ at "u" and "U",
    // which leaves "/". The two emoji share the high surrogate D83D and differ only in the low
    // one, so the cut has to move back to "/x/".
    const Case cases[] = {
        {u"/Users/Ann/Music"_s, u"/Users/Annex"_s, false, u"/Users/Ann"_s},
        {u"/users/ANN/x"_s, u"/Users/ann/y"_s, true, u"/users/ANN/"_s},
        {u"/users/ANN/x"_s, u"/Users/ann/y"_s, false, u"/"_s},
        {u"/a/b"_s, u"/a/b"_s, false, u"/a/b"_s},
        {u"abc"_s, u"xyz"_s, false, u""_s},
        {u"/x/\U0001F600"_s, u"/x/\U0001F601"_s, false, u"/x/"_s},  // never half a surrogate pair
    };
    for (const Case &c : cases)
        EXPECT_EQ(TLPathUtils::longestCommonAncestorOfPath(c.a, c.b, c.caseInsensitive), c.expected) << qPrintable(c.a);
    // Asked with isNull because an equality check could not tell null from the empty result of
    // "abc" and "xyz".
    EXPECT_TRUE(TLPathUtils::longestCommonAncestorOfPath(QString(), u"/a"_s, false).isNull());
}

TEST(TLPathUtilsTest, DeleteLastPathComponent)
{
    // Only the text from the last "/" on is removed, so "/a/b/" loses just its slash. The root is
    // the exception: the same cut would empty it, yet it stays "/", while "/a" does become empty.
    const std::pair<QString, QString> cases[] = {
        {u"/a/b"_s, u"/a"_s},
        {u"/a/b/"_s, u"/a/b"_s},
        {u"/"_s, u"/"_s},
        {u"name"_s, u""_s},
        {u"/a"_s, u""_s},   // everything from the last "/" on
        {u""_s, u""_s},
    };
    for (const auto &[input, expected] : cases) {
        // The helper edits its argument in place, so each row works on a copy and the input
        // remains for the failure message.
        QString path = input;
        TLPathUtils::deleteLastPathComponent(path);
        EXPECT_EQ(path, expected) << qPrintable(input);
    }
}
