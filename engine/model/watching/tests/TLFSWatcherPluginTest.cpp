/*
 * Drives the base class through two subclasses: a scripted watcher fed by the tests, and a plug-in
 * loaded with dlopen. For the scripted one, filters go in through monitorChange(), deliver()
 * matches a made-up change against them and queues it with its match flags, and allChangedPaths()
 * turns the queue into folders. The tests follow the filter list through adding, refusing,
 * removing and announcing, then use it from two threads. The loaded one is found by its exported
 * symbol names, created, and used through base-class calls.
 */
#include "engine/model/watching/TLFSWatcherPlugin.h"

#include "engine/model/base/TLException.h"

#include "platform/core/PathAlgebra.h"
#include "testsupport/Paths.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

// A watcher whose events come from the test: deliver() does the matching a plug-in owes the
// daemon and queues what it keeps.
class ScriptedWatcher : public TLFSWatcherPlugin {
public:
    explicit ScriptedWatcher(bool exactMatching) : _exactMatching(exactMatching) {}

    bool supportsExactMatching() const override { return _exactMatching; }

    std::optional<QStringList> allChangedPaths(bool clear) override
    {
        // Held over the walk and the clearing together, so a change delivered meanwhile is either
        // in this answer or left for the next, not lost between.
        std::lock_guard lock(_queueMutex);
        QStringList folders;
        // Keeps the first appearance of a folder, which gives queue order without duplicates: two
        // changes in "/home/ann/docs/a" yield it once.
        auto add = [&folders](const QString &path) {
            const QString folder = platform::path::stringByDeletingLastPathComponent(path);
            if (!folders.contains(folder))
                folders.append(folder);
        };
        for (const TLFSChange &change : std::as_const(_queue)) {
            // The two flags are independent: a rename matched on both sides adds the folder of its
            // path, then that of its other path; a side that did not match adds nothing.
            if (change.pathMatched())
                add(change.path());
            if (change.otherPathMatched())
                add(change.otherPath());
        }
        if (clear)
            _queue.clear();
        return folders;
    }

    // Answers whether the change was kept.
    bool deliver(TLFSChange change)
    {
        bool pathMatched = false;
        bool otherPathMatched = false;
        bool accepted = false;
        forEachFilter([&](const TLFSEventFilter &filter) {
            if (!filter.wantsEvent(change.event()))
                return true;
            // An absent path must not sway the result, so its test starts as the neutral value of
            // the operator used below: true for "and" with matchBothPaths, false for "or" without
            // it. For a delete with one path under a both-paths filter, the missing path counts as
            // true and the present one decides.
            bool pathTest = filter.matchBothPaths();
            if (!change.path().isNull()) {
                pathTest = TLFSEventFilter::pathMatches(change.path(), filter.path(), filter.pathMatchingFlags());
                pathMatched |= pathTest;
            }
            bool otherTest = filter.matchBothPaths();
            if (!change.otherPath().isNull()) {
                otherTest = TLFSEventFilter::pathMatches(change.otherPath(), filter.path(), filter.otherPathMatchingFlags());
                otherPathMatched |= otherTest;
            }
            // For a rename from "/home/ann/docs/b.txt" to "/tmp/b.txt" and a filter on
            // "/home/ann/docs" that is recursive for both paths, the tests are true and false:
            // accepted when either path is enough, not when both are needed.
            accepted |= filter.matchBothPaths() ? (pathTest && otherTest) : (pathTest || otherTest);
            return !(pathMatched && otherPathMatched);
        });
        if (!accepted)
            return false;
        change.setPathMatched(pathMatched);
        change.setOtherPathMatched(otherPathMatched);
        // Taken only after forEachFilter() has returned and released the filter lock, so the two
        // locks are never held together here and cannot deadlock by being taken in opposite
        // orders.
        std::lock_guard lock(_queueMutex);
        _queue.append(change);
        return true;
    }

