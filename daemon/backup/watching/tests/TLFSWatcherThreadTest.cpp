#include "daemon/backup/watching/TLFSWatcherThread.h"

#include "daemon/backup/plan/tests/TLPlanTestBench.h"
#include "daemon/backup/registry/TLPlanRegistry.h"
#include "daemon/backup/watching/tests/TLWatcherTestBundle.h"
#include "platform/core/PathAlgebra.h"
#include "platform/core/Paths.h"
#include "testsupport/CaptureLogSink.h"
#include "testsupport/FakeClock.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Real plans in a real registry, the scripted plug-in installed where the daemon looks for the
// watcher bundle, and the watcher thread on a fake clock that the test moves.
class TLFSWatcherThreadTest : public plantestbench::PlanBench {
protected:
    void SetUp() override
    {
        PlanBench::SetUp();
        registry = std::make_unique<TLPlanRegistry>(proxy, master.get());
        registry->initializationDone();
        tap = watchertest::installTap();
        control = watchertest::tapControl(tap);
        ASSERT_TRUE(control);
        start = clock.monotonicNow();
        std::lock_guard lock(control->mutex);
        control->onPoll = [this] {
            std::lock_guard times(pollMutex);
            pollTimes << elapsed();
        };
    }

    void TearDown() override
    {
        if (thread)
            thread->stop();
        thread.reset();
        if (control) {
            std::lock_guard lock(control->mutex);
            control->onPoll = nullptr;
        }
        scanGate.open();
        if (registry)
            registry->haltAll();
        registry.reset();
        PlanBench::TearDown();
    }

    qint64 elapsed() const { return std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonicNow() - start).count(); }

    // Starts the thread and waits until it sits in its first wait (after its first poll, or after
    // a failed connect).
    void startThread()
    {
        const quint64 before = clock.waitsBegun();
        thread = std::make_unique<TLFSWatcherThread>(*registry, &clock);
        thread->start();
        ASSERT_TRUE(testsupport::spinUntil([&] { return clock.waitsBegun() > before; }));
    }

    // Moves the clock on in steps; after each the thread has dealt with the new time (polled when
    // a poll was due) and waits again.
    void advance(std::chrono::milliseconds by, std::chrono::milliseconds step = 100ms)
    {
        for (auto moved = 0ms; moved < by; moved += step) {
            const quint64 waits = clock.waitsBegun();
            clock.advance(step);
            ASSERT_TRUE(testsupport::spinUntil([&] { return clock.waitsBegun() > waits; })) << "at " << elapsed() << " ms";
        }
    }

    QList<qint64> polls()
    {
        std::lock_guard lock(pollMutex);
        return pollTimes;
    }

    // Folders the next poll reports.
    void report(const QStringList &folders)
    {
        std::lock_guard lock(control->mutex);
        control->changedFolders = folders;
    }

    QString makeFolder(const QString &path)
    {
        EXPECT_TRUE(QDir().mkpath(path));
        return path;
    }

    // A plan of these sources, registered and started; its scan thread holds the first work it
    // takes (the new plan's full scan) until the test ends, so what the watcher schedules stays
    // in its lists.
    std::shared_ptr<TLBackupPlan> addPlan(const QString &name, const QString &source = QString())
    {
        TLBackupPlanInfo info = planInfo(name);
        const QString root = source.isEmpty() ? sources + u'/' + name : source;
        makeFolder(root);
        auto filter = std::make_shared<TLDirectoryFilter>(root);
        filter->setIsInclusion(true);
        info.setInclusionFilters({filter});
        auto plan = makePlan(info);
        EXPECT_TRUE(plan);
        if (!plan)
            return plan;
        const TLBackupPlan *raw = plan.get();
        plan->fsScanner().setWorkTaken(
            [this, raw](TLFSScanner::WorkKind, const QStringList &) { scanGate.enter([raw] { return raw->isStopped(); }); });
        EXPECT_TRUE(registry->registerBackupPlan(plan, true));
        ++plansHeld;
        EXPECT_TRUE(scanGate.awaitEntered(plansHeld));
        EXPECT_TRUE(plan->fsScanner().fullList().isEmpty());
        return plan;
    }

    // As the plug-in's reader does when the kernel lost events.
    void dropEvents()
    {
        std::function<void()> drop;
        {
            std::lock_guard lock(control->mutex);
            drop = control->dropEvents;
        }
        ASSERT_TRUE(drop);
        drop();
    }
    bool droppedEvents()
    {
        std::function<bool()> dropped;
        {
            std::lock_guard lock(control->mutex);
            dropped = control->droppedEvents;
        }
        EXPECT_TRUE(dropped);
        return dropped && dropped();
    }

    QList<TLFSEventFilter> pluginFilters()
    {
        std::lock_guard lock(control->mutex);
        return control->filters;
    }

    std::unique_ptr<TLPlanRegistry> registry;
    testsupport::FakeClock clock;
    std::chrono::steady_clock::time_point start;
    watchertest::InstalledTap tap;
    TLScriptedTapControl *control = nullptr;
    std::unique_ptr<TLFSWatcherThread> thread;
    int plansHeld = 0;
    std::mutex pollMutex;
    QList<qint64> pollTimes; // guarded by pollMutex: milliseconds of the fake clock at each poll
};

