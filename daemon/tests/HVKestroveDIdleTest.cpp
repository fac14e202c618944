// The daemon program left alone with no plan: its threads sleep until there is work. A thread
// that wakes on a timer to find nothing costs the machine a wake-up each time; with no plan there
// is nothing to watch, report or serve, so the daemon as a whole wakes less than 10 times a minute,
// with the watcher plug-in installed (as installed systems have it) and without it.

#include "daemon/tests/DaemonPlansTest.h"
#include "testsupport/Paths.h"

#include <QDir>
#include <QFile>
#include <QMap>

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

// One thread of a process: its name and how often it was switched out (voluntarily: it slept;
// or not: it was preempted). Each switch is one time the thread had run, so the sum counts its
// wake-ups.
struct ThreadSwitches {
    QString name;
    quint64 switches = 0;
};

// The threads of process pid by thread id, from /proc/<pid>/task/*/status.
QMap<qint64, ThreadSwitches> threadSwitchesOf(qint64 pid)
{
    QMap<qint64, ThreadSwitches> threads;
    const QString tasks = u"/proc/%1/task"_s.arg(pid);
    for (const QString &tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks + u'/' + tid + u"/status"_s);
        if (!status.open(QIODevice::ReadOnly))
            continue; // it ended meanwhile
        ThreadSwitches thread;
        for (const QByteArray &line : status.readAll().split('\n')) {
            const qsizetype colon = line.indexOf(':');
            const QByteArray key = line.left(colon);
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (key == "Name")
                thread.name = QString::fromUtf8(value);
            else if (key == "voluntary_ctxt_switches" || key == "nonvoluntary_ctxt_switches")
                thread.switches += value.toULongLong();
        }
        threads.insert(tid.toLongLong(), thread);
    }
    return threads;
}

enum class IdleWatcherBundle { Missing, Installed };

class HVKestroveDIdleTest : public DaemonPlansTest, public ::testing::WithParamInterface<IdleWatcherBundle> {
protected:
    void beforeDaemonStarts() override
    {
        if (GetParam() == IdleWatcherBundle::Missing)
            return;
        const QString failed =
            daemonplans::installPluginBundles(testsupport::buildPath(QStringLiteral(KESTROVE_FS_PLUGINS_FOLDER)), tempPath(u"root"_s), u"FSPlugins"_s);
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
    }
};

} // namespace

TEST_P(HVKestroveDIdleTest, WithNoPlanTheDaemonWakesLessThanTenTimesAMinute)
{
    // Start-up's own work (the databases, the bus, the watcher's first set-up) is let settle.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ASSERT_TRUE(daemon->isRunning());

    // Wake-ups are counted, not timed: a busy machine delays a thread's wake-up but does not add
    // one (an idle thread that does not run is never preempted), so the count over the window
    // does not grow with the load. 30 s is long enough that a thread on a one- or two-second
    // timer shows 15 or more and a five-second one 6, against the goal's 5 in 30 s, and short
    // enough for the suite.
    constexpr std::chrono::seconds kWindow{30};
    constexpr double kMostPerMinute = 10;
    const QMap<qint64, ThreadSwitches> before = threadSwitchesOf(daemon->pid());
    ASSERT_FALSE(before.isEmpty());
    std::this_thread::sleep_for(kWindow);
    const QMap<qint64, ThreadSwitches> after = threadSwitchesOf(daemon->pid());
    ASSERT_TRUE(daemon->isRunning());

    quint64 total = 0;
    QString perThread;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        // A thread that began within the window is counted from its start.
        const quint64 woke = it.value().switches - before.value(it.key()).switches;
        total += woke;
        if (woke != 0)
            perThread += u"  %1 (%2): %3\n"_s.arg(it.value().name).arg(it.key()).arg(woke);
    }
    const double perMinute = double(total) * 60.0 / double(kWindow.count());
    EXPECT_LT(perMinute, kMostPerMinute) << total << " wake-ups in " << kWindow.count() << " s:\n"
                                         << perThread.toStdString();
    std::cout << total << " wake-ups in " << kWindow.count() << " s" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Watcher, HVKestroveDIdleTest, ::testing::Values(IdleWatcherBundle::Missing, IdleWatcherBundle::Installed),
                         [](const ::testing::TestParamInfo<IdleWatcherBundle> &info) {
                             return info.param == IdleWatcherBundle::Missing ? std::string("WithoutPlugin") : std::string("WithPlugin");
                         });

// The free-space timer sleeps while there is no plan; a plan added to the idle daemon starts it
// again, so its owner hears its destination's free space every 2 seconds from then on.
class HVKestroveDIdleFreeSpaceTest : public DaemonPlansTest {};

TEST_F(HVKestroveDIdleFreeSpaceTest, APlanAddedToTheIdleDaemonHearsItsDestinationsFreeSpaceAgainAndAgain)
{
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const TLBackupPlanInfo info = newFolderPlan(u"Docs"_s);
    addPlanAsRoot(info);
    const auto reportsOfPlan = [&] {
        int reports = 0;
        for (const QVariantMap &heard : log->of(u"deviceFreeSpaceNotification:"_s))
            reports += heard.value(u"param1"_s).toMap().contains(info.id()) ? 1 : 0;
        return reports;
    };
    // The bound is how long three reports may take on a busy machine.
    EXPECT_TRUE(testsupport::spinUntil([&] { return reportsOfPlan() >= 3; }, 30000))
        << "reports: " << reportsOfPlan() << "\nheard:\n" << log->summary().toStdString();
}
