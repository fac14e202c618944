// The watcher thread with this build's real watcher plug-in and real plans: events the kernel could
// not keep while the plug-in's reader was held give every plan a full scan (one per poll that found
// losses), which finds what the lost events would have named.

#include "daemon/backup/watching/TLFSWatcherThread.h"

#include "daemon/backup/plan/tests/TLPlanTestBench.h"
#include "daemon/backup/registry/TLPlanRegistry.h"
#include "daemon/backup/watching/TLFSWatcher.h"
#include "daemon/tests/DaemonPluginBundles.h"
#include "engine/model/support/NSCommonTolvaneLocations.h"
#include "testsupport/CaptureLogSink.h"
#include "testsupport/Paths.h"

#include <QFile>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

using SetReaderHeld = void (*)(TLFSWatcherPlugin *, bool);

class TLFSWatcherLostEventsTest : public plantestbench::PlanBench {
protected:
    void SetUp() override
    {
        PlanBench::SetUp();
        const QString failed =
            daemonplans::installPluginBundles(testsupport::buildPath(QStringLiteral(BACKUP_TESTS_FS_PLUGINS_FOLDER)), tempPath(u"root"_s), u"FSPlugins"_s);
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
        registry = std::make_unique<TLPlanRegistry>(proxy, master.get());
        registry->initializationDone();
        mapping = ownDirectoryMapping();
    }

    void TearDown() override
    {
        if (thread)
            thread->stop();
        thread.reset();
        if (registry)
            registry->haltAll();
        registry.reset();
        PlanBench::TearDown();
    }

    // A plan of sources/<name>, registered and started, once its first full scan is done. Its
    // transfers wait in the bench's gate: what is looked at here is the catalogue.
    std::shared_ptr<TLBackupPlan> addPlan(const QString &name)
    {
        TLBackupPlan::Environment environment = PlanBench::environment();
        environment.directoryMapping = mapping.get();
        auto plan = track(TLBackupPlan::create(planInfo(name), environment));
        EXPECT_TRUE(plan);
        if (!plan)
            return plan;
        EXPECT_TRUE(registry->registerBackupPlan(plan, true));
        EXPECT_TRUE(testsupport::spinUntil([&] { return !plan->needsFullScan() && plan->scanState() == 0; }, 60000));
        return plan;
    }

    QStringList catalogued(const TLBackupPlan &plan) const
    {
        return plantestbench::catalogueRowsByPath(plan, *mapping, plan.dbManager()->filesTable()).keys();
    }

    static void createFiles(const QString &folder, int count)
    {
        ASSERT_TRUE(QDir().mkpath(folder));
        const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        for (int i = 0; i < count; ++i) {
            const int file = ::openat(fd, QByteArray("f" + QByteArray::number(i)).constData(),
                                      O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            ASSERT_GE(file, 0);
            ASSERT_EQ(::write(file, "x", 1), 1);
            ::close(file);
        }
        ::close(fd);
    }

    std::unique_ptr<TLPlanRegistry> registry;
    std::unique_ptr<TLDirectoryMapping> mapping;
    std::unique_ptr<TLFSWatcherThread> thread;
};

} // namespace