// The filters' paths, each with its shape: every kind of change, either path enough, both paths
// matched at or below it ("tree") or as itself ("itself").
QStringList describe(const QList<TLFSEventFilter> &filters)
{
    QStringList described;
    for (const TLFSEventFilter &filter : filters) {
        const bool every = filter.events() == 511 && !filter.matchBothPaths() &&
                           filter.pathMatchingFlags() == filter.otherPathMatchingFlags();
        const quint32 matching = filter.pathMatchingFlags();
        described << filter.path() + (!every                                 ? u" (other shape)"_s
                                      : matching == TLPathMatching_Recursive ? u" (tree)"_s
                                      : matching == TLPathMatching_Exact     ? u" (itself)"_s
                                                                             : u" (other shape)"_s);
    }
    described.sort();
    return described;
}

// The folders leading to folder (itself included), "/" left out, as describe() shows them.
QStringList leadingTo(const QString &folder)
{
    QStringList described;
    for (QString path = folder; path != u"/"_s && !path.isEmpty(); path = platform::path::stringByDeletingLastPathComponent(path))
        described << path + u" (itself)"_s;
    return described;
}

} // namespace

TEST_F(TLFSWatcherThreadTest, AChangedFolderReachesEveryPlanOncePerPollAndEachPlanTakesWhatItCovers)
{
    auto docs = addPlan(u"Docs"_s);
    auto everything = addPlan(u"Everything"_s, sources);
    auto music = addPlan(u"Music"_s);
    ASSERT_TRUE(docs && everything && music);
    const QString letters = makeFolder(sources + u"/Docs/letters"_s);

    testsupport::CaptureLogSink log;
    report({letters});
    ASSERT_NO_FATAL_FAILURE(startThread());
    const QString detected = u"File event detected for path "_s + letters;
    EXPECT_EQ(log.texts(platform::LogLevel::Debug).count(detected), 1);
    EXPECT_EQ(docs->fsScanner().shallowList(), QStringList{letters});
    EXPECT_EQ(everything->fsScanner().shallowList(), QStringList{letters});
    EXPECT_TRUE(music->fsScanner().shallowList().isEmpty()) << "outside its sources";

    // Reported again five seconds later (the poll after a delivering one), it is handed on again;
    // the plans keep it listed once.
    report({letters});
    ASSERT_NO_FATAL_FAILURE(advance(5s));
    EXPECT_EQ(log.texts(platform::LogLevel::Debug).count(detected), 2);
    EXPECT_EQ(docs->fsScanner().shallowList(), QStringList{letters});
    EXPECT_EQ(everything->fsScanner().shallowList(), QStringList{letters});

    // A plan added while the thread runs hears of the next folder.
    auto late = addPlan(u"Late"_s);
    ASSERT_TRUE(late);
    const QString inLate = makeFolder(sources + u"/Late/x"_s);
    report({inLate});
    ASSERT_NO_FATAL_FAILURE(advance(5s));
    EXPECT_EQ(late->fsScanner().shallowList(), QStringList{inLate});
    EXPECT_EQ(everything->fsScanner().shallowList(), (QStringList{letters, inLate}));
    EXPECT_EQ(docs->fsScanner().shallowList(), QStringList{letters});
}

