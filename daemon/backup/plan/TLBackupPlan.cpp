/*
 * Runs one backup plan from creation to removal: it joins source filters, a destination device, a
 * scanner, a transfer manager and a catalogue database. A plan is built from a client's or a
 * stored record; start then opens the catalogue before the threads run, and stop, halt and the
 * destructor end those threads before the catalogue goes. Reports from the connection, scanner and
 * transfers change the shared state, from which the records for clients, the master database and
 * the destination are built. The definition and passwords are guarded by _planLock, pause changes
 * by _stateLock, and counters and flags are atomics.
 */
#include "daemon/backup/plan/TLBackupPlan.h"

#include "daemon/backup/notifications/TLClientProxy.h"
#include "daemon/backup/plan/TLDestinationPlanSettings.h"
#include "daemon/backup/plan/TLPlanCatalogueFiles.h"
#include "daemon/backup/scanning/TLDestinationScanner.h"
#include "daemon/backup/transfers/TLTransferProgressGate.h"
#include "daemon/backup/server/TLCommandArguments.h"
#include "daemon/catalogue/TLFailedTransfersTable.h"
#include "daemon/catalogue/TLFileItemTable.h"
#include "daemon/catalogue/TLMasterDBManager.h"
#include "engine/destinations/TLDeviceDictionary.h"
#include "engine/destinations/TLDeviceFileManagement.h"
#include "engine/destinations/TLDevicesFactory.h"
#include "engine/destinations/TLGenericDevice.h"
#include "engine/destinations/TLMountableDevice.h"
#include "engine/model/base/TLException.h"
#include "engine/model/files/TLFSAttributesUtils.h"
#include "engine/model/plans/TLTransferInfo.h"
#include "engine/model/security/TLPasswordUtils.h"
#include "engine/model/support/NSCommonTolvaneLocations.h"
#include "platform/core/Clock.h"
#include "platform/core/Logger.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/PathAlgebra.h"
#include "platform/core/ThreadTasks.h"

#include <QThread>
#include <QTimer>

namespace {

constexpr quint32 kPasswordNotLoaded = TLBackupPlanErrorPasswordNotLoaded;
constexpr quint32 kPasswordNotStored = TLBackupPlanErrorPasswordNotStored;

QString rootFolder()
{
    // The path is given to the device's file manager, so it is the root as that manager sees it:
    // the plan's folder on the destination, where the settings file is kept.
    return QStringLiteral("/");
}

// The dictionary as the destination's settings file may keep it: no credential.
QVariantMap withoutCredentials(QVariantMap deviceInfo)
{
    // The map was taken by value, so the caller's own copy keeps its credentials.
    for (const QString &key : TLDeviceDictionary::credentialKeys())
        deviceInfo.remove(key);
    return deviceInfo;
}

} // namespace

// --- Making a plan

TLBackupPlan::TLBackupPlan(Private, const Environment &environment)
    : _environment(environment),
      _creationDate(QDateTime::currentDateTimeUtc()),
      _lastUpdateTime(QDateTime::currentDateTimeUtc()),
      _transactionFilesCache(1000, [this](std::vector<TLFileItem> &files) { flushCachedFiles(files); }),
      _transactionDirectoriesCache(1000, [this](std::vector<TLDirectoryItem> &folders) { flushCachedDirectories(folders); })
{
    // An environment without a folder gets the default one. databasePath, removeLinks and the
    // destructor build on this value, so it is settled before anything else.
    if (_environment.databaseFolder.isEmpty())
        _environment.databaseFolder = NSCommonTolvaneLocations::tolvanePennantDBFolder();
    // The scanner, the transfer manager and the connection take the plan by reference while it is
    // still being built. A weak reference to it cannot exist yet; make hands that over afterwards.
    _fsScanner = std::make_unique<TLFSScanner>(*this);
    _fsScanner->setDestinationScanner(std::make_unique<TLDestinationScanner>());
    _fsScanner->setWaitLimit(_environment.transferTiming.waitBound);
    _transferManager =
        std::make_unique<TLTransferManager>(*this, _environment.transferTiming, TLTransferProgressGate::shared());
    _transferManager->setWorkStepHookForTesting(_environment.transferWorkStepHook);
    _deviceConnection = std::make_unique<TLDeviceConnection>(*this);
}

// Builds the plan in two steps, because weak_from_this is empty until a shared_ptr owns the
// object. The keep-alives are weak, so the scanner and transfer manager, which the plan owns, form
// no reference cycle with it.
std::shared_ptr<TLBackupPlan> TLBackupPlan::make(const Environment &environment)
{
    auto plan = std::make_shared<TLBackupPlan>(Private{}, environment);
    plan->_fsScanner->setOwnerKeepAlive(plan->weak_from_this());
    plan->_transferManager->setOwnerKeepAlive(plan->weak_from_this());
    return plan;
}

// Checks the identifier, then the name, and stores both only when both pass: a refused plan keeps
// an empty id and name. The identifier becomes part of the catalogue's path, so it has to pass
// before databasePath is used. A null reason is allowed.
bool TLBackupPlan::takeDefinition(const QString &id, const QString &name, QString *reason)
{
    std::optional<QString> refused = TLCommandArguments::checkPlanId(QStringLiteral("plan identifier"), id);
    if (!refused)
        refused = TLCommandArguments::checkPlanName(QStringLiteral("plan name"), name);
    if (refused) {
        if (reason)
            *reason = *refused;
        return false;
    }
    _id = id;
    _name = name;
    return true;
}

std::unique_ptr<TLGenericDevice> TLBackupPlan::deviceFromClientDictionary(const QVariantMap &deviceInfo) const
{
    return devicesFactory().instanceFromClientDictionary(deviceInfo);
}

// Builds a plan from a client's record, or returns null with the reason when the id, the name or
// the destination is refused. The client's password is kept as it came; startPasswords later
// stores it and derives the key from it.
std::shared_ptr<TLBackupPlan> TLBackupPlan::create(const TLBackupPlanInfo &info, const Environment &environment,
                                                   QString *reason)
{
    std::shared_ptr<TLBackupPlan> plan = make(environment);
    if (!plan->takeDefinition(info.id(), info.name(), reason))
        return nullptr;
    std::unique_ptr<TLGenericDevice> device = plan->deviceFromClientDictionary(info.deviceInfo());
    if (!device) {
        if (reason)
            *reason = QStringLiteral("no device class answers the destination of backup plan \"%1\"").arg(info.id());
        return nullptr;
    }
    // The plan's name is the suffix of its directory on the destination. createFromStored and
    // relocateTo set the same suffix, so the plan finds its folder again after a restart or a
    // move.
    device->setDestinationDirectorySuffix(info.name());
    plan->_device = std::move(device);
    plan->_inclusionFilters = info.inclusionFilters();
    plan->_exclusionFilters = info.exclusionFilters();
    plan->_uid = info.uid();
    plan->_gid = info.gid();
    plan->_needsReattach = info.needsReattach();
    plan->_needsFullScan = info.needsFullScan();
    // An invalid date leaves the one the constructor set, the current UTC time.
    if (info.creationDate().isValid())
        plan->_creationDate = info.creationDate();
    plan->_password = info.password();
    plan->_deviceInfo = info.deviceInfo();
    plan->_otherInfo = info.otherInfo();
    return plan;
}

// Builds a plan from the master database's record. That record holds a password verifier and its
// derivation but no password, so startPasswords has to fetch the password and check it against
// them. The device object is the record's own, not a new one.
std::shared_ptr<TLBackupPlan> TLBackupPlan::createFromStored(const TLStoredBackupPlan &record,
                                                             const Environment &environment, QString *reason)
{
    std::shared_ptr<TLBackupPlan> plan = make(environment);
    if (!plan->takeDefinition(record.id(), record.name(), reason))
        return nullptr;
    if (!record.device()) {
        if (reason)
            *reason = QStringLiteral("backup plan \"%1\" has no device").arg(record.id());
        return nullptr;
    }
    record.device()->setDestinationDirectorySuffix(record.name());
    plan->_device = record.device();
    plan->_inclusionFilters = record.inclusionFilters();
    plan->_exclusionFilters = record.exclusionFilters();
    plan->_uid = record.uid();
    plan->_gid = record.gid();
    plan->_needsReattach = record.needsReattach();
    plan->_needsFullScan = record.needsFullScan();
    if (record.creationDate().isValid())
        plan->_creationDate = record.creationDate();
    plan->_passwordVerifier = record.hashedPassword();
    plan->_passwordKeyDerivation = record.passwordKeyDerivation();
    plan->_deviceInfo = record.deviceInfo();
    plan->_otherInfo = record.otherInfo().value_or(QVariantMap());
    plan->_isInconsistentBackup = record.isInconsistentBackup();
    plan->_pausedByRequest = record.pausedByRequst();
    plan->_storedCountersHoldRebuiltFiles = record.storedCountersHoldRebuiltFiles();
    return plan;
}

