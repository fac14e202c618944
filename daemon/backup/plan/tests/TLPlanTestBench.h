#pragma once

// What the tests of the plans and of their registry share: real plans on a folder destination of
// the internal-disk plug-in, a master database and catalogues in the test's folder, disk events
// from a fake watcher, and the client notifications recorded as they are sent.

#include "daemon/backup/notifications/TLClientProxy.h"
#include "daemon/backup/plan/TLBackupPlan.h"
#include "daemon/catalogue/TLDirectoryMapping.h"
#include "daemon/catalogue/TLDirectoryMappingDBManager.h"
#include "daemon/catalogue/TLGlobalSettings.h"
#include "daemon/catalogue/TLMasterDBManager.h"
#include "engine/destinations/TLDevicesFactory.h"
#include "engine/destinations/TLGenericDevice.h"
#include "engine/model/filters/TLDirectoryFilter.h"
#include "engine/model/plans/TLBackupPlanInfo.h"
#include "platform/core/Identifiers.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/FakeClock.h"
#include "testsupport/FakeDiskWatcher.h"
#include "testsupport/Paths.h"
#include "testsupport/TempDirTest.h"
#include "testsupport/ThreadGate.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace plantestbench {

inline constexpr QLatin1StringView kInternalDiskClassId{"F9BA1ECF-BE2B-4C7C-8975-D8470DE94CD4"};
inline constexpr QLatin1StringView kVolumeDevice{"nvme0n1p3"};

inline constexpr QLatin1StringView kAddSelector{"addBackupPlanNotification:succeeded:"};
inline constexpr QLatin1StringView kRemoveSelector{"removeBackupPlanNotification:succeeded:"};
inline constexpr QLatin1StringView kPropertiesSelector{"backupPlanPropertiesChangedNotification:newProperties:"};
inline constexpr QLatin1StringView kFreeSpaceSelector{"deviceFreeSpaceNotification:"};
inline constexpr QLatin1StringView kPausedSelector{"pausedNotification"};
inline constexpr QLatin1StringView kResumedSelector{"resumedNotification"};

// The client notifications a proxy sent, with their audiences. Thread-safe.
class NotificationLog {
public:
    struct Sent {
        QVariantMap userInfo;
        TLNotificationAudience audience;
    };

    void install(TLClientProxy &proxy)
    {
        proxy.setSender([this](const QVariantMap &userInfo, const TLNotificationAudience &audience) {
            std::lock_guard lock(_mutex);
            _sent.push_back({userInfo, audience});
        });
    }
    std::vector<Sent> withSelector(QLatin1StringView selector) const
    {
        std::vector<Sent> found;
        std::lock_guard lock(_mutex);
        for (const Sent &sent : _sent)
            if (sent.userInfo.value(QStringLiteral("selector")).toString() == selector)
                found.push_back(sent);
        return found;
    }
    int count(QLatin1StringView selector) const { return int(withSelector(selector).size()); }
    // The first arguments of the notifications of that selector, in order.
    QList<QVariant> firstArguments(QLatin1StringView selector) const
    {
        QList<QVariant> arguments;
        for (const Sent &sent : withSelector(selector))
            arguments << sent.userInfo.value(QStringLiteral("param1"));
        return arguments;
    }
    void clear()
    {
        std::lock_guard lock(_mutex);
        _sent.clear();
    }

private:
    mutable std::mutex _mutex;
    std::vector<Sent> _sent;
};

// Holds a plan's transfer thread inside its work step while held. Thread-safe.
class WorkStepGate {
public:
    void hold() { _held = true; }
    void release() { _held = false; }
    // Passes through the work step so far, the one under way included.
    int entered() const { return _entered.load(); }
    bool holding() const { return _inside.load(); }
    std::function<void()> hook()
    {
        return [this] {
            ++_entered;
            _inside = _held.load();
            while (_held.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            _inside = false;
        };
    }

private:
    std::atomic<bool> _held{false};
    std::atomic<bool> _inside{false};
    std::atomic<int> _entered{0};
};

// Moves the fake clock a second at a time (the transfer thread waits on it) until done() holds,
// for up to two minutes of real time: the threads it drives run at the lowest priority, and on a
// busy machine a step of theirs can take seconds. Answers whether done() holds.
inline bool advanceClockUntil(testsupport::FakeClock &clock, const std::function<bool()> &done)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 120000) {
        if (testsupport::spinUntil(done, 50))
            return true;
        clock.advance(std::chrono::seconds(1));
    }
    return testsupport::spinUntil(done, 2000);
}