    using TLFSWatcherPlugin::filters;
    using TLFSWatcherPlugin::forEachFilter;
    using TLFSWatcherPlugin::setDroppedEvents;
    using TLFSWatcherPlugin::setFiltersChangedHandler;
    using TLFSWatcherPlugin::setVersion;

private:
    const bool _exactMatching;
    std::mutex _queueMutex;
    QList<TLFSChange> _queue; // guarded by _queueMutex
};

// With the defaults this is the coarse filter, which a plug-in without exact matching accepts. The
// other-path type has to be set for that, as a new filter has Recursive there and not All. Each
// call makes a new identifier.
TLFSEventFilter makeFilter(const QString &path, quint32 events = TLFSEvent_All,
                           quint32 pathMatching = TLPathMatching_Recursive, quint32 otherPathMatching = TLPathMatching_All)
{
    TLFSEventFilter filter;
    filter.setPath(path);
    filter.setEvents(events);
    filter.setPathMatchingFlags(pathMatching);
    filter.setOtherPathMatchingFlags(otherPathMatching);
    return filter;
}

QStringList idsOf(const QList<TLFSEventFilter> &filters)
{
    QStringList ids;
    for (const TLFSEventFilter &filter : filters)
        ids.append(filter.id());
    return ids;
}

TEST(TLFSWatcherPlugin, BaseWatchesNothingAndReportsNothing)
{
    TLFSWatcherPlugin plugin;
    EXPECT_FALSE(plugin.supportsExactMatching());
    EXPECT_NO_THROW(plugin.connect());
    EXPECT_FALSE(plugin.nextChange().has_value());
    EXPECT_FALSE(plugin.allChangedPaths(false).has_value());
    EXPECT_FALSE(plugin.allChangedPaths(true).has_value());
    EXPECT_TRUE(plugin.version().isNull());
    EXPECT_FALSE(plugin.droppedEvents());
}

TEST(TLFSWatcherPlugin, WithoutExactMatchingOnlyTheCoarseFilterIsAccepted)
{
    const struct {
        quint32 events;
        quint32 pathMatching;
        quint32 otherPathMatching;
        const char *failedCondition; // null: accepted
    } cases[] = {
        {TLFSEvent_All, TLPathMatching_Recursive, TLPathMatching_All, nullptr},
        {TLFSEvent_CreateFile, TLPathMatching_Recursive, TLPathMatching_All, "[filter events] == TLFSEvent_All"},
        {TLFSEvent_All | 0x200, TLPathMatching_Recursive, TLPathMatching_All, "[filter events] == TLFSEvent_All"},
        {TLFSEvent_All, TLPathMatching_Exact, TLPathMatching_All, "[filter pathMatchingFlags] == TLPathMatching_Recursive"},
        // A new filter's other-path match type is Recursive, which is not the coarse one.
        {TLFSEvent_All, TLPathMatching_Recursive, TLPathMatching_Recursive,
         "[filter otherPathMatchingFlags] == TLPathMatching_All"},
        // The first broken condition is the one reported.
        {0, TLPathMatching_Parent, TLPathMatching_Exact, "[filter events] == TLFSEvent_All"},
    };
    // The 0x200 row adds a bit just above TLFSEvent_All (0x1FF): a superset of the kinds is
    // refused too, as the check is for equality. The last row breaks all three conditions and
    // expects the text of the one checked first.
    for (const auto &c : cases) {
        ScriptedWatcher plugin(false);
        // An accepted filter put in first, so that a refusal is seen to keep what was there and
        // not just to leave an empty list empty.
        const TLFSEventFilter kept = makeFilter(QStringLiteral("/"));
        plugin.monitorChange(kept);
        const TLFSEventFilter filter = makeFilter(QStringLiteral("/home"), c.events, c.pathMatching, c.otherPathMatching);
        if (!c.failedCondition) {
            EXPECT_NO_THROW(plugin.monitorChange(filter));
            EXPECT_EQ(idsOf(plugin.filters()), (QStringList{kept.id(), filter.id()}));
            continue;
        }
        try {
            plugin.monitorChange(filter);
            ADD_FAILURE() << "accepted " << c.failedCondition;
        } catch (const TLException &e) {
            EXPECT_EQ(e.name(), QString(kTLInvalidParameterException));
            EXPECT_EQ(e.reason(), QStringLiteral("Invalid parameter not satisfying: ") + QString::fromLatin1(c.failedCondition));
        }
        EXPECT_EQ(idsOf(plugin.filters()), QStringList{kept.id()}) << c.failedCondition;
    }
}

