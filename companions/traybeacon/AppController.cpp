/*
 * Keeps a tray item in step with a status file, from two sources of change: folder events for that
 * file and disk-watcher callbacks for mounts. Folder events end in folderEvent, statusFileWritten
 * or statusFileDeleted, which maintain _monitoring and _previousCount. A new or rewritten file, a
 * mount change and a finished disk command lead to constructMenu, which rereads the menu's plist,
 * rebuilds the QMenu and picks the icon. A clicked line queues its command to runCommand, which
 * mounts, unmounts or launches. After construction start() must be called, since the constructor
 * neither watches the folder nor shows an item.
 */
#include "companions/traybeacon/AppController.h"

#include "companions/traybeacon/DiskVolumes.h"
#include "companions/traybeacon/TraybeaconImages.h"
#include "companions/traybeacon/UnlockApplication.h"
#include "platform/core/Logger.h"
#include "platform/disks/UdisksClient.h"
#include "platform/plist/PropertyList.h"
#include "platform/ui/MainBundle.h"
#include "platform/ui/Workspace.h"

#include <QAbstractButton>
#include <QAction>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace traybeacon {

namespace {

const char *const kCommandProperty = "traybeaconCommand";
// Serves both as the fallback of nameOf and as the value isMarker tests for, so a missing name key
// and a status file that literally says "unknown" are treated alike.
const QString kNoDisk = QStringLiteral("unknown");
// Compared with the D-Bus error name of a failed unmount, to tell a busy volume from other
// failures.
const QString kBusyError = QStringLiteral("org.freedesktop.UDisks2.Error.DeviceBusy");

QString text(const char *key) { return platform::ui::MainBundle::localizedString(QString::fromLatin1(key)); }

// Outside text as a menu shows it: "&" doubled, so that nothing turns into a shortcut.
QString plain(QString title) { return title.replace(u'&', QStringLiteral("&&")); }

// Reads errno when called, so it has to run before another system call can overwrite the value.
QString systemErrorText() { return QString::fromLocal8Bit(std::strerror(errno)); }

// The first "%@" of a format filled with the value.
QString fill(QString format, const QString &value)
{
    // QString::arg() knows "%1" but not "%@", hence the replacement by hand. "Free: %@" filled
    // with "70" gives "Free: 70"; a format without the placeholder comes back unchanged, and the
    // value is dropped.
    const qsizetype at = format.indexOf(QStringLiteral("%@"));
    return at < 0 ? format : format.replace(at, 2, value);
}

// A missing integer key reads as 0.
int intOf(const QVariantMap &drive, const QString &key) { return drive.value(key).toInt(); }

// A missing name key reads as the no-disk marker.
QString nameOf(const QVariantMap &drive, const QString &key)
{
    const QVariant value = drive.value(key);
    return value.isValid() ? value.toString() : kNoDisk;
}

// The gate for names taken from the status file: the marker and whatever is not a kernel device
// name are refused before a name is put into a command or a /dev path.
bool isMarker(const QString &name) { return name == kNoDisk || !DiskVolumes::isKernelName(name); }

} // namespace

// Empty callbacks in the setup are replaced by the real desktop services, so the other methods
// call them without testing for null. A caller that supplies its own keeps it.
AppController::AppController(Setup setup, QObject *parent) : QObject(parent), _setup(std::move(setup))
{
    if (!_setup.makeStatusItem)
        _setup.makeStatusItem = [] { return std::make_unique<platform::ui::SystemTrayStatusItem>(); };
    if (!_setup.launchApplication)
        _setup.launchApplication = [](const QString &path) { return platform::ui::Workspace::launchApplication(path); };
    if (!_setup.launchProgram)
        _setup.launchProgram = &platform::ui::Workspace::launchProgram;
    if (!_setup.alert)
        _setup.alert = [](const QString &message, const QString &informative) {
            QMessageBox box(QMessageBox::Critical, QString(), message, QMessageBox::Ok);
            box.setTextFormat(Qt::PlainText);
            box.setInformativeText(informative);
            box.button(QMessageBox::Ok)->setText(text("OK").isEmpty() ? QStringLiteral("OK") : text("OK"));
            box.exec();
        };

    // The installed application's version, for the About window.
    const QVariantMap installed =
        platform::plist::readDictionaryFile(_setup.applicationPath + QStringLiteral("/Contents/Info.plist"));
    // The fallback is text for display: it goes into the About window in place of a number when
    // the plist lacks the key.
    _installedVersion = installed.contains(QStringLiteral("CFBundleShortVersionString"))
        ? installed.value(QStringLiteral("CFBundleShortVersionString")).toString()
        : QStringLiteral("Cannot get Installed Kestrove Version");
    _images = loadImages(platform::ui::MainBundle::resourcePath());
    _menu = std::make_unique<QMenu>();
    _menu->setTitle(QString());

    // Mounts and unmounts change the mount and unmount lines.
    _diskWatcher = platform::fs::DiskWatcher::shared();
    // The watcher may be null; the controller then works without mount notifications, and the
    // mount lines change on the next rebuild from another cause.
    if (_diskWatcher) {
        QPointer<AppController> self(this);
        const auto rebuild = [self](const platform::fs::VolumeDescription &) {
            // The callback does not build the menu itself but posts the work to the application's
            // event loop. The pointer is tested when the posted call runs, because the controller
            // may have been destroyed between the notification and its delivery.
            QMetaObject::invokeMethod(
                qApp, [self] { if (self) self->constructMenu(); }, Qt::QueuedConnection);
        };
        _diskWatch = _diskWatcher->subscribe({rebuild, rebuild, {}});
    }
}