// A folder destination "<test folder>/Internal/Backups" on a volume the fake watcher shows as
// mounted, a master database and a catalogue folder of the test's own; plans made here report
// to `proxy`, whose notifications `sent` records. Every plan made is stopped and waited for when
// the test ends.
class PlanBench : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        testsupport::coreApplication();
        volume = QDir(tempDir()).canonicalPath() + QStringLiteral("/Internal");
        destination = volume + QStringLiteral("/Backups");
        sources = QDir(tempDir()).canonicalPath() + QStringLiteral("/Sources");
        catalogues = tempPath(QStringLiteral("Catalogues"));
        ASSERT_TRUE(QDir().mkpath(destination));
        ASSERT_TRUE(QDir().mkpath(sources));
        mountVolume();
        master = std::make_unique<TLMasterDBManager>(tempPath(QStringLiteral("Master/MasterDB.db")), settings);
        ASSERT_TRUE(master->isOpen());
        sent.install(proxy);
    }

    void TearDown() override
    {
        scanGate.open();
        gate.release();
        for (const std::weak_ptr<TLBackupPlan> &weak : made)
            if (const auto plan = weak.lock())
                plan->halt();
        // A thread may still hold a plan for a moment after it was let go (the scan and transfer
        // threads run at the lowest priority: seconds on a busy machine).
        EXPECT_TRUE(testsupport::spinUntil([this] {
            for (const std::weak_ptr<TLBackupPlan> &weak : made)
                if (!weak.expired())
                    return false;
            return true;
        }, 60000));
        master.reset();
        TempDirTest::TearDown();
    }

    // A directory mapping of the test's own, stored in its folder (in place of the daemon's).
    std::unique_ptr<TLDirectoryMapping> ownDirectoryMapping() const
    {
        EXPECT_TRUE(QDir().mkpath(tempPath(QStringLiteral("Mapping"))));
        return std::make_unique<TLDirectoryMapping>(std::make_unique<TLDirectoryMappingDBManager>(
            tempPath(QStringLiteral("Mapping/DirectoryMapping.db")), nullptr, 1000));
    }

    void mountVolume() { watcher->appear({QString(kVolumeDevice), volume, QByteArray::fromHex("8899aabbccddeeff0011223344556677")}); }
    void unmountVolume() { watcher->disappear(QString(kVolumeDevice)); }

    // The folder a plan of that name keeps on the destination.
    QString planFolder(const QString &name) const { return destination + QStringLiteral("/Tolvane/") + name; }

    QVariantMap deviceDictionary(const QString &name, const QString &instanceId) const
    {
        return {
            {QStringLiteral("classId"), QString(kInternalDiskClassId)},
            {QStringLiteral("instanceId"), instanceId},
            {QStringLiteral("destinationDirectory"), destination},
            {QStringLiteral("mountPath"), volume},
            {QStringLiteral("destinationDirectorySuffix"), name},
        };
    }

    // A plan of sources/<name> to the destination, with identifiers of its own.
    TLBackupPlanInfo planInfo(const QString &name) const
    {
        TLBackupPlanInfo info;
        info.setId(platform::newGuid());
        info.setName(name);
        info.setUID(quint32(::getuid()));
        info.setGID(quint32(::getgid()));
        info.setDeviceInfo(deviceDictionary(name, platform::newGuid()));
        auto filter = std::make_shared<TLDirectoryFilter>(sources + u'/' + name);
        filter->setIsInclusion(true);
        info.setInclusionFilters({filter});
        return info;
    }

    // The master database's record of the plan, its device made by the bench's factory.
    TLStoredBackupPlan storedRecord(const TLBackupPlanInfo &info) const
    {
        TLStoredBackupPlan record;
        record.setId(info.id());
        record.setName(info.name());
        record.setUID(info.uid());
        record.setGID(info.gid());
        record.setDeviceInfo(info.deviceInfo());
        record.setDevice(std::shared_ptr<TLGenericDevice>(factory.instanceFromDictionary(info.deviceInfo())));
        record.setInclusionFilters(info.inclusionFilters());
        record.setExclusionFilters(info.exclusionFilters());
        return record;
    }

    // The bench's environment; the plan's transfer thread passes through `holder`, the bench's
    // gate unless another is given.
    TLBackupPlan::Environment environment(WorkStepGate *holder = nullptr)
    {
        TLBackupPlan::Environment environment;
        environment.masterDatabase = master.get();
        environment.devicesFactory = &factory;
        environment.databaseFolder = catalogues;
        environment.transferTiming.waitBound = std::chrono::milliseconds(300);
        environment.transferWorkStepHook = (holder ? *holder : gate).hook();
        return environment;
    }

    std::shared_ptr<TLBackupPlan> track(std::shared_ptr<TLBackupPlan> plan)
    {
        if (plan) {
            plan->setClientProxy(&proxy);
            made.push_back(plan);
        }
        return plan;
    }
    std::shared_ptr<TLBackupPlan> makePlan(const TLBackupPlanInfo &info) { return track(TLBackupPlan::create(info, environment())); }
    std::shared_ptr<TLBackupPlan> makeStoredPlan(const TLStoredBackupPlan &record, WorkStepGate *holder = nullptr)
    {
        return track(TLBackupPlan::createFromStored(record, environment(holder)));
    }

    // A plan a client adds, started as the registry starts it (its folder and settings first).
    std::shared_ptr<TLBackupPlan> startNewPlan(const TLBackupPlanInfo &info)
    {
        auto plan = makePlan(info);
        EXPECT_TRUE(plan);
        if (!plan)
            return plan;
        EXPECT_TRUE(plan->storePersistentInfo());
        EXPECT_TRUE(plan->start(true));
        return plan;
    }

    // Runs the posted events (the device's disk events, queued work) once.
    static void runEvents() { QCoreApplication::sendPostedEvents(); }

    std::shared_ptr<testsupport::FakeDiskWatcher> watcher = std::make_shared<testsupport::FakeDiskWatcher>();
    platform::fs::ScopedDiskWatcher installed{watcher};
    const TLDevicesFactory factory{testsupport::buildPath(QStringLiteral(BACKUP_TESTS_PLUGINS_FOLDER))};
    TLGlobalSettings settings;
    std::unique_ptr<TLMasterDBManager> master;
    TLClientProxy proxy;
    NotificationLog sent;
    WorkStepGate gate;
    // Where a test holds a plan's scan thread (a work-taken hook entering it); open when the test ends.
    testsupport::ThreadGate scanGate;
    std::vector<std::weak_ptr<TLBackupPlan>> made;
    QString volume;
    QString destination;
    QString sources;
    QString catalogues;
};