TEST(TLFSWatcherPlugin, WithExactMatchingAnyFilterIsAccepted)
{
    ScriptedWatcher plugin(true);
    const TLFSEventFilter fine = makeFilter(QStringLiteral("/home/ann/a.txt"), TLFSEvent_CreateFile, TLPathMatching_Exact,
                                            TLPathMatching_Parent);
    const TLFSEventFilter fresh;
    plugin.monitorChange(fine);
    plugin.monitorChange(fresh);
    const QList<TLFSEventFilter> filters = plugin.filters();
    ASSERT_EQ(filters.size(), 2);
    EXPECT_EQ(filters[0].id(), fine.id());
    EXPECT_EQ(filters[0].events(), quint32(TLFSEvent_CreateFile));
    EXPECT_EQ(filters[0].otherPathMatchingFlags(), quint32(TLPathMatching_Parent));
    EXPECT_EQ(filters[1].id(), fresh.id());
}

TEST(TLFSWatcherPlugin, RemovalTakesEveryFilterWithTheIdentifierAndKeepsTheOrderOfTheRest)
{
    ScriptedWatcher plugin(true);
    const TLFSEventFilter a = makeFilter(QStringLiteral("/a"));
    const TLFSEventFilter b = makeFilter(QStringLiteral("/b"));
    const TLFSEventFilter c = makeFilter(QStringLiteral("/c"));
    TLFSEventFilter bAgain = makeFilter(QStringLiteral("/b2"));
    // Each new filter has its own identifier, so a duplicate has to be made by hand; its different
    // path shows that removal goes by identifier alone.
    bAgain.setId(b.id());
    // Two adjacent filters with the same identifier: removal must not skip the second.
    for (const TLFSEventFilter &filter : {a, b, bAgain, c, b})
        plugin.monitorChange(filter);

    plugin.removeMonitoredChange(QStringLiteral("00000000-0000-0000-0000-000000000000"));
    EXPECT_EQ(idsOf(plugin.filters()), (QStringList{a.id(), b.id(), b.id(), c.id(), b.id()}));

    plugin.removeMonitoredChange(b.id());
    EXPECT_EQ(idsOf(plugin.filters()), (QStringList{a.id(), c.id()}));

    plugin.removeMonitoredChange(a.id());
    plugin.removeMonitoredChange(c.id());
    EXPECT_TRUE(plugin.filters().isEmpty());
    plugin.removeMonitoredChange(c.id());
    EXPECT_TRUE(plugin.filters().isEmpty());
}

TEST(TLFSWatcherPlugin, FilterChangesAreAnnouncedWithTheNewListInPlace)
{
    ScriptedWatcher plugin(true);
    QList<int> sizesSeen;
    // The handler runs without the filter lock: it may read the list.
    plugin.setFiltersChangedHandler([&] { sizesSeen.append(int(plugin.filters().size())); });
    const TLFSEventFilter a = makeFilter(QStringLiteral("/a"));
    plugin.monitorChange(a);
    plugin.monitorChange(makeFilter(QStringLiteral("/b")));
    plugin.removeMonitoredChange(a.id());
    // One entry per change, each the size after it: add a, add b, remove a. Sizes of 0, 1, 2 would
    // mean that the handler ran before the list was updated.
    EXPECT_EQ(sizesSeen, (QList<int>{1, 2, 1}));
    // A filter refused by a plug-in without exact matching changes nothing and announces nothing.
    ScriptedWatcher coarse(false);
    int calls = 0;
    coarse.setFiltersChangedHandler([&] { ++calls; });
    EXPECT_THROW(coarse.monitorChange(makeFilter(QStringLiteral("/a"), TLFSEvent_CreateFile)), TLException);
    EXPECT_EQ(calls, 0);
    plugin.setFiltersChangedHandler({});
    plugin.monitorChange(a);
    EXPECT_EQ(sizesSeen.size(), 3);
}

