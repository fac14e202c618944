#include "plugins/engine/LegacyEventTap/TLLegacyEventTap.h"

#include "engine/model/base/TLException.h"

#include "testsupport/CaptureLogSink.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <vector>

namespace {

using namespace Qt::StringLiterals;

TLFSEventFilter makeFilter(const QString &path, quint32 pathMatching = TLPathMatching_Recursive,
                           quint32 otherPathMatching = TLPathMatching_Recursive, quint32 events = TLFSEvent_All,
                           bool matchBothPaths = false)
{
    TLFSEventFilter filter;
    filter.setPath(path);
    filter.setPathMatchingFlags(pathMatching);
    filter.setOtherPathMatchingFlags(otherPathMatching);
    filter.setEvents(events);
    filter.setMatchBothPaths(matchBothPaths);
    return filter;
}

struct FilterCase {
    const char *name;
    TLFSEventFilter filter;
    quint32 event;
    QString path;
    QString otherPath;
    bool accepted;
    bool pathMatched;
    bool otherPathMatched;
};

class EventTapFilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(EventTapFilterTest, DecidesAndTellsWhichPathMatched)
{
    const FilterCase &c = GetParam();
    TLLegacyEventTap tap;
    tap.monitorChange(c.filter);
    bool pathMatched = !c.pathMatched;
    bool otherPathMatched = !c.otherPathMatched;
    EXPECT_EQ(tap.filterEvent(c.event, c.path, c.otherPath, &pathMatched, &otherPathMatched), c.accepted);
    EXPECT_EQ(pathMatched, c.pathMatched);
    EXPECT_EQ(otherPathMatched, c.otherPathMatched);