// Returns the first required key that the dictionary lacks, or nothing when it is complete. A
// value of another type counts as missing: an instance id held as the number 5 is refused like an
// absent or empty one. Mountable devices need a directory and a mount path as well.
std::optional<QString> TLBackupPlan::missingDestinationKey(const QVariantMap &deviceInfo, const TLGenericDevice &device)
{
    QList<QLatin1StringView> keys{TLDeviceInstanceId};
    if (dynamic_cast<const TLMountableDevice *>(&device))
        keys << TLDeviceDestinationDirectory << TLDeviceMountPath;
    for (const QLatin1StringView key : std::as_const(keys)) {
        const QVariant value = deviceInfo.value(QString(key));
        if (value.typeId() != QMetaType::QString || value.toString().isEmpty())
            return QString(key);
    }
    return std::nullopt;
}

TLBackupPlan::~TLBackupPlan()
{
    // Observers go first, so that no notification reaches a plan that is being taken apart.
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    // The exchange hands the timer to a single caller. stopOnHomeThread takes it the same way, so
    // whichever comes second gets null and the timer is not deleted twice.
    if (QTimer *timer = _propertiesTimer.exchange(nullptr)) {
        // Deleted on its own thread; until then its callback finds no plan behind its weak reference.
        timer->deleteLater();
    }
    if (platform::ThreadTasks *tasks = _homeTasks.exchange(nullptr))
        tasks->deleteLater();
    // A watch still running disconnects the device as it goes: the plan, going too, ignores it.
    _stopped = true;
    _deviceConnection.reset();
    // The threads end before the catalogue closes (a thread releasing the last reference is
    // detached by its own controller and touches nothing afterwards).
    _transferManager.reset();
    _fsScanner.reset();
    _stagingWriter.discard();
    if (_dbManager) {
        _dbManager->close();
        _dbManager.reset();
    }
    // stop sets this flag and halt does not, so a plan that is only shut down finds its catalogue
    // again at the next start. The files are removed after the close above, not under an open
    // database.
    if (_removeCatalogue.load() && TLPlanCatalogueFiles::remove(_environment.databaseFolder, _id))
        KLOG_INFO(QStringLiteral("Removed the catalogue of backup plan %1").arg(_id));
    TLPasswordUtils::clearPassword(_password);
    TLPasswordUtils::clearPassword(_hashedPassword);
}

TLMasterDBManager &TLBackupPlan::masterDatabase() const
{
    // An environment may bring its own database, and devicesFactory follows the same rule;
    // otherwise the shared instance serves.
    return _environment.masterDatabase ? *_environment.masterDatabase : TLMasterDBManager::sharedInstance();
}

const TLDevicesFactory &TLBackupPlan::devicesFactory() const
{
    return _environment.devicesFactory ? *_environment.devicesFactory : TLDevicesFactory::sharedInstance();
}

QString TLBackupPlan::databasePath() const
{
    return TLPlanCatalogueFiles::path(_environment.databaseFolder, _id);
}

// --- Life

bool TLBackupPlan::start(bool newPlan)
{
    // The calling thread becomes the home thread. The properties timer lives on it, so that thread
    // needs a running event loop for the timer to fire, and stopOnHomeThread has to run there.
    _homeThread = QThread::currentThread();
    _homeTasks = new platform::ThreadTasks;

    // 1, 2. A plan paused by request, or whose destination asks for it, starts paused.
    if (_pausedByRequest.load()) {
        // No transfer thread runs yet, so the plan goes straight to Paused without passing through
        // Pausing. The pause at the end of start therefore finds nothing to do, unless something
        // set the plan running in the meantime.
        setPauseState(Paused);
    } else if (deviceInfo().value(QStringLiteral("userInfo")).toMap().value(QStringLiteral("userPausePreference")).toBool()) {
        _pausedByRequest = true;
        setPauseState(Paused);
    }
    // 3, 4.
    _device->setIsAttached(true);
    setFilter();
    // openDatabase, startPasswords and deviceConnected all choose their path by this flag, so it
    // is set before any of them can run.
    _newBackupPlan = newPlan;
    if (newPlan)
        _needsFullScan = true;

    // 5, 6.
    try {
        openDatabase();
    } catch (...) {
        // Nothing has been started at this point: no thread, no timer, no observer. The client
        // gets the same notification as on success, carrying false, and the caller learns it from
        // the return value.
        TL_LOG_CAUGHT();
        if (TLClientProxy *proxy = _clientProxy.load())
            proxy->sendNotification(TLClientProxy::packAddBackupPlanNotification(_id, false),
                                    TLNotificationAudience::user(_uid));
        return false;
    }
    if (TLClientProxy *proxy = _clientProxy.load())
        proxy->sendNotification(TLClientProxy::packAddBackupPlanNotification(_id, true),
                                TLNotificationAudience::user(_uid));

    // 7.
    if (newPlan) {
        _backupState = WorkPending;
    } else {
        fetchPending();
        // Only files still to be sent decide. With 0 pending and 3 failed files the state is
        // UpToDate, and properties may still report Transferring because it counts the failed ones
        // too.
        _backupState = _transferManager->pending().count == 0 ? UpToDate : WorkPending;
    }

    // 8.
    quint32 errors = 0;
    startPasswords(errors);
    // The password bits become errors of the connection. allowTransfers refuses while any bit
    // stands, so a secure plan without its key uploads nothing.
    _deviceConnection->setErrors(errors);

    // 9, 10.
    if (!allowTransfers(true))
        _transferManager->pause(TLTransferManager::PauseWait::Wait);
    sendProperties(true);

    // 11.
    _fsScanner->start();
    // Started only after the pause above has been waited for, so a plan that may not transfer
    // begins no upload. If the destination was merely not connected yet, deviceConnected resumes
    // the transfers.
    _transferManager->start();
    _deviceConnection->updateFreeSpace();
    _deviceConnection->start();

    // 12. Rebuilding the catalogue from the destination comes first; otherwise a due full scan.
    if (_needsReattach.load()) {
        // The counters shown while the walk runs are the destination's.
        if (TLDeviceFileManagement *fileManager = _device->deviceFileManager())
            if (const auto settings = TLDestinationPlanSettings::read(*fileManager, rootFolder()))
                takeReattachedSettings(*settings);
        // Set before the properties are sent and the walk begins, so clients see the reattach from
        // its first moment.
        _reattachInProgress = true;
        sendProperties(true);
        startReattach();
    } else if (_needsFullScan.load()) {
        _fsScanner->scheduleFullScan();
    }

    // 13.
    makePropertiesTimer();

    // 14, 15.
    platform::NotificationCenter &center = platform::NotificationCenter::defaultCenter();
    // The notification center gets a weak reference: a strong one would keep the plan alive for as
    // long as it is registered, and the destructor that removes the observer would not run.
    const std::weak_ptr<TLBackupPlan> weak = weak_from_this();
    if (_device->deviceClassId() == kPhotoSharingClassId) {
        center.addObserver(this, QStringLiteral("TLiPhotoAlbumDataChangedNotification"), nullptr,
                           [weak](const platform::Notification &) {
                               try {
                                   if (const auto plan = weak.lock())
                                       plan->_fsScanner->scheduleFullScan();
                               } catch (...) {
                                   TL_LOG_CAUGHT();
                               }
                           });
    }
    // Bound to this one device object. relocateTo gives that object new settings instead of
    // replacing it, so the observer still matches after a move.
    center.addObserver(this, QString(kTLDeviceChangedGUIDNotification), _device.get(),
                       [weak](const platform::Notification &) {
                           try {
                               if (const auto plan = weak.lock()) {
                                   KLOG_INFO(QStringLiteral("deviceGUID changed for backup plan %1, storing to db").arg(plan->name()));
                                   plan->storeToDB();
                               }
                           } catch (...) {
                               TL_LOG_CAUGHT();
                           }
                       });

    // 16.
    if (_pausedByRequest.load())
        pause(true);
    return true;
}