TEST(TLFSWatcherPlugin, FilterVisitsFollowTheListAndStopWhenAsked)
{
    ScriptedWatcher plugin(true);
    for (const char *path : {"/1", "/2", "/3"})
        plugin.monitorChange(makeFilter(QString::fromLatin1(path)));
    QStringList seen;
    plugin.forEachFilter([&seen](const TLFSEventFilter &filter) {
        seen.append(filter.path());
        return filter.path() != QStringLiteral("/2");
    });
    EXPECT_EQ(seen, (QStringList{QStringLiteral("/1"), QStringLiteral("/2")}));
}

TEST(TLFSWatcherPlugin, DroppedEventsFlagIsSetBySubclassAndClearedByReader)
{
    ScriptedWatcher plugin(true);
    EXPECT_FALSE(plugin.droppedEvents());
    plugin.setDroppedEvents();
    // Set twice, cleared once: it is a flag and not a counter, so one reset is enough however many
    // losses were reported.
    plugin.setDroppedEvents();
    EXPECT_TRUE(plugin.droppedEvents());
    plugin.resetDroppedEvents();
    EXPECT_FALSE(plugin.droppedEvents());

    plugin.setVersion(QStringLiteral("2.1"));
    EXPECT_EQ(plugin.version(), QStringLiteral("2.1"));
}

// The filters drive which changes the daemon hears of: the changed folders follow the matched
// paths of the kept changes, each folder once, in queue order.
TEST(TLFSWatcherPlugin, ChangedFoldersFollowTheFiltersInForce)
{
    ScriptedWatcher plugin(true);
    TLFSEventFilter docs = makeFilter(QStringLiteral("/home/ann/docs"), TLFSEvent_All, TLPathMatching_Recursive,
                                      TLPathMatching_Recursive);
    plugin.monitorChange(docs);
    TLFSEventFilter creations = makeFilter(QStringLiteral("/srv"), TLFSEvent_CreateFile | TLFSEvent_CreateDir);
    // makeFilter() left this at All, under which the other path of any two-path change of a wanted
    // kind would match wherever it lies.
    creations.setOtherPathMatchingFlags(TLPathMatching_Recursive);
    plugin.monitorChange(creations);

    EXPECT_TRUE(plugin.deliver(TLFSChange(TLFSEvent_ContentModified, QStringLiteral("/home/ann/docs/a/x.txt"))));
    EXPECT_FALSE(plugin.deliver(TLFSChange(TLFSEvent_ContentModified, QStringLiteral("/home/ann/docsx/y"))));
    EXPECT_FALSE(plugin.deliver(TLFSChange(TLFSEvent_Delete, QStringLiteral("/srv/www/old"))));
    EXPECT_TRUE(plugin.deliver(TLFSChange(TLFSEvent_CreateDir, QStringLiteral("/srv/www/new"))));
    EXPECT_TRUE(plugin.deliver(TLFSChange(TLFSEvent_ContentModified, QStringLiteral("/home/ann/docs/a/z.txt"))));
    // A move out of the watched folder: only its source folder changed as far as we know.
    EXPECT_TRUE(plugin.deliver(
        TLFSChange(TLFSEvent_Rename, QStringLiteral("/home/ann/docs/b.txt"), QStringLiteral("/tmp/b.txt"))));

    // Four changes were kept, giving three folders: the first and third share one, and the rename
    // adds the folder of its source alone, as "/tmp/b.txt" matched no filter.
    const QStringList expected{QStringLiteral("/home/ann/docs/a"), QStringLiteral("/srv/www"),
                               QStringLiteral("/home/ann/docs")};
    // The first call leaves the queue as it is, so the second answers the same and then empties
    // it; the third gets an empty list, which is still a value.
    EXPECT_EQ(plugin.allChangedPaths(false), expected);
    EXPECT_EQ(plugin.allChangedPaths(true), expected);
    EXPECT_EQ(plugin.allChangedPaths(true), QStringList());

    plugin.removeMonitoredChange(docs.id());
    // The same path was kept earlier; with its filter gone, the creations filter wants neither
    // this kind nor this place.
    EXPECT_FALSE(plugin.deliver(TLFSChange(TLFSEvent_ContentModified, QStringLiteral("/home/ann/docs/a/x.txt"))));
}