TEST_F(TLFSWatcherThreadTest, TheFiltersFollowThePlansSourceRootsAndTheFoldersLeadingToThemNotTheWholeDisk)
{
    auto docs = addPlan(u"Docs"_s);
    auto music = addPlan(u"Music"_s);
    auto alsoDocs = addPlan(u"AlsoDocs"_s, sources + u"/Docs"_s);
    ASSERT_TRUE(docs && music && alsoDocs);
    ASSERT_NO_FATAL_FAILURE(startThread());
    {
        std::lock_guard lock(control->mutex);
        EXPECT_EQ(control->connects, 1);
    }
    const auto expected = [this](const QStringList &roots) {
        QStringList described = leadingTo(sources);
        for (const QString &root : roots)
            described << sources + u'/' + root + u" (tree)"_s;
        described.sort();
        return described;
    };
    QStringList filters = describe(pluginFilters());
    EXPECT_EQ(filters, expected({u"Docs"_s, u"Music"_s}));
    EXPECT_FALSE(filters.contains(u"/ (tree)"_s)) << "the whole disk is not watched";

    registry->unregisterBackupPlan(music->id());
    auto photos = addPlan(u"Photos"_s);
    ASSERT_TRUE(photos);
    ASSERT_NO_FATAL_FAILURE(advance(1s));
    EXPECT_EQ(describe(pluginFilters()), expected({u"Docs"_s, u"Photos"_s}));

    // A root two plans share stays while one of them has it.
    registry->unregisterBackupPlan(docs->id());
    ASSERT_NO_FATAL_FAILURE(advance(1s));
    EXPECT_EQ(describe(pluginFilters()), expected({u"Docs"_s, u"Photos"_s}));

    // The last plans gone, nothing is watched.
    registry->unregisterBackupPlan(alsoDocs->id());
    registry->unregisterBackupPlan(photos->id());
    ASSERT_NO_FATAL_FAILURE(advance(1s));
    EXPECT_TRUE(pluginFilters().isEmpty());
}

TEST_F(TLFSWatcherThreadTest, PollsEverySecondAndFiveSecondsAfterAPollThatGaveAPlanItsFolderOnAFixedCadence)
{
    ASSERT_TRUE(addPlan(u"Docs"_s));
    // What the polls at these times report: a folder of the plan at 2 s and again at 7 s (already
    // listed by then), one of the daemon's own at 13 s, one no plan covers at 15 s.
    const QMap<qint64, QString> reported{{2000, makeFolder(sources + u"/Docs/letters"_s)},
                                         {7000, sources + u"/Docs/letters"_s},
                                         {13000, NSCommonTolvaneLocations::tolvanePennantDBFolder()},
                                         {15000, makeFolder(tempPath(u"Elsewhere"_s))}};
    {
        std::lock_guard lock(control->mutex);
        control->onPoll = [this, reported] {
            qint64 at = 0;
            {
                std::lock_guard times(pollMutex);
                at = elapsed();
                pollTimes << at;
            }
            if (reported.contains(at))
                report({reported.value(at)});
            // Handing folders on takes time; the cadence does not drift by it.
            clock.advance(100ms);
        };
    }
    ASSERT_NO_FATAL_FAILURE(startThread());
    ASSERT_NO_FATAL_FAILURE(advance(16s));
    EXPECT_EQ(polls(), (QList<qint64>{0, 1000, 2000, 7000, 12000, 13000, 14000, 15000, 16000}));
}