AppController::~AppController()
{
    // Unsubscribing comes first, so that the watcher is told to stop before the parts a rebuild
    // would use are taken down.
    if (_diskWatcher && _diskWatch)
        _diskWatcher->unsubscribe(_diskWatch);
    // The item was handed a raw pointer to _menu in showIcon, so it goes before the menu does.
    _statusItem.reset();
    delete _flashTimer;
    // The notifier must be gone before its descriptor is closed; otherwise Qt would go on polling
    // a closed number, or one since reused for another file.
    delete _runLoopSocket;
    if (_kqfd >= 0)
        ::close(_kqfd);
}

// Order matters here. The folder's watch is set before the file is looked for, so a file created
// in between still arrives as an event. A file already present shows the item but does not call
// autoLaunchTest; that is left to files and drives that turn up later. A folder that cannot be
// watched is logged, and the result is still true.
bool AppController::start()
{
    constructMenu();
    _kqfd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (_kqfd < 0) {
        KLOG_ERROR(QStringLiteral("could not create kqueue, Error is %1/%2").arg(errno).arg(systemErrorText()));
        return false;
    }
    _folderWatch = watch(_setup.supportFolder);
    if (QFileInfo::exists(_setup.statusFilePath)) {
        KLOG_INFO(QStringLiteral("%1 exists").arg(_setup.statusFilePath));
        // Zero is the success value for the status file; the folder's call above returns a watch
        // descriptor instead.
        if (watch(_setup.statusFilePath) == 0) {
            const int count = driveCount();
            KLOG_INFO(QStringLiteral("The number of drives attached is: %1").arg(count));
            _monitoring = true;
            _previousCount = count;
            displayTraybeacon();
        }
    }
    _runLoopSocket = new QSocketNotifier(_kqfd, QSocketNotifier::Read, this);
    connect(_runLoopSocket, &QSocketNotifier::activated, this, &AppController::socketCallBack);
    // Sleep and wake, from logind when it is on the bus: logged only.
    if (_setup.systemBus.isConnected())
        _setup.systemBus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                                 QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                                 SLOT(prepareForSleep(bool)));
    return true;
}

void AppController::prepareForSleep(bool sleeping)
{
    KLOG_INFO(QStringLiteral("receiveSleepNote: %1")
                  .arg(sleeping ? QStringLiteral("NSWorkspaceWillSleepNotification") : QStringLiteral("NSWorkspaceDidWakeNotification")));
}