// The daemon's watcher thread changes the filter list and clears the dropped-events flag while
// the plug-in's event thread matches events against the list and sets the flag.
TEST(TLFSWatcherPlugin, FilterListAndDroppedEventsAreSafeAcrossThreads)
{
    ScriptedWatcher plugin(true);
    // Covers the path delivered below for the whole run, so the event thread keeps changes
    // whatever the transient filters do.
    const TLFSEventFilter permanent = makeFilter(QStringLiteral("/home"));
    plugin.monitorChange(permanent);

    std::atomic<bool> done{false};
    std::atomic<int> keptChanges{0};
    // Plays the plug-in's event thread, while the main thread plays the daemon. It loops until
    // told to stop, so that its reads of the list overlap the edits below.
    std::thread eventThread([&] {
        while (!done.load()) {
            if (plugin.deliver(TLFSChange(TLFSEvent_ContentModified, QStringLiteral("/home/ann/a"))))
                keptChanges.fetch_add(1);
            plugin.setDroppedEvents();
            plugin.forEachFilter([](const TLFSEventFilter &filter) { return !filter.path().isEmpty(); });
        }
    });

    constexpr int rounds = 2000;
    for (int i = 0; i < rounds; ++i) {
        const TLFSEventFilter transient = makeFilter(QStringLiteral("/tmp/%1").arg(i));
        plugin.monitorChange(transient);
        if (plugin.droppedEvents())
            plugin.resetDroppedEvents();
        plugin.removeMonitoredChange(transient.id());
        // Empties the queue in 20 of the 2000 rounds, at 0, 100 and so on to 1900, which keeps it
        // from piling up over the whole run and makes the two threads meet on the queue lock too.
        if (i % 100 == 0)
            plugin.allChangedPaths(true);
    }
    // Make sure the event thread ran at all before stopping it.
    while (keptChanges.load() == 0)
        std::this_thread::yield();
    done.store(true);
    // Joined before the checks, so that nothing is queued between them and the thread does not
    // outlive the plug-in and counters it refers to.
    eventThread.join();

    EXPECT_EQ(idsOf(plugin.filters()), QStringList{permanent.id()});
    const QStringList folders = plugin.allChangedPaths(true).value_or(QStringList());
    // Both outcomes are right: changes may or may not have been kept since the last clearing.
    // Whatever was kept shares one folder.
    EXPECT_TRUE(folders.isEmpty() || folders == QStringList{QStringLiteral("/home/ann")}) << folders.join(u' ').toStdString();
}