    // What is accepted is queued with those flags; what is not, never.
    tap.changeDetected(c.event, c.path, c.otherPath);
    const std::optional<TLFSChange> queued = tap.nextChange();
    ASSERT_EQ(queued.has_value(), c.accepted);
    if (queued) {
        EXPECT_EQ(queued->event(), c.event);
        EXPECT_EQ(queued->path(), c.path);
        EXPECT_EQ(queued->otherPath(), c.otherPath);
        EXPECT_EQ(queued->pathMatched(), c.pathMatched);
        EXPECT_EQ(queued->otherPathMatched(), c.otherPathMatched);
    }
}

const QString kX = QStringLiteral("/Users/a/x.txt");
const QString kY = QStringLiteral("/Users/a/y.txt");

INSTANTIATE_TEST_SUITE_P(
    Cases, EventTapFilterTest,
    ::testing::Values(
        FilterCase{"RenameUnderRootMatchesBothPaths", makeFilter(QStringLiteral("/")), TLFSEvent_Rename, kX, kY, true, true, true},
        FilterCase{"ExactMatchAcceptsItsFile", makeFilter(kX, TLPathMatching_Exact), TLFSEvent_ContentModified, kX, {}, true, true, false},
        FilterCase{"ExactMatchRefusesAnother", makeFilter(kX, TLPathMatching_Exact), TLFSEvent_ContentModified, kY, {}, false, false, false},
        FilterCase{"BothPathsWithoutOtherPath", makeFilter(QStringLiteral("/Users"), 0, 0, TLFSEvent_All, true),
                   TLFSEvent_CreateFile, kX, {}, true, true, false},
        FilterCase{"BothPathsNeedsBoth", makeFilter(QStringLiteral("/Users/a"), 0, 0, TLFSEvent_All, true),
                   TLFSEvent_Rename, kX, QStringLiteral("/elsewhere/x.txt"), false, true, false},
        FilterCase{"EitherPathIsEnough", makeFilter(QStringLiteral("/Users/a")), TLFSEvent_Rename,
                   QStringLiteral("/elsewhere/x.txt"), kX, true, false, true},
        FilterCase{"ParentMatch", makeFilter(kX, TLPathMatching_Parent), TLFSEvent_StatChanged, QStringLiteral("/Users/a"), {}, true, true, false},
        FilterCase{"ParentMatchIsNotTheFile", makeFilter(kX, TLPathMatching_Parent), TLFSEvent_StatChanged, kX, {}, false, false, false},
        FilterCase{"MatchAnything", makeFilter(QStringLiteral("/nowhere"), TLPathMatching_All), TLFSEvent_Delete, kX, {}, true, true, false},
        FilterCase{"UnknownMatchTypeNeverMatches", makeFilter(QStringLiteral("/"), 7, 7), TLFSEvent_Delete, kX, kY, false, false, false},
        FilterCase{"KindOutsideTheMask", makeFilter(QStringLiteral("/"), 0, 0, TLFSEvent_CreateFile | TLFSEvent_Delete),
                   TLFSEvent_ContentModified, kX, {}, false, false, false},
        FilterCase{"OtherPathHasItsOwnMatchType", makeFilter(kX, TLPathMatching_Exact, TLPathMatching_Parent),
                   TLFSEvent_Rename, kX, QStringLiteral("/Users/a"), true, true, true},
        FilterCase{"SiblingWithCommonPrefixIsOutside", makeFilter(QStringLiteral("/Users/a")), TLFSEvent_CreateFile,
                   QStringLiteral("/Users/ab/x"), {}, false, false, false}),
    [](const ::testing::TestParamInfo<FilterCase> &info) { return std::string(info.param.name); });

TEST(EventTapFilterListTest, AnyFilterOfSeveralMayAcceptAndFlagsCombine)
{
    TLLegacyEventTap tap;
    tap.monitorChange(makeFilter(QStringLiteral("/a"), TLPathMatching_Recursive, TLPathMatching_Exact));
    tap.monitorChange(makeFilter(QStringLiteral("/b"), TLPathMatching_Exact, TLPathMatching_Recursive));
    bool pathMatched = false;
    bool otherPathMatched = false;
    // The first filter matches the path, the second the other path.
    EXPECT_TRUE(tap.filterEvent(TLFSEvent_Rename, QStringLiteral("/a/f"), QStringLiteral("/b/g"), &pathMatched, &otherPathMatched));
    EXPECT_TRUE(pathMatched);
    EXPECT_TRUE(otherPathMatched);
    // Without filters nothing is kept.
    TLLegacyEventTap empty;
    EXPECT_FALSE(empty.filterEvent(TLFSEvent_Rename, QStringLiteral("/a/f"), QString(), &pathMatched, &otherPathMatched));
}

// Which folders a filter concerns: those where a change of the folder itself or of one of its
// entries could match it; the readers drop the events of every other folder unread.
TEST(EventTapFolderConcernTest, AFolderConcernsAFilterWhenItselfOrAnEntryCanMatch)
{
    struct Case {
        TLFSEventFilter filter;
        QString folder;
        bool concerned;
    };
    const QString root = QStringLiteral("/home/u/Documents");
    const std::vector<Case> cases = {
        {makeFilter(root), root, true},                                    // the root's own entries
        {makeFilter(root), root + u"/letters/old"_s, true},                // a folder below it
        {makeFilter(root), u"/home/u"_s, true},                            // holds the root itself
        {makeFilter(root + u'/'), u"/home/u"_s, true},                     // a trailing "/" on the filter
        {makeFilter(root), u"/home"_s, false},                             // above it, not holding it
        {makeFilter(root), u"/home/u/Documents2"_s, false},                // a sibling sharing a prefix
        {makeFilter(root), u"/var/build/obj"_s, false},                    // elsewhere on the disk
        {makeFilter(u"/home/u"_s, TLPathMatching_Exact, TLPathMatching_Exact), u"/home"_s, true}, // holds the folder itself
        {makeFilter(u"/home/u"_s, TLPathMatching_Exact, TLPathMatching_Exact), u"/home/u"_s, true},
        {makeFilter(u"/home/u"_s, TLPathMatching_Exact, TLPathMatching_Exact), u"/home/u/Music"_s, false},
        {makeFilter(u"/"_s), u"/var/build/obj"_s, true},                   // the whole disk
        {makeFilter(root + u"/f"_s, TLPathMatching_Parent, TLPathMatching_Parent), u"/home/u"_s, true},
        {makeFilter(root + u"/f"_s, TLPathMatching_Parent, TLPathMatching_Parent), root + u"/x"_s, false},
        {makeFilter(u"/nowhere"_s, TLPathMatching_All), u"/var"_s, true},
        // The other path's match type counts as well.
        {makeFilter(u"/x"_s, TLPathMatching_Exact, TLPathMatching_Recursive), u"/x/y"_s, true},
        // A filter that wants no kind of change concerns nothing.
        {makeFilter(u"/"_s, TLPathMatching_Recursive, TLPathMatching_Recursive, 0), u"/var"_s, false},
    };
    for (const Case &c : cases) {
        TLLegacyEventTap tap;
        tap.monitorChange(c.filter);
        EXPECT_EQ(tap.concernsFolder(c.folder), c.concerned)
            << qPrintable(c.folder) << " for " << qPrintable(c.filter.path()) << " matched by " << c.filter.pathMatchingFlags();
    }
    TLLegacyEventTap none;
    EXPECT_FALSE(none.concernsFolder(root)) << "without filters nothing is of concern";
}

// A folder leading to a filter's path concerns it only through the entries on the way: the
// readers drop its other entries' events on their names. Checked against the filters themselves:
// an entry is named exactly when a change of it (or of the folder, ".") can match.
TEST(EventTapFolderConcernTest, AFolderLeadingToAFilterPathConcernsOnlyTheEntriesOnTheWay)
{
    struct Case {
        std::vector<TLFSEventFilter> filters;
        QString folder;
        std::optional<QSet<QByteArray>> names; // none: every entry
    };
    const QString root = QStringLiteral("/home/u/Documents");
    const auto exact = [](const QString &path) { return makeFilter(path, TLPathMatching_Exact, TLPathMatching_Exact); };
    const std::vector<Case> cases = {
        {{makeFilter(root)}, root, std::nullopt},                                  // the root's own entries
        {{makeFilter(root)}, root + u"/letters"_s, std::nullopt},                  // below it
        {{makeFilter(root)}, u"/home/u"_s, QSet<QByteArray>{"Documents"}},          // holds the root
        {{makeFilter(root), exact(u"/home/u"_s), exact(u"/home"_s)}, u"/home/u"_s, QSet<QByteArray>{"Documents", "."}},
        {{makeFilter(root), exact(u"/home/u"_s), exact(u"/home"_s)}, u"/home"_s, QSet<QByteArray>{"u", "."}},
        {{makeFilter(root), exact(u"/home/u"_s), exact(u"/home"_s)}, u"/"_s, QSet<QByteArray>{"home"}},
        {{makeFilter(root), makeFilter(u"/home/u/Music"_s)}, u"/home/u"_s, QSet<QByteArray>{"Documents", "Music"}},
        {{makeFilter(root), makeFilter(u"/home"_s)}, u"/home/u"_s, std::nullopt},  // also below another root
        {{makeFilter(root + u"/f"_s, TLPathMatching_Parent, TLPathMatching_Parent)}, root, QSet<QByteArray>{"."}},
        {{makeFilter(root + u"/f"_s, TLPathMatching_Parent, TLPathMatching_Parent)}, u"/home/u"_s, QSet<QByteArray>{"Documents"}},
        {{makeFilter(u"/nowhere"_s, TLPathMatching_All)}, u"/home"_s, std::nullopt},
    };
    const QList<QByteArray> candidates = {".", "home", "u", "Documents", "Music", "letters", "f", "ccTmp.o"};
    for (const Case &c : cases) {
        TLLegacyEventTap tap;
        for (const TLFSEventFilter &filter : c.filters)
            tap.monitorChange(filter);
        SCOPED_TRACE(c.folder.toStdString() + " under " + c.filters.front().path().toStdString());
        ASSERT_TRUE(tap.concernsFolder(c.folder));
        const std::optional<QSet<QByteArray>> names = tap.entriesConcerned(c.folder);
        ASSERT_EQ(names.has_value(), c.names.has_value());
        if (!names)
            continue;
        EXPECT_EQ(*names, *c.names);
        for (const QByteArray &name : candidates) {
            const QString path = name == "." ? c.folder : c.folder + (c.folder == u"/" ? u""_s : u"/"_s) + QString::fromUtf8(name);
            bool pathMatched = false;
            bool otherPathMatched = false;
            const bool matches = tap.filterEvent(TLFSEvent_CreateFile, path, QString(), &pathMatched, &otherPathMatched);
            EXPECT_EQ(names->contains(name), matches) << name.constData();
        }
    }
}

class EventTapQueueTest : public ::testing::Test {
protected:
    void SetUp() override { tap.monitorChange(makeFilter(QStringLiteral("/"))); }
    TLLegacyEventTap tap;
};

TEST_F(EventTapQueueTest, FoldersOfMatchedPathsOnceInOrderOfFirstAppearance)
{
    tap.changeDetected(TLFSEvent_ContentModified, QStringLiteral("/b/one"));
    tap.changeDetected(TLFSEvent_Rename, QStringLiteral("/a/x"), QStringLiteral("/c/x"));
    tap.changeDetected(TLFSEvent_CreateFile, QStringLiteral("/b/two"));
    tap.changeDetected(TLFSEvent_CreateDir, QStringLiteral("/c/d"));
    tap.changeDetected(TLFSEvent_StatChanged, QStringLiteral("/top"));
    const QStringList expected{u"/b"_s, u"/a"_s, u"/c"_s, u"/"_s};
    EXPECT_EQ(tap.allChangedPaths(false), expected);
    // Without clearing the queue stays.
    EXPECT_EQ(tap.allChangedPaths(true), expected);
    EXPECT_EQ(tap.allChangedPaths(true), QStringList());
    EXPECT_FALSE(tap.nextChange().has_value());
}

TEST_F(EventTapQueueTest, OnlyTheMatchedPathOfAChangeGivesAFolder)
{
    TLLegacyEventTap narrow;
    narrow.monitorChange(makeFilter(QStringLiteral("/in")));
    narrow.changeDetected(TLFSEvent_Rename, QStringLiteral("/out/f"), QStringLiteral("/in/f"));
    EXPECT_EQ(narrow.allChangedPaths(true), QStringList{u"/in"_s});
}

TEST_F(EventTapQueueTest, NextChangeHandsChangesOutOldestFirst)
{
    tap.changeDetected(TLFSEvent_CreateFile, QStringLiteral("/a/1"));
    tap.changeDetected(TLFSEvent_Delete, QStringLiteral("/a/2"));
    ASSERT_EQ(tap.nextChange()->path(), u"/a/1"_s);
    EXPECT_EQ(tap.allChangedPaths(false), QStringList{u"/a"_s});
    ASSERT_EQ(tap.nextChange()->event(), quint32(TLFSEvent_Delete));
    EXPECT_FALSE(tap.nextChange().has_value());
}

TEST_F(EventTapQueueTest, ConsecutiveDuplicatesAreMerged)
{
    for (int i = 0; i < 3; ++i)
        tap.changeDetected(TLFSEvent_ContentModified, QStringLiteral("/a/f"));
    tap.changeDetected(TLFSEvent_StatChanged, QStringLiteral("/a/f"));
    tap.changeDetected(TLFSEvent_ContentModified, QStringLiteral("/a/f"));
    QList<quint32> kinds;
    while (const std::optional<TLFSChange> change = tap.nextChange())
        kinds.append(change->event());
    EXPECT_EQ(kinds, (QList<quint32>{TLFSEvent_ContentModified, TLFSEvent_StatChanged, TLFSEvent_ContentModified}));
    EXPECT_FALSE(tap.droppedEvents());
}

TEST_F(EventTapQueueTest, QueueBeyondItsCapacityIsEmptiedAndEventsCountAsDropped)
{
    testsupport::CaptureLogSink log;
    for (int i = 0; i < TLLegacyEventTap::kQueueCapacity; ++i)
        tap.changeDetected(TLFSEvent_CreateFile, QStringLiteral("/many/%1").arg(i));
    EXPECT_FALSE(tap.droppedEvents());
    tap.changeDetected(TLFSEvent_CreateFile, QStringLiteral("/last/one"));
    EXPECT_TRUE(tap.droppedEvents());
    EXPECT_TRUE(log.texts(platform::LogLevel::Warn).contains(u"Detected dropped events"_s));
    EXPECT_EQ(tap.allChangedPaths(true), QStringList{u"/last"_s});
}

// A burst far beyond the capacity in a few folders (new files, and a rename between two of
// them): the queue holds no more than its capacity, loses no folder and reports nothing lost.
TEST_F(EventTapQueueTest, AFullQueueTakesNoMoreChangesOfFoldersItNamesAndLosesNoFolder)
{
    const QStringList folders{u"/burst/a"_s, u"/burst/b"_s, u"/burst/c"_s};
    for (int i = 0; i < 3 * TLLegacyEventTap::kQueueCapacity; ++i) {
        tap.changeDetected(i % 2 ? TLFSEvent_ContentModified : TLFSEvent_CreateFile, folders.at(i % 3) + u"/f"_s + QString::number(i));
        if (i == TLLegacyEventTap::kQueueCapacity + 7)
            tap.changeDetected(TLFSEvent_Rename, u"/burst/a/x"_s, u"/burst/c/x"_s);
    }
    EXPECT_FALSE(tap.droppedEvents());
    EXPECT_EQ(tap.allChangedPaths(false), folders);
    int queued = 0;
    while (tap.nextChange())
        ++queued;
    EXPECT_EQ(queued, TLLegacyEventTap::kQueueCapacity);
}

// Once full, the folders the queue names follow the changes taken out of it: a folder whose last
// change was taken is new again, and its next change, finding the queue full, empties it and
// counts as dropped, rather than go unnoticed.
TEST_F(EventTapQueueTest, AFullQueueNamesOnlyFoldersOfChangesStillInIt)
{
    tap.changeDetected(TLFSEvent_CreateFile, u"/b/first"_s);
    for (int i = 1; i < TLLegacyEventTap::kQueueCapacity; ++i)
        tap.changeDetected(TLFSEvent_CreateFile, u"/a/f"_s + QString::number(i));
    tap.changeDetected(TLFSEvent_CreateFile, u"/a/one-more"_s); // full: not queued
    ASSERT_EQ(tap.nextChange()->path(), u"/b/first"_s);
    tap.changeDetected(TLFSEvent_CreateFile, u"/a/again"_s); // full again
    EXPECT_FALSE(tap.droppedEvents());
    tap.changeDetected(TLFSEvent_CreateFile, u"/b/second"_s);
    EXPECT_TRUE(tap.droppedEvents());
    EXPECT_EQ(tap.allChangedPaths(true), QStringList{u"/b"_s});
}

TEST(EventTapConnectTest, RaisesOnlyWhenNoMechanismStarts)
{
    for (const auto mechanisms : {TLFSEventReader::Mechanisms::Automatic, TLFSEventReader::Mechanisms::InotifyOnly}) {
        TLLegacyEventTap tap;
        tap.setMechanisms(mechanisms);
        tap.monitorChange(makeFilter(QStringLiteral("/nonexistent-kestrove/watched")));
        testsupport::CaptureLogSink log;
        // The sanitizers' checks of a polymorphic object need a descriptor of their own the first
        // time they meet its type: they meet the exception and the log's sinks here first.
        try {
            throw TLException(u"Warm-up"_s, u"before the descriptors run out"_s);
        } catch (const TLException &) {
        }
        KLOG_ERROR(u"Warm-up"_s);
        log.clear();
        // No descriptor left to open: neither fanotify nor inotify can start.
        rlimit saved {};
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
        rlimit none = saved;
        none.rlim_cur = 0;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
        std::optional<TLException> raised;
        try {
            tap.connect();
        } catch (const TLException &e) {
            raised = e;
        }
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
        ASSERT_TRUE(raised.has_value());
        EXPECT_EQ(raised->name(), u"FSEventsDriverOpenException"_s);
        EXPECT_TRUE(raised->reason().contains(u"inotify_init1 failed with error EMFILE"_s)) << qPrintable(raised->reason());
        EXPECT_TRUE(log.texts(platform::LogLevel::Error).contains(raised->reason()));
        // Once descriptors can be had again, connecting works.
        EXPECT_NO_THROW(tap.connect());
    }
}

} // namespace
