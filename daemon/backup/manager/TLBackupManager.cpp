#include "daemon/backup/manager/TLBackupManager.h"

#include "daemon/backup/manager/TLBackupManagerCommands.h"
#include "daemon/backup/monitor/TLFileMonitor.h"
#include "daemon/backup/registry/TLPlanRegistry.h"
#include "daemon/backup/restore/TLRestoreManager.h"
#include "daemon/backup/server/TLCommandDispatcher.h"
#include "daemon/backup/server/TLDOServer.h"
#include "daemon/backup/transfers/TLTransferOperationFactory.h"
#include "daemon/backup/watching/TLFSWatcherThread.h"
#include "daemon/catalogue/TLDirectoryMapping.h"
#include "daemon/catalogue/TLDowngradeController.h"
#include "daemon/catalogue/TLMasterDBManager.h"
#include "engine/model/support/NSCommonTolvaneLocations.h"
#include "engine/model/support/TLVersioningUtils.h"
#include "engine/model/base/TLException.h"
#include "platform/core/Logger.h"
#include "platform/core/ThreadTasks.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

TLBackupManager &TLBackupManager::sharedInstance()
{
    // A function-local static is made once under the compiler's lock and never destroyed
    // before exit; the object is never freed while the process runs.
    static TLBackupManager *manager = new TLBackupManager;
    return *manager;
}

TLBackupManager::TLBackupManager()
    : _registry(std::make_unique<TLPlanRegistry>(_clientProxy, nullptr)),
      _commands(std::make_unique<TLBackupManagerCommands>(*this)),
      _restoreManager(std::make_unique<TLRestoreManager>(*_registry, _clientProxy)),
      _dispatcher(std::make_unique<TLCommandDispatcher>(*_commands, *_restoreManager, &isAuthorizedForControl))
{
    // 1. The client notification sender; 2. the command server, which serves on its own thread
    // from here on and carries the sender's notifications. Commands may arrive before the
    // start-up is done: the dispatcher answers those that need it NotReady.
    // Refused restore requests hear their end through the client proxy.
    _dispatcher->setNotifier([this](const QVariantMap &userInfo, const TLNotificationAudience &audience) {
        _clientProxy.sendNotification(userInfo, audience);
    });
    _doServer = TLDOServer::create(
        [dispatcher = _dispatcher.get()](const TLDaemonCommands::Method &method, const TLCommandCaller &caller,
                                         QVariantList arguments) {
            return dispatcher->dispatch(method, caller, std::move(arguments));
        });
    if (TLDOServer *server = _doServer.get())
        _clientProxy.setSender([server](const QVariantMap &userInfo, const TLNotificationAudience &audience) {
            server->postNotification(userInfo, audience);
        });
    // 3. The file monitor.
    createFileMonitor();
    // 4. The registry (a member, made first: commands may reach it at once) is in state 0.
    // 5. The free-space timer of the registry, on the main thread's loop.
    startFreeSpaceTimer();
    // Plans that clients add are made and run on a thread of their own with an event loop.
    _planThread = std::make_unique<QThread>();
    _planThread->setObjectName(QStringLiteral("Plans"));
    _planTasks = new platform::ThreadTasks;
    _planTasks->moveToThread(_planThread.get());
    QObject::connect(_planThread.get(), &QThread::finished, _planTasks, &QObject::deleteLater);
    _planThread->start();
}

TLBackupManager::~TLBackupManager()
{
    if (_fileMonitor)
        TLTransferOperationFactory::setDaemonFileMonitor(nullptr);
}

bool TLBackupManager::isInitializationDone() const
{
    return _registry->isInitializationDone();
}

int TLBackupManager::state() const
{
    return int(_registry->state());
}

void TLBackupManager::runOnPlanThread(const std::function<void()> &work)
{
    if (!_planThread->isRunning()) {
        work();
        return;
    }
    _planTasks->runAndWait(work);
}

bool TLBackupManager::isAuthorizedForControl(const TLCommandCaller &caller, const QString &actionId)
{
    // The server asks the bus's authority about its caller: polkit on the system bus, root alone
    // where none runs.
    return caller.isRoot() || (caller.mayDo && caller.mayDo(actionId));
}

void TLBackupManager::createFileMonitor()
{
    _fileMonitor = std::make_unique<TLFileMonitor>();
    if (!_fileMonitor->start())
        KLOG_ERROR(QStringLiteral("The file monitor did not start; changes are seen only when a copy asks"));
    _registry->setFileMonitor(_fileMonitor.get());
    TLTransferOperationFactory::setDaemonFileMonitor(_fileMonitor.get());
    // Added first, so it runs last: the plans' transfers, which arm watches, have ended by then.
    addStopStep(QStringLiteral("file monitor"), [this] { _fileMonitor->stop(); });
}

void TLBackupManager::startFreeSpaceTimer()
{
    // It ticks only while there are plans: with none, a tick would report nothing. The tick after
    // the last plan left stops it; a plan registered starts it again, on the main thread.
    _freeSpaceTimer = std::make_unique<QTimer>();
    _freeSpaceTimer->setInterval(2000);
    QObject::connect(_freeSpaceTimer.get(), &QTimer::timeout, [this] {
        try {
            _registry->updateFreeSpace();
        } catch (...) {
            TL_LOG_CAUGHT();
        }
        if (_registry->backupPlans().isEmpty())
            _freeSpaceTimer->stop();
    });
    _registry->addPlansObserver([this] {
        // The application outlives the timer, which the stop resets on the main thread.
        if (QCoreApplication *application = QCoreApplication::instance())
            QMetaObject::invokeMethod(application, [this] {
                if (_freeSpaceTimer && !_freeSpaceTimer->isActive() && !_registry->backupPlans().isEmpty())
                    _freeSpaceTimer->start();
            }, Qt::QueuedConnection);
    });
}