// Opens the catalogue and loads the failed transfers, or raises an exception that start turns into
// a refusal. The manager becomes _dbManager only after it has opened, so a failure leaves the plan
// without one.
void TLBackupPlan::openDatabase()
{
    _dbManager.reset();
    auto manager = std::make_unique<TLBackupDBManager>();
    TLPlanCatalogueFiles::removeLinks(_environment.databaseFolder, _id);
    const QString path = databasePath();
    manager->setDirectoryMapping(&directoryMapping());
    TLBackupDBStatus status;
    if (_newBackupPlan.load() || _needsReattach.load()) {
        // A new or reattaching plan opens its catalogue with its own current values. In the other
        // branch the catalogue fills stored, and the plan takes its counters from there.
        TLBackupPlanProperties current = properties();
        status = manager->open(path, current, false);
    } else {
        TLBackupPlanProperties stored;
        status = manager->open(path, stored, true);
        if (status.ok()) {
            std::lock_guard lock(_planLock);
            if (stored.lastUpdateTime().isValid())
                _lastUpdateTime = stored.lastUpdateTime();
            _storedFilesSize = stored.storedFilesBytes();
            _storedFilesCount = stored.storedFilesCount();
            // The Statistics row keeps one count and one size: those without versions are written
            // with the same values, and come back as them.
            _storedFilesNoVersionSize = stored.storedFilesBytes();
            _storedFilesNoVersionCount = stored.storedFilesCount();
        }
    }
    if (!status.ok())
        TLException::raiseFormat(QString(kTLBackupDBManagerException), QStringLiteral("Cannot open the catalogue of backup plan %@"), _id);
    {
        std::lock_guard lock(_failedTransfersLock);
        // Emptied first, so a second opening does not mix old entries with those loaded. A failed
        // load is only logged: the plan still starts.
        _failedTransfers.clear();
        const TLBackupDBStatus loaded = manager->loadFailedTransfers(_failedTransfers, manager->failedTransfersTable());
        if (!loaded.ok())
            KLOG_WARN(QStringLiteral("The failed transfers of backup plan %1 could not be loaded").arg(_id));
    }
    _dbManager = std::move(manager);
    // Set last, because fetchPending uses _dbManager without another check once this flag is true.
    _catalogueOpen = true;
}

// Counts the files still to send and the failed ones, and hands the totals to the transfer
// manager, from which properties reads them. With a closed catalogue it does nothing, and the
// former counts stay.
void TLBackupPlan::fetchPending()
{
    if (!_catalogueOpen.load())
        return;
    const TLFileItemTable &files = _dbManager->filesTable();
    const quint32 pending = TLFSAttributesUtils::backupFlagsIsPendingMask();
    const quint32 failed = TLFSAttributesUtils::backupFlagsBackupFailedMask();
    // Files refused for good are failures, not pending work.
    const quint32 refused = failed | TLFSAttributesUtils::backupFlagsBackupFailedNoRetryMask();
    // One pass over the catalogue: a verify of a large plan reads it here whole.
    const TLBackupDBManager::PendingTotals totals = _dbManager->pendingTotalsFromTable(files, pending, failed, refused).value();
    TLTransferManager::PendingCounts counts;
    counts.count = totals.count;
    counts.bytes = totals.bytes;
    counts.failedCount = totals.failedCount;
    counts.failedBytes = totals.failedBytes;
    _transferManager->setPending(counts);
    sendProperties(true);
}

// Settles the key of a plan on a secure device: a new plan puts the client's password in the
// keychain, an existing one fetches it from there. The password is then hashed, and the key kept
// only if it matches the verifier, when there is one. Failures become bits in errors instead of
// exceptions; for a device that is not secure nothing happens.
void TLBackupPlan::startPasswords(quint32 &errors)
{
    if (!_device->isSecure())
        return;
    std::lock_guard lock(_planLock);
    if (_newBackupPlan.load()) {
        // A new plan's key gets a derivation of its own, never one a client chose; a plan that
        // attaches a backup keeps the one its settings file gave (its password was checked
        // against the file's verifier under it).
        if (!(_needsReattach.load() && _passwordKeyDerivation.isValid() && !_passwordVerifier.isEmpty()))
            _passwordKeyDerivation = TLPasswordKeyDerivation::newDerivation();
        if (_password.isEmpty()) {
            errors |= kPasswordNotLoaded;
        } else {
            try {
                TLPasswordUtils::addBackupPlanPassword(_id, _password);
                errors &= ~kPasswordNotStored;
            } catch (...) {
                // A password that could not be stored is still at hand, so the key is derived
                // below all the same. The bit alone holds the transfers back.
                errors |= kPasswordNotStored;
                TL_LOG_CAUGHT();
            }
        }
    } else {
        try {
            QByteArray fetched = TLPasswordUtils::fetchBackupPlanPassword(_id);
            TLPasswordUtils::clearPassword(_password);
            // The old bytes were wiped just before, since assigning a QByteArray does not
            // overwrite the buffer it lets go.
            _password = fetched;
            TLPasswordUtils::clearPassword(fetched);
            errors &= ~kPasswordNotLoaded;
        } catch (...) {
            errors |= kPasswordNotLoaded;
            TL_LOG_CAUGHT();
        }
        if (!_passwordKeyDerivation.isValid())
            _passwordKeyDerivation = TLPasswordKeyDerivation::newDerivation();
    }
    if (errors & kPasswordNotLoaded)
        return;
    QByteArray key = _password;
    // hashPassword turns the buffer into the key in place. QByteArray copies share their buffer,
    // so without the detach the password kept in _password could be overwritten by its own key.
    key.detach();
    TLPasswordUtils::hashPassword(key, _passwordKeyDerivation);
    if (!_passwordVerifier.isEmpty() && !TLPasswordUtils::verifyKey(key, _passwordVerifier)) {
        // Encrypting with another key than the stored plan's would make its backup unreadable.
        KLOG_ERROR(QStringLiteral("The keychain's password of backup plan %1 does not match the plan").arg(_id));
        TLPasswordUtils::clearPassword(key);
        errors |= kPasswordNotLoaded;
        return;
    }
    TLPasswordUtils::clearPassword(_hashedPassword);
    _hashedPassword = key;
    // For a plan without a verifier this makes the first one. It is what storedRecord and
    // persistentInfo save in place of the key, and what a later start checks the password against.
    _passwordVerifier = TLPasswordUtils::passwordVerifier(key);
}

// Gathers frequent changes into one notification per interval: sendProperties(false) only marks a
// change, and this timer sends it. The connection has no receiver object, so the callback runs on
// the timer's thread; an exception is caught there because Qt's event loop must not see it.
void TLBackupPlan::makePropertiesTimer()
{
    auto *timer = new QTimer;
    timer->setInterval(int(kPropertiesInterval.count()));
    QObject::connect(timer, &QTimer::timeout, [weak = weak_from_this()] {
        if (const auto plan = weak.lock()) {
            try {
                plan->sendPropertiesTimerCallback();
            } catch (...) {
                TL_LOG_CAUGHT();
            }
        }
    });
    timer->start();
    _propertiesTimer = timer;
}

// Runs the work at once on the home thread, or when the tasks object is already gone; otherwise
// posts it and returns without waiting. A caller on another thread must not count on the work
// being done when this returns.
void TLBackupPlan::runOnHomeThread(std::function<void()> work)
{
    platform::ThreadTasks *tasks = _homeTasks.load();
    if (!tasks || QThread::currentThread() == _homeThread.load()) {
        work();
        return;
    }
    // The work keeps the plan alive until the home thread ran it.
    tasks->post([self = shared_from_this(), work = std::move(work)] { work(); });
}

