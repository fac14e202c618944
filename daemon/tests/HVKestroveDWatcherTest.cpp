// The daemon program and its file-change watcher: with this build's watcher plug-in installed a
// file written into a plan's source reaches the plan's catalogue without a scheduled scan; without
// a usable plug-in the daemon runs on, says why once, and never tries to start a watcher.

#include "daemon/tests/DaemonPlansTest.h"
#include "engine/model/support/NSCommonTolvaneLocations.h"
#include "testsupport/Paths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Whether the catalogue at path has a file named `name`.
bool catalogueHoldsFile(const QString &path, const QString &name)
{
    return catalogueTexts(path, "SELECT Name FROM Files").contains(name);
}

enum class WatcherBundle { Missing, Installed, GroupWritable };

class HVKestroveDWatcherTest : public DaemonPlansTest {
protected:
    void beforeDaemonStarts() override
    {
        if (bundle() == WatcherBundle::Missing)
            return;
        const QString root = tempPath(u"root"_s);
        const QString failed = daemonplans::installPluginBundles(testsupport::buildPath(QStringLiteral(KESTROVE_FS_PLUGINS_FOLDER)), root, u"FSPlugins"_s);
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
        if (bundle() == WatcherBundle::GroupWritable) {
            const QString code = NSCommonTolvaneLocations::tolvanePennantFSPluginsFolder()
                                 + u"/LegacyEventTap.bundle/Contents/MacOS/LegacyEventTap.so"_s;
            ASSERT_EQ(::chmod(QFile::encodeName(code).constData(), 0775), 0) << code.toStdString();
        }
    }

    virtual WatcherBundle bundle() const { return WatcherBundle::Installed; }

    // Lets the daemon run a few of its polls and checks what it said about the watcher.
    void expectRunningWithoutWatcher(const QString &why)
    {
        const QString cannot = u"Cannot watch file changes"_s;
        ASSERT_TRUE(testsupport::spinUntil([&] { return daemon->logText().contains(cannot); }, 10000))
            << daemon->logText().toStdString();
        testsupport::spinUntil([] { return false; }, 3000);
        ASSERT_TRUE(daemon->isRunning());
        const QString text = daemon->logText();
        EXPECT_EQ(text.count(cannot), 1) << text.toStdString();
        EXPECT_TRUE(text.contains(why)) << text.toStdString();
        EXPECT_FALSE(text.contains(u"Can't start FS watcher"_s)) << text.toStdString();
        EXPECT_EQ(daemon->stop(), 0);
    }
};

class HVKestroveDWithoutWatcherTest : public HVKestroveDWatcherTest {
protected:
    WatcherBundle bundle() const override { return WatcherBundle::Missing; }
};

class HVKestroveDRefusedWatcherTest : public HVKestroveDWatcherTest {
protected:
    WatcherBundle bundle() const override { return WatcherBundle::GroupWritable; }
};

} // namespace

TEST_F(HVKestroveDWatcherTest, AFileWrittenIntoAPlansSourceIsInItsCatalogueSecondsLater)
{
    const TLBackupPlanInfo info = newFolderPlan(u"Docs"_s); // sources/Docs/notes.txt
    addPlanAsRoot(info);
    const QString catalogue = NSCommonTolvaneLocations::tolvanePennantDBFolder() + u'/' + info.id() + u".db"_s;
    // The first full scan and the first upload go first: until it has completed a plan scans no more.
    ASSERT_TRUE(testsupport::spinUntil([&] { return catalogueHoldsFile(catalogue, u"notes.txt"_s); }, 60000))
        << daemon->logText().toStdString();
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            return QDirIterator(tempPath(u"destinations/Docs"_s), {u"notes.txt"_s}, QDir::Files, QDirIterator::Subdirectories)
                .hasNext();
        },
        60000))
        << daemon->logText().toStdString();

    writeFile(u"sources/Docs/letters/written.txt"_s, "written while the daemon watches\n");
    EXPECT_TRUE(testsupport::spinUntil([&] { return catalogueHoldsFile(catalogue, u"written.txt"_s); }, 30000))
        << daemon->logText().toStdString();
    // Found by a shallow scan of a folder the watcher reported (the new folder, or the one that
    // holds it), not by a scheduled scan.
    EXPECT_TRUE(daemon->logText().contains(u"Perform shallow scan on folder \""_s + tempPath(u"sources/Docs"_s)));
    EXPECT_FALSE(daemon->logText().contains(u"Cannot watch file changes"_s));
    EXPECT_FALSE(daemon->logText().contains(u"Can't start FS watcher"_s));
    EXPECT_EQ(daemon->stop(), 0);
    EXPECT_TRUE(daemon->logText().contains(u"Stopping: file-change watcher"_s));
}

TEST_F(HVKestroveDWithoutWatcherTest, WithoutTheBundleTheDaemonRunsOnAndSaysWhyOnce)
{
    expectRunningWithoutWatcher(u"Cannot load file watcher plugin at path"_s);
}

TEST_F(HVKestroveDRefusedWatcherTest, ABundleItsGroupMayChangeIsRefusedAndTheDaemonRunsOn)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the daemon checks plug-in owners when it runs as root";
    expectRunningWithoutWatcher(u"LegacyEventTap.so is writable by others than root"_s);
}
