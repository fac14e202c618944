#pragma once

// The fixture of the drive flows under Xvfb: the process's widget application on an Xvfb server,
// the real drive service of this build with simulated drives, the machine the inventory scans
// (SimulatedDriveSystem) and a udisks2 stand-in on the service's private system bus whose mounts
// mount the simulated drive's volumes. The real dialog is driven by a robot: each step acts once
// on the dialog of the next modal session, by mouse and keys.

#include "app/drives/client/KVInfoController.h"
#include "app/drives/flows/BWCCat_Device.h"
#include "app/drives/inventory/EcoSystemController.h"
#include "app/drives/inventory/Util.h"
#include "app/drives/inventory/VolumeScan.h"
#include "platform/core/Paths.h"
#include "platform/ui/MainBundle.h"
#include "platform/ui/ModalSession.h"
#include "platform/ui/SystemSound.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/DriveServiceProcess.h"
#include "testsupport/ImageExpectations.h"
#include "testsupport/Paths.h"
#include "testsupport/PrivateBus.h"
#include "testsupport/SimulatedDriveSystem.h"
#include "testsupport/StandInUdisks.h"
#include "testsupport/TempDirTest.h"
#include "testsupport/XvfbApplication.h"
#include "uikit/GradButton.h"
#include "uikit/GradientButtonCell.h"
#include "uikit/HVFramelessDialogController.h"
#include "uikit/HVFramelessWindow.h"

#include <QApplication>
#include <QLineEdit>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>
#include <functional>
#include <optional>

namespace flowtest {

inline QString text(const char *key) { return platform::ui::MainBundle::localizedString(QString::fromLatin1(key)); }

// The window controller in the test: the disk manager on the service's private bus; the target's
// plans are the test's (planIds), and every plan call is recorded with the drive's security state
// at that moment ("remove 0": removed once the key was reset).
class TestWindow : public hvapp::BWCCat_Device {
public:
    explicit TestWindow(QDBusConnection bus) : _bus(std::move(bus)) {}

    QStringList planIds;
    QStringList running;
    QStringList planCalls;
    // The real engine client and daemon instead of the recorded plans.
    hvapp::BWCCat_Tolvane *engine = nullptr;

protected:
    QDBusConnection systemBus() override { return _bus; }
    hvapp::BWCCat_Tolvane *engineClient() override { return engine; }
    QStringList targetPlanIds() override { return engine ? BWCCat_Device::targetPlanIds() : planIds; }
    QStringList pauseRunningPlans(const QStringList &ids) override
    {
        if (engine)
            return BWCCat_Device::pauseRunningPlans(ids);
        planCalls << QStringLiteral("pause %1 %2").arg(ids.join(QLatin1Char(','))).arg(state());
        QStringList paused;
        for (const QString &id : ids)
            if (running.removeAll(id))
                paused << id;
        return paused;
    }
    void resumePlans(const QStringList &ids) override
    {
        if (engine)
            return BWCCat_Device::resumePlans(ids);
        planCalls << QStringLiteral("resume %1 %2").arg(ids.join(QLatin1Char(','))).arg(state());
        running << ids;
    }
    void removePlans(const QStringList &ids) override
    {
        if (engine)
            return BWCCat_Device::removePlans(ids);
        planCalls << QStringLiteral("remove %1 %2").arg(ids.join(QLatin1Char(','))).arg(state());
        for (const QString &id : ids)
            planIds.removeAll(id);
    }

private:
    static int state() { return hvapp::Util::encryptionStatusWithClient(KVInfoController::shared(), QStringLiteral("HVSIM1")); }
    QDBusConnection _bus;
};

// Acts once on the dialog of each modal session that begins, step by step; a session that begins
// with no step left is cancelled by closing its window (and counted as unexpected).
class DialogRobot {
public:
    using Step = std::function<void(hvui::HVFramelessDialogController &dialog)>;

    DialogRobot()
    {
        _timer.setInterval(50);
        QObject::connect(&_timer, &QTimer::timeout, [this] { tick(); });
        _timer.start();
    }
    void then(Step step) { _steps.push_back(std::move(step)); }
    int sessionsSeen() const { return _sessions; }
    int unexpected() const { return _unexpected; }
    bool done() const { return _steps.empty(); }