// Ends what belongs to the home thread: a QTimer may be stopped only on the thread it lives in.
// Both pointers are taken by exchange, so a second call finds them null and only asks the
// connection to stop again.
void TLBackupPlan::stopOnHomeThread()
{
    if (QTimer *timer = _propertiesTimer.exchange(nullptr)) {
        timer->stop();
        timer->deleteLater();
    }
    // May be running this very work: deleted once it returned.
    if (platform::ThreadTasks *tasks = _homeTasks.exchange(nullptr))
        tasks->deleteLater();
    _deviceConnection->stop();
}

// Ends the plan for good: its threads, its catalogue, its keychain password and its destination's
// credentials. Only the first call acts. halt sets the same flag, so a stop that follows a halt
// returns at once and removes nothing.
void TLBackupPlan::stop()
{
    if (_stopped.exchange(true))
        return;
    // 1 to 5. A thread that does not stop within its bound ends later, holding the plan.
    endThreads();
    runOnHomeThread([this] { stopOnHomeThread(); });
    // 6. The catalogue goes when the last holder of the plan lets it go.
    _removeCatalogue = true;
    if (_device->isSecure()) {
        try {
            TLPasswordUtils::removeBackupPlanPassword(_id);
        } catch (...) {
            // A keychain that refuses is logged and the rest goes on, so the credentials and the
            // key in memory are still cleared.
            TL_LOG_CAUGHT();
        }
    }
    // The credentials are filed under the destination's instance. Without an instance id there is
    // no name to remove them by, so the step is left out.
    const QString instanceId = deviceInstanceId();
    if (!instanceId.isEmpty())
        TLDeviceDictionary::removeCredentials(instanceId);
    // Wiped, then emptied: a stopped plan has no key to hand out (a thread still ending must not
    // be given the wiped bytes as one).
    std::lock_guard lock(_planLock);
    TLPasswordUtils::clearPassword(_password);
    TLPasswordUtils::clearPassword(_hashedPassword);
    _password.clear();
    _hashedPassword.clear();
}

// Shared by stop and halt. It asks the scanner and the transfers to end but does not join them, so
// one of them may still run when this returns: halt joins them next, stop lets them finish later.
void TLBackupPlan::endThreads()
{
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    // The reattach ends first: nothing it rebuilt is written once this returns.
    abortReattach();
    if (TLBackupDBManager *catalogue = dbManager())
        catalogue->abort();
    _transferManager->abort();
    _fsScanner->abort();
}

// Ends the plan for a daemon that shuts down, and waits for it. The catalogue files, the keychain
// items and the stored record stay, so createFromStored can bring the plan back.
void TLBackupPlan::halt()
{
    _stopped = true;
    endThreads();
    // Both threads are joined before the batch is flushed below, so no transfer can add to the
    // counters after they were written.
    _transferManager->joinStoppedThread();
    _fsScanner->joinStoppedThread();
    // The daemon stops: counters a batch left unwritten reach the destination.
    if (_device->isConnected())
        flushPersistentBatch();
    // Unlike stop, this waits for the home thread, so the timer and the connection are down when
    // halt returns. Waiting on the home thread for itself would never end, hence the direct call
    // there.
    platform::ThreadTasks *tasks = _homeTasks.load();
    if (!tasks || QThread::currentThread() == _homeThread.load())
        stopOnHomeThread();
    else
        tasks->runAndWait([this] { stopOnHomeThread(); });
}

// Closes the catalogue only when no reattach, transfer or scan still uses it. False means a thread
// has not ended and the catalogue stays open; an already closed catalogue gives true.
bool TLBackupPlan::closeCatalogue()
{
    if (!_catalogueOpen.load())
        return true;
    bool reattaching = false;
    {
        // The flag is copied in a block of its own, so _reattachLock is not held while the other
        // two are asked for their state.
        std::lock_guard lock(_reattachLock);
        reattaching = _reattachRunning;
    }
    if (reattaching || _transferManager->state() != TLTransferManagerStopped || _fsScanner->state() != TLFSScanner::State::Stopped) {
        KLOG_WARN(QStringLiteral("Backup plan %1: a thread has not ended; its catalogue is left open").arg(_id));
        return false;
    }
    // Callers that find the catalogue closed do without it, as before it was opened.
    _catalogueOpen = false;
    _dbManager->close();
    return true;
}

// --- Pause and resume

bool TLBackupPlan::storePauseState(quint32 state)
{
    // The caller holds _stateLock. The exchange returns the old state, so true means a real
    // change: Paused stored over Paused gives false, and nobody is notified twice.
    return _pauseState.exchange(state) != state;
}

// Called after _stateLock was let go, so an observer may ask the plan for another pause or resume
// without blocking on it. Pausing posts nothing, being only a step on the way.
void TLBackupPlan::announcePauseState(quint32 state)
{
    if (state == Paused)
        platform::NotificationCenter::defaultCenter().post(QString(kTLBackupPlanPausedNotification), this);
    else if (state == Running)
        platform::NotificationCenter::defaultCenter().post(QString(kTLBackupPlanResumedNotification), this);
}

void TLBackupPlan::setPauseState(quint32 state)
{
    bool changed;
    {
        std::lock_guard lock(_stateLock);
        changed = storePauseState(state);
    }
    if (changed)
        announcePauseState(state);
}

// Moves a running plan to Pausing; it becomes Paused when the transfers or the scanner report it.
// The request is noted even if the plan is paused already, so that a later resume(false) leaves it
// paused.
void TLBackupPlan::pause(bool byRequest)
{
    if (byRequest)
        _pausedByRequest = true;
    // Taken before _stateLock and held until the transfer manager has been asked. Keep this order
    // wherever both locks are needed.
    const std::lock_guard gate(_transferGateLock);
    {
        std::lock_guard lock(_stateLock);
        if (_pauseState.load() != Running)
            return;
        _pauseState = Pausing;
    }
    sendProperties(true);
    _transferManager->pause(TLTransferManager::PauseWait::NoWait);
}

// Lets the transfers go on unless the plan runs already or a requested pause stands. resume(true)
// withdraws that request; resume(false), called for other reasons, does not.
void TLBackupPlan::resume(bool byRequest)
{
    if (byRequest)
        _pausedByRequest = false;
    if (_pauseState.load() == Running || _pausedByRequest.load())
        return;
    _transferManager->resume();
    // A pause the transfer thread had not taken yet is withdrawn without a report: the plan
    // runs again all the same.
    if (!_transferManager->isPaused())
        reportPauseState([](quint32 state) { return state != Running; }, Running);
}

// Tests the old state and stores the new one under one lock, so a late report cannot undo a newer
// state: a transferPaused that arrives after a resume finds Running, not Pausing, and changes
// nothing. The condition runs with _stateLock held and must not take it.
void TLBackupPlan::reportPauseState(const std::function<bool(quint32)> &when, quint32 state)
{
    bool changed = false;
    {
        std::lock_guard lock(_stateLock);
        if (when(_pauseState.load()))
            changed = storePauseState(state);
    }
    if (changed) {
        announcePauseState(state);
        sendProperties(true);
    }
}

void TLBackupPlan::transferPaused()
{
    reportPauseState([](quint32 state) { return state == Pausing; }, Paused);
}

void TLBackupPlan::scanPaused()
{
    // The scanner alone does not make the plan paused: the transfers must have stopped too. If
    // they are still busy, transferPaused completes the change later. scanResumed mirrors this.
    reportPauseState([this](quint32 state) { return state == Pausing && _transferManager->isPaused(); }, Paused);
}

void TLBackupPlan::transferResumed()
{
    reportPauseState([](quint32 state) { return state != Running; }, Running);
}

void TLBackupPlan::scanResumed()
{
    reportPauseState([this](quint32 state) { return state != Running && !_transferManager->isPaused(); }, Running);
}

void TLBackupPlan::pausedNotif()
{
    // Takes the new state whatever the old one was, unlike transferPaused, which accepts only
    // Pausing. The properties are sent even when nothing changed.
    setPauseState(Paused);
    sendProperties(true);
}

void TLBackupPlan::resumedNotif()
{
    setPauseState(Running);
    sendProperties(true);
}

