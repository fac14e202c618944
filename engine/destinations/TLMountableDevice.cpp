/*
 * Follows a backup folder on a mounted volume as disks come, go and change their mount path. Disk
 * events pass from the watcher's thread through Session to the thread that made the device, where
 * the callbacks check the volume and update the connection. A volume is recognised first by the
 * instance id in its plan-settings file and otherwise by its UUID; a match by id also moves the
 * stored paths to where the volume is now. The location setters keep the file manager in step with
 * the fields. Path limits are measured by creating and deleting probe folders.
 */
#include "engine/destinations/TLMountableDevice.h"

#include "engine/model/base/TLException.h"
#include "platform/core/TLFormat.h"
#include "engine/model/base/TLPropertyListValues.h"
#include "engine/model/files/TLPathUtils.h"
#include "engine/model/support/NSCommonTolvaneLocations.h"
#include "engine/model/support/NSTolvaneStringUtils.h"
#include "platform/core/Logger.h"
#include "platform/core/PathAlgebra.h"
#include "platform/plist/PropertyList.h"

#include <QMetaObject>
#include <QMetaType>
#include <QObject>
#include <QThread>

using platform::fs::DiskWatcher;
using platform::fs::VolumeDescription;

namespace {

// A settings file is a few kilobytes; anything far larger on a volume others can write to is
// not read into the daemon's memory.

// The longest path probe: a path budget of 989 characters, 1022 when all of it can be made.
constexpr qsizetype kPathBudget = 989;
constexpr quint32 kWholeBudget = 1022;
constexpr qsizetype kProbeComponentLength = 31;

// The part of path below ancestor, cut at whole path components ("" when they are the same);
// nothing when path does not lie at or below ancestor, or either is missing.
std::optional<QString> pathBelow(const QString &path, const QString &ancestor)
{
    // The cut is made by counting components: "/Volumes/Disk/Plans/A" below "/Volumes/Disk" gives
    // "Plans/A".
    if (!TLPathUtils::pathIsDescendantOfPath(path, ancestor, false))
        return std::nullopt;
    const QStringList ancestorComponents = platform::path::pathComponents(platform::path::withSlashesFixed(ancestor));
    return platform::path::pathComponents(platform::path::withSlashesFixed(path)).mid(ancestorComponents.size()).join(u'/');
}

} // namespace

// The device's subscription to disk events. Events arrive on the watcher's thread and are
// queued to `context`, an object living on the thread that made the device; they reach the
// device only while it exists.
struct TLMountableDevice::Session {
    // Shared ownership keeps the watcher alive until the destructor has unsubscribed.
    std::shared_ptr<DiskWatcher> watcher;
    DiskWatcher::Token token = 0;
    std::recursive_mutex mutex;         // a handler may, through a notification, end the device
    QObject *context = nullptr;         // guarded by mutex
    TLMountableDevice *device = nullptr; // guarded by mutex

    using Handler = void (TLMountableDevice::*)(const VolumeDescription &);

    // Builds a watcher callback that holds the session weakly. A strong pointer would form a cycle
    // from session to watcher to callback and back. The session is checked twice: when the event
    // arrives and again when the queued call runs, since the device may be destroyed in between.
    static std::function<void(const VolumeDescription &)> forward(const std::weak_ptr<Session> &weak, Handler handler)
    {
        return [weak, handler](const VolumeDescription &volume) {
            const std::shared_ptr<Session> session = weak.lock();
            if (!session)
                return;
            // Held across invokeMethod() so that the destructor, which clears the context under
            // the same mutex, cannot delete it between the test and the call.
            std::lock_guard<std::recursive_mutex> lock(session->mutex);
            if (!session->context)
                return;
            QMetaObject::invokeMethod(
                session->context,
                [weak, handler, volume] {
                    const std::shared_ptr<Session> s = weak.lock();
                    if (!s)
                        return;
                    // Held while the handler runs, so a destructor on another thread waits for it
                    // to finish. The local shared pointer keeps the mutex itself alive if the
                    // handler ends the device.
                    std::lock_guard<std::recursive_mutex> l(s->mutex);
                    if (!s->device)
                        return;
                    // Stops exceptions here, because Qt does not support letting them escape into
                    // its event loop.
                    try {
                        (s->device->*handler)(volume);
                    } catch (...) {
                        TL_LOG_CAUGHT();
                    }
                },
                Qt::QueuedConnection);
        };
    }
};