// The result depends on the path: the support folder gives its inotify watch descriptor, the
// status file gives 0, and both give -1 on failure. Callers must not mix the two, since no
// descriptor is stored for the status file.
int AppController::watch(const QString &path)
{
    KLOG_INFO(QStringLiteral("Attempting to monitor %1").arg(path));
    if (path == _setup.supportFolder) {
        // The mask covers both ways of updating a file: written in place (IN_CREATE,
        // IN_CLOSE_WRITE) and renamed into position (IN_MOVED_TO). Watching the folder lets the
        // file be replaced by a new inode without losing track of it. IN_ONLYDIR makes the call
        // fail if the path is not a directory.
        const int wd = ::inotify_add_watch(_kqfd, QFile::encodeName(path).constData(),
                                           IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM |
                                               IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
        if (wd < 0) {
            KLOG_WARN(QStringLiteral("could not open %1. Error is %2/%3").arg(path).arg(errno).arg(systemErrorText()));
            return -1;
        }
        KLOG_INFO(QStringLiteral("Monitoring %1").arg(path));
        return wd;
    }
    // The status file is followed through its folder's watch, its events told apart by name; the
    // file must be there to be watched.
    const int fd = ::open(QFile::encodeName(path).constData(), O_PATH | O_CLOEXEC);
    if (fd < 0) {
        KLOG_WARN(QStringLiteral("could not open %1. Error is %2/%3").arg(path).arg(errno).arg(systemErrorText()));
        return -1;
    }
    ::close(fd);
    ++_statusFileWatches;
    KLOG_INFO(QStringLiteral("Monitoring %1").arg(path));
    return 0;
}

// Drains the descriptor until read reports EAGAIN, which ends the loop without blocking because
// the descriptor was opened with IN_NONBLOCK. One wake-up may bring many records, and each is
// handled in the order the kernel queued it.
void AppController::socketCallBack()
{
    KLOG_INFO(QStringLiteral("***** In socketCallBack *****"));
    const QString statusName = QFileInfo(_setup.statusFilePath).fileName();
    // Aligned because the bytes are read through inotify_event pointers. A record is 16 bytes plus
    // a name of at most 256, so at least 30 records of 272 bytes fit in one read; a buffer too
    // small for a single record would make read fail.
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(_kqfd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            if (errno != EAGAIN)
                KLOG_WARN(QStringLiteral("could not pickup event. Error is %1/%2").arg(errno).arg(systemErrorText()));
            return;
        }
        if (got == 0)
            return;
        int events = 0;
        // A first walk over the records, which vary in length, just to have their number for the
        // log lines below.
        for (ssize_t at = 0; at < got; at += ssize_t(sizeof(inotify_event)) + reinterpret_cast<inotify_event *>(buffer + at)->len)
            ++events;
        for (ssize_t at = 0; at < got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            // Moves on before the record is examined, so that each "continue" below reaches the
            // next one. len counts the name with its zero padding: a 16-character name needs 17
            // bytes, is padded to 32, and the next record starts 48 bytes further on.
            at += ssize_t(sizeof(inotify_event)) + event->len;
            KLOG_INFO(QStringLiteral("The number of events is = %1 fflags = %2").arg(events).arg(event->mask, 0, 16));
            // Events were lost: the file is taken as it is now.
            if (event->mask & IN_Q_OVERFLOW) {
                if (!_monitoring)
                    folderEvent();
                else if (QFileInfo::exists(_setup.statusFilePath))
                    statusFileWritten();
                else
                    statusFileDeleted();
                continue;
            }
            if (event->wd != _folderWatch)
                continue;
            // The kernel has already removed the watch when it sends this, so the stored number is
            // no longer valid.
            if (event->mask & IN_IGNORED) {
                _folderWatch = -1;
                continue;
            }
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
                folderEvent();
                continue;
            }
            // A zero len means the event concerns the folder itself and has no name to read. Other
            // files in the folder are skipped here.
            if (event->len == 0 || QFile::decodeName(event->name) != statusName)
                continue;
            // A file written in place usually reports twice. IN_CREATE finds it unmonitored and
            // goes to folderEvent, perhaps while the file is still empty; IN_CLOSE_WRITE then goes
            // to statusFileWritten, which brings the count and the menu up to date.
            if (event->mask & (IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE)) {
                if (_monitoring)
                    statusFileWritten();
                else
                    folderEvent();
            } else if (event->mask & (IN_DELETE | IN_MOVED_FROM)) {
                if (_monitoring)
                    statusFileDeleted();
                else
                    folderEvent();
            }
        }
    }
}

// Decides by the file's presence now, not by the event's kind, so it can be called for various
// events and repeated without harm: a file already followed changes nothing. When following
// begins, the count is taken as the baseline for later comparisons and the auto-launch setting is
// consulted.
void AppController::folderEvent()
{
    if (!QFileInfo::exists(_setup.statusFilePath)) {
        KLOG_INFO(QStringLiteral("Kestrove directory changed but HVDMStatus.plist does not exist."));
        _monitoring = false;
    } else if (_monitoring) {
        KLOG_INFO(QStringLiteral("Kestrove directory changed but we are already monitoring."));
    } else if (watch(_setup.statusFilePath) == 0) {
        _monitoring = true;
        _previousCount = driveCount();
        displayTraybeacon();
        autoLaunchTest();
    }
}

// Going from 1 drive to 2 consults the auto-launch setting; going from 2 to 1, or staying at 2,
// just rebuilds the menu. The stored count is replaced after the comparison, which needs the old
// one.
void AppController::statusFileWritten()
{
    const int count = driveCount();
    KLOG_INFO(QStringLiteral("The number of drives attached is: %1 previous count = %2").arg(count).arg(_previousCount));
    if (count > _previousCount)
        autoLaunchTest();
    _previousCount = count;
    constructMenu();
}

// Clears the state before the item goes, so the next appearance of the file takes the starting
// branch of folderEvent and makes a fresh item.
void AppController::statusFileDeleted()
{
    KLOG_INFO(QStringLiteral("HVDMStatus.plist deleted...Stop monitoring."));
    _previousCount = 0;
    _monitoring = false;
    hideTraybeacon();
}

// Unreadable preferences mean no launch, but readable ones without the key mean launch: the
// setting counts as on until it is stored. A stored 0 or false turns it off, as does text that is
// not a number, since toInt gives 0 for it.
void AppController::autoLaunchTest()
{
    QString error;
    const QVariant preferences = platform::plist::readFile(_setup.preferencesPath, &error);
    if (preferences.typeId() != QMetaType::QVariantMap) {
        KLOG_INFO(QStringLiteral("Cannot read %1: %2").arg(_setup.preferencesPath, error));
        return;
    }
    const QVariant setting = preferences.toMap().value(QStringLiteral("KestroveAutoLaunchSettingKey"));
    if (!setting.isValid() || setting.toInt() != 0) {
        KLOG_INFO(QStringLiteral("Attempting to launch Kestrove..."));
        launchKestrove();
    }
}