TEST_F(TLFSWatcherThreadTest, AFailingConnectIsRetriedEveryFiveSecondsWithTwoLinesUntilItStarts)
{
    ASSERT_TRUE(addPlan(u"Docs"_s));
    {
        std::lock_guard lock(control->mutex);
        control->connectFailures = 2;
    }
    testsupport::CaptureLogSink log;
    ASSERT_NO_FATAL_FAILURE(startThread());
    ASSERT_NO_FATAL_FAILURE(advance(14s, 500ms));
    {
        std::lock_guard lock(control->mutex);
        EXPECT_EQ(control->connects, 3);
    }
    EXPECT_EQ(polls(), (QList<qint64>{10000, 11000, 12000, 13000, 14000}));

    QStringList lines;
    for (const platform::LogRecord &record : log.records())
        if (record.level != platform::LogLevel::Debug)
            lines << record.text;
    const QString failed = u"Exception caught Exception name:FSEventsDriverOpenException reason:scripted failure to start"_s;
    const QString retry = u"Can't start FS watcher. Will retry in 5 seconds"_s;
    EXPECT_EQ(lines, (QStringList{failed, retry, failed, retry}));
}

TEST_F(TLFSWatcherThreadTest, WithNoRootToWatchTheThreadSleepsUntilThePlansChangeAndThenPollsAtOnce)
{
    // No plan: the plug-in is neither connected nor polled however long the time goes on.
    ASSERT_NO_FATAL_FAILURE(startThread());
    ASSERT_NO_FATAL_FAILURE(advance(10s, 1s));
    EXPECT_TRUE(polls().isEmpty());
    {
        std::lock_guard lock(control->mutex);
        EXPECT_EQ(control->connects, 0);
    }

    // A plan added wakes it without the time moving: the plug-in connects with the plan's roots
    // and is polled at once, and the cadence goes on from there.
    auto docs = addPlan(u"Docs"_s);
    ASSERT_TRUE(docs);
    ASSERT_TRUE(testsupport::spinUntil([&] { return polls().size() == 1; }, 10000));
    EXPECT_EQ(polls(), QList<qint64>{10000});
    EXPECT_TRUE(describe(pluginFilters()).contains(sources + u"/Docs (tree)"_s));
    const QString letters = makeFolder(sources + u"/Docs/letters"_s);
    report({letters});
    ASSERT_NO_FATAL_FAILURE(advance(1s));
    EXPECT_EQ(docs->fsScanner().shallowList(), QStringList{letters});

    // The last plan gone, the next poll takes its filters away and the thread sleeps again.
    registry->unregisterBackupPlan(docs->id());
    ASSERT_NO_FATAL_FAILURE(advance(20s, 1s));
    EXPECT_EQ(polls(), (QList<qint64>{10000, 11000, 16000}));
    EXPECT_TRUE(pluginFilters().isEmpty());

    // Another plan wakes it again, the plug-in connected already.
    auto music = addPlan(u"Music"_s);
    ASSERT_TRUE(music);
    ASSERT_TRUE(testsupport::spinUntil([&] { return polls().size() == 4; }, 10000));
    EXPECT_EQ(polls().last(), 31000);
    EXPECT_TRUE(describe(pluginFilters()).contains(sources + u"/Music (tree)"_s));

    // A stop ends it.
    thread->stop();
    std::lock_guard lock(control->mutex);
    EXPECT_EQ(control->connects, 1);
    EXPECT_EQ(control->polls, 4);
}

TEST_F(TLFSWatcherThreadTest, AStopEndsTheThreadWhileItWaitsToConnectAgain)
{
    ASSERT_TRUE(addPlan(u"Docs"_s));
    {
        std::lock_guard lock(control->mutex);
        control->connectFailures = 1000;
    }
    ASSERT_NO_FATAL_FAILURE(startThread());
    thread->stop();
    clock.advance(1min);
    std::lock_guard lock(control->mutex);
    EXPECT_EQ(control->connects, 1);
    EXPECT_EQ(control->polls, 0);
}