TLMountableDevice::TLMountableDevice()
    : _fileManager(std::make_unique<TLMountableDeviceFileManager>()),
      _session(std::make_shared<Session>()),
      _creatorUID(_fileManager->uid()),
      _creatorGID(_fileManager->gid())
{
    _session->device = this;
    // A QObject belongs to the thread that creates it, which makes this the thread the callbacks
    // run on. That thread needs a running event loop, or the queued events are never delivered.
    _session->context = new QObject();
    _session->watcher = DiskWatcher::shared();
    const std::weak_ptr<Session> weak = _session;
    // Subscribing comes last, when device and context are set; an event arriving earlier would
    // find no context and be dropped.
    _session->token = _session->watcher->subscribe({
        Session::forward(weak, &TLMountableDevice::mountCallback),
        Session::forward(weak, &TLMountableDevice::unmountCallback),
        Session::forward(weak, &TLMountableDevice::descriptionChangedCallback),
    });
}

TLMountableDevice::~TLMountableDevice()
{
    // Unsubscribing comes first, then the pointers are cleared under the mutex. A call that was
    // already queued finds a null device, or no session, and does nothing.
    _session->watcher->unsubscribe(_session->token);
    QObject *context = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(_session->mutex);
        _session->device = nullptr;
        context = _session->context;
        _session->context = nullptr;
    }
    // A QObject may be deleted directly on its own thread only; from elsewhere the deletion is
    // left to that thread's event loop.
    if (context->thread() == QThread::currentThread())
        delete context;
    else
        context->deleteLater();
}

// --- Settings

void TLMountableDevice::takeLocationSettings(const QVariantMap &settings, const QString &verb)
{
    using namespace TLPropertyListValues;
    // A missing key, or one of the wrong type, is logged at info level and leaves its field as it
    // was, so dictionaries may be partial.
    const auto missing = [&verb](const char *what) {
        KLOG_INFO(QStringLiteral("nil %1 while %2 settings").arg(QLatin1String(what), verb));
    };
    const QVariant directory = settings.value(TLDeviceDestinationDirectory);
    if (directory.typeId() == QMetaType::QString)
        setDestinationDirectory(directory.toString());
    else
        missing("device destination directory");
    const QVariant mount = settings.value(TLDeviceMountPath);
    if (mount.typeId() == QMetaType::QString)
        setDestinationMountPath(mount.toString());
    else
        missing("device mount path");
    const QVariant uid = numberValue(settings.value(TLDeviceCreatorUID));
    if (uid.isValid())
        setCreatorUID(int32Value(uid));
    else
        missing("creator UID");
    const QVariant gid = numberValue(settings.value(TLDeviceCreatorGID));
    if (gid.isValid())
        setCreatorGID(int32Value(gid));
    else
        missing("creator GID");
    // The UUID is accepted as raw bytes only; one written as a string counts as missing.
    const QVariant guid = settings.value(TLDeviceDeviceGUID);
    if (guid.typeId() == QMetaType::QByteArray)
        setVolumeUUID(guid.toByteArray());
    else
        missing("device GUID");
}

void TLMountableDevice::attachSettings(const QVariantMap &settings)
{
    TLGenericDevice::attachSettings(settings);
    takeLocationSettings(settings, QStringLiteral("attaching"));
}

void TLMountableDevice::modifySettings(const QVariantMap &settings)
{
    TLGenericDevice::modifySettings(settings);
    takeLocationSettings(settings, QStringLiteral("modifying"));
}

QVariantMap TLMountableDevice::querySettings() const
{
    QVariantMap d = TLGenericDevice::querySettings();
    // Taken after the base call, whose accessors lock the same non-recursive mutex; locking
    // earlier would deadlock. For the same reason the fields below are read directly.
    std::lock_guard<std::mutex> lock(_fieldsMutex);
    if (!_destinationDirectory.isNull())
        d.insert(TLDeviceDestinationDirectory, _destinationDirectory);
    if (!_destinationMountPath.isNull())
        d.insert(TLDeviceMountPath, _destinationMountPath);
    d.insert(TLDeviceCreatorUID, _creatorUID);
    d.insert(TLDeviceCreatorGID, _creatorGID);
    if (!_volumeUUID.isEmpty())
        d.insert(TLDeviceDeviceGUID, _volumeUUID);
    return d;
}