TEST_F(TLFSWatcherLostEventsTest, EventsLostWhileTheReaderWasHeldGiveEachPlanAFullScanThatFindsEveryFile)
{
    constexpr int kLate = 100;
    for (int i = 0; i < kLate; ++i)
        writeFile(u"Sources/Docs/late-%1/old.txt"_s.arg(i), "old\n");
    writeFile(u"Sources/Music/song.txt"_s, "la\n");
    gate.hold();
    auto docs = addPlan(u"Docs"_s);
    auto music = addPlan(u"Music"_s);
    ASSERT_TRUE(docs && music);
    ASSERT_TRUE(catalogued(*docs).contains(sources + u"/Docs/late-0/old.txt"_s));

    testsupport::CaptureLogSink log(platform::LogLevel::Info);
    std::atomic<TLFSWatcherPlugin *> plugin{nullptr};
    std::atomic<SetReaderHeld> setReaderHeld{nullptr};
    thread = std::make_unique<TLFSWatcherThread>(*registry);
    thread->setWatcherMade([&](TLFSWatcher &watcher) {
        // The plug-in's own seam, reached as any code outside it reaches it: through its bundle.
        const QString code = NSCommonTolvaneLocations::tolvanePennantFSPluginsFolder()
                             + u"/LegacyEventTap.bundle/Contents/MacOS/LegacyEventTap.so"_s;
        void *handle = ::dlopen(QFile::encodeName(code).constData(), RTLD_NOW | RTLD_NOLOAD);
        const auto hold = handle ? reinterpret_cast<SetReaderHeld>(::dlsym(handle, "TLLegacyEventTap_setReaderHeld")) : nullptr;
        if (hold)
            hold(&watcher.plugin(), true);
        setReaderHeld = hold;
        plugin = &watcher.plugin();
    });
    thread->start();
    ASSERT_TRUE(testsupport::spinUntil([&] { return log.contains(u"File-system events:"_s); }, 20000))
        << "the plug-in did not start";
    ASSERT_TRUE(setReaderHeld.load()) << "the plug-in exports no reader hold";

    // Many more events than the kernel keeps, and then the changes only those lost would name:
    // a new file in each of the folders the first scan catalogued.
    constexpr int kBulk = 20000;
    createFiles(sources + u"/Docs/bulk"_s, kBulk);
    for (int i = 0; i < kLate; ++i)
        writeFile(u"Sources/Docs/late-%1/new.txt"_s.arg(i), "new\n");
    // A loss reported before the reader was held (other programs' writes on a busy machine) has
    // been taken down by the daemon first, so the one found after the release is news again.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !plugin.load()->droppedEvents(); }, 60000));
    const auto detected = [&] { return log.texts(platform::LogLevel::Warn).count(u"Detected dropped events"_s); };
    const qsizetype detectedBefore = detected();
    setReaderHeld.load()(plugin.load(), false);

    // Full scans that ran since the watcher started, and the polls that found losses (the plug-in
    // may report losses again while it catches up on a loaded machine; each report may cost one
    // more scan, never more).
    const auto fullScans = [&](const QString &name) {
        return log.texts(platform::LogLevel::Info).count(u"Full scan for backup plan \"%1\" has started"_s.arg(name));
    };
    const auto lossesHandled = [&] {
        return log.texts(platform::LogLevel::Warn).count(u"File events were lost: every backup plan scans its sources in full"_s);
    };
    ASSERT_TRUE(testsupport::spinUntil([&] { return detected() > detectedBefore; }, 30000));
    ASSERT_TRUE(testsupport::spinUntil([&] { return fullScans(u"Docs"_s) >= 1 && fullScans(u"Music"_s) >= 1; }, 30000));
    // Reading the whole table costs much more than a poll of the loop: it is read twice a second,
    // not on every tick, where it would slow the scan it waits for.
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            const QStringList files = catalogued(*docs);
            return files.size() == 2 * kLate + kBulk && files.contains(sources + u"/Docs/late-99/new.txt"_s);
        },
        180000, 500))
        << catalogued(*docs).size() << " files catalogued";
    testsupport::spinUntil([] { return false; }, 3000);
    EXPECT_GE(lossesHandled(), 1);
    for (const QString &name : {u"Docs"_s, u"Music"_s}) {
        EXPECT_GE(fullScans(name), 1) << name.toStdString();
        EXPECT_LE(fullScans(name), lossesHandled()) << name.toStdString();
    }
    const QStringList files = catalogued(*docs);
    for (int i = 0; i < kLate; ++i)
        EXPECT_TRUE(files.contains(sources + u"/Docs/late-%1/new.txt"_s.arg(i))) << i;
    EXPECT_TRUE(files.contains(sources + u"/Docs/bulk/f19999"_s));
    EXPECT_EQ(catalogued(*music), QStringList{sources + u"/Music/song.txt"_s});
}