// Each top-level key of the plist counts as one drive, whatever its value holds. This reads
// statusFilePath, while the menu is built from menuStatusFilePath.
int AppController::driveCount() const
{
    return int(platform::plist::readDictionaryFile(_setup.statusFilePath).size());
}

// The item has to exist before constructMenu runs, since showIcon, which gives it the image and
// the menu, does nothing without one.
void AppController::displayTraybeacon()
{
    KLOG_INFO(QStringLiteral("Display the status menu."));
    _statusItem = _setup.makeStatusItem();
    _icon = Icon::Normal;
    constructMenu();
}

void AppController::hideTraybeacon()
{
    KLOG_INFO(QStringLiteral("Hide the status menu."));
    _statusItem.reset();
    // Resetting the pointer as well matters: constructMenu creates a timer when it is null, and
    // flashing() reports on it.
    delete _flashTimer;
    _flashTimer = nullptr;
}

// Both normal phases map to the same image, so flashing in that pair is not visible. An image that
// was not loaded comes back as a null QImage.
QImage AppController::iconImage(Icon icon) const
{
    switch (icon) {
    case Icon::Red: return _images.value(QStringLiteral("Mac_tray_Red.icns"));
    case Icon::RedDimmed: return _images.value(QStringLiteral("Mac_tray_Red_dimmed.icns"));
    case Icon::Normal:
    case Icon::NormalAlternate: break;
    }
    return _images.value(QStringLiteral("Mac_tray_Black.icns"));
}

void AppController::showIcon()
{
    if (_statusItem)
        _statusItem->show(iconImage(_icon), _menu.get());
}

// Swaps the phase inside the current pair and never crosses to the other; the choice of pair
// belongs to constructMenu. With the 500 ms timer, a red and a dimmed phase together last one
// second.
void AppController::alterHVIcon()
{
    switch (_icon) {
    case Icon::Normal: _icon = Icon::NormalAlternate; break;
    case Icon::NormalAlternate: _icon = Icon::Normal; break;
    case Icon::Red: _icon = Icon::RedDimmed; break;
    case Icon::RedDimmed: _icon = Icon::Red; break;
    }
    showIcon();
}

QString AppController::commandOf(const QAction *action)
{
    return action ? action->property(kCommandProperty).toString() : QString();
}

// Doubles the ampersands of the title, so callers pass plain text. A line without a command stays
// enabled but has nothing connected, and a click on it does nothing. With a command, the property
// holds what commandOf returns, such as "mountDevice: sdb", while the click uses the captured
// strings.
QAction *AppController::addLine(QMenu *menu, const QString &title, const QString &command, const QString &name)
{
    QAction *action = menu->addAction(plain(title));
    action->setEnabled(true);
    if (command.isEmpty())
        return action;
    action->setProperty(kCommandProperty, name.isEmpty() ? command : command + u' ' + name);
    QPointer<AppController> self(this);
    // Queued: a command may wait on the disk manager with the event loop running, and a rebuild
    // of the menu meanwhile must not delete the line whose signal is still being delivered.
    connect(action, &QAction::triggered, this, [self, command, name] {
        if (self)
            QMetaObject::invokeMethod(
                self.data(), [self, command, name] { if (self) self->runCommand(command, name); }, Qt::QueuedConnection);
    });
    return action;
}

// The strings must match those passed to addLine exactly; an unknown command is ignored. The last
// two commands take no name.
void AppController::runCommand(const QString &command, const QString &name)
{
    if (command == u"mountDevice:")
        mountDevice(name);
    else if (command == u"dismountDevice:")
        dismountDevice(name);
    else if (command == u"launchUnlockUtility:")
        launchUnlockUtility(name);
    else if (command == u"launchKestrove")
        launchKestrove();
    else if (command == u"revealAboutWindow")
        revealAboutWindow();
}

// Reads the mount table anew on each call. The mount point handed out is that of the list's last
// entry, and *mountPoint is left untouched when nothing is mounted.
bool AppController::devicehasMountedVolumes(const QString &name, QString *mountPoint) const
{
    const std::vector<platform::fs::MountEntry> mounts = DiskVolumes(_setup.roots).mountsOf(name);
    if (mounts.empty())
        return false;
    if (mountPoint)
        *mountPoint = QFile::decodeName(mounts.back().mountPoint);
    return true;
}