// --- Connection

void TLMountableDevice::connect()
{
    bool valid = false;
    // An attached device must be recognised by its instance id or volume UUID. Otherwise a valid
    // mount point at the stored path is enough.
    if (isAttached()) {
        const std::optional<VolumeDescription> volume = _session->watcher->describeVolumeAt(destinationMountPath());
        valid = volume && validateDADescription(*volume);
        // Remembered here too, so that a volume found at start-up is let go when its disk goes.
        if (valid && !volume->deviceName.isEmpty()) {
            std::lock_guard<std::mutex> lock(_fieldsMutex);
            _diskBSDName = volume->deviceName;
        }
    } else {
        valid = TLMountableDeviceFileManager::isValidMountPoint(destinationMountPath());
    }
    // Announces failure as well as success, so observers hear the result of each attempt.
    setIsConnected(valid);
}

void TLMountableDevice::disconnect()
{
    storeConnected(false);
    post(kTLDeviceDisconnectedNotification);
}

bool TLMountableDevice::isConnectable() const
{
    return TLMountableDeviceFileManager::isValidMountPoint(destinationMountPath());
}

// Decides whether a volume is this device's. The instance id outranks the UUID: a known plan
// folder on a volume with a new UUID is accepted and the stored UUID replaced. This is more than a
// test, since a match can change the paths, the UUID and the flags.
bool TLMountableDevice::validateDADescription(const VolumeDescription &volume)
{
    // A volume without a path is not mounted, so there is no folder to examine.
    if (volume.volumePath.isEmpty())
        return false;
    const QByteArray stored = volumeUUID();
    // A volume without a UUID is no evidence of identity: it would match every plan whose
    // volume UUID is not known yet.
    const bool uuidMatches = !volume.volumeUUID.isEmpty() && volume.volumeUUID == stored;
    if (instanceIdMatchesAtMountPath(volume.volumePath)) {
        if (volume.volumeUUID != stored) {
            setVolumeUUID(volume.volumeUUID);
            post(kTLDeviceChangedGUIDNotification);
        }
        setHasValidDeviceId(true);
        return true;
    }
    // Just the volume at the device's own mount path can disprove the id; events from unrelated
    // disks must leave the flag alone.
    if (volume.volumePath == destinationMountPath())
        setHasValidDeviceId(false);
    // A UUID match alone still accepts the volume, for instance when its settings file cannot be
    // read, but hasValidDeviceId() is not set to true then.
    return uuidMatches;
}

bool TLMountableDevice::instanceIdMatchesAtMountPath(const QString &mountPath)
{
    if (mountPath.isEmpty())
        return false;
    // The destination directory relative to its volume.
    const std::optional<QString> below = pathBelow(destinationDirectory(), destinationMountPath());
    if (!below)
        return false;
    const QString &relative = *below;
    // With mount path "/Volumes/Disk" and directory "/Volumes/Disk/Plans", a volume now at
    // "/Volumes/Disk 1" gives the candidate "/Volumes/Disk 1/Plans".
    const QString candidateDirectory =
        relative.isEmpty() ? mountPath : platform::path::stringByAppendingPathComponent(mountPath, relative);
    // A separate file manager looks at the candidate, so the device's own keeps its paths unless
    // the id matches.
    TLMountableDeviceFileManager candidate;
    candidate.setRootPath(candidateDirectory);
    candidate.setDeviceRootPath(_fileManager->deviceRootPath());
    // An unreadable or missing settings file gives nullopt, which is unequal to any string and so
    // counts as no match.
    if (planSettingsInstanceId(candidate) != instanceId())
        return false;
    setDestinationMountPath(mountPath);
    setDestinationDirectory(candidateDirectory);
    // Has to follow setDestinationMountPath(), which may set the flag from its own mount-point
    // check. No notification goes out here; connect() and mountCallback() send it once validation
    // returns.
    storeConnected(true);
    return true;
}

void TLMountableDevice::mountCallback(const VolumeDescription &volume)
{
    // A directory shorter than the mount path cannot lie below it, so the volume is not examined
    // at all.
    if (destinationDirectory().size() < destinationMountPath().size())
        return;
    if (!validateDADescription(volume))
        return;
    if (!volume.deviceName.isEmpty()) {
        std::lock_guard<std::mutex> lock(_fieldsMutex);
        _diskBSDName = volume.deviceName;
    }
    // Posted after the disk name is stored, so an observer already finds the name that
    // unmountCallback() will compare.
    setIsConnected(true);
}