bool TLBackupPlan::allowTransfers(bool pauseStateCounts, bool fullScanCounts) const
{
    // Any error bit refuses, whether it comes from the password or the device. Pausing counts as
    // not running, so with pauseStateCounts no transfer is allowed from the moment a pause is
    // asked for. With fullScanCounts a plan that still owes its full scan is refused as well.
    if ((fullScanCounts && _needsFullScan.load()) || !_device->isConnected() || _deviceConnection->errors() != 0)
        return false;
    return !(pauseStateCounts && _pauseState.load() != Running);
}

// --- Changes

void TLBackupPlan::modify(const TLBackupPlanInfo &info, bool changeSettings)
{
    // With false only the destination's settings are taken: the filters stay and no thread is
    // stopped. With true the filters are replaced, so the work found under the old ones is dropped
    // and a full scan looks again.
    if (!changeSettings) {
        {
            std::lock_guard lock(_planLock);
            // The destination's keychain items are named by its instance: a settings change
            // cannot point the plan at another destination's credentials.
            QVariantMap deviceInfo = info.deviceInfo();
            deviceInfo.insert(QString(TLDeviceInstanceId), _deviceInfo.value(QString(TLDeviceInstanceId)));
            _deviceInfo = deviceInfo;
        }
        // The running device takes the new settings too (a new number of kept versions applies
        // to the next upload, not only after a restart).
        if (_device)
            _device->modifySettings(info.deviceInfo());
        // Called outside the block above, because storedRecord takes _planLock itself.
        storeToDB();
        return;
    }
    TLBackupDBManager *catalogue = dbManager();
    // The threads and the catalogue's running work are aborted before the tables change, so no old
    // scan or upload writes to them while they are emptied.
    _transferManager->abort();
    _fsScanner->abort();
    if (catalogue)
        catalogue->abort();
    // Stored before the tables are emptied. If the daemon ends halfway, the next start reads the
    // flag and still does the full scan.
    _needsFullScan = true;
    storeToDB();
    if (catalogue) {
        const quint32 pending = TLFSAttributesUtils::backupFlagsIsPendingMask();
        // Only files and folders marked as pending go; what is already backed up keeps its rows,
        // so the full scan need not find it as new.
        catalogue->deleteFSItemsHavingBackupFlags(pending, catalogue->filesTable());
        catalogue->deleteFSItemsHavingBackupFlags(pending, catalogue->directoriesTable());
        catalogue->clearTables(TLBackupDBTableAuxFiles | TLBackupDBTableAuxDirectories | TLBackupDBTableFailedTransfers);
    }
    {
        std::lock_guard lock(_failedTransfersLock);
        _failedTransfers.clear();
    }
    {
        std::lock_guard lock(_planLock);
        _inclusionFilters = info.inclusionFilters();
        _exclusionFilters = info.exclusionFilters();
    }
    setFilter();
    _transferManager->resetPending();
    _transferManager->setInitialUploadHasCompleted(false);
    _backupState = WorkPending;
    if (!allowTransfers(true))
        _transferManager->pause(TLTransferManager::PauseWait::Wait);
    // Undoes the abort above. The threads started next work on the catalogue, so it has to be
    // running again first.
    if (catalogue)
        catalogue->resume();
    _transferManager->start();
    _fsScanner->start();
    _fsScanner->scheduleFullScan();
    sendProperties(true);
}

// Moves the plan to another destination. The settings are first written there through a temporary
// device, then the plan's own device is pointed at it. False means that no device class answers
// and nothing was changed; a failed write is only logged and the move goes on.
bool TLBackupPlan::relocateTo(const QVariantMap &deviceInfo)
{
    std::unique_ptr<TLGenericDevice> target = deviceFromClientDictionary(deviceInfo);
    if (!target) {
        KLOG_ERROR(QStringLiteral("Backup plan %1 cannot move: no device class answers the new destination").arg(_id));
        return false;
    }
    target->setDestinationDirectorySuffix(_name);
    target->connect();
    if (!storePersistentInfoToDevice(*target))
        KLOG_ERROR(QStringLiteral("Could not save backup plan info on the new destination of backup plan '%1'").arg(_name));
    target->disconnect();
    // Set before the device connects again, because deviceConnected takes this flag and starts a
    // verify of the new place.
    _justRelocated = true;
    _device->disconnect();
    _device->attachSettings(deviceInfo);
    _device->setDestinationDirectorySuffix(_name);
    {
        std::lock_guard lock(_planLock);
        _deviceInfo = deviceInfo;
    }
    _device->connect();
    storeToDB();
    return true;
}

// Does nothing while a verify or a full scan is already under way. Otherwise a running scan is
// dropped in favour of a full one.
void TLBackupPlan::verify()
{
    if (_verifyInProgress.load() || _fullScanInProgress.load())
        return;
    _verifyInProgress = true;
    // The manager is paused directly and _pauseState is left alone. A transferPaused report then
    // finds no Pausing to complete, so a running plan is not shown as paused because of the
    // verify.
    _transferManager->pause(TLTransferManager::PauseWait::NoWait);
    _fsScanner->abortScan();
    _fsScanner->scheduleFullScan();
}

bool TLBackupPlan::detectedChangesAtPath(const QString &path)
{
    // The scheduler checks the folder against this plan's sources and filters, and the roots
    // it leads to for having vanished or come back.
    return _fsScanner->detectedChangesAtPath(path);
}

void TLBackupPlan::enableThrottleTransfer()
{
    _transferManager->enableThrottleTransfer();
}

void TLBackupPlan::disableThrottleTransfer()
{
    _transferManager->disableThrottleTransfer();
}

void TLBackupPlan::updateDeviceFreeSpace()
{
    _deviceConnection->updateFreeSpace();
}

quint64 TLBackupPlan::deviceFreeSpace() const
{
    return _deviceConnection->freeSpace();
}

// --- The destination

bool TLBackupPlan::isNewPlanNeverConnected() const
{
    return _newBackupPlan.load() && !_deviceConnection->hasBeenConnected();
}

// Takes the name limits, the renamings and the snapshots from the destination's settings file. A
// missing or unreadable file gives false and changes nothing. Counters and password are left alone
// here; only a reattach takes those.
bool TLBackupPlan::takeSettingsFromDestination()
{
    TLDeviceFileManagement *fileManager = _device->deviceFileManager();
    if (!fileManager || !fileManager->existsFile(platform::path::stringByAppendingPathComponent(
                             rootFolder(), NSCommonTolvaneLocations::tolvanePennantSettingsFileName())))
        return false;
    const std::optional<TLPersistentBackupPlanInfo> read = TLDestinationPlanSettings::read(*fileManager, rootFolder());
    if (!read)
        return false;
    const TLPersistentBackupPlanInfo &settings = *read;
    {
        // Starts from the present limits, so whatever the file does not know keeps its value.
        TLDestinationNameMapping::Limits limits = _nameMapping.limits();
        limits.maxFilenameLength = settings.maxFileNameLength();
        limits.invalidFilenameCharacters = settings.invalidFilenameCharacters();
        // Settings written before case folding was kept leave it to be measured.
        if (settings.caseInsensitiveFilenamesKnown()) {
            limits.foldsCase = settings.caseInsensitiveFilenames();
            limits.foldsCaseKnown = true;
        }
        _nameMapping.setLimits(limits);
    }
    if (const int dropped = _nameMapping.replaceRenamingMappings(settings.renamingMappings()))
        KLOG_WARN(QStringLiteral("Backup plan %1: %2 name mappings read from the destination were dropped").arg(_id).arg(dropped));
    std::lock_guard lock(_planLock);
    if (!settings.snapshots().isEmpty())
        _snapshots = settings.snapshots();
    return true;
}

