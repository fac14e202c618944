/*
 * Checks, from a table of filters, which folders inotify has to watch for each one and whether the
 * whole tree below is needed. Every row fills a filter, passes it to the static inotifyRoots() and
 * compares the result in order, so no reader is started.
 */
#include "plugins/engine/LegacyEventTap/TLFSEventReader.h"

#include <gtest/gtest.h>

namespace {

using namespace Qt::StringLiterals;

TEST(EventReaderRootsTest, FoldersInotifyWatchesForAFilter)
{
    // The path's rule gives its root before the other path's rule: /data/x recursive and exact
    // yields /data/x as a tree, then /data alone. Two rules giving the same root yield it once,
    // and a trailing slash is dropped.
    const struct {
        const char *name;
        QString path;
        quint32 pathMatching;
        quint32 otherPathMatching;
        quint32 events;
        QList<TLInotifyRoot> roots;
    } cases[] = {
        {"TreeBelowThePath", u"/home/u/Documents/"_s, TLPathMatching_Recursive, TLPathMatching_Recursive, TLFSEvent_All,
         {{u"/home/u/Documents"_s, true}}},
        {"FileAloneNeedsItsFolder", u"/home/u/f.txt"_s, TLPathMatching_Exact, TLPathMatching_Exact, TLFSEvent_All,
         {{u"/home/u"_s, false}}},
        {"ParentNeedsTheFolderAboveIt", u"/home/u/f.txt"_s, TLPathMatching_Parent, TLPathMatching_Exact, TLFSEvent_All,
         {{u"/home"_s, false}, {u"/home/u"_s, false}}},
        {"EachMatchTypeGivesItsFolder", u"/data/x"_s, TLPathMatching_Recursive, TLPathMatching_Exact, TLFSEvent_All,
         {{u"/data/x"_s, true}, {u"/data"_s, false}}},
        {"WholeDiskIsNotWatched", u"/"_s, TLPathMatching_Recursive, TLPathMatching_Recursive, TLFSEvent_All, {}},
        {"AnyPathGivesNoFolder", u"/data"_s, TLPathMatching_All, TLPathMatching_All, TLFSEvent_All, {}},
        {"NoKindsWantedNothingWatched", u"/data"_s, TLPathMatching_Recursive, TLPathMatching_Recursive, 0, {}},
        {"RelativePathIgnored", u"data"_s, TLPathMatching_Recursive, TLPathMatching_Recursive, TLFSEvent_All, {}},
    };
    for (const auto &c : cases) {
        TLFSEventFilter filter;
        filter.setPath(c.path);
        filter.setPathMatchingFlags(c.pathMatching);
        filter.setOtherPathMatchingFlags(c.otherPathMatching);
        filter.setEvents(c.events);
        const QList<TLInotifyRoot> roots = TLFSEventReader::inotifyRoots(filter);
        // Stops here on a difference, since the loop below indexes both lists by the same
        // position.
        ASSERT_EQ(roots.size(), c.roots.size()) << c.name;
        for (int i = 0; i < roots.size(); ++i) {
            EXPECT_EQ(roots[i].path, c.roots[i].path) << c.name;
            EXPECT_EQ(roots[i].tree, c.roots[i].tree) << c.name;
        }
    }
}

} // namespace