void AppController::constructMenu()
{
    // Every build starts from nothing.
    _menu->clear();
    // clear() removes the actions but not the submenus, which are children of the menu and would
    // pile up with each rebuild. Direct children are enough, as a deleted submenu takes its own
    // children along.
    qDeleteAll(_menu->findChildren<QMenu *>(Qt::FindDirectChildrenOnly));
    addLine(_menu.get(), text("TRAYBEACON_MAC_ABOUTHVKESTROVE"), QStringLiteral("revealAboutWindow"));
    _menu->addSeparator();

    QString error;
    const QVariantMap drives = platform::plist::readDictionaryFile(_setup.menuStatusFilePath, &error);
    // An absent file is an ordinary state, with no drives to list, so it is not worth a warning.
    if (!error.isEmpty() && QFileInfo::exists(_setup.menuStatusFilePath))
        KLOG_WARN(QStringLiteral("Cannot read the status file %1: %2").arg(_setup.menuStatusFilePath, error));
    // The drives by their index, in number order.
    QStringList keys = drives.keys();
    // Shorter keys come first and equal lengths compare as text, which puts "2" before "10"; plain
    // text order would put "10" first.
    std::stable_sort(keys.begin(), keys.end(), [](const QString &a, const QString &b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    bool alarm = false;
    int highestRaid = 0;
    int highestTemperature = 0;
    for (const QString &key : keys) {
        const QVariantMap drive = drives.value(key).toMap();
        const int raid = intOf(drive, QStringLiteral("RAID Status"));
        const int temperature = intOf(drive, QStringLiteral("Temperature Condition"));
        addDrive(_menu.get(), drive);
        // A drive with fewer than two keys gets its line but has no say in the icon.
        if (drive.size() < 2)
            continue;
        if (temperature == 2 || (raid >= 1 && raid <= 5) || raid == 7 || raid == 8)
            alarm = true;
        highestRaid = std::max(highestRaid, raid);
        highestTemperature = std::max(highestTemperature, temperature);
    }
    addLine(_menu.get(), text("TRAYBEACON_MAC_OPENHVKESTROVE"), QStringLiteral("launchKestrove"));

    // The icon rules.
    if (!alarm) {
        delete _flashTimer;
        _flashTimer = nullptr;
        _icon = Icon::Normal;
    } else {
        // A running timer is kept across rebuilds, so frequent menu updates do not keep restarting
        // the 500 ms interval.
        if (!_flashTimer) {
            _flashTimer = new QTimer(this);
            _flashTimer->setInterval(500);
            connect(_flashTimer, &QTimer::timeout, this, &AppController::alterHVIcon);
            _flashTimer->start();
        }
        // The pair follows the highest RAID value among the drives, not the one that raised the
        // alarm. A single drive at 5 starts the timer yet stays in the normal pair; one at 3 gives
        // the red pair. Above 8 the icon keeps its current phase.
        if (highestRaid == 0 || highestRaid == 5 || highestRaid == 6)
            _icon = Icon::Normal;
        else if (highestRaid <= 8)
            _icon = Icon::Red;
        // Comes after the RAID choice in order to override it: RAID 0 with temperature 2 ends up
        // red.
        if (highestTemperature == 2)
            _icon = Icon::Red;
    }
    showIcon();
}

// Adds one drive's line and its submenu, whose content depends on the encryption state. Missing
// integers read as 0 and missing names as the marker, so an incomplete record still gives a menu.
// Lines for a marker name are shown without a command.
void AppController::addDrive(QMenu *menu, const QVariantMap &drive)
{
    QAction *line = addLine(menu, drive.value(QStringLiteral("Device")).toString());
    if (drive.size() < 2) {
        KLOG_WARN(QStringLiteral("Error in status file: device data keys < 2\n%1\n").arg(drive.keys().join(u'\n')));
        return;
    }
    // Made a child of the menu so that the next constructMenu finds and deletes it.
    auto *sub = new QMenu(menu);
    line->setMenu(sub);
    addLine(sub, QStringLiteral("%1 %2").arg(QStringLiteral("S/N:"), drive.value(QStringLiteral("Serial Number:")).toString()));
    sub->addSeparator();

    const int state = intOf(drive, QStringLiteral("Encryption Status:"));
    const QString disk = nameOf(drive, QStringLiteral("Device BSD Name:"));
    const QString cd = nameOf(drive, QStringLiteral("Device CD BSD Name:"));
    // The file gives the used share in percent and the line shows the rest: 30 used gives 70. A
    // missing key reads as 0 used and so gives 100.
    const QString capacity = fill(text("TRAYBEACON_MAC_CAPACITYOFTHEDRIVE"),
                                  QString::number(100 - intOf(drive, QStringLiteral("Used Space:"))));
    // The mount table decides between the two actions at build time, which is why mounts and
    // unmounts have to rebuild the menu.
    const auto volumeLine = [&] {
        if (isMarker(disk))
            addLine(sub, text("TRAYBEACON_MAC_MOUNTVOLUME"));
        else if (devicehasMountedVolumes(disk))
            addLine(sub, text("TRAYBEACON_MAC_UNMOUNTVOLUME"), QStringLiteral("dismountDevice:"), disk);
        else
            addLine(sub, text("TRAYBEACON_MAC_MOUNTVOLUME"), QStringLiteral("mountDevice:"), disk);
    };
    const auto cdLine = [&] {
        if (isMarker(cd))
            addLine(sub, text("TRAYBEACON_MAC_MOUNTCD"));
        else if (devicehasMountedVolumes(cd))
            addLine(sub, text("TRAYBEACON_MAC_UNMOUNTCD"), QStringLiteral("dismountDevice:"), cd);
        else
            addLine(sub, text("TRAYBEACON_MAC_MOUNTCD"), QStringLiteral("mountDevice:"), cd);
    };
    // The unmount-CD line of the states that offer it whether or not the CD is mounted.
    const auto unmountCd = [&] {
        if (isMarker(cd))
            addLine(sub, text("TRAYBEACON_MAC_UNMOUNTCD"));
        else
            addLine(sub, text("TRAYBEACON_MAC_UNMOUNTCD"), QStringLiteral("dismountDevice:"), cd);
    };
    const QString statusLine = QStringLiteral("%1 %2").arg(text("TRAYBEACON_MAC_ENCRYPTIONSTATUS")).arg(state);
    switch (state) {
    case 0:
        addLine(sub, capacity);
        sub->addSeparator();
        addLine(sub, text("TRAYBEACON_MAC_DRIVENOTENCRYPTED"));
        sub->addSeparator();
        volumeLine();
        if (!isMarker(disk))
            cdLine();
        break;
    case 1:
    case 6:
        addLine(sub, text("TRAYBEACON_MAC_UNLOCKTOSEECAPACITY"));
        sub->addSeparator();
        if (state == 1) {
            // The command is given the CD's name rather than the disk's, because
            // launchUnlockUtility mounts the CD and starts the program found there.
            if (isMarker(cd))
                addLine(sub, text("TRAYBEACON_MAC_UNLOCKDRIVE"));
            else
                addLine(sub, text("TRAYBEACON_MAC_UNLOCKDRIVE"), QStringLiteral("launchUnlockUtility:"), cd);
        } else {
            addLine(sub, text("TRAYBEACON_MAC_UNLOCKATTEMPTSEXCEEDED"));
        }
        sub->addSeparator();
        // Without a command this is an information line: a drive in these states offers no
        // unmounting of its volume.
        addLine(sub, text("TRAYBEACON_MAC_UNMOUNTVOLUME"));
        cdLine();
        break;
    case 2:
        addLine(sub, capacity);
        sub->addSeparator();
        addLine(sub, text("TRAYBEACON_MAC_DRIVEISUNLOCKED"));
        sub->addSeparator();
        if (isMarker(disk)) {
            addLine(sub, text("TRAYBEACON_MAC_MOUNTCD"));
        } else {
            volumeLine();
            cdLine();
        }
        break;
    case 3:
    case 4:
    case 5:
        addLine(sub, statusLine);
        sub->addSeparator();
        unmountCd();
        break;
    case 7:
        addLine(sub, text("TRAYBEACON_MAC_DRIVEENCRYPTIONKEYNOTSET"));
        sub->addSeparator();
        unmountCd();
        break;
    default:
        addLine(sub, statusLine);
        unmountCd();
        break;
    }

    // The temperature line.
    sub->addSeparator();
    const int temperature = intOf(drive, QStringLiteral("Temperature Condition"));
    const char *condition = temperature == 0 ? "GENERIC_BUTTON_OK"
        : temperature == 1                   ? "TRAYBEACON_MAC_WARM"
        : temperature == 2                   ? "TRAYBEACON_MAC_HOT"
                                             : "IDS_UNKNOWN";
    // Both values go in through one arg() call, so a "%" sequence inside the first text is not
    // taken for a placeholder of the second.
    addLine(sub, QStringLiteral("%1:%2").arg(text("TRAYBEACON_MAC_TEMPERATURECONDITION"), text(condition)));

    // The extra keys.
    static const QStringList known{QStringLiteral("Device"), QStringLiteral("Serial Number:"), QStringLiteral("Used Space:"),
                                   QStringLiteral("Encryption Status:"), QStringLiteral("Device BSD Name:"),
                                   QStringLiteral("Temperature Condition"), QStringLiteral("Device CD BSD Name:")};
    bool raidLine = false;
    for (auto it = drive.cbegin(); it != drive.cend(); ++it) {
        if (known.contains(it.key()))
            continue;
        // A key without an entry in privateStrings is shown as it stands, key and value. A key
        // with an entry is left out of the menu, except "RAID Status", which gets a translated
        // title and a light.
        if (!_setup.privateStrings.contains(it.key())) {
            addLine(sub, QStringLiteral("%1 %2").arg(it.key(), it.value().toString()));
        } else if (it.key() == u"RAID Status") {
            const int value = it.value().toInt();
            // The titles are looked up by the number as text, so value 3 uses the entry "3".
            // Without one the line falls back to "RAID Status 3".
            const QString title = _setup.privateStrings.value(it.key()).toMap().value(QString::number(value)).toString();
            QAction *raid = addLine(sub, title.isEmpty() ? QStringLiteral("%1 %2").arg(it.key()).arg(value) : title);
            const char *light = value == 0 ? "GreenStatus.tiff" : (value == 5 || value == 6) ? "YellowStatus.tiff" : "RedStatus.tiff";
            raid->setIcon(QIcon(QPixmap::fromImage(_images.value(QString::fromLatin1(light)))));
            raid->setProperty("traybeaconImage", QString::fromLatin1(light));
            raidLine = true;
        }
    }
    if (raidLine) {
        sub->addSeparator();
        QAction *open = addLine(sub, text("TRAYBEACON_MAC_OPENHVKESTROVE"), QStringLiteral("launchKestrove"));
        open->setIcon(QIcon(QPixmap::fromImage(_images.value(QStringLiteral("Kestrove_logo.png")))));
    }

    // The drive line's image.
    const bool hot = temperature == 2;
    const QString lock = (state == 1 || state == 6) ? QStringLiteral("_Locked") : state == 2 ? QStringLiteral("_Unlocked") : QString();
    // Heat picks the colour and the encryption state picks the suffix: temperature 2 in state 1
    // gives "Mac_DM_Red_Locked.png", temperature 0 in state 0 gives "Mac_DM_Green.png".
    const QString imageName = (hot ? QStringLiteral("Mac_DM_Red") : QStringLiteral("Mac_DM_Green")) + lock + QStringLiteral(".png");
    line->setIcon(QIcon(QPixmap::fromImage(_images.value(imageName))));
    // A QIcon does not tell which resource it was made from, so the name is kept beside it.
    line->setProperty("traybeaconImage", imageName);
    menu->addSeparator();
}

void AppController::mountDevice(const QString &name)
{
    if (isMarker(name))
        return;
    mountAttempt(name, 1, {});
}

// Tries to mount each unmounted file system of the disk and, if one fails, schedules itself again
// until mountAttempts is reached. With the defaults that is 10 attempts with nine pauses of one
// second, plus the time of the calls. done runs at the end of the series, after the last failure
// as well as after success, so it has to check the outcome itself.
void AppController::mountAttempt(const QString &name, int attempt, std::function<void()> done)
{
    platform::disks::UdisksClient::Bounds bounds;
    bounds.mountMs = _setup.diskCallMs;
    // The listing keeps its own default limit unless diskCallMs is shorter; lowering that one
    // setting therefore shortens both waits.
    bounds.listMs = std::min(bounds.listMs, _setup.diskCallMs);
    const platform::disks::UdisksClient client(_setup.systemBus, platform::disks::UdisksClient::Wait::EventLoop, bounds);
    const QString task = QStringLiteral("udisks2 Filesystem.Mount");
    const QString device = QStringLiteral("/dev/") + name;
    const QList<platform::disks::UdisksBlock> fileSystems = client.fileSystemsOfDisk(name.toUtf8());
    // An empty list counts as a failure, so a disk the disk manager does not know yet is tried
    // again.
    bool ok = !fileSystems.isEmpty();
    QStringList output;
    if (fileSystems.isEmpty())
        output << QStringLiteral("no file system of %1 is known to the disk manager").arg(device);
    for (const platform::disks::UdisksBlock &block : fileSystems) {
        // What is already mounted is passed over, so a later attempt deals just with the file
        // systems still missing.
        if (!block.mountPoints.isEmpty())
            continue;
        const platform::disks::UdisksResult result = client.mount(block.path);
        if (!result) {
            ok = false;
            output << result.errorText();
        } else {
            output << result.mountPath;
        }
    }
    KLOG_INFO(QStringLiteral("Task %1 %2 completed. Status = %3 getBackString = %4")
                  .arg(task, device)
                  .arg(ok ? 0 : 1)
                  .arg(output.join(u'\n')));
    if (ok) {
        KLOG_INFO(QStringLiteral("Task %1 succeeded.").arg(task));
        constructMenu();
        if (done)
            done();
        return;
    }
    KLOG_INFO(QStringLiteral("Task %1 %2 failed.").arg(task, device));
    if (attempt >= _setup.mountAttempts) {
        if (done)
            done();
        return;
    }
    // The next attempt a second later, on a timer: the tray stays live meanwhile.
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    ++_pendingMounts;
    connect(timer, &QTimer::timeout, this, [this, timer, name, attempt, done] {
        // Deleted later rather than at once, because the timer owns the running lambda and with it
        // the name and done used below. As a child of the controller, a timer still waiting is
        // destroyed with it, so the captured pointer does not outlive its object.
        timer->deleteLater();
        --_pendingMounts;
        mountAttempt(name, attempt + 1, done);
    });
    timer->start(_setup.mountRetryMs);
}

// Goes through the mounts up to unmountPasses times, reading the table afresh on each pass, and
// stops early once nothing is left. The first refused unmount raises an alert and ends the whole
// command; volumes unmounted before it stay unmounted. The menu is rebuilt on both ways out.
void AppController::dismountDevice(const QString &name)
{
    if (isMarker(name))
        return;
    platform::disks::UdisksClient::Bounds bounds;
    bounds.mountMs = _setup.diskCallMs;
    bounds.listMs = std::min(bounds.listMs, _setup.diskCallMs);
    const platform::disks::UdisksClient client(_setup.systemBus, platform::disks::UdisksClient::Wait::EventLoop, bounds);
    const DiskVolumes volumes(_setup.roots);
    for (int pass = 0; pass < _setup.unmountPasses; ++pass) {
        const std::vector<platform::fs::MountEntry> mounts = volumes.mountsOf(name);
        if (mounts.empty())
            break;
        for (const platform::fs::MountEntry &mount : mounts) {
            // The block device the disk manager knows the mount by; one it cannot find is tried
            // again on the next pass.
            const std::optional<platform::disks::UdisksBlock> block = client.blockOf(mount.source);
            if (!block)
                continue;
            const platform::disks::UdisksResult result = client.unmount(block->path, false);
            if (result)
                continue;
            // A busy volume gets a translated message alone; other errors are shown with the disk
            // manager's own text.
            if (result.errorName == kBusyError) {
                KLOG_WARN(QStringLiteral("One of the volumes on the device is busy and cannot be dismounted. errno = %1")
                              .arg(result.errorText()));
                _setup.alert(text("TRAYBEACON_MAC_CANNOTDISMOUNTVOLUMES"), QString());
            } else {
                KLOG_WARN(QStringLiteral("Unknown error while tryting to dismount device. errno = %1").arg(result.errorText()));
                _setup.alert(QStringLiteral("CANNOT DISMOUNT VOLUMES"),
                             QStringLiteral("Unknnown error while trying to dismount device. error = ") + result.errorText());
            }
            constructMenu();
            return;
        }
    }
    constructMenu();
}

void AppController::launchUnlockUtility(const QString &cdName)
{
    KLOG_INFO(QStringLiteral("got to launchUnlockUtility"));
    if (isMarker(cdName))
        return;
    QPointer<AppController> self(this);
    // The rest runs once the mount attempts are over, possibly many seconds later, hence the
    // guarded pointer. It also runs when they all failed, so the file system lookup below decides
    // whether there is a CD to start from.
    mountAttempt(cdName, 1, [self, cdName] {
        if (!self)
            return;
        self->constructMenu();
        const std::optional<platform::fs::MountEntry> cd = DiskVolumes(self->_setup.roots).cdFileSystem(cdName);
        if (!cd) {
            KLOG_INFO(QStringLiteral("Could not find a Volume mounted on %1").arg(cdName));
            return;
        }
        const QString mountPoint = QFile::decodeName(cd->mountPoint);
        KLOG_INFO(QStringLiteral("MountOnName = %1").arg(mountPoint));
        KLOG_INFO(QStringLiteral("MountFromName = %1").arg(QString::fromUtf8(cd->source)));
        KLOG_INFO(QStringLiteral("Device found. Attempting to launch Latchwise.app"));
        QString why;
        const QString program = unlockProgram(mountPoint, &why);
        if (program.isEmpty()) {
            KLOG_WARN(QStringLiteral("Latchwise.app on %1 is not started: %2").arg(mountPoint, why));
            return;
        }
        KLOG_INFO(QStringLiteral("Lanunching %1").arg(program));
        // The CD's mount point is passed as the working folder of the program.
        if (!self->_setup.launchProgram(program, {}, mountPoint))
            KLOG_WARN(QStringLiteral("Latchwise.app did not start: %1").arg(program));
    });
}

void AppController::launchKestrove()
{
    // The path is checked first, and the launcher is not called when nothing is there. Both cases
    // end in the same log line.
    if (!QFileInfo::exists(_setup.applicationPath) || !_setup.launchApplication(_setup.applicationPath))
        KLOG_WARN(QStringLiteral("error in launchKestrove"));
}

// Keeps at most one window. It deletes itself when closed, which sets the QPointer to null, and
// the next call builds a new one; while it is open, the call just centres it and brings it
// forward.
void AppController::revealAboutWindow()
{
    if (!_aboutWindow) {
        auto *window = new QDialog;
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setWindowTitle(_setup.bundleName);
        auto *layout = new QVBoxLayout(window);
        auto *picture = new QLabel(window);
        picture->setPixmap(QPixmap::fromImage(_images.value(QStringLiteral("KV_Icon_About.png"))));
        picture->setAlignment(Qt::AlignCenter);
        layout->addWidget(picture);
        const QStringList lines{_setup.bundleName, fill(text("TRAYBEACON_MAC_VERSION"), _setup.shortVersion), _setup.copyright,
                                fill(text("TRAYBEACON_MAC_INSTALLEDVERSION"), _installedVersion)};
        for (const QString &line : lines) {
            auto *label = new QLabel(line, window);
            // These strings come from bundle files, and plain format keeps markup-like characters
            // in them from being rendered.
            label->setTextFormat(Qt::PlainText);
            label->setAlignment(Qt::AlignCenter);
            layout->addWidget(label);
        }
        _aboutWindow = window;
    }
    // Sizing comes before centring, which needs the final rectangle. On a free area of 1920 by
    // 1080, a 400 by 300 window goes to 959 - 199 = 760 and 539 - 149 = 390.
    _aboutWindow->adjustSize();
    if (const QScreen *screen = _aboutWindow->screen())
        _aboutWindow->move(screen->availableGeometry().center() - _aboutWindow->rect().center());
    _aboutWindow->show();
    _aboutWindow->raise();
    _aboutWindow->activateWindow();
}

} // namespace traybeacon
