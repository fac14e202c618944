// The daemon program without a usable watcher plug-in: it runs on, says why once, and never
// tries to start a watcher it does not have.

#include "daemon/backup/watching/tests/TLWatcherTestBundle.h"
#include "daemon/tests/DaemonBusTest.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

class HVKestroveDWatcherTest : public DaemonBusTest {
protected:
    // Starts the daemon, lets it run a few polls' worth and checks what it said about the watcher.
    void expectRunsWithoutWatcher(const QString &why)
    {
        ASSERT_TRUE(daemon->start());
        ASSERT_TRUE(daemon->waitForStartupDone()) << daemon->logText().toStdString();
        const QString cannot = u"Cannot watch file changes"_s;
        ASSERT_TRUE(testsupport::spinUntil([&] { return daemon->logText().contains(cannot); }, 10000))
            << daemon->logText().toStdString();
        testsupport::spinUntil([] { return false; }, 3000);
        ASSERT_TRUE(daemon->isRunning());
        const QString log = daemon->logText();
        EXPECT_EQ(log.count(cannot), 1) << log.toStdString();
        EXPECT_TRUE(log.contains(why)) << log.toStdString();
        EXPECT_FALSE(log.contains(u"Can't start FS watcher"_s)) << log.toStdString();
        EXPECT_EQ(daemon->stop(), 0);
    }
};

} // namespace

TEST_F(HVKestroveDWatcherTest, WithoutTheBundleTheDaemonRunsOnAndSaysWhyOnce)
{
    expectRunsWithoutWatcher(u"Cannot load file watcher plugin at path"_s);
}

TEST_F(HVKestroveDWatcherTest, ABundleItsGroupMayChangeIsRefusedAndTheDaemonRunsOn)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the daemon checks plug-in owners when it runs as root";
    const watchertest::InstalledTap tap = watchertest::installTap();
    ASSERT_EQ(::chmod(QFile::encodeName(tap.executable).constData(), 0775), 0);
    expectRunsWithoutWatcher(u"LegacyEventTap.so is writable by others than root"_s);
}

TEST_F(HVKestroveDWatcherTest, AnInstalledPluginIsLoadedWithoutComplaintAndLetGoWhenTheDaemonStops)
{
    watchertest::installTap();
    ASSERT_TRUE(daemon->start());
    ASSERT_TRUE(daemon->waitForStartupDone()) << daemon->logText().toStdString();
    testsupport::spinUntil([] { return false; }, 2000);
    const QString log = daemon->logText();
    EXPECT_FALSE(log.contains(u"Cannot watch file changes"_s)) << log.toStdString();
    EXPECT_FALSE(log.contains(u"Can't start FS watcher"_s)) << log.toStdString();
    EXPECT_EQ(daemon->stop(), 0);
    EXPECT_TRUE(daemon->logText().contains(u"Stopping: file-change watcher"_s));
}
