// The erase of the target drive: its data key reset through the drive service, its backup plans
// removed once its data is really gone, and one new volume laid down through udisks2.

#include "app/drives/flows/BWCCat_Device.h"
#include "app/drives/flows/DialogEraseSender.h"

#include "app/drives/client/KVInfoController.h"
#include "app/drives/inventory/EcoSystemController.h"
#include "app/drives/inventory/Util.h"
#include "app/engine-client/BWCCat_Tolvane.h"
#include "app/engine-client/TLFileTally.h"
#include "app/engine-client/daemon/TLDaemonConnection.h"
#include "app/views/gauges/GaugeView.h"
#include "drive-service/common/ServiceSocket.h"
#include "engine/model/base/TLException.h"
#include "platform/core/Identifiers.h"
#include "platform/core/Logger.h"
#include "platform/disks/UdisksClient.h"
#include "platform/ipc/PolkitProcessCheck.h"
#include "platform/ui/MainBundle.h"
#include "uikit/HVFramelessDialogController.h"
#include "uikit/HVFramelessWindow.h"

#include <QDBusConnectionInterface>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace hvapp {

namespace {

QString eraseText(const char *key) { return platform::ui::MainBundle::localizedString(QString::fromLatin1(key)); }

// Every text change of the erase is drawn at once.
void showNow(QLabel *label, const char *key)
{
    // Senders may have no such label; a null one is skipped here, so callers pass theirs
    // unchecked.
    if (!label)
        return;
    // Plain text keeps Qt from reading markup characters in a translated string as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setText(eraseText(key));
    label->show();
    // repaint() draws before returning, while update() would wait for the event loop, which the
    // next step of the erase may hold up.
    label->repaint();
}

// Polkit looks the action up by this exact id, so it has to match the one registered for the drive
// service.
QString resetDataKeyAction() { return QStringLiteral("com.hvkestrove.hvdmservice.reset-data-key"); }

// The drive service's uid, from its socket (SO_PEERCRED); -1 when it cannot be reached.
long serviceUid()
{
    const QByteArray path = QFile::encodeName(hvdm::serviceSocketPath());
    sockaddr_un address{};
    // The path must leave room for its terminating zero: with Linux's 108-byte sun_path, 107 bytes
    // still fit and 108 give -1. The zero itself comes from the value-initialised address, since
    // memcpy copies only the path's bytes.
    if (path.size() >= qsizetype(sizeof(address.sun_path)))
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    long uid = -1;
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    // The kernel fills in the credentials, so nothing is sent to the service and no answer is
    // read. If either call fails, uid keeps its -1 and the descriptor is still closed below.
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0
        && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0)
        uid = long(credentials.uid);
    ::close(fd);
    return uid;
}

} // namespace

// The dialog's guidance label doubles as the progress label, so the texts showNow() puts on it
// during the erase appear there.
QLabel *DialogEraseSender::progressLabel() { return _dialog.guidanceText(); }
void DialogEraseSender::setGuidanceText(const QString &text) { _dialog.setGuidanceText(text); }
void DialogEraseSender::setupIndeterminateDiagnosticsProgressIndicator() { _dialog.setupIndeterminateDiagnosticsProgressIndicator(); }
void DialogEraseSender::takeDownDiagnosticsProgressIndicator() { _dialog.takeDownDiagnosticsProgressIndicator(); }

QString BWCCat_Device::volumeNameForProductIndex(unsigned index)
{
    // Index 4 still gives the first name and 5 the second, while 0 (unknown) and 10 fall through
    // to the last. The result becomes the new file system's label, and ext4 allows 16 bytes for
    // it; the longest name here has 9.
    if (index >= 1 && index <= 4)
        return QStringLiteral("Deskvault");
    if (index >= 5 && index <= 9)
        return QStringLiteral("Roamcase");
    return QStringLiteral("Untitled");
}

TLDaemonConnection *BWCCat_Device::daemonConnection() { return BWCCat_Tolvane::sharedDaemonProxyConnection(); }

bool BWCCat_Device::fileTallyIsScanning() { return BWCCat_Tolvane::sharedFileTally()->isScanning(); }

bool BWCCat_Device::fileTallyIsComplete() { return BWCCat_Tolvane::tallyIsComplete(); }

void BWCCat_Device::consolidateDriveInformation()
{
    EcoSystemController::sharedEcoSystemController().rebuildInventory();
}

