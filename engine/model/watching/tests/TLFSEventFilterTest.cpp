/*
 * Checks the filter a watcher plug-in receives: the defaults of a new one, what a copy carries and
 * how pathMatches() decides. Defaults and copies are read back through the getters; the matching
 * runs from a table of path, filter path, match type and expected answer that one loop goes
 * through. The matching function is static, so the table needs no filter object.
 */
#include "engine/model/watching/TLFSEventFilter.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

TEST(TLFSEventFilter, NewFilterWantsEverythingRecursivelyUnderAFreshIdentifier)
{
    const TLFSEventFilter first;
    const TLFSEventFilter second;
    // Accepts only upper-case hexadecimal in groups of 8, 4, 4, 4 and 12 without braces, so a
    // change in how identifiers are written fails here.
    static const QRegularExpression guid(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    EXPECT_TRUE(guid.match(first.id()).hasMatch()) << first.id().toStdString();
    EXPECT_NE(first.id(), second.id());
    // 0x1FF is 511, the value of TLFSEvent_All.
    EXPECT_EQ(first.events(), 0x1FFu);
    EXPECT_EQ(first.pathMatchingFlags(), 0u);
    EXPECT_EQ(first.otherPathMatchingFlags(), 0u);
    EXPECT_FALSE(first.matchBothPaths());
    EXPECT_TRUE(first.path().isEmpty());
    EXPECT_TRUE(first.otherPath().isEmpty());
}

TEST(TLFSEventFilter, CopyKeepsIdentifierAndEveryField)
{
    TLFSEventFilter filter;
    filter.setEvents(TLFSEvent_Rename | TLFSEvent_Exchange);
    filter.setPath(QStringLiteral("/srv/photos"));
    filter.setOtherPath(QStringLiteral("/srv/other"));
    filter.setMatchBothPaths(true);
    filter.setPathMatchingFlags(TLPathMatching_Exact);
    filter.setOtherPathMatchingFlags(TLPathMatching_Parent);

    TLFSEventFilter copy = filter;
    // Changed only after the copy was made: the copy must still answer the old path below while
    // both keep one identifier, which is what removal by identifier depends on.
    filter.setPath(QStringLiteral("/changed"));
    EXPECT_EQ(copy.id(), filter.id());
    EXPECT_EQ(copy.events(), 0x48u);
    EXPECT_EQ(copy.path(), QStringLiteral("/srv/photos"));
    EXPECT_EQ(copy.otherPath(), QStringLiteral("/srv/other"));
    EXPECT_TRUE(copy.matchBothPaths());
    EXPECT_EQ(copy.pathMatchingFlags(), 2u);
    EXPECT_EQ(copy.otherPathMatchingFlags(), 1u);

    EXPECT_TRUE(copy.wantsEvent(TLFSEvent_Rename));
    EXPECT_FALSE(copy.wantsEvent(TLFSEvent_Delete));
}

TEST(TLFSEventFilter, PathMatchTypes)
{
    // A null string, unlike the empty but non-null strings that fromUtf8 makes from "" in the
    // table; the two checks after the loop cover it.
    const QString none;
    const struct {
        const char *path;
        const char *filterPath;
        quint32 matchType;
        bool matches;
    } cases[] = {
        // Recursive: the path itself or below it, on whole components.
        {"/home/ann", "/home/ann", TLPathMatching_Recursive, true},
        {"/home/ann/docs/a.txt", "/home/ann", TLPathMatching_Recursive, true},
        {"/home/anna/a.txt", "/home/ann", TLPathMatching_Recursive, false},
        {"/home", "/home/ann", TLPathMatching_Recursive, false},
        {"/home/ann/a", "/home/ann/", TLPathMatching_Recursive, true},
        {"/home/ann/", "/home/ann", TLPathMatching_Recursive, true},
        {"/etc/passwd", "/", TLPathMatching_Recursive, true},
        {"/", "/", TLPathMatching_Recursive, true},
        {"/home/Ann/a", "/home/ann", TLPathMatching_Recursive, false},
        {"/home/ann/été/x", "/home/ann/été", TLPathMatching_Recursive, true},
        // Parent: the folder holding the filter path.
        {"/home/ann", "/home/ann/a.txt", TLPathMatching_Parent, true},
        {"/home/ann", "/home/ann/docs/", TLPathMatching_Parent, true},
        {"/home/ann/docs", "/home/ann/docs", TLPathMatching_Parent, false},
        {"/home", "/home/ann/a.txt", TLPathMatching_Parent, false},
        {"/", "/home", TLPathMatching_Parent, true},
        // Exact: equal paths only.
        {"/home/ann/a.txt", "/home/ann/a.txt", TLPathMatching_Exact, true},
        {"/home/ann/a.txt/", "/home/ann/a.txt", TLPathMatching_Exact, true},
        {"/home/ann/a.txt/x", "/home/ann/a.txt", TLPathMatching_Exact, false},
        {"/home/ann", "/home/ann/a.txt", TLPathMatching_Exact, false},
        // All: anything, even no path.
        {"/anything", "/home/ann", TLPathMatching_All, true},
        {"", "/home/ann", TLPathMatching_All, true},
        // No path, no filter path, an unknown match type: never.
        {"", "/home/ann", TLPathMatching_Recursive, false},
        {"/home/ann", "", TLPathMatching_Recursive, false},
        {"/home/ann", "/home/ann", 4, false},
        {"/home/ann", "/home/ann", 0xFFFFFFFF, false},
    };
    // The near misses show the component rule: "/home/anna/a.txt" begins with the letters of
    // "/home/ann", but the next character is "a" and not "/", so it is no match. Type 4 is the
    // first value past All, and 0xFFFFFFFF has the bits of all the types set, so matching by bit
    // test instead of by value would fail here.
    for (const auto &c : cases) {
        EXPECT_EQ(TLFSEventFilter::pathMatches(QString::fromUtf8(c.path), QString::fromUtf8(c.filterPath), c.matchType),
                  c.matches)
            << c.path << " vs " << c.filterPath << " type " << c.matchType;
    }
    EXPECT_FALSE(TLFSEventFilter::pathMatches(none, QStringLiteral("/"), TLPathMatching_Recursive));
    EXPECT_TRUE(TLFSEventFilter::pathMatches(none, QStringLiteral("/"), TLPathMatching_All));
}

} // namespace