// Takes the settings file as the plan's own past, for a reattach: besides names and snapshots also
// the counters, the last update time and the password verifier. prepareReattach checks the file's
// instance and password before it comes here.
void TLBackupPlan::takeReattachedSettings(const TLPersistentBackupPlanInfo &settings)
{
    TLDestinationNameMapping::Limits limits = _nameMapping.limits();
    limits.maxFilenameLength = settings.maxFileNameLength();
    limits.invalidFilenameCharacters = settings.invalidFilenameCharacters();
    if (settings.caseInsensitiveFilenamesKnown()) {
        limits.foldsCase = settings.caseInsensitiveFilenames();
        limits.foldsCaseKnown = true;
    }
    _nameMapping.setLimits(limits);
    _nameMapping.replaceRenamingMappings(settings.renamingMappings());
    std::lock_guard lock(_planLock);
    if (settings.lastUpdateTime().isValid())
        _lastUpdateTime = settings.lastUpdateTime();
    _storedFilesCount = settings.storedFilesCount().toUInt();
    _storedFilesSize = settings.storedFilesBytes().toULongLong();
    _storedFilesNoVersionCount = settings.storedFilesNoVersionCount().toUInt();
    _storedFilesNoVersionSize = settings.storedFilesNoVersionBytes().toULongLong();
    if (!settings.snapshots().isEmpty())
        _snapshots = settings.snapshots();
    // A verifier can only be checked under the derivation it was made with, so both are taken or
    // neither. startPasswords then keeps this derivation instead of making a new one.
    if (!settings.password().isEmpty() && settings.passwordKeyDerivation().isValid()) {
        _passwordVerifier = settings.password();
        _passwordKeyDerivation = settings.passwordKeyDerivation();
    }
}

// Decides whether the backup found on the destination may be attached, and takes its settings only
// after every check has passed. A refusal leaves the plan unchanged and writes to *reason, which
// must not be null.
bool TLBackupPlan::prepareReattach(QString *reason)
{
    TLDeviceFileManagement *fileManager = _device->deviceFileManager();
    if (!fileManager) {
        *reason = QStringLiteral("the destination cannot be read");
        return false;
    }
    const std::optional<TLPersistentBackupPlanInfo> settings = TLDestinationPlanSettings::read(*fileManager, rootFolder(), reason);
    if (!settings)
        return false;
    // A found file never names, replaces or gets another destination's keychain items.
    const QString fileInstance = settings->deviceInfo().value(QString(TLDeviceInstanceId)).toString();
    if (fileInstance.isEmpty() || fileInstance != deviceInstanceId()) {
        *reason = QStringLiteral("the settings file names another destination instance");
        return false;
    }
    if (_device->isSecure()) {
        if (settings->password().isEmpty() || !settings->passwordKeyDerivation().isValid()) {
            *reason = QStringLiteral("the settings file holds no password verifier");
            return false;
        }
        QByteArray key;
        {
            // The password is copied under the lock and hashed outside it, so other users of
            // _planLock do not wait for the derivation. The detach after it keeps the hashing and
            // the wipe away from the buffer shared with _password.
            std::lock_guard lock(_planLock);
            key = _password;
        }
        key.detach();
        bool matches = false;
        if (!key.isEmpty()) {
            TLPasswordUtils::hashPassword(key, settings->passwordKeyDerivation());
            matches = TLPasswordUtils::verifyKey(key, settings->password());
        }
        TLPasswordUtils::clearPassword(key);
        if (!matches) {
            *reason = QStringLiteral("the password does not open the backup");
            return false;
        }
    }
    takeReattachedSettings(*settings);
    return true;
}

// True means refused. A folder without a settings file is free to use; a file that exists but
// cannot be read refuses, so it is not overwritten unseen. The file must name the same destination
// instance as this plan.
bool TLBackupPlan::refuseForeignSettings(QString *reason)
{
    TLDeviceFileManagement *fileManager = _device->deviceFileManager();
    if (!fileManager || !fileManager->existsFile(platform::path::stringByAppendingPathComponent(
                             rootFolder(), NSCommonTolvaneLocations::tolvanePennantSettingsFileName())))
        return false;
    const std::optional<TLPersistentBackupPlanInfo> settings = TLDestinationPlanSettings::read(*fileManager, rootFolder(), reason);
    if (!settings)
        return true;
    const QString fileInstance = settings->deviceInfo().value(QString(TLDeviceInstanceId)).toString();
    if (fileInstance != deviceInstanceId()) {
        *reason = QStringLiteral("its folder on the destination holds another backup plan");
        return true;
    }
    return false;
}

namespace {
std::mutex destinationObserverLock;
TLBackupPlan::DestinationObserver &destinationObserverOfPlans()
{
    static auto *observer = new TLBackupPlan::DestinationObserver; // guarded by destinationObserverLock; never freed
    return *observer;
}

void tellDestinationObserver(const QString &planId, bool connected)
{
    // The observer is copied under the lock and called outside it, so it may itself call
    // setDestinationObserver without blocking.
    TLBackupPlan::DestinationObserver observer;
    {
        std::lock_guard lock(destinationObserverLock);
        observer = destinationObserverOfPlans();
    }
    if (observer)
        observer(planId, connected);
}
} // namespace

// One observer serves all plans of the process, told apart by the plan id it is given. A new one
// replaces the former, and an empty function ends the reports.
void TLBackupPlan::setDestinationObserver(DestinationObserver observer)
{
    std::lock_guard lock(destinationObserverLock);
    destinationObserverOfPlans() = std::move(observer);
}

// Makes a connected destination usable, in a fixed order: first the folder and its settings, then
// the limits on names and paths, and only then the transfers, which build on them. A stopped plan
// ignores the event.
void TLBackupPlan::deviceConnected()
{
    if (_stopped.load())
        return;
    // Connected with its checks passed: no cause of a disconnection stands.
    _deviceDisconnectedCause = 0;
    // 1.
    if (_needsReattach.load())
        _reattachInProgress = true;
    TLDeviceFileManagement *fileManager = _device->deviceFileManager();
    // 2. A new plan's first connection makes its folder and settings.
    if (!_deviceConnection->hasBeenConnected() && _newBackupPlan.load() && !_needsReattach.load() && fileManager) {
        bool made = false;
        try {
            made = fileManager->createRecursiveDirectoryAtPath(rootFolder());
        } catch (...) {
            TL_LOG_CAUGHT();
        }
        if (!made)
            KLOG_ERROR(QStringLiteral("Cannot create backup plan folder at destination"));
        persistentInfo().store(*fileManager, rootFolder());
    }
    // 3.
    takeSettingsFromDestination();
    // 4, 5.
    const quint32 maxPathLength = _device->retrieveMaxFilePathLength();
    // A length of 0 is treated as a destination that cannot be used. The error bit makes
    // allowTransfers refuse, and the early return leaves the transfers paused and the observer
    // untold.
    if (maxPathLength == 0) {
        _deviceConnection->setErrors(_deviceConnection->errors() | TLBackupPlanErrorNoRights);
        sendProperties(true);
        return;
    }
    _device->setMaxFilePathLength(maxPathLength);
    // 6.
    retrievesDeviceFilenameLimitations();
    // 7.
    if (_transferManager->isPaused() && allowTransfers(true))
        _transferManager->resume();
    _transferManager->destinationConnected();
    // 8. Restores from this plan may go on.
    tellDestinationObserver(_id, true);
    // 9.
    if (_justRelocated.exchange(false))
        verify();
    // 10.
    {
        // The device is asked before _planLock is taken, so a slow answer holds nobody up. Its
        // values replace those with the same key; other keys of _deviceInfo stay.
        const QVariantMap settings = _device->querySettings();
        std::lock_guard lock(_planLock);
        for (auto it = settings.cbegin(); it != settings.cend(); ++it)
            _deviceInfo.insert(it.key(), it.value());
    }
    // 11.
    sendProperties(true);
}