// A plug-in built as its own module against TolvaneKit, loaded the way the daemon loads one.
class LoadedWatcherPlugin : public testing::Test {
protected:
    void SetUp() override
    {
        // RTLD_NOW resolves the plug-in's undefined functions at load, so a missing one fails here
        // and not in the middle of a test. RTLD_LOCAL keeps its symbols out of the lookup for
        // libraries loaded later, which is why symbol() asks through the handle.
        _handle = dlopen(testsupport::buildPath(QStringLiteral(TL_TEST_WATCHER_PLUGIN_PATH)).toLocal8Bit().constData(),
                         RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(_handle, nullptr) << dlerror();
    }
    void TearDown() override
    {
        // TearDown() also runs when the assertion in SetUp() failed, and then there is no handle
        // to close.
        if (_handle)
            dlclose(_handle);
    }
    void *symbol(const QByteArray &name) { return dlsym(_handle, name.constData()); }

    void *_handle = nullptr;
};

TEST_F(LoadedWatcherPlugin, ExportsItsInterfaceVersionAndFactoryUnderThePrincipalClassName)
{
    EXPECT_EQ(TLFSWatcherPlugin::interfaceVersionSymbol(QStringLiteral("TLTestWatcherPlugin")),
              QByteArray("TLTestWatcherPlugin_interfaceVersion"));
    EXPECT_EQ(TLFSWatcherPlugin::createSymbol(QStringLiteral("TLTestWatcherPlugin")),
              QByteArray("TLTestWatcherPlugin_create"));

    auto interfaceVersion = reinterpret_cast<TLFSWatcherPluginInterfaceVersionFunction>(
        symbol(TLFSWatcherPlugin::interfaceVersionSymbol(QStringLiteral("TLTestWatcherPlugin"))));
    auto create = reinterpret_cast<TLFSWatcherPluginCreateFunction>(
        symbol(TLFSWatcherPlugin::createSymbol(QStringLiteral("TLTestWatcherPlugin"))));
    ASSERT_NE(interfaceVersion, nullptr);
    ASSERT_NE(create, nullptr);
    EXPECT_EQ(interfaceVersion(), TLFSWatcherPluginInterfaceVersion);
    EXPECT_EQ(symbol(TLFSWatcherPlugin::createSymbol(QStringLiteral("TLOtherWatcher"))), nullptr);
}

TEST_F(LoadedWatcherPlugin, IsDrivenThroughTheBaseClass)
{
    auto create = reinterpret_cast<TLFSWatcherPluginCreateFunction>(
        symbol(TLFSWatcherPlugin::createSymbol(QStringLiteral("TLTestWatcherPlugin"))));
    ASSERT_NE(create, nullptr);
    // Deletes the instance when the test body ends, which is before TearDown() unloads the
    // library: the destructor's code lives in there, so the order matters.
    std::unique_ptr<TLFSWatcherPlugin> plugin(create());
    ASSERT_NE(plugin, nullptr);

    EXPECT_TRUE(plugin->supportsExactMatching());
    EXPECT_EQ(plugin->version(), QStringLiteral("1.0 (test)"));

    // The plug-in's own failure reaches the daemon as an engine exception.
    try {
        plugin->connect();
        ADD_FAILURE() << "connected without filters";
    } catch (const TLException &e) {
        EXPECT_EQ(e.name(), QString(kFSWatcherPluginSetupException));
    }

    // Filters handed over through the base are what the plug-in's code sees.
    const TLFSEventFilter kept = makeFilter(QStringLiteral("/home/ann/docs/a.txt"), TLFSEvent_ContentModified,
                                            TLPathMatching_Exact, TLPathMatching_Exact);
    const TLFSEventFilter removed = makeFilter(QStringLiteral("/srv/x"));
    plugin->monitorChange(kept);
    plugin->monitorChange(removed);
    plugin->removeMonitoredChange(removed.id());
    plugin->connect();

    const std::optional<TLFSChange> change = plugin->nextChange();
    ASSERT_TRUE(change.has_value());
    EXPECT_EQ(change->path(), QStringLiteral("/home/ann/docs/a.txt"));
    EXPECT_FALSE(plugin->nextChange().has_value());

    // The queue was drained by nextChange(), so connecting again is what gives allChangedPaths()
    // something to report.
    plugin->connect();
    EXPECT_EQ(plugin->allChangedPaths(true), QStringList{QStringLiteral("/home/ann/docs")});
    EXPECT_EQ(plugin->allChangedPaths(true), QStringList());

    EXPECT_FALSE(plugin->droppedEvents());
}

} // namespace