bool BWCCat_Device::preauthorizeForRight()
{
    const QDBusConnection bus = systemBus();
    // A polkit that is not running but can be started by the bus counts as present, because the
    // call below would start it. The connection test comes first, as interface() is null without a
    // connection.
    const bool polkitPresent = bus.isConnected() && bus.interface()
                               && (bus.interface()->isServiceRegistered(platform::ipc::polkitServiceName()).value()
                                   || bus.interface()->activatableServiceNames().value().contains(platform::ipc::polkitServiceName()));
    if (!polkitPresent) {
        // As the service decides without polkit: root and its own user pass.
        const bool allowed = ::geteuid() == 0 || serviceUid() == long(::getuid());
        if (!allowed)
            KLOG_WARN(QStringLiteral("No polkit authority on the system bus: the erase is not authorised"));
        return allowed;
    }
    // The call is asynchronous with its own long timeout, since polkit may be waiting for the
    // person to enter a password. Meanwhile the nested loop keeps the windows painting but drops
    // clicks and keys, so no second erase can be started from them.
    QDBusPendingCall pending =
        bus.asyncCall(platform::ipc::polkitProcessCheck(::getpid(), ::getuid(), resetDataKeyAction()), platform::ipc::kPolkitInteractiveWaitMs);
    QDBusPendingCallWatcher watcher(pending);
    QEventLoop loop;
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
    // With a reply already in, there is nothing left to wait for and the loop is not entered.
    if (!watcher.isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    QString reason;
    const bool granted = platform::ipc::polkitGranted(pending.reply(), &reason);
    if (!granted)
        KLOG_WARN(QStringLiteral("The erase is not authorised: %1").arg(reason));
    return granted;
}

// A missing engine client or a daemon error does not stop the erase: the list then normally stays
// empty, and with an empty list pauseRunningPlans() and removePlans() are not put to work on the
// daemon.
QStringList BWCCat_Device::targetPlanIds()
{
    QStringList planIds;
    if (BWCCat_Tolvane *engine = engineClient()) {
        try {
            engine->kestroveBackupPlanIdsForTargetDevice(&planIds);
        } catch (const TLException &error) {
            KLOG_WARN(QStringLiteral("The daemon did not list the target's plans: %1").arg(QString::fromUtf8(error.what())));
        }
    }
    return planIds;
}

// Called once the key reset has succeeded, when there is nothing left to roll back. A daemon error
// is therefore only logged and does not change the erase's result.
void BWCCat_Device::removePlans(const QStringList &planIds)
{
    try {
        BWCCat_Tolvane::removeBackupPlans(planIds);
    } catch (const TLException &error) {
        KLOG_WARN(QStringLiteral("The erased drive's plans could not be removed: %1").arg(QString::fromUtf8(error.what())));
    }
}

// Returns just the plans this call paused, for resumePlans() to take back. With pause states 0, 2
// and 0, the first and third are paused and returned; the second was not running, so a later
// resume leaves it as it was.
QStringList BWCCat_Device::pauseRunningPlans(const QStringList &planIds)
{
    TLDaemonConnection *daemon = planIds.isEmpty() ? nullptr : daemonConnection();
    if (!daemon)
        return {};
    QStringList paused;
    // One try covers both loops. If the daemon fails midway, the ids collected so far are still
    // returned and can be resumed.
    try {
        for (const QString &planId : planIds) {
            const std::optional<TLBackupPlanProperties> properties = daemon->backupPlanPropertiesForId(planId);
            if (properties && properties->pauseState() == 0) {
                daemon->pause(planId);
                // Added only after pause() came back, so a plan whose pause threw is not in the
                // list.
                paused << planId;
            }
        }
        // Until the daemon reports each of them paused, or the bound.
        QElapsedTimer clock;
        clock.start();
        // With nothing paused, `all` stays true and the loop ends on its first pass without
        // waiting. Otherwise it asks about every 250 ms, roughly 120 times at most within the
        // 30000 ms bound.
        for (;;) {
            bool all = true;
            for (const QString &planId : std::as_const(paused)) {
                const std::optional<TLBackupPlanProperties> properties = daemon->backupPlanPropertiesForId(planId);
                // A plan the daemon no longer knows counts as paused; otherwise one deleted
                // meanwhile would hold the erase until the bound.
                all = all && (!properties || properties->pauseState() == 2);
            }
            if (all)
                break;
            if (clock.elapsed() > kPlanPauseWaitMs) {
                KLOG_WARN(QStringLiteral("The target's plans did not all pause in time; the erase goes on"));
                break;
            }
            pause(250);
        }
    } catch (const TLException &error) {
        KLOG_WARN(QStringLiteral("The daemon did not answer about the target's plans: %1").arg(QString::fromUtf8(error.what())));
    }
    return paused;
}

// Meant for the list pauseRunningPlans() returned, not for all of the target's plans: resuming
// those would also start plans that were paused before the erase.
void BWCCat_Device::resumePlans(const QStringList &planIds)
{
    TLDaemonConnection *daemon = planIds.isEmpty() ? nullptr : daemonConnection();
    if (!daemon)
        return;
    try {
        for (const QString &planId : planIds)
            daemon->resume(planId);
    } catch (const TLException &error) {
        KLOG_WARN(QStringLiteral("The target's plans could not be resumed: %1").arg(QString::fromUtf8(error.what())));
    }
}

void BWCCat_Device::waitForTally()
{
    EcoSystemController &inventory = EcoSystemController::sharedEcoSystemController();
    // A tally that is not scanning is not waited for, even if its last run never completed. Once
    // waiting, the loop ends on completion or after 600 one-second pauses, about ten minutes; the
    // indicator comes on after the fifteenth.
    if (fileTallyIsScanning()) {
        for (int wait = 1; !fileTallyIsComplete() && wait <= kTallyWaits; ++wait) {
            pause(1000);
            if (wait == kTallyIndicatorWait)
                inventory.setFRefreshProgressIndicatorIsActive(true);
        }
        if (!fileTallyIsComplete())
            KLOG_WARN(QStringLiteral("The file tally did not end in time; the erase goes on"));
    }
    // Runs on each path, so the indicator is off afterwards whether or not the wait above turned
    // it on.
    inventory.setFRefreshProgressIndicatorIsActive(false);
}

void BWCCat_Device::clearBackupDisplay()
{
    setFileTransferFlag(false);
    hideProgBarForState(0);
    hideProgTextForState(0);
    if (GaugeView *gauge = firstSourceGauge()) {
        const QStringList &categories = BWCCat_Tolvane::defaultCatNameArray();
        for (qsizetype i = 0; i < categories.size(); ++i) {
            gauge->setGaugeElementSelected(unsigned(i), false);
            gauge->setSelectedState(0, categories.at(i));
            gauge->setBackupState(-1, categories.at(i));
        }
    }
    // The state is asked again here, not taken from fSecurityState(), which may be older. A
    // missing target or client gives -1, and the table is then synced too.
    if (targetEncryptionStatus() != 6)
        syncTableWithPreferredPauseState();
    doUpdateGauges();
}

// Stops at the first file system that will not unmount, leaving earlier ones unmounted. If the
// first of two goes and the second is busy, the result is -101 and the caller's mountDiskAgain()
// brings the first back. A disk with nothing mounted gives 0.
int BWCCat_Device::unmountTargetDisk(const QString &bsdName)
{
    const platform::disks::UdisksClient disks(systemBus(), platform::disks::UdisksClient::Wait::EventLoop);
    for (const platform::disks::UdisksBlock &fileSystem : disks.fileSystemsOfDisk(bsdName.toUtf8())) {
        if (fileSystem.mountPoints.isEmpty())
            continue;
        const platform::disks::UdisksResult answer = disks.unmount(fileSystem.path, false);
        if (!answer.ok) {
            KLOG_WARN(QStringLiteral("Cannot unmount %1: %2").arg(QString::fromUtf8(fileSystem.device), answer.errorText()));
            return -101;
        }
    }
    return 0;
}

// Puts the disk back into use when the erase stops before its data is gone. File systems still
// mounted are skipped, and a failed mount is ignored, as the caller already has its own error to
// return.
void BWCCat_Device::mountDiskAgain(const QString &bsdName)
{
    const platform::disks::UdisksClient disks(systemBus(), platform::disks::UdisksClient::Wait::EventLoop);
    for (const platform::disks::UdisksBlock &fileSystem : disks.fileSystemsOfDisk(bsdName.toUtf8()))
        if (fileSystem.mountPoints.isEmpty())
            disks.mount(fileSystem.path);
}

// The order matters: checks that change nothing, then plans paused and the disk unmounted, both
// undone on failure, then the key reset, which cannot be undone. Only after it are the plans
// removed, the inventory rebuilt, the drive found again by serial number and the new volume made.
int BWCCat_Device::doEraseDriveApply(EraseSender &sender)
{
    _eraseDriveIsUnderway = true;
    // Its destructor clears the flag on every return, so an early exit cannot leave
    // eraseDriveIsUnderway() true.
    struct Underway {
        bool &flag;
        ~Underway() { flag = false; }
    } underway{_eraseDriveIsUnderway};
    EcoSystemController &inventory = EcoSystemController::sharedEcoSystemController();
    const EcoSystemController::FlowGuard flow(inventory);
    // Besides the picture this sets fProductIndex from the target's record, and
    // threadedCreateHFSVolume() later takes the volume's label from it.
    pickDiskImage();

    QLabel *progress = sender.progressLabel();
    QLabel *status = sender.statusLine();
    if (hvui::HVFramelessDialogController *dialog = sender.dialog()) {
        // The indicator on the progress label's line, the label 5 points to its right and kept
        // inside the window (the kit's indicator sits over the panels otherwise).
        QProgressBar *indicator = dialog->fProgressIndicator();
        // Centres the indicator on the label's line: a label at y 100, 20 high, and an indicator
        // 16 high give y 102.
        indicator->move(indicator->x(), progress->y() + (progress->height() - indicator->height()) / 2);
        const int x = indicator->x() + indicator->width() + 5;
        // The right margin equals the indicator's left one: indicator at x 20, 16 wide, window 400
        // wide, so the label starts at 41 and is 339 wide.
        progress->setGeometry(x, progress->y(), dialog->window()->width() - x - indicator->x(), progress->height());
    }
    showNow(status, "GENERIC_NOTIFICATION_ERASEDRIVE");

    // What would stop the erase half-way is checked before anything changes.
    const QString serialNumber = EcoSystemController::targetSerialNumber();
    if (serialNumber.size() < 2)
        return -100;
    KVInfoController *client = driveClient();
    if (!client)
        return -1;
    // Without udisks2 no volume could be made after the reset, so its absence has to end the erase
    // here, while the data is still intact.
    if (!platform::disks::UdisksClient(systemBus()).isAvailable()) {
        showNow(status ? status : progress, "GENERIC_NOTIFICATION_NODISKMANAGER");
        return -101;
    }
    // Asked before any plan is paused or disk unmounted, so a refusal leaves nothing to undo.
    if (!preauthorizeForRight()) {
        showNow(status, "UNABLE_TO_AUTHORIZE");
        return -3;
    }

    // The target's plans are chosen while the drive is still connected, and stopped meanwhile.
    const QStringList planIds = targetPlanIds();
    const QStringList paused = pauseRunningPlans(planIds);

    if (progress)
        progress->show();
    sender.setupIndeterminateDiagnosticsProgressIndicator();
    waitForTally();
    clearBackupDisplay();

    const QByteArray random = platform::secureRandomBytes(4);
    std::uint32_t key = 0;
    std::memcpy(&key, random.constData(), sizeof(key));

    const DriveRecordPtr target = EcoSystemController::targetVolume();
    const QString bsdName = target ? target->string(RecordKey::bsdname()) : QString();
    // A drive that has no disk yet is listed under a name starting with "Unknown". It has nothing
    // to unmount or mount again, and its disk has to be waited for after the reset.
    const bool diskPresent = !bsdName.startsWith(QStringLiteral("Unknown"));
    if (diskPresent) {
        showNow(progress, "GENERIC_NOTIFICATION_UNMOUNTINGDISK");
        if (unmountTargetDisk(bsdName) != 0) {
            resumePlans(paused);
            mountDiskAgain(bsdName);
            showNow(status ? status : progress, "GENERIC_NOTIFICATION_DISKINUSE");
            sender.takeDownDiagnosticsProgressIndicator();
            return -101;
        }
    }
    QVariantMap error;
    // The point of no return: on 0 the old data can no longer be read. Any other value is returned
    // unchanged, after the disk is mounted again and the paused plans are resumed.
    const int reset = client->ResetDataEncryptionKeyforBSDName(serialNumber, key, error);
    key = 0;
    if (reset != 0) {
        if (diskPresent) {
            QString record;
            QDebug(&record) << error;
            KLOG_ERROR(QStringLiteral("<BWCCat_Device>doEraseDriveApply> An error occurred while resetting the encryption key for "
                                      "deviceSerialNumber: %1\nerrorDict: %2")
                           .arg(serialNumber, record));
            mountDiskAgain(bsdName);
        }
        resumePlans(paused);
        sender.takeDownDiagnosticsProgressIndicator();
        return reset;
    }
    // The data is gone: so are its plans.
    if (!planIds.isEmpty())
        removePlans(planIds);
    client->setPasswordHintforBSDName(serialNumber, QString());
    showNow(progress, "SETTINGS_INFO_TOPIC_FP_SETS4F");
    // Looks at every key of the inventory, so another drive without a disk also counts and keeps
    // the wait below going to its bound. Without an inventory it answers false, which ends that
    // wait.
    auto unknownDisk = [&inventory] {
        const DeviceDictionaryPtr drives = inventory.fKvDeviceDict();
        if (!drives)
            return false;
        for (const QString &key : drives->keys())
            if (key.startsWith(QStringLiteral("Unknown")))
                return true;
        return false;
    };
    // A disk that was there before needs a single rebuild. Otherwise each round waits a second
    // first, giving the disk time to appear, for at most 11 rounds.
    if (diskPresent) {
        consolidateDriveInformation();
    } else {
        for (int rebuild = 0; rebuild < kDiskAppearanceRebuilds; ++rebuild) {
            pause(1000);
            consolidateDriveInformation();
            if (!unknownDisk())
                break;
        }
    }

    // The drive again, by its serial number.
    QString erasedDisk;
    // The serial number is the lookup key because the disk's name may have changed: a drive listed
    // as "Unknown" before the reset now has a real one. The last record of each disk is the one
    // compared.
    if (const DeviceDictionaryPtr drives = inventory.fKvDeviceDict()) {
        for (const QString &disk : drives->keys()) {
            const DriveRecordList records = drives->list(disk);
            if (!records.isEmpty() && records.last()->string(RecordKey::serial()) == serialNumber) {
                erasedDisk = records.last()->string(RecordKey::bsdname());
                break;
            }
        }
    }
    // Unlike the -100 for a missing serial number, this one comes after the key reset: the data
    // and the plans are already gone.
    if (erasedDisk.isEmpty() || erasedDisk.startsWith(QStringLiteral("Unknown")))
        return -100;
    const bool created = threadedCreateHFSVolume(sender, serialNumber, erasedDisk);
    if (progress && created)
        progress->hide();
    return created ? 0 : -102;
}

// Despite its name it runs on the calling thread; the disk manager's calls wait in a nested event
// loop, which keeps the window alive. It needs fProductIndex set beforehand, as pickDiskImage()
// does.
bool BWCCat_Device::threadedCreateHFSVolume(EraseSender &sender, const QString &serialNumber, const QString &bsdName)
{
    sender.setGuidanceText(eraseText("GENERIC_NOTIFICATION_CREATINGVOLUME"));
    const QString name = volumeNameForProductIndex(_fProductIndex);
    const platform::disks::UdisksClient disks(systemBus(), platform::disks::UdisksClient::Wait::EventLoop);
    bool created = false;
    QString why;
    if (const std::optional<platform::disks::UdisksBlock> disk = disks.blockOf(bsdName.toUtf8())) {
        const platform::disks::UdisksResult table = disks.format(disk->path, QStringLiteral("gpt"));
        // Offset and size 0 let udisks2 use all the space available. If the table could not be
        // written, its result is passed on as the volume's, so the log below names the real cause.
        const platform::disks::UdisksResult volume =
            table.ok ? disks.createPartitionAndFormat(disk->path, 0, 0, QStringLiteral("ext4"), {{QStringLiteral("label"), name}})
                     : table;
        created = volume.ok;
        if (created) {
            // A failed mount is only logged: the volume exists, so the erase still counts as done
            // and doEraseDriveApply() returns 0.
            const platform::disks::UdisksResult mounted = disks.mount(volume.createdBlock);
            if (!mounted.ok)
                KLOG_WARN(QStringLiteral("The new volume of %1 is not mounted: %2").arg(serialNumber, mounted.errorText()));
        } else {
            why = volume.errorText();
        }
    } else {
        why = QStringLiteral("the disk manager does not know the disk");
    }
    if (!created)
        KLOG_ERROR(QStringLiteral("No new volume on %1 (%2): %3").arg(bsdName, serialNumber, why));
    sender.setGuidanceText(eraseText(created ? "GENERIC_NOTIFICATION_DRIVEISERASED" : "GENERIC_NOTIFICATION_CREATINGVOLUMEFAILED"));
    sender.takeDownDiagnosticsProgressIndicator();
    if (hvui::HVFramelessDialogController *dialog = sender.dialog())
        dialog->window()->close();
    // Cleared after the window is closed, so code run by the closing still sees the erase
    // underway. The guard in doEraseDriveApply() clears it again, which does no harm.
    _eraseDriveIsUnderway = false;
    return created;
}

} // namespace hvapp