    // The dialog whose window is the innermost modal session's.
    static hvui::HVFramelessDialogController *currentDialog()
    {
        QWidget *window = QApplication::activeModalWidget();
        if (!window)
            return nullptr;
        for (hvui::GradButton *button : window->findChildren<hvui::GradButton *>())
            if (auto *dialog = qobject_cast<hvui::HVFramelessDialogController *>(button->cell()->target()))
                return dialog;
        return nullptr;
    }

private:
    void tick()
    {
        // A dialog keeps its last session until its next one is made, so each new session is a new
        // object while the old one still exists.
        platform::ui::ModalSession *session = platform::ui::ModalSession::current();
        if (!session || session == _lastSession)
            return;
        hvui::HVFramelessDialogController *dialog = currentDialog();
        if (!dialog || !dialog->window()->isVisible())
            return;
        _lastSession = session;
        ++_sessions;
        if (_steps.empty()) {
            ++_unexpected;
            dialog->window()->close();
            return;
        }
        Step step = std::move(_steps.front());
        _steps.pop_front();
        step(*dialog);
    }

    QTimer _timer;
    std::deque<Step> _steps;
    const platform::ui::ModalSession *_lastSession = nullptr;
    int _sessions = 0;
    int _unexpected = 0;
};

inline void click(hvui::GradButton *button)
{
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
}

inline void typePassword(hvui::HVFramelessDialogController &dialog, const QString &password)
{
    QLineEdit *field = dialog.fPasswordEnterTF();
    QTest::mouseClick(field, Qt::LeftButton);
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, password);
}

// A screenshot of the dialog's window, kept in the build folder's test-images.
inline QImage shoot(hvui::HVFramelessDialogController &dialog, const QString &name)
{
    QTest::qWait(300);
    QWidget *window = dialog.window();
    const QImage image = window->screen()->grabWindow(0, window->x(), window->y(), window->width(), window->height()).toImage();
    image.save(testsupport::imageOutputFolder() + QStringLiteral("/") + name + QStringLiteral(".png"));
    return image;
}

class FlowScreenTest : public testsupport::TempDirTest {
protected:
    static constexpr const char *kPassword = "right horse";

    void SetUp() override
    {
        static testsupport::XvfbServer server(1024, 768);
        static char name[] = "app_drive_flows_xvfb_tests";
        static const bool started = testsupport::startXcbApplication(server, name);
        ASSERT_TRUE(started) << "Xvfb or its xcb application did not start";
        TempDirTest::SetUp();
        platform::ui::MainBundle::setFolder(testsupport::buildPath(QStringLiteral(HV_APP_BUNDLE_FOLDER)));
        platform::ui::MainBundle::setPreferredLanguage(QStringLiteral("en"));
        service.emplace(testsupport::buildPath(QStringLiteral(HVDM_SERVICE_PROGRAM)),
                        testsupport::buildPath(QStringLiteral(HVDM_SIMCONTROL_PROGRAM)), platform::Paths::rootPrefix());
        ASSERT_TRUE(service->start()) << "the service did not listen:\n" << service->outputText().toStdString();
        // The machine before the inventory, whose disk watcher it installs.
        machine.emplace(tempPath(QStringLiteral("machine")));
        ASSERT_TRUE(KVInfoController::shared());
        inventory().setPasses([this] {
            ++refreshes;
            hvapp::DriveInventory scanned = hvapp::VolumeScan::scan();
            hvapp::VolumeScan::merge(scanned, hvapp::VolumeScan::attachedDrives());
            return scanned;
        });
        udisks.emplace(service->bus());
        udisks->setPartitionNaming([](const QString &disk, int number) -> QString { return disk + QStringLiteral("s%1").arg(number); });
        // The stand-in's mounts and unmounts happen on the machine: a mount plugs the drive in (again)
        // with that volume mounted, an unmount unmounts it.
        udisks->setHook([this](const QString &method, const testsupport::StandInUdisks::Block &block, const QString &) {
            if (method == QLatin1StringView("CreatePartitionAndFormat") && slowFormatMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(slowFormatMs.load()));
            if (block.partitionOf.isEmpty() || (method != QLatin1StringView("Mount") && method != QLatin1StringView("Unmount")))
                return QString();
            QString point;
            QMetaObject::invokeMethod(
                qApp,
                [&] {
                    if (method == QLatin1StringView("Unmount")) {
                        machine->unmount(block.name);
                        return;
                    }
                    if (plugged.contains(block.partitionOf))
                        machine->removeDrive(block.partitionOf);
                    machine->addDrive({block.partitionOf, {}, QStringLiteral("0B01"), QStringLiteral("Roamcase Corva"),
                                       {{block.label, {}}}});
                    plugged.insert(block.partitionOf);
                    point = machine->mountPointOf(block.name);
                },
                Qt::BlockingQueuedConnection);
            return point;
        });
        previousSound = platform::ui::SystemSound::setHook([this](const QString &sound) { sounds << sound; });
        window.emplace(service->bus().connect(QStringLiteral("application")));
    }
    void TearDown() override
    {
        platform::ui::SystemSound::setHook(previousSound);
        inventory().setFTargetVolumeDict(nullptr);
        inventory().setInventory({});
        window.reset();
        udisks.reset();
        if (service && service->isRunning())
            EXPECT_EQ(service->stop(20000), 0);
        service.reset();
        machine.reset();
        TempDirTest::TearDown();
    }