TEST_F(TLFSWatcherThreadTest, WithoutAUsablePluginTheThreadRunsOnAndSaysWhyOnce)
{
    const struct {
        const char *name;
        bool groupWritable; // else removed
        bool needsRoot;
        QString detail;
    } cases[] = {
        {"no bundle", false, false, u"no folder at"_s},
        {"a bundle its group may change", true, true, u"LegacyEventTap.so is writable by others than root"_s},
    };
    int row = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0)
            continue;
        platform::Paths::setRootPrefix(tempPath(u"case%1/root"_s.arg(row++)));
        const watchertest::InstalledTap installed = watchertest::installTap();
        if (c.groupWritable)
            ASSERT_EQ(::chmod(QFile::encodeName(installed.executable).constData(), 0775), 0);
        else
            ASSERT_TRUE(QDir(installed.bundle).removeRecursively());

        testsupport::CaptureLogSink log;
        ASSERT_NO_FATAL_FAILURE(startThread());
        ASSERT_NO_FATAL_FAILURE(advance(12s, 1s));
        thread->stop();
        thread.reset();

        const QStringList errors = log.texts(platform::LogLevel::Error);
        ASSERT_EQ(errors.size(), 1) << qPrintable(errors.join(u'\n'));
        EXPECT_TRUE(errors.first().contains(u"Cannot watch file changes"_s)) << qPrintable(errors.first());
        EXPECT_TRUE(errors.first().contains(c.detail)) << qPrintable(errors.first());
        EXPECT_FALSE(log.contains(u"Can't start FS watcher"_s));
    }
}

TEST_F(TLFSWatcherThreadTest, LostEventsGiveEveryPlanOneFullScanHoweverOftenTheyAreReported)
{
    auto docs = addPlan(u"Docs"_s);
    auto music = addPlan(u"Music"_s);
    ASSERT_TRUE(docs && music);
    const QString letters = makeFolder(sources + u"/Docs/letters"_s);
    ASSERT_NO_FATAL_FAILURE(startThread());
    report({letters});
    ASSERT_NO_FATAL_FAILURE(advance(1s));
    ASSERT_EQ(docs->fsScanner().shallowList(), QStringList{letters});

    testsupport::CaptureLogSink log;
    dropEvents();
    dropEvents();
    ASSERT_NO_FATAL_FAILURE(advance(5s));
    EXPECT_FALSE(droppedEvents()) << "the flag is cleared by the poll that saw it";
    EXPECT_EQ(docs->fsScanner().fullList(), QStringList{sources + u"/Docs"_s});
    EXPECT_EQ(music->fsScanner().fullList(), QStringList{sources + u"/Music"_s});
    EXPECT_TRUE(docs->fsScanner().shallowList().isEmpty()) << "the full scan covers it";
    EXPECT_EQ(log.texts(platform::LogLevel::Warn).size(), 1);

    // Reported again before the scans began: still one full scan each.
    dropEvents();
    ASSERT_NO_FATAL_FAILURE(advance(1s));
    EXPECT_FALSE(droppedEvents());
    EXPECT_EQ(docs->fsScanner().fullList(), QStringList{sources + u"/Docs"_s});
    EXPECT_EQ(music->fsScanner().fullList(), QStringList{sources + u"/Music"_s});

    // Polls without losses schedule nothing more.
    log.clear();
    ASSERT_NO_FATAL_FAILURE(advance(3s));
    EXPECT_TRUE(log.texts(platform::LogLevel::Warn).isEmpty());
}

TEST_F(TLFSWatcherThreadTest, TheDaemonsOwnStateFoldersAreNeverHandedToPlans)
{
    // A plan that covers the whole test root, the daemon's state folders included.
    auto everything = addPlan(u"Everything"_s, tempDir());
    ASSERT_TRUE(everything);
    const QString state = platform::Paths::root(platform::Paths::Root::State);
    const QStringList own{makeFolder(state), makeFolder(NSCommonTolvaneLocations::tolvanePennantDBFolder()),
                          makeFolder(NSCommonTolvaneLocations::tolvanePennantLogsFolder()),
                          makeFolder(platform::Paths::systemLogs() + u"/CrashReporter"_s)};
    const QStringList others{makeFolder(state + u"-other"_s), makeFolder(sources + u"/Docs"_s),
                             makeFolder(platform::path::stringByDeletingLastPathComponent(state))};
    report(own + others);
    ASSERT_NO_FATAL_FAILURE(startThread());
    QStringList scheduled = everything->fsScanner().shallowList();
    scheduled.sort();
    QStringList expected = others;
    expected.sort();
    EXPECT_EQ(scheduled, expected);
}