void TLMountableDevice::unmountCallback(const VolumeDescription &volume)
{
    // Events arrive for other disks too; the name remembered at connection picks out this device's
    // disk.
    if (!isConnected() || volume.deviceName != diskBSDName())
        return;
    storeConnected(false);
    post(kTLDeviceDisconnectedNotification);
}

void TLMountableDevice::descriptionChangedCallback(const VolumeDescription &volume)
{
    // Reads a change of description as a mount or unmount: a lost path while connected is an
    // unmount, a path while disconnected is a mount. A connected volume that still has a path is
    // left as it is.
    if (isConnected()) {
        if (volume.volumePath.isEmpty())
            unmountCallback(volume);
    } else if (!volume.volumePath.isEmpty()) {
        mountCallback(volume);
    }
}

// --- Limits

quint32 TLMountableDevice::retrieveMaxFilePathLength()
{
    return measureMaxFilePathLength(*_fileManager, _fileManager->rootPath().size(),
                                    _fileManager->deviceRootPath().size());
}

// Builds a path of the given length, slashes included, from random digits. Length 70 with
// components of 31 gives 70 / 32 = 2 full components (64 characters) and a rest of 6, made of a
// slash and 5 digits. Random names make it unlikely that a probe meets, and later deletes, an
// existing folder.
QString TLMountableDevice::probePath(qsizetype length, qsizetype componentLength, bool hidden)
{
    if (length <= 0 || componentLength <= 0)
        return QString();
    QString digits;
    const auto randomDigits = [&digits](qsizetype count) {
        while (digits.size() < count)
            digits += NSTolvaneStringUtils::generateRand();
        const QString out = digits.left(count);
        digits.remove(0, count);
        return out;
    };
    QString path;
    const qsizetype components = length / (componentLength + 1);
    const qsizetype remainder = length % (componentLength + 1);
    for (qsizetype i = 0; i < components; ++i)
        path += u'/' + randomDigits(componentLength);
    // A rest of 1 would be a slash without a name, so it is dropped: length 65 gives a path of 64
    // characters.
    if (remainder > 1)
        path += u'/' + randomDigits(remainder - 1);
    // The first digit is overwritten by the dot, so the length stays the same: "/123" becomes
    // "/.23".
    if (hidden && path.size() >= 2)
        path.replace(0, 2, QStringLiteral("/."));
    return path;
}

quint32 TLMountableDevice::measureMaxFilePathLength(TLDeviceFileManagement &fileManager, qsizetype rootLength,
                                                    qsizetype deviceRootLength)
{
    const auto test = [&fileManager](const QString &path) {
        const bool made = fileManager.createRecursiveDirectoryAtPath(path);
        const bool exists = made && fileManager.existsDirectory(path);
        // Deletion is requested even after a failed creation, since some levels of the chain may
        // have been made before it stopped.
        fileManager.deleteRecursiveDirectoryAtPath(path);
        return exists;
    };
    const QString first = probePath(kProbeComponentLength, kProbeComponentLength, true);
    // If even one short folder cannot be made, longer probes would tell nothing, and 0 reports
    // that no length was measured.
    if (!test(first))
        return 0;
    // The prefixes use up part of the budget: a root of 40 characters and a device root of 20
    // leave 989 - 60 = 929.
    const qsizetype budget = kPathBudget - rootLength - deviceRootLength;
    qsizetype low = 0;
    if (budget > 0) {
        if (test(first + probePath(budget, kProbeComponentLength, false)))
            return kWholeBudget;
        // Binary search in which high is a length that failed and low is 0 or a length that
        // worked. It ends when they are neighbours, so a budget of 929 takes at most 10 further
        // probes.
        qsizetype high = budget;
        while (high - low > 1) {
            const qsizetype middle = (low + high) / 2;
            if (test(first + probePath(middle, kProbeComponentLength, false)))
                low = middle;
            else
                high = middle;
        }
    }
    return static_cast<quint32>(rootLength + deviceRootLength + low + 13);
}