void TLBackupManager::observePauseAndResume()
{
    // The registry observes the plans' "Paused" and "Resumed" from its creation on.
}

void TLBackupManager::startWatcherThread()
{
    if (_watcherThread)
        return;
    _watcherThread = std::make_unique<TLFSWatcherThread>(*_registry);
    _watcherThread->start();
    // Added after the plans' step, so it runs before it: no folder reaches a plan that is halting.
    addStopStep(QStringLiteral("file-change watcher"), [this] { _watcherThread->stop(); });
}

void TLBackupManager::verifyPlansAfterFirstRun()
{
    for (const TLPlanRegistry::PlanPtr &plan : _registry->backupPlans())
        plan->verify();
}

void TLBackupManager::startDaemon()
{
    TLVersioningUtils *versioning = TLVersioningUtils::sharedInstance();
    const QString buildNumber = versioning->buildNumber();
    const QString version = versioning->version();
    KLOG_INFO(buildNumber.isEmpty() ? QStringLiteral("Build number is not available")
                                    : QStringLiteral("Build number: %1").arg(buildNumber));
    KLOG_INFO(version.isEmpty() ? QStringLiteral("Version is not available") : QStringLiteral("Version: %1").arg(version));

    _clientProxy.sendNotification(TLClientProxy::packInitializingNotification());

    if (!TLDowngradeController().compatibleDBs())
        moveIncompatibleDatabasesAside();

    observePauseAndResume();

    TLMasterDBManager &master = TLMasterDBManager::sharedInstance();
    master.loadGlobalSettings();
    const TLMasterDBManager::PlanMap stored = master.loadBackupPlans();
    TLDirectoryMapping::sharedInstance().load();

    KLOG_INFO(QStringLiteral("About to enumerate through plans"));
    _registry->registerStoredPlans(stored.values(), planEnvironment());
    KLOG_INFO(QStringLiteral("Done enumerating through plans"));
    addStopStep(QStringLiteral("backup plans"), [this] {
        _freeSpaceTimer.reset();
        _registry->haltAll();
        _planThread->quit();
        _planThread->wait();
        // The daemon's objects are never destroyed: the databases are closed here, which merges
        // their write-ahead logs into their files. The plans' threads use the shared databases
        // too, so those stay open while any of them may still run.
        if (_registry->closeCatalogues()) {
            TLDirectoryMapping::sharedInstance().close();
            TLMasterDBManager::sharedInstance().close();
        } else {
            KLOG_WARN(QStringLiteral("The master database and the directory mapping are left open"));
        }
    });

    startWatcherThread();

    _registry->initializationDone();
    _clientProxy.sendNotification(TLClientProxy::packInitializationDoneNotification());

    consumeFirstRunMarker();
}

void TLBackupManager::startRestoreService()
{
    TLBackupPlan::setDestinationObserver([this](const QString &planId, bool connected) {
        if (connected)
            _restoreManager->resume(planId);
        else
            _restoreManager->pause(planId);
    });
    _restoreManager->start();
    // Added after the plans' step, so it runs before it: the restore thread ends its current file
    // and is joined while the catalogues are still open.
    addStopStep(QStringLiteral("restore service"), [this] {
        TLBackupPlan::setDestinationObserver({});
        _restoreManager->stop();
    });
}

void TLBackupManager::moveIncompatibleDatabasesAside()
{
    KLOG_INFO(QStringLiteral("Incompatible backup plans detected"));
    const QString target = NSCommonTolvaneLocations::tolvanePennantDBBackupFolder();
    if (!QDir().mkpath(target)) {
        // Nothing is deleted: without the folder the databases stay where they are.
        KLOG_ERROR(QStringLiteral("Cannot create %1; the databases stay in place").arg(target));
    } else {
        QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        TLDowngradeController().moveDBsToPath(target);
    }
    _clientProxy.sendNotification(TLClientProxy::packIncompatibleBackupPlansNotification());
}

void TLBackupManager::consumeFirstRunMarker()
{
    const QString marker = NSCommonTolvaneLocations::tolvanePennantDaemonFirstRunFile();
    if (!QFileInfo(marker).exists() && !QFileInfo(marker).isSymLink())
        return;
    if (!QFile::remove(marker))
        KLOG_ERROR(QStringLiteral("Cannot remove the first-run marker %1").arg(marker));
    verifyPlansAfterFirstRun();
}

std::optional<uid_t> TLBackupManager::ownerOfPlan(const QString &planId) const
{
    return _registry->ownerOfPlan(planId);
}

void TLBackupManager::addStopStep(const QString &name, std::function<void()> step)
{
    std::lock_guard lock(_stopLock);
    _stopSteps.emplace_back(name, std::move(step));
}

void TLBackupManager::stopDaemon()
{
    for (;;) {
        std::pair<QString, std::function<void()>> step;
        {
            std::lock_guard lock(_stopLock);
            if (_stopSteps.empty())
                break;
            step = std::move(_stopSteps.back());
            _stopSteps.pop_back();
        }
        KLOG_INFO(QStringLiteral("Stopping: %1").arg(step.first));
        try {
            step.second();
        } catch (const std::exception &e) {
            KLOG_ERROR(QStringLiteral("Exception caught while stopping %1: %2").arg(step.first, QString::fromUtf8(e.what())));
        }
    }
    _clientProxy.setSender({});
    if (_doServer)
        _doServer->stop();
}