void TLBackupPlan::deviceDisconnected()
{
    if (_stopped.load())
        return;
    // 1. On the disk events' thread: the pause is asked for, not waited for. Restores from the
    // plan wait for its return.
    _transferManager->pause(TLTransferManager::PauseWait::NoWait);
    tellDestinationObserver(_id, false);
    // 2.
    const TLTransferManager::PendingCounts pending = _transferManager->pending();
    // Failed files count as work left undone: 0 pending and 2 failed are enough to mark the backup
    // as inconsistent. Once the flag stands, further disconnections skip this block and its
    // database write.
    if (_device->deviceClassId() == kExternalDriveClassId && !_isInconsistentBackup.load() &&
        pending.count + pending.failedCount > 0) {
        KLOG_INFO(QStringLiteral("Backup plan %1: the destination went away with work pending").arg(_id));
        _isInconsistentBackup = true;
        storeToDB();
    }
    // 3. The connection clears its per-connection bits after each disconnection, and a device
    // that cannot find its plan folder (moved away, its settings file with it) fails its next
    // attempts to connect without bits: such an attempt keeps the cause its destination went
    // away with while the destination stays connectable.
    const auto *mountable = dynamic_cast<const TLMountableDevice *>(_device.get());
    if (!mountable || !mountable->isConnectable())
        _deviceDisconnectedCause = 0;
    else if (const quint32 errors = _deviceConnection->errors())
        _deviceDisconnectedCause = qint32(errors);
    // 4.
    sendProperties(true);
}

// --- Passwords and the settings on the destination

bool TLBackupPlan::fetchPassword()
{
    // Loads the keychain's password again and replaces password, key and verifier under one lock,
    // so readers do not see a key beside another key's verifier. On a mismatch or an exception the
    // former password and key stay and the result is false.
    try {
        QByteArray fetched = TLPasswordUtils::fetchBackupPlanPassword(_id);
        QByteArray key = fetched;
        key.detach();
        {
            std::lock_guard lock(_planLock);
            if (!_passwordKeyDerivation.isValid())
                _passwordKeyDerivation = TLPasswordKeyDerivation::newDerivation();
            TLPasswordUtils::hashPassword(key, _passwordKeyDerivation);
            if (!_passwordVerifier.isEmpty() && !TLPasswordUtils::verifyKey(key, _passwordVerifier)) {
                // Another key than the backup's: never a new verifier over the old one.
                TLPasswordUtils::clearPassword(key);
                TLPasswordUtils::clearPassword(fetched);
                KLOG_ERROR(QStringLiteral("The keychain's password of backup plan %1 does not match the plan").arg(_id));
                return false;
            }
            TLPasswordUtils::clearPassword(_password);
            _password = fetched;
            TLPasswordUtils::clearPassword(_hashedPassword);
            _hashedPassword = key;
            _passwordVerifier = TLPasswordUtils::passwordVerifier(key);
        }
        TLPasswordUtils::clearPassword(fetched);
        // Done after _planLock was let go, since persistentInfo takes it. The result of the write
        // is not looked at: true means that the password was loaded, not that the file was
        // written.
        if (_device->isConnected())
            if (TLDeviceFileManagement *fileManager = _device->deviceFileManager())
                persistentInfo().store(*fileManager, rootFolder());
        return true;
    } catch (...) {
        TL_LOG_CAUGHT();
        return false;
    }
}

bool TLBackupPlan::storePassword()
{
    try {
        QByteArray password;
        {
            std::lock_guard lock(_planLock);
            password = _password;
        }
        // Gives the copy its own buffer, so the wipe after storing does not reach the password the
        // plan still needs. The keychain is called without _planLock held.
        password.detach();
        TLPasswordUtils::addBackupPlanPassword(_id, password);
        TLPasswordUtils::clearPassword(password);
        return true;
    } catch (...) {
        TL_LOG_CAUGHT();
        return false;
    }
}

TLPersistentBackupPlanInfo TLBackupPlan::persistentInfo() const
{
    // Collects the settings file's contents under one lock, so its fields belong to the same
    // moment. The file gets the password's verifier, not the password or the key, and a device
    // dictionary without credentials.
    TLPersistentBackupPlanInfo settings;
    std::lock_guard lock(_planLock);
    settings.setName(_name);
    settings.setInclusionFilters(_inclusionFilters);
    settings.setExclusionFilters(_exclusionFilters);
    settings.setDeviceInfo(withoutCredentials(_deviceInfo));
    settings.setCreationDate(_creationDate);
    settings.setLastUpdateTime(_lastUpdateTime);
    settings.setStoredFilesCount(QVariant(_storedFilesCount.load()));
    settings.setStoredFilesBytes(QVariant(qulonglong(_storedFilesSize.load())));
    settings.setStoredFilesNoVersionCount(QVariant(_storedFilesCount.load()));
    settings.setStoredFilesNoVersionBytes(QVariant(qulonglong(_storedFilesSize.load())));
    settings.setPassword(_passwordVerifier);
    // Without a verifier there is nothing to check under the derivation, so an empty one is
    // written. takeReattachedSettings likewise ignores a file that lacks either.
    settings.setPasswordKeyDerivation(_passwordVerifier.isEmpty() ? TLPasswordKeyDerivation() : _passwordKeyDerivation);
    const TLDestinationNameMapping::Limits limits = _nameMapping.limits();
    settings.setMaxFilenameLength(limits.maxFilenameLength);
    settings.setInvalidFilenameCharacters(limits.invalidFilenameCharacters);
    // Written only once it is known, so a reader can tell "not measured" from "does not fold case"
    // and measure it later.
    if (limits.foldsCaseKnown)
        settings.setCaseInsensitiveFilenames(limits.foldsCase);
    settings.setRenamingMappings(_nameMapping.renamingMappings());
    if (_snapshots)
        settings.setSnapshots(*_snapshots);
    settings.setOtherInfo(_otherInfo);
    return settings;
}

// Claims the destination's folder for this plan, connecting first if needed. A reattaching plan
// must find a matching settings file; any other plan must not find a foreign one. A refusal is
// logged and nothing is written.
bool TLBackupPlan::storePersistentInfo()
{
    if (!_device->isConnected())
        _device->connect();
    QString reason;
    const bool refused = _needsReattach.load() ? !prepareReattach(&reason) : refuseForeignSettings(&reason);
    if (refused) {
        KLOG_ERROR(QStringLiteral("Backup plan %1 cannot use its destination folder: %2").arg(_id, reason));
        return false;
    }
    // A reattach writes the merged settings when it ends.
    if (_needsReattach.load())
        return true;
    return storePersistentInfoToDevice(*_device);
}

// Takes the device as a parameter because relocateTo writes to the new destination through a
// temporary one, before the plan's own device knows it.
bool TLBackupPlan::storePersistentInfoToDevice(TLGenericDevice &device)
{
    if (!device.isConnected())
        device.connect();
    TLDeviceFileManagement *fileManager = device.deviceFileManager();
    bool made = false;
    try {
        made = fileManager && fileManager->createRecursiveDirectoryAtPath(rootFolder());
    } catch (...) {
        TL_LOG_CAUGHT();
    }
    // Without a file manager made is false too, so this return also keeps the last line from using
    // a null pointer.
    if (!made) {
        KLOG_ERROR(QStringLiteral("Cannot create backup plan folder at destination"));
        return false;
    }
    return persistentInfo().store(*fileManager, rootFolder());
}

void TLBackupPlan::writeSettingsToDestination()
{
    std::lock_guard lock(_settingsWriteLock);
    writeSettingsLocked();
}

void TLBackupPlan::writeSettingsLocked()
{
    // The caller holds _settingsWriteLock. The flag and the time are set before the write, so the
    // time is that of the last attempt, whether it succeeded or not.
    _settingsUnwritten = false;
    _lastSettingsWrite = clock().monotonicNow();
    TLDeviceFileManagement *fileManager = _device->deviceFileManager();
    if (!fileManager || !persistentInfo().store(*fileManager, rootFolder()))
        KLOG_ERROR(QStringLiteral("Backup plan %1: its settings could not be written to the destination").arg(_id));
}

// --- What is stored and shown

TLStoredBackupPlan TLBackupPlan::storedRecord() const
{
    // The record shares the plan's device object. Of the password it gets only the verifier and,
    // when there is one, the derivation, which is what createFromStored reads back.
    TLStoredBackupPlan record;
    record.setId(_id);
    record.setName(_name);
    record.setUID(_uid);
    record.setGID(_gid);
    record.setDevice(_device);
    std::lock_guard lock(_planLock);
    record.setDeviceInfo(_deviceInfo);
    record.setInclusionFilters(_inclusionFilters);
    record.setExclusionFilters(_exclusionFilters);
    record.setCreationDate(_creationDate);
    record.setNeedsReattach(_needsReattach.load());
    record.setHashedPassword(_passwordVerifier);
    record.setPasswordKeyDerivation(_passwordVerifier.isEmpty() ? TLPasswordKeyDerivation() : _passwordKeyDerivation);
    record.setNeedsFullScan(_needsFullScan.load());
    record.setIsInconsistentBackup(_isInconsistentBackup.load());
    record.setPausedByRequest(_pausedByRequest.load());
    record.setStoredCountersHoldRebuiltFiles(_storedCountersHoldRebuiltFiles.load());
    // An empty map is left unset, and createFromStored turns a missing one back into an empty map,
    // so nothing is lost on the way.
    if (!_otherInfo.isEmpty())
        record.setOtherInfo(_otherInfo);
    return record;
}