bool TLMountableDevice::deviceBackupDestinationsOverlap(const TLGenericDevice &other) const
{
    // A device of another kind has no mounted directory to compare, so it never counts as
    // overlapping.
    const auto *mounted = dynamic_cast<const TLMountableDevice *>(&other);
    if (!mounted)
        return false;
    return pathBelow(destinationDirectory(), mounted->destinationDirectory()).has_value();
}

// --- Fields

QString TLMountableDevice::destinationDirectory() const
{
    std::lock_guard<std::mutex> lock(_fieldsMutex);
    return _destinationDirectory;
}

void TLMountableDevice::setDestinationDirectory(const QString &path)
{
    {
        std::lock_guard<std::mutex> lock(_fieldsMutex);
        _destinationDirectory = path;
    }
    // Called after the field lock is released, so _fieldsMutex is not held during a call into the
    // file manager.
    _fileManager->setRootPath(path);
}

QString TLMountableDevice::destinationMountPath() const
{
    std::lock_guard<std::mutex> lock(_fieldsMutex);
    return _destinationMountPath;
}

void TLMountableDevice::setDestinationMountPath(const QString &path)
{
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(_fieldsMutex);
        // Setting the same path again leaves the connected flag alone; a new path makes the old
        // flag meaningless, so it is derived afresh, without a notification.
        changed = path != _destinationMountPath;
        _destinationMountPath = path;
    }
    _fileManager->setMountPath(path);
    if (changed)
        storeConnected(TLMountableDeviceFileManager::isValidMountPoint(path));
}

qint32 TLMountableDevice::creatorUID() const
{
    std::lock_guard<std::mutex> lock(_fieldsMutex);
    return _creatorUID;
}

void TLMountableDevice::setCreatorUID(qint32 uid)
{
    {
        std::lock_guard<std::mutex> lock(_fieldsMutex);
        _creatorUID = uid;
    }
    // The file manager keeps its own copy of the id, so writing the field alone would leave it
    // working with the old one.
    _fileManager->setUID(uid);
}

qint32 TLMountableDevice::creatorGID() const
{
    std::lock_guard<std::mutex> lock(_fieldsMutex);
    return _creatorGID;
}

void TLMountableDevice::setCreatorGID(qint32 gid)
{
    {
        std::lock_guard<std::mutex> lock(_fieldsMutex);
        _creatorGID = gid;
    }
    _fileManager->setGID(gid);
}

// Stays unset until a recognised volume reports a device name.
QString TLMountableDevice::diskBSDName() const
{
    std::lock_guard<std::mutex> lock(_fieldsMutex);
    return _diskBSDName;
}

QByteArray TLMountableDevice::volumeUUID() const
{
    std::lock_guard<std::mutex> lock(_fieldsMutex);
    return _volumeUUID;
}

void TLMountableDevice::setVolumeUUID(const QByteArray &uuid)
{
    std::lock_guard<std::mutex> lock(_fieldsMutex);
    _volumeUUID = uuid;
}

void TLMountableDevice::setDestinationDirectorySuffix(const QString &suffix)
{
    // The base stores the value first because applyPlanFolder() reads it back through the getter.
    TLGenericDevice::setDestinationDirectorySuffix(suffix);
    applyPlanFolder();
}

void TLMountableDevice::setDoNotUseTolvanePathComponent(bool doNotUse)
{
    TLGenericDevice::setDoNotUseTolvanePathComponent(doNotUse);
    applyPlanFolder();
}

void TLMountableDevice::applyPlanFolder()
{
    const QString suffix = destinationDirectorySuffix();
    // A null suffix is handed on as null, so that the shared destination folder is not used as the
    // plan folder by itself. With suffix "Host/Plan" the result is that folder followed by
    // "/Host/Plan", or just "Host/Plan" when the flag is set.
    if (doNotUseTolvanePathComponent() || suffix.isNull())
        _fileManager->setDeviceRootPath(suffix);
    else
        _fileManager->setDeviceRootPath(platform::path::stringByAppendingPathComponent(
            NSCommonTolvaneLocations::tolvanePennantDestinationFolder(), suffix));
}

void TLMountableDevice::setMaxFilePathLength(quint32 length)
{
    TLGenericDevice::setMaxFilePathLength(length);
    // Passed on so that the file manager and the device work with the same limit.
    _fileManager->setMaxFilePathLength(length);
}