    static hvapp::EcoSystemController &inventory() { return hvapp::EcoSystemController::sharedEcoSystemController(); }

    // The simulated drive HVSIM<n> on disk hvsimdisk<n>, and its disk's blocks on the stand-in.
    bool attach(int n)
    {
        const QString disk = QStringLiteral("hvsimdisk%1").arg(n);
        udisks->addBlock({disk, {}, QStringLiteral("gpt"), {}, {}});
        udisks->addBlock({disk + QStringLiteral("s1"), disk, QStringLiteral("ext4"), QStringLiteral("Backup%1").arg(n), {}});
        return service->attach({QStringLiteral("disk=") + disk, QStringLiteral("serial=HVSIM%1").arg(n), QStringLiteral("product=B1")});
    }
    // HVSIM<n> with a password set, detached and attached again: locked, its disk hidden.
    bool attachLocked(int n)
    {
        if (!attach(n))
            return false;
        QVariantMap error;
        if (KVInfoController::shared()->SetPasswordforBSDName(QStringLiteral("HVSIM%1").arg(n), QString::fromLatin1(kPassword), error) != 0)
            return false;
        return service->detach(QStringLiteral("hvsimdisk%1").arg(n)) && attach(n)
               && hvapp::Util::encryptionStatusWithClient(KVInfoController::shared(), QStringLiteral("HVSIM%1").arg(n)) == 1;
    }
    // HVSIM<n> with a password, unlocked, its volume mounted on the machine and known so to udisks2.
    bool attachUnlockedWithVolume(int n)
    {
        const QString disk = QStringLiteral("hvsimdisk%1").arg(n);
        QVariantMap error;
        if (!attachLocked(n) || KVInfoController::shared()->UnlockDriveforBSDName(QStringLiteral("HVSIM%1").arg(n), QString::fromLatin1(kPassword), error) != 0)
            return false;
        if (!testsupport::spinUntil([&] {
                QVariantMap drives;
                return KVInfoController::shared()->GetAttachedDiskInfoSerialNumber(drives) == 0
                       && drives.value(QStringLiteral("HVSIM%1").arg(n)).toMap().value(QStringLiteral("deviceBSDName")).toString() == disk;
            }, 20000))
            return false;
        machine->addDrive({disk, {}, QStringLiteral("0B01"), QStringLiteral("Roamcase Corva"), {{QStringLiteral("Backup%1").arg(n), {}}}});
        plugged.insert(disk);
        udisks->addBlock({disk + QStringLiteral("s1"), disk, QStringLiteral("ext4"), QStringLiteral("Backup%1").arg(n),
                          {machine->mountPointOf(disk + QStringLiteral("s1"))}});
        return true;
    }
    // The inventory scanned, with the first record of the drive of that serial as its target.
    hvapp::DriveRecordPtr target(const QString &serialNumber)
    {
        inventory().setInventory(hvapp::EcoSystemController::scanAndMerge());
        const hvapp::DriveRecordPtr record = inventory().volumeDictWithSerialNumber(serialNumber);
        inventory().setFTargetVolumeDict(record);
        inventory().setFRefreshProgressIndicatorIsActive(false);
        return record;
    }
    QStringList mounts() const { return udisks->calls().filter(QStringLiteral("Mount ")); }
    // The volumes of the inventory's drives.
    static QStringList volumes()
    {
        QStringList names;
        if (const hvapp::DeviceDictionaryPtr drives = inventory().fKvDeviceDict())
            for (const hvapp::DriveRecordPtr &record : drives->allRecords())
                if (record->contains(hvapp::RecordKey::volume()))
                    names << record->string(hvapp::RecordKey::volume());
        return names;
    }

    std::optional<testsupport::DriveServiceProcess> service;
    std::optional<testsupport::SimulatedDriveSystem> machine;
    std::optional<testsupport::StandInUdisks> udisks;
    std::optional<TestWindow> window;
    platform::ui::SystemSound::Hook previousSound;
    QStringList sounds;
    int refreshes = 0;
    QSet<QString> plugged; // the disks the machine has
    std::atomic<int> slowFormatMs{0}; // how long the stand-in takes to make a volume
};

} // namespace flowtest