// storedRecord takes _planLock, so callers let it go before they come here. A failed write is only
// logged; they are not told of it.
void TLBackupPlan::storeToDB()
{
    if (!masterDatabase().updateBackupPlan(storedRecord()))
        KLOG_ERROR(QStringLiteral("Backup plan %1 could not be written to the master database").arg(_id));
}

TLBackupPlanInfo TLBackupPlan::info() const
{
    TLBackupPlanInfo info;
    info.setId(_id);
    info.setName(_name);
    info.setUID(_uid);
    info.setGID(_gid);
    std::lock_guard lock(_planLock);
    info.setInclusionFilters(_inclusionFilters);
    info.setExclusionFilters(_exclusionFilters);
    // Clients see the destination without its credentials: those stay in the keychain.
    info.setDeviceInfo(withoutCredentials(_deviceInfo));
    info.setCreationDate(_creationDate);
    info.setOtherInfo(_otherInfo);
    return info;
}

TLBackupPlanProperties TLBackupPlan::properties() const
{
    // Read once at the start, so the counts, the transfer info and the reported state below agree
    // with each other even if files finish meanwhile.
    const TLTransferManager::PendingCounts pending = _transferManager->pending();
    const quint32 storedCount = _storedFilesCount.load();
    const quint64 storedSize = _storedFilesSize.load();
    TLTransferInfo transfer;
    transfer.setStoredFilesCount(QVariant(storedCount));
    transfer.setStoredFilesBytes(QVariant(qulonglong(storedSize)));
    // The transfer info adds the failed files to the pending ones, while the properties' own count
    // does not: with 5 pending and 2 failed it shows 7 here and 5 there.
    transfer.setPendingFilesCount(QVariant(pending.count + pending.failedCount));
    transfer.setPendingFilesBytes(QVariant(qulonglong(pending.bytes + pending.failedBytes)));

    TLBackupPlanProperties properties;
    {
        std::lock_guard lock(_planLock);
        properties.setCreationDate(_creationDate);
        properties.setLastUpdateTime(_lastUpdateTime);
    }
    properties.setDeviceFreeSpace(_deviceConnection->freeSpace());
    properties.setScannedFiles(_scannedFiles.load());
    properties.setStoredFilesCount(storedCount);
    properties.setStoredFilesBytes(storedSize);
    properties.setStoredFilesNoVersionCount(storedCount);
    properties.setStoredFilesNoVersionBytes(storedSize);
    properties.setPendingFilesCount(pending.count);
    properties.setPendingFilesBytes(pending.bytes);
    properties.setTransferInfo(transfer);
    properties.setConnected(_device->isConnected());
    // A missing source folder is not the destination's error: the connection does not hold it.
    properties.setBackupPlanErrors(_deviceConnection->errors() |
                                   (hasMissingRootDir() ? quint32(TLBackupPlanErrorSourceFolderMissing) : 0u));
    const quint32 scanState = _scanState.load();
    const quint32 pauseState = _pauseState.load();
    const quint32 backupState = _backupState.load();
    properties.setScanState(scanState);
    properties.setPauseState(pauseState);
    // What clients are told: nothing is "up to date" while paused, while a full scan runs, or
    // before anything is stored; an up-to-date plan that still counts pending files transfers.
    quint32 reported = backupState;
    // A running plan that is UpToDate with nothing stored is reported as WorkPending; with 10
    // files stored, no full scan and 1 failed file it is reported as Transferring. Only the
    // reported value changes, not _backupState.
    if (pauseState != Running || (backupState == UpToDate && (scanState != NoFullScan || storedCount == 0)))
        reported = WorkPending;
    else if (backupState == UpToDate && pending.count + pending.failedCount > 0)
        reported = Transferring;
    properties.setBackupState(reported);
    properties.setReattachInProgress(_reattachInProgress.load());
    properties.setIsInconsistentBackup(_isInconsistentBackup.load());
    properties.setIndividuallyPaused(_pausedByRequest.load());
    properties.setDeviceDisconnectedCause(_deviceDisconnectedCause.load());
    return properties;
}

void TLBackupPlan::sendProperties(bool now)
{
    if (!now) {
        _propertiesChanged = true;
        return;
    }
    // Cleared before the properties are collected. A change that arrives during the sending sets
    // the flag again, and the timer sends it later; clearing it afterwards would lose that change.
    _propertiesChanged = false;
    if (TLClientProxy *proxy = _clientProxy.load())
        proxy->sendNotification(TLClientProxy::packBackupPlanPropertiesChangedNotification(_id, properties()),
                                TLNotificationAudience::user(_uid));
}

void TLBackupPlan::sendPropertiesTimerCallback()
{
    if (_propertiesChanged.load())
        sendProperties(true);
}

// --- Accessors

QStringList TLBackupPlan::rootDirectories() const
{
    {
        // The running filter answers when there is one. Its lock is let go before _planLock is
        // taken below, so the two are not held together here.
        std::lock_guard lock(_intakeLock);
        if (_filter)
            return _filter->rootDirectories();
    }
    QStringList roots;
    std::lock_guard lock(_planLock);
    // Before a filter exists the roots come from the inclusion filters, in order and without
    // repeats: filters with roots A, B and B, C give A, B, C.
    for (const auto &filter : _inclusionFilters)
        for (const QString &root : filter->rootDirectories())
            if (!roots.contains(root))
                roots << root;
    return roots;
}

QVariantMap TLBackupPlan::deviceInfo() const
{
    std::lock_guard lock(_planLock);
    return _deviceInfo;
}

QString TLBackupPlan::deviceInstanceId() const
{
    // The device's own id wins, and the dictionary answers only when the device has none. The
    // fallback takes _planLock, so callers must not hold it.
    const QString fromDevice = _device ? _device->instanceId() : QString();
    if (!fromDevice.isEmpty())
        return fromDevice;
    return deviceInfo().value(QString(TLDeviceInstanceId)).toString();
}

QVariantMap TLBackupPlan::otherInfo() const
{
    std::lock_guard lock(_planLock);
    return _otherInfo;
}

void TLBackupPlan::setOtherInfo(const QVariantMap &otherInfo)
{
    std::lock_guard lock(_planLock);
    _otherInfo = otherInfo;
}

void TLBackupPlan::setSnapshots(std::optional<QVariantList> snapshots)
{
    std::lock_guard lock(_planLock);
    _snapshots = std::move(snapshots);
}

std::optional<QVariantList> TLBackupPlan::snapshots() const
{
    std::lock_guard lock(_planLock);
    return _snapshots;
}

QByteArray TLBackupPlan::hashedPassword() const
{
    // Empty until a password was loaded and matched the plan, and empty again after stop. Callers
    // have to take an empty array as "no key" and not encrypt with it.
    std::lock_guard lock(_planLock);
    return _hashedPassword;
}

TLFailedTransfersMap TLBackupPlan::failedTransfers() const
{
    // Returns a copy made under the lock, so the caller can walk through it while transfers go on;
    // later failures do not show in it.
    std::lock_guard lock(_failedTransfersLock);
    return _failedTransfers;
}

quint32 TLBackupPlan::numberOfFailedFilesNoRetry() const
{
    // Without a catalogue the answer is 0, so 0 does not prove that no file was refused for good.
    TLBackupDBManager *catalogue = dbManager();
    if (!catalogue)
        return 0;
    return catalogue
        ->numberOfFSItemsFromTable(catalogue->filesTable(), TLFSAttributesUtils::backupFlagsBackupFailedNoRetryMask(), 0)
        .value();
}