// The bench for tests of one plan at a time, `plan`, that names its folders in a directory mapping
// of the test's own and reads its owner's settings from the bench; the plan is halted when the
// test ends.
class OwnMappingPlanBench : public PlanBench {
protected:
    void SetUp() override
    {
        PlanBench::SetUp();
        ASSERT_TRUE(QDir().mkpath(catalogues));
        mapping = ownDirectoryMapping();
    }

    void TearDown() override
    {
        if (plan)
            plan->halt();
        plan.reset();
        PlanBench::TearDown();
        mapping.reset();
    }

    TLBackupPlan::Environment ownMappingEnvironment()
    {
        TLBackupPlan::Environment environment = PlanBench::environment();
        environment.directoryMapping = mapping.get();
        environment.globalSettings = &settings;
        return environment;
    }

    std::unique_ptr<TLDirectoryMapping> mapping;
    std::shared_ptr<TLBackupPlan> plan;
};

// Every row of one of the plan's catalogue tables, by full path (its parent's path in `mapping`
// and its name), with its flag word.
inline QMap<QString, quint32> catalogueRowsByPath(const TLBackupPlan &plan, const TLDirectoryMapping &mapping,
                                                  const TLFSItemTable &table)
{
    QMap<QString, quint32> found;
    for (const TLFSItemPtr &item :
         plan.dbManager()->getFSItemsFromTableHavingBackupFlags(table, 0, TLBackupDBManager::kNoLimit)) {
        const QString parent = mapping.pathForDirectoryId(item->parentId());
        found.insert(parent == QStringLiteral("/") ? QString(parent + item->name()) : QString(parent + u'/' + item->name()),
                     item->backupFlags());
    }
    return found;
}

} // namespace plantestbench
