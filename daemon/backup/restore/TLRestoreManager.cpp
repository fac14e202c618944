/*
 * Serves the restore and browse commands of clients. forward() turns a numbered command into a
 * request and queues it; the restore thread takes requests in rotation, builds operations from a
 * plan's catalogue or a registered destination, runs them in batches and sends progress and
 * completion. Browse results collect in three caches that are sent at a limited rate, at once or
 * from a timer tick. _queuesLock guards the request queues, the paused plans and the stop flags,
 * and each cache has a lock of its own. stop() joins the threads before it releases what they use.
 */
#include "daemon/backup/restore/TLRestoreManager.h"

#include "daemon/backup/notifications/TLClientProxy.h"
#include "daemon/backup/plan/TLBackupPlan.h"
#include "daemon/backup/plan/TLDestinationPlanSettings.h"
#include "daemon/backup/registry/TLPlanRegistry.h"
#include "daemon/backup/restore/TLRestoreFolders.h"
#include "daemon/backup/restore/TLRestoreItemLookup.h"
#include "daemon/backup/restore/TLRestoreOperation.h"
#include "daemon/backup/restore/TLRestoreBatch.h"
#include "daemon/backup/restore/TLRestoreWriter.h"
#include "daemon/backup/versions/TLFileMetaContent.h"
#include "daemon/catalogue/TLBackupDBDirectoryIterator.h"
#include "daemon/catalogue/TLBackupDBFSEnumerator.h"
#include "daemon/catalogue/TLTableEnumerator.h"
#include "daemon/catalogue/TLBackupDBManager.h"
#include "engine/model/base/TLCoder.h"
#include "engine/model/filters/TLBackupFilter.h"
#include "engine/destinations/TLDeviceFileManagement.h"
#include "engine/destinations/TLDevicesFactory.h"
#include "engine/destinations/TLGenericDevice.h"
#include "engine/model/base/TLException.h"
#include "engine/model/files/crc64.h"
#include "engine/model/plans/TLBackupPlanInfo.h"
#include "engine/model/security/TLPasswordUtils.h"
#include "engine/model/support/NSTolvaneStringUtils.h"
#include "platform/core/Identifiers.h"
#include "platform/core/Logger.h"
#include "platform/core/PathAlgebra.h"

#include <QSet>
#include <QTimer>

#include <algorithm>

#include <pwd.h>
#include <vector>

namespace {

// Directory-listing reads are bounded per table.
constexpr quint32 kDirectoriesFetchLimit = 2000;
// A listing's first page is short, so that its first rows reach the client at once; the
// directory-contents thread reads the later pages at the full limit.
constexpr quint32 kFirstListingFetchLimit = 200;

// getpwuid_r fills the caller's buffer, where getpwuid would share one static result between
// threads. It returns 0 with a null found when the uid has no entry, so both are tested.
gid_t restorePrimaryGroup(uid_t uid)
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return uid;
    return found->pw_gid;
}

// A value that is not a list gives an empty list, as QVariant::toList() does, so a null in its
// place means no paths.
QStringList restorePathList(const QVariant &value)
{
    QStringList paths;
    for (const QVariant &path : value.toList())
        paths << path.toString();
    return paths;
}

// An empty form means no filter and gives null, which the listing entries take as letting every
// item pass.
std::shared_ptr<const TLBackupFilter> restoreFilterOf(const QVariant &form)
{
    if (form.toMap().isEmpty())
        return nullptr;
    return std::shared_ptr<const TLBackupFilter>(TLCoder::decodeAs<TLBackupFilter>(form).release());
}

} // namespace

// A destination a client registered: its device (connected), its registrant, and for a secure
// backup the key derived from the typed password, checked against the destination's settings.
TLRestoreManager::Registration::~Registration()
{
    // Runs when the last holder lets go, which may be a request still being served after
    // unregisterDevice(); until then the device stays connected and the key usable.
    key.fill('\0');
    if (device)
        device->disconnect();
}

TLRestoreManager::TLRestoreManager(TLPlanRegistry &registry, TLClientProxy &proxy) : _registry(registry), _proxy(proxy) {}

TLRestoreManager::~TLRestoreManager()
{
    stop();
}

// The flags are set under the lock before the threads exist, since takeNext() reads _stopping at
// its first step. A second call returns early and makes no further threads.
void TLRestoreManager::start()
{
    {
        std::lock_guard lock(_queuesLock);
        if (_isStarted)
            return;
        _isStarted = true;
        _stopping = false;
        _stopRequested = false;
    }
    ++_threadStarts;
    _notifTimer = std::make_unique<QTimer>();
    // Ticks only while results wait (armNotificationTimer). The period is a rate: each cache sends
    // at most once per period, and at once when it sent nothing during the last one; the tick only
    // bounds how late a waiting batch goes out.
    _notifTimer->setInterval(250);
    // Qt does not support exceptions that pass through its event loop, so a failing tick is caught
    // and logged here.
    QObject::connect(_notifTimer.get(), &QTimer::timeout, [this] {
        try {
            notificationsTimerCallback();
        } catch (...) {
            TL_LOG_CAUGHT();
        }
    });
    _notifTimerArmed = false;
    // The timer exists before the threads that arm it.
    _thread = std::thread([this] { restoreThread(); });
    _browseThread = std::thread([this] { directoryContentsThread(); });
}

bool TLRestoreManager::isStarted() const
{
    std::lock_guard lock(_queuesLock);
    return _isStarted;
}

// The order matters: the flags go up first so that the threads leave their loops, both threads are
// joined, and only then are the batches and the timer released, because the threads use them. A
// second call, as from the destructor after an explicit stop(), finds nothing left to join.
void TLRestoreManager::stop()
{
    {
        std::lock_guard lock(_queuesLock);
        _stopping = true;
        _stopRequested = true;
    }
    _wake.notify_all();
    {
        // Taken and released for the same reason as in wakeBrowseThread(): without it the wake
        // could fall between the browse thread's check and its wait, and be lost.
        std::lock_guard lock(_browseLock);
    }
    _browseWake.notify_all();
    if (_thread.joinable())
        _thread.join();
    if (_browseThread.joinable())
        _browseThread.join();
    _takenAhead.clear(); // their runs end before the helpers do
    _batches.reset();
    _notifTimer.reset();
}

// Only sets a flag. waitWhilePaused() looks at it before each file, so a file that is already
// running goes on to its end.
void TLRestoreManager::pause(const QString &planId)
{
    std::lock_guard lock(_queuesLock);
    _pausedPlans.insert(planId, true);
}

void TLRestoreManager::resume(const QString &planId)
{
    {
        std::lock_guard lock(_queuesLock);
        _pausedPlans.insert(planId, false);
    }
    // Wakes all waiters, because takeNext() and the runners held in waitWhilePaused() wait on the
    // same condition.
    _wake.notify_all();
}

// Takes the place of serve() in restoreThread(). It is read there without a lock, so it has to be
// set before start().
void TLRestoreManager::setWorkerForTests(std::function<bool(TLRestoreRequest &)> worker)
{
    _testWorker = std::move(worker);
}

// --- Queues

void TLRestoreManager::enqueue(const TLRestoreRequestPtr &request)
{
    {
        std::lock_guard lock(_queuesLock);
        (request->isHighPriority() ? _highRequests : _lowRequests).push_back(request);
    }
    _wake.notify_all();
}

// Only marks the request. It stays in its queue until the restore thread serves it, sees the flag
// and sends the completion. The uid has to match as well as the id, since two users may pick the
// same id. A request already aborted is passed over, so a repeated abort answers false unless
// another request carries the id.
bool TLRestoreManager::abortRestoreRequest(uid_t uid, const QString &id)
{
    bool found = false;
    {
        std::lock_guard lock(_queuesLock);
        for (auto *queue : {&_lowRequests, &_highRequests}) {
            for (const TLRestoreRequestPtr &request : *queue)
                if (request->callerUid == uid && request->id == id && !request->aborted.load()) {
                    request->aborted = true;
                    found = true;
                    break;
                }
            if (found)
                break;
        }
    }
    if (found) {
        KLOG_INFO(QStringLiteral("Request with ID %1 is aborted").arg(id));
        // Wakes a runner that sits in waitWhilePaused(), which would otherwise notice the abort
        // only at its next one-second check.
        _wake.notify_all();
    }
    return found;
}

// Hands out the requests of a queue in turn and leaves them in it; finish() removes them. With A,
// B and C queued and the position at 0, the calls give A, B, C and then A again, so a request
// served in slices shares the thread with the others. The low queue is looked at only when the
// high one is empty, so low requests wait until every high one is finished. Blocks while both
// queues are empty; null means stop.
TLRestoreRequestPtr TLRestoreManager::takeNext(bool *high)
{
    auto takeFrom = [](std::deque<TLRestoreRequestPtr> &queue, size_t &position) -> TLRestoreRequestPtr {
        if (queue.empty())
            return nullptr;
        if (position >= queue.size())
            position = 0;
        TLRestoreRequestPtr request = queue.at(position);
        if (++position >= queue.size())
            position = 0;
        return request;
    };
    std::unique_lock lock(_queuesLock);
    for (;;) {
        if (_stopping)
            return nullptr;
        if (TLRestoreRequestPtr request = takeFrom(_highRequests, _crtHighRequest)) {
            *high = true;
            return request;
        }
        if (TLRestoreRequestPtr request = takeFrom(_lowRequests, _crtLowRequest)) {
            *high = false;
            return request;
        }
        _wake.wait(lock);
    }
}

// The flag from takeNext() tells which queue holds the request. The queue's position goes along
// because taking an element out moves those behind it.
void TLRestoreManager::finish(const TLRestoreRequestPtr &request, bool high)
{
    std::lock_guard lock(_queuesLock);
    if (high)
        TLRestoreRotation::remove(_highRequests, _crtHighRequest, request);
    else
        TLRestoreRotation::remove(_lowRequests, _crtLowRequest, request);
}

void TLRestoreManager::restoreThread()
{
    for (;;) {
        bool high = false;
        const TLRestoreRequestPtr request = takeNext(&high);
        if (!request) {
            _takenAhead.clear(); // before the plans' catalogues close
            return;
        }
        // Stays true when the worker throws, so the request is dropped instead of coming round and
        // throwing again.
        bool complete = true;
        try {
            complete = _testWorker ? _testWorker(*request) : serve(*request);
        } catch (...) {
            TL_LOG_CAUGHT();
        }
        if (complete) {
            // The key is the request's address, so the entry has to go while this shared pointer
            // still keeps the request alive; a later request could be given the same address.
            _takenAhead.erase(request.get());
            finish(request, high);
        }
    }
}

bool TLRestoreManager::isStopping() const
{
    std::lock_guard lock(_queuesLock);
    return _stopping;
}

// Blocks the calling thread while the plan is paused. It returns on an abort or a stop too, so
// callers have to check for those afterwards. A plan that was never paused has no entry and reads
// as false. forward() gives handle requests no plan id, so pausing a plan does not hold them here.
void TLRestoreManager::waitWhilePaused(TLRestoreRequest &request)
{
    std::unique_lock lock(_queuesLock);
    while (_pausedPlans.value(request.planId) && !request.aborted.load() && !_stopping)
        _wake.wait_for(lock, std::chrono::seconds(1));
}

// --- Workers

bool TLRestoreManager::serve(TLRestoreRequest &request)
{
    // True means finished and takes the request out of its queue; false leaves it there for
    // another turn. servePlan() and serveBare() answer true in every case, so they do their whole
    // request in one turn, while folder and all-deleted requests go to the workers that may need
    // several.
    if (request.isFolder() || request.type == TLRestoreRequest::AllDeleted)
        return request.isPlanForm() ? servePlanSlice(request) : serveBareFolder(request);
    return request.isPlanForm() ? servePlan(request) : serveBare(request);
}

// The list of failed files travels in this notification, so it has to be sent after the last batch
// was waited for.
void TLRestoreManager::sendCompleted(const TLRestoreRequest &request, const QString &planId, const QString &path) const
{
    _proxy.sendNotification(TLClientProxy::packRestoreCompletedNotification(request.id, planId, path, request.failedFiles),
                            TLNotificationAudience::user(request.callerUid));
}

// Called through the prepare hook on the thread that starts the batch, never on a helper, which is
// why the writer can be made on first need and kept in the request without a lock. All operations
// of the request then get the same writer: root for uid 0, otherwise the caller's uid and gid.
void TLRestoreManager::prepare(TLRestoreOperation &operation, TLRestoreRequest &request)
{
    if (!request.writer)
        request.writer = request.callerUid == 0 ? TLRestoreWriter::root()
                                                : TLRestoreWriter::user(request.callerUid, request.callerGid);
    operation.setWriter(*request.writer);
    if (request.isForUser())
        operation.setUsers(request.srcUser, request.user, request.userUid, request.userGid);
    else if (!request.isFolder() && request.type != TLRestoreRequest::AllDeleted)
        operation.setRestorePath(request.restorePath); // a folder restore sets each file's own
}

// Sends the progress notification for a failed file as well, then adds it to the request's list.
// The ended hook calls this one file at a time and in order, so failedFiles needs no lock of its
// own. The answer tells the hook whether the file may be written back to the catalogue.
bool TLRestoreManager::report(TLRestoreOperation &operation, TLRestoreRequest &request)
{
    _proxy.sendNotification(TLClientProxy::packRestoringNotification(request.id, operation.path()),
                            TLNotificationAudience::user(request.callerUid));
    if (!operation.succeeded()) {
        TLErrorInfo info = operation.errInfo().value_or(
            TLErrorInfo::errorInfoWithPath(operation.path(), QStringLiteral("Unable to download file - unknown error")));
        // Set for both kinds of error, so that the entry names the operation's path even when the
        // recorded error carried another one or none.
        info.setPath(operation.path());
        request.failedFiles << info;
        return false;
    }
    return true;
}

// Starts the batch and returns, possibly before it has ended. The callbacks and hooks keep
// references to the elements of the batch and to the request, so neither may be moved, resized or
// destroyed until the run was waited for. performBatch() does that wait for callers with a local
// batch.
std::unique_ptr<TLRestoreBatch::Run> TLRestoreManager::startBatch(std::vector<BatchFile> &batch, TLRestoreRequest &request)
{
    // Made on first use and kept until stop(), so that later batches use the same helper threads
    // and can be queued behind one another.
    if (!_batches)
        _batches = std::make_unique<TLRestoreBatch>();
    std::vector<TLRestoreOperation *> operations;
    operations.reserve(batch.size());
    for (BatchFile &file : batch) {
        if (file.operation) {
            std::optional<TLFileItem> &inPlace = file.inPlace;
            file.operation->setInPlaceCallback([&inPlace](const TLFileItem &restored) { inPlace = restored; });
        }
        operations.push_back(file.operation.get());
    }
    TLRestoreBatch::Hooks hooks;
    // The hooks outlive this call: they refer to the batch and the request, never to its locals.
    hooks.prepare = [this, &request](TLRestoreOperation &operation) { prepare(operation, request); };
    // The pause comes first, because an abort or a stop may arrive while the runner waits in it.
    // passedOver is set only when mayRun refuses, so a file left out by an abort is not mistaken
    // for one that is not stored.
    hooks.begin = [this, &batch, &request](std::size_t index, TLRestoreFolders &folders) {
        waitWhilePaused(request);
        if (request.aborted.load() || isStopping())
            return false;
        BatchFile &file = batch[index];
        if (file.mayRun && !file.mayRun(folders)) {
            file.passedOver = true;
            return false;
        }
        return true;
    };
    // A failure already set on the file is recorded in place of a report. An operation that ran
    // without success loses its inPlace item, so that the catalogue is not changed for it. When
    // ran is false nothing is reported, and so a null operation is not dereferenced.
    hooks.ended = [this, &batch, &request](std::size_t index, bool ran) {
        BatchFile &file = batch[index];
        if (file.failure)
            request.failedFiles << *file.failure;
        else if (ran && !report(*file.operation, request))
            file.inPlace.reset();
    };
    return _batches->start(operations, hooks);
}

void TLRestoreManager::performBatch(std::vector<BatchFile> &batch, TLRestoreRequest &request)
{
    startBatch(batch, request)->wait();
}

std::shared_ptr<void> TLRestoreManager::pauseTransfersForRestore(const QString &planId)
{
    // The shared_ptr returned next holds no object: its deleter runs when the last copy goes, even
    // for a null pointer, so restoreCompleted() follows on every way out of the holder's scope.
    // The deleter uses this manager, so the guard must not outlive it.
    _registry.restoreWillBegin(planId);
    return std::shared_ptr<void>(nullptr, [this, planId](void *) { _registry.restoreCompleted(planId); });
}

// Restores the listed paths of a plan in one turn: a catalogue lookup, slices of at most
// kSliceItems files run one after the other, then a single write-back. A missing plan, catalogue
// or destination, or an abort before the start, is answered with a completion, so that the client
// is not left waiting. Paths without a catalogue item are left out and not listed as failed.
bool TLRestoreManager::servePlan(TLRestoreRequest &request)
{
    const QString completionPath = request.completionPath();
    const std::shared_ptr<TLBackupPlan> plan = request.plan;
    TLBackupDBManager *catalogue = plan ? plan->dbManager() : nullptr;
    TLGenericDevice *device = plan ? plan->device() : nullptr;
    TLDeviceFileManagement *fileManager = device ? device->deviceFileManager() : nullptr;
    if (!catalogue || !fileManager) {
        sendCompleted(request, request.planId, completionPath);
        return true;
    }
    waitWhilePaused(request);
    if (request.aborted.load()) {
        sendCompleted(request, request.planId, completionPath);
        return true;
    }

    // The items of every path: Files first; a path found there is never restored again from
    // DeletedFiles (older metadata over newer).
    const std::vector<std::pair<QString, TLFileItem>> found = TLRestoreItemLookup::find(*catalogue, request.paths);

    // The files go in batches, each run side by side; the catalogue rows of the files restored in
    // place are written back once at the end.
    std::vector<TLFileItem> restoredFrom;
    // Kept in step with restoredFrom: the same position holds the item as it was read and the item
    // as it was restored.
    std::vector<TLFileItem> restoredTo;
    _registry.restoreWillBegin(request.planId);
    bool stopped = false;
    // An abort ends the loop before the next slice, and the begin hook refuses the files left in
    // the current one; what was restored until then is still written back below. With a slice of
    // 100, for instance, 250 files would run as 100, 100 and 50.
    for (std::size_t from = 0; from < found.size() && !request.aborted.load(); from += TLRestoreRequest::kSliceItems) {
        if ((stopped = isStopping()))
            break;
        std::vector<BatchFile> batch;
        for (std::size_t index = from; index < std::min(found.size(), from + TLRestoreRequest::kSliceItems); ++index) {
            const auto &[path, fileItem] = found[index];
            auto operation = std::make_unique<TLRestoreOperation>(plan->mapFilename(path, true), path, fileItem,
                                                                  request.versionId.isEmpty());
            operation->setDeviceFileManager(fileManager);
            operation->setOwner(plan->uid(), plan->gid());
            operation->setSecure(device->isSecure(), plan->hashedPassword());
            operation->setVersionId(request.versionId);
            operation->setMetadataId(request.metadataId);
            BatchFile restore;
            restore.operation = std::move(operation);
            restore.file = fileItem;
            batch.push_back(std::move(restore));
        }
        // Returns after every file of the slice was told, so the local batch may go out of scope
        // and its inPlace items can be read without a lock.
        performBatch(batch, request);
        for (const BatchFile &restore : batch)
            if (restore.inPlace) {
                restoredFrom.push_back(restore.file);
                restoredTo.push_back(*restore.inPlace);
            }
        // Asked again because a stop during the batch leaves files unrun, and after the last slice
        // the loop has no further test that would notice it.
        stopped = isStopping();
    }
    if (!restoredFrom.empty()) {
        try {
            catalogue->restoredFiles(restoredFrom, restoredTo);
        } catch (...) {
            TL_LOG_CAUGHT();
        }
    }
    _registry.restoreCompleted(request.planId);
    // A request the daemon's stop cut short is not reported complete.
    if (!stopped)
        sendCompleted(request, request.planId, completionPath);
    return true;
}

// The handle form of servePlan(). There is no catalogue lookup, so each path is taken as given and
// checked for existence on the runner just before its file would run. The registration is held for
// the whole call, so an unregisterDevice() in the meantime does not disconnect the device under
// it.
bool TLRestoreManager::serveBare(TLRestoreRequest &request)
{
    const QString completionPath = request.completionPath();
    const std::shared_ptr<Registration> reg = registrationToServe(request);
    if (!reg)
        return true;
    TLDeviceFileManagement *fileManager = reg->device->deviceFileManager();
    const bool ownPlan = isOwnPlanOfRegistration(*reg);
    const bool single = request.type == TLRestoreRequest::Version || request.type == TLRestoreRequest::VersionForUser;
    // Reads through the handle run under its registrant's credentials.
    const TLRestoreWriter reader = registrantOf(*reg);
    if (ownPlan)
        _registry.restoreWillBegin(reg->planId);
    bool missing = false;
    for (qsizetype from = 0; from < request.paths.size() && !request.aborted.load(); from += TLRestoreRequest::kSliceItems) {
        if (isStopping())
            break;
        std::vector<BatchFile> batch;
        for (const QString &path : request.paths.mid(from, TLRestoreRequest::kSliceItems)) {
            auto operation = std::make_unique<TLRestoreOperation>(path, path);
            operation->setVersionId(request.versionId);
            operation->setMetadataId(request.metadataId);
            configureForRegistration(*operation, *reg, reader);
            BatchFile restore;
            restore.operation = std::move(operation);
            // A path that is not stored is passed over.
            restore.mayRun = [fileManager, &reader, path](TLRestoreFolders &) {
                // A failed switch refuses the file, so that the destination is not read under the
                // daemon's own credentials. The reader is captured by reference, which holds
                // because performBatch() waits before it goes out of scope.
                TLRestoreWriter::Guard guard(reader);
                return guard.switched() && fileManager->existsFile(path);
            };
            batch.push_back(std::move(restore));
        }
        performBatch(batch, request);
        // passedOver separates a version that mayRun refused from one left unrun by an abort.
        // Requests for several files keep their plan id even when some of them are not stored.
        missing = single && batch.size() == 1 && batch.front().passedOver;
        if (ownPlan)
            writeBackThroughRegistration(*reg, batch);
    }
    if (ownPlan)
        _registry.restoreCompleted(reg->planId);
    if (isStopping())
        return true; // the daemon's stop: not reported complete
    // A single version that is not stored names no plan.
    sendCompleted(request, missing ? QString() : reg->planId, completionPath);
    return true;
}
// Null means that the completion was already sent, so the caller only has to return; sending
// another would report the request twice. An unknown handle completes with an empty plan id.
std::shared_ptr<TLRestoreManager::Registration> TLRestoreManager::registrationToServe(TLRestoreRequest &request)
{
    std::shared_ptr<Registration> reg = registration(request.handle);
    if (request.aborted.load() || !reg || !reg->device || !reg->device->deviceFileManager()) {
        sendCompleted(request, reg ? reg->planId : QString(), request.completionPath());
        return nullptr;
    }
    return reg;
}

bool TLRestoreManager::isOwnPlanOfRegistration(const Registration &registration) const
{
    // The registrant's own plan: the daemon's plan pauses its transfers while its folder is read,
    // and gets the catalogue write-back.
    const std::optional<uid_t> planOwner =
        registration.planId.isEmpty() ? std::nullopt : _registry.ownerOfPlan(registration.planId);
    // A registration without a plan id, or with one the registry does not know, has no owner and
    // gives false. A registration by root matches any known plan; one by uid 501 matches a plan
    // owned by 501 but not one owned by 502.
    return planOwner && (registration.uid == 0 || *planOwner == registration.uid);
}

// Reading and writing are set apart: the destination is read as the registrant, while prepare()
// later sets the writer from the caller of the request.
void TLRestoreManager::configureForRegistration(TLRestoreOperation &operation, const Registration &reg,
                                                const TLRestoreWriter &reader)
{
    operation.setDeviceFileManager(reg.device->deviceFileManager());
    operation.setDestinationReader(reader);
    operation.setOwner(reg.planUid, reg.planGid);
    operation.setSecure(reg.isSecure, reg.key);
}

// Brings the daemon's own catalogue up to date after a restore that came through a handle. Those
// operations were not built from catalogue items, so the current row of each file is read here
// first, and a file without one is skipped. An error is logged and goes no further, since the
// files themselves are already restored. Called after each slice, where servePlan() writes back
// once at the end.
void TLRestoreManager::writeBackThroughRegistration(const Registration &reg, const std::vector<BatchFile> &batch)
{
    const TLPlanRegistry::PlanPtr plan = _registry.backupPlanForId(reg.planId);
    TLBackupDBManager *catalogue = plan ? plan->dbManager() : nullptr;
    if (!catalogue)
        return;
    try {
        // Has to live as long as restoredFrom is used. Growing this vector moves the owning
        // pointers and not the items, so the addresses taken earlier stay valid.
        std::vector<TLFSItemPtr> rows; // the items restoredFrom points at
        std::vector<const TLFSItem *> restoredFrom;
        std::vector<TLFileItem> restoredTo;
        for (const BatchFile &restore : batch) {
            if (!restore.inPlace)
                continue;
            TLBackupDBResult<TLFSItemPtr> item =
                catalogue->getFSItemFromTableHavingPath(catalogue->filesTable(), restore.operation->storedPath());
            if (!item.value())
                continue;
            rows.push_back(std::move(item.value()));
            restoredFrom.push_back(rows.back().get());
            restoredTo.push_back(*restore.inPlace);
        }
        if (!restoredFrom.empty())
            catalogue->restoredFiles(restoredFrom, restoredTo);
    } catch (...) {
        TL_LOG_CAUGHT();
    }
}

// --- Registered destinations

std::shared_ptr<TLRestoreManager::Registration> TLRestoreManager::registration(const QString &handle) const
{
    // The caller gets a shared reference, so the lock need not be held while the device is in use.
    std::lock_guard lock(_devicesLock);
    return _registeredDevices.value(handle);
}

TLRestoreWriter TLRestoreManager::registrantOf(const Registration &registration)
{
    return registration.uid == 0 ? TLRestoreWriter::root() : TLRestoreWriter::user(registration.uid, registration.gid);
}

std::optional<uid_t> TLRestoreManager::ownerOfHandle(const QString &handle) const
{
    if (const std::shared_ptr<Registration> reg = registration(handle))
        return reg->uid;
    return std::nullopt;
}

// Connects a destination, checks the password of a secure one and answers a new handle; the
// failures tested here answer an empty string instead of an error. On those ways out the local
// registration goes away, which disconnects its device and clears its key. It enters the map last,
// so that other threads cannot find one that is still being checked.
TLCommandResult TLRestoreManager::registerDevice(const TLCommandCaller &caller, const QVariantMap &deviceInfo,
                                                 const QVariantMap &planDictionary)
{
    const TLBackupPlanInfo info = TLBackupPlanInfo::backupPlanInfoWithDictionary(planDictionary);
    auto reg = std::make_shared<Registration>();
    reg->uid = caller.uid;
    reg->gid = caller.isRoot() ? 0 : restorePrimaryGroup(caller.uid);
    // Only root may name another owner: a dictionary with uid 502 sent by uid 501 still gives
    // planUid 501.
    reg->planUid = caller.isRoot() ? info.uid() : reg->uid;
    reg->planGid = caller.isRoot() ? info.gid() : reg->gid;
    reg->planId = info.id();
    reg->device = TLDevicesFactory::sharedInstance().instanceFromClientDictionary(deviceInfo);
    if (!reg->device)
        return TLCommandResult::value(QString());
    reg->device->attachSettings(deviceInfo);
    reg->device->setDestinationDirectorySuffix(info.name());
    reg->device->connect();
    TLDeviceFileManagement *fileManager = reg->device->deviceFileManager();
    if (!reg->device->isConnected() || !fileManager)
        return TLCommandResult::value(QString());

    // A secure backup: the typed password's key must open it (checked against the settings file
    // the destination holds) before anything is read from it.
    std::optional<TLPersistentBackupPlanInfo> settings;
    {
        TLRestoreWriter::Guard guard(registrantOf(*reg));
        if (guard.switched())
            settings = TLDestinationPlanSettings::read(*fileManager, QStringLiteral("/"));
    }
    // Either sign is enough: the device's own flag, or a password entry in the settings read from
    // the destination. A secure destination is then refused when its settings or their key
    // derivation are missing, as there would be nothing to check the password against.
    reg->isSecure = reg->device->isSecure() || (settings && !settings->password().isEmpty());
    if (reg->isSecure) {
        QByteArray password = info.password();
        if (!settings || !settings->passwordKeyDerivation().isValid() || password.isEmpty()) {
            KLOG_ERROR(QStringLiteral("A secure destination was not registered: no password or settings to check it"));
            return TLCommandResult::value(QString());
        }
        const TLPasswordKeyDerivation derivation = settings->passwordKeyDerivation();
        // Salt and iteration count have to be those stored with the destination, since others give
        // a different key for the same password. The derived key is what is compared and kept for
        // the restores, not the password.
        QByteArray key = TLPasswordUtils::deriveKey(password, derivation.salt(), derivation.iterations());
        TLPasswordUtils::clearPassword(password);
        if (!TLPasswordUtils::verifyKey(key, settings->password())) {
            key.fill('\0');
            KLOG_ERROR(QStringLiteral("A secure destination was not registered: the password does not open it"));
            return TLCommandResult::value(QString());
        }
        reg->key = key;
        key.fill('\0');
    }
    const QString handle = NSTolvaneStringUtils::generateGUID();
    {
        std::lock_guard lock(_devicesLock);
        _registeredDevices.insert(handle, reg);
    }
    return TLCommandResult::value(handle);
}

void TLRestoreManager::unregisterDevice(const QString &handle)
{
    // Declared outside the lock: if this is the last reference, the device is disconnected when
    // the function returns, after the lock is free. A request that is still being served holds a
    // reference of its own and keeps the device connected until it ends. An unknown handle leaves
    // this null.
    std::shared_ptr<Registration> reg;
    {
        std::lock_guard lock(_devicesLock);
        reg = _registeredDevices.take(handle);
    }
}

// Names from the directories table come first, then those from the deleted directories, at most
// 2000 of each. Rows are found by the CRC-64 of the parent's UTF-8 path, so the path has to be
// spelled as it was when the rows were stored; one more slash at the end already gives another id.
// A table that fails to read is logged, and the other one still answers.
QVariantList TLRestoreManager::directoriesOfPlan(const QString &path, const QString &planId) const
{
    QVariantList names;
    const TLPlanRegistry::PlanPtr plan = _registry.backupPlanForId(planId);
    TLBackupDBManager *catalogue = plan ? plan->dbManager() : nullptr;
    if (!catalogue)
        return names;
    const quint64 parentId = crc_64(path.toUtf8().constData());
    for (const TLFSItemTable *table : {static_cast<const TLFSItemTable *>(&catalogue->directoriesTable()),
                                       static_cast<const TLFSItemTable *>(&catalogue->deletedDirectoriesTable())}) {
        try {
            const TLBackupDBResult<TLFSItemList> items =
                catalogue->getFSItemsFromTableHavingParentIdLimit(*table, parentId, kDirectoriesFetchLimit);
            for (const TLFSItemPtr &item : items.value())
                if (item)
                    names << item->name();
        } catch (...) {
            TL_LOG_CAUGHT();
        }
    }
    return names;
}

// An unknown handle or a failed switch to the registrant's credentials gives an empty list, which
// the caller cannot tell from a folder without subfolders.
QVariantList TLRestoreManager::directoriesOfHandle(const QString &path, const QString &handle) const
{
    QVariantList names;
    const std::shared_ptr<Registration> reg = registration(handle);
    TLDeviceFileManagement *fileManager = reg && reg->device ? reg->device->deviceFileManager() : nullptr;
    if (!fileManager)
        return names;
    TLRestoreWriter::Guard guard(registrantOf(*reg));
    if (!guard.switched())
        return names;
    for (const QString &name : fileManager->directoriesAtPath(path))
        names << name;
    return names;
}

// --- The command face

TLCommandResult TLRestoreManager::forward(const TLDaemonCommands::Method &method, const TLCommandCaller &caller,
                                          const QVariantList &arguments)
{
    // The cases fill this one object. Those that break out of the switch have it queued at the
    // end; the others return, and it is dropped. The plain result after queuing says only that the
    // request was taken, while the outcome of each file and the completion come as notifications.
    auto request = std::make_shared<TLRestoreRequest>();
    request->callerUid = caller.uid;
    request->callerGid = caller.isRoot() ? 0 : restorePrimaryGroup(caller.uid);
    // QList::at() needs an index in range, so the list has to be as long as the method's layout by
    // the time it gets here.
    const auto arg = [&](int i) { return arguments.at(i); };
    // The plan is looked up now and held by the request, so it stays alive while the request waits
    // in the queue. An unknown id is not refused here: the plan is null, and servePlan() answers
    // such a request with a completion.
    auto planForm = [&](int planIndex) {
        request->planId = arg(planIndex).toString();
        request->plan = _registry.backupPlanForId(request->planId);
    };
    // Reads four arguments from first on, which is why the folder restores step on by 4 after
    // calling it.
    auto users = [&](int first) {
        request->srcUser = arg(first).toString();
        request->user = arg(first + 1).toString();
        request->userUid = arg(first + 2).toUInt();
        request->userGid = arg(first + 3).toUInt();
    };
    // These three do not start with an id: 28 starts with the device dictionary, 47 and 48 with a
    // path.
    if (method.number != 28 && method.number != 47 && method.number != 48)
        request->id = arg(0).toString();
    switch (method.number) {
    case 28:
        return registerDevice(caller, arg(0).toMap(), arg(1).toMap());
    case 29:
        unregisterDevice(arg(0).toString());
        return TLCommandResult::none();
    case 30: // newest version of a file
        request->type = TLRestoreRequest::LastVersion;
        request->paths = {arg(1).toString()};
        request->restorePath = arg(2).toString();
        planForm(3);
        break;
    case 31:
        request->type = TLRestoreRequest::LastVersions;
        request->paths = restorePathList(arg(1));
        request->restorePath = arg(2).toString();
        planForm(3);
        break;
    // 32 and 34 share a layout up to the sixth argument, which is a plan id for 32 and a handle
    // for 34. The pairs 37 and 39, and 40 and 42, are split the same way on their last argument.
    case 32:
    case 34:
        request->type = TLRestoreRequest::Version;
        request->versionId = arg(1).toString();
        request->metadataId = arg(2).toString();
        request->paths = {arg(3).toString()};
        request->restorePath = arg(4).toString();
        if (method.number == 32)
            planForm(5);
        else
            request->handle = arg(5).toString();
        break;
    case 36:
        request->type = TLRestoreRequest::LastVersionForUser;
        request->paths = {arg(1).toString()};
        users(2);
        planForm(6);
        break;
    case 37:
    case 39:
        request->type = TLRestoreRequest::LastVersionsForUser;
        request->paths = restorePathList(arg(1));
        users(2);
        if (method.number == 37)
            planForm(6);
        else
            request->handle = arg(6).toString();
        break;
    case 38:
        request->type = TLRestoreRequest::LastVersions;
        request->paths = restorePathList(arg(1));
        request->restorePath = arg(2).toString();
        request->handle = arg(3).toString();
        break;
    case 40:
    case 42:
        request->type = TLRestoreRequest::VersionForUser;
        request->versionId = arg(1).toString();
        request->metadataId = arg(2).toString();
        request->paths = {arg(3).toString()};
        users(4);
        if (method.number == 40)
            planForm(8);
        else
            request->handle = arg(8).toString();
        break;
    case 33:
    case 35:
    case 41:
    case 43: {
        // The folder restores: [id, from, (to | srcUser, user, uid, gid), (plan | handle, plan
        // dictionary), filter, snapshot date, options, dontRestore, otherVersionFiles].
        const bool forUser = method.number == 41 || method.number == 43;
        const bool bare = method.number == 35 || method.number == 43;
        request->type = forUser ? TLRestoreRequest::FolderForUser : TLRestoreRequest::Folder;
        request->paths = {arg(1).toString()};
        // The position is counted along because the layouts differ in length. For 33 the filter is
        // argument 4 and the versions map argument 8. For 43 the users take 2 to 5, the handle 6
        // and the plan dictionary 7, so the filter is argument 8 and the versions map argument 12.
        int next = 2;
        if (forUser) {
            users(next);
            next += 4;
        } else {
            request->restorePath = arg(next++).toString();
        }
        if (bare) {
            request->handle = arg(next).toString();
            // Steps over the handle and the plan dictionary behind it, which is not read here.
            next += 2;
        } else {
            planForm(next++);
        }
        request->filter = restoreFilterOf(arg(next++));
        const QVariant date = arg(next++).toMap().value(QStringLiteral("$date"));
        if (date.isValid())
            request->snapshotDate = platform::dateFromSecondsSinceReferenceDate(date.toDouble());
        // Clears the bits 4 and 8 whatever the client sent: 0xF becomes 0x3.
        request->enumeratorOptions = arg(next++).toUInt() & ~quint32(0xC); // files only
        request->dontRestore = restorePathList(arg(next++));
        const QVariantMap versions = arg(next++).toMap();
        for (auto it = versions.cbegin(); it != versions.cend(); ++it)
            request->otherVersionFiles.insert(it.key(), it.value().toString());
        // The enumerator is kept in the request, which stays queued between its turns, so the
        // position of the walk is not lost with a slice. Handle requests and unknown plans have no
        // catalogue and get no enumerator.
        if (TLBackupDBManager *catalogue = request->plan ? request->plan->dbManager() : nullptr) {
            request->folderEnumerator = TLBackupDBFSEnumerator::backupDBFSEnumeratorWithPath(
                request->paths.first(), request->enumeratorOptions, *catalogue);
            request->folderEnumerator->setFetchLimit(kDirectoriesFetchLimit);
        }
        break;
    }
    // Has a plan form only, as it walks the catalogue's table of deleted files, which a handle
    // does not bring along.
    case 44:
        request->type = TLRestoreRequest::AllDeleted;
        planForm(1);
        request->filter = restoreFilterOf(arg(2));
        if (TLBackupDBManager *catalogue = request->plan ? request->plan->dbManager() : nullptr)
            request->deletedEnumerator = catalogue->tableEnumeratorWithTable(catalogue->deletedFilesTable(), true);
        break;
    case 47:
        return TLCommandResult::value(directoriesOfPlan(arg(0).toString(), arg(1).toString()));
    case 48:
        return TLCommandResult::value(directoriesOfHandle(arg(0).toString(), arg(1).toString()));
    // The four methods share their first arguments: 49 and 50 list a folder, 52 and 53 ask for
    // versions; 49 and 52 name a plan, 50 and 53 a handle.
    case 49:
    case 50:
    case 52:
    case 53: {
        auto browse = std::make_shared<TLBrowseRequest>();
        browse->callerUid = caller.uid;
        browse->id = arg(0).toString();
        browse->path = arg(1).toString();
        browse->kind = method.number <= 50 ? TLBrowseRequest::Listing : TLBrowseRequest::Versions;
        if (method.number == 49 || method.number == 52) {
            browse->planId = arg(2).toString();
            browse->plan = _registry.backupPlanForId(browse->planId);
        } else {
            browse->handle = arg(2).toString();
        }
        if (browse->kind == TLBrowseRequest::Listing) {
            browse->filter = restoreFilterOf(arg(3));
            // Only 49 with a loaded plan gets an iterator, and only then is argument 4 read. The
            // first page is limited to 200 rows where later ones may have 2000.
            TLBackupDBManager *catalogue = browse->plan ? browse->plan->dbManager() : nullptr;
            if (method.number == 49 && catalogue) {
                browse->iterator = TLBackupDBDirectoryIterator::iteratorWithDirectoryPath(browse->path, arg(4).toUInt(), *catalogue);
                browse->iterator->setFetchLimit(kFirstListingFetchLimit);
            }
        }
        enqueueBrowse(browse);
        return TLCommandResult::none();
    }
    // The caller's uid goes along with the id, here and in the other abort methods, because an id
    // is chosen by the client and need not be unique among users.
    case 51:
        abortDirectoryContentsRequest(caller.uid, request->id);
        return TLCommandResult::none();
    case 54:
        abortVersionsRequest(caller.uid, request->id);
        return TLCommandResult::none();
    // Searches, like the snapshot requests of 55 and 56, go through the same browse queue as the
    // listings and are told apart by their kind.
    case 58:
    case 59: {
        auto search = std::make_shared<TLBrowseRequest>();
        search->callerUid = caller.uid;
        search->id = arg(0).toString();
        search->kind = TLBrowseRequest::Search;
        search->keyword = arg(1).toString();
        search->options = arg(3).toUInt();
        if (method.number == 58) {
            search->planId = arg(2).toString();
            search->plan = _registry.backupPlanForId(search->planId);
        } else {
            search->handle = arg(2).toString();
        }
        enqueueBrowse(search);
        return TLCommandResult::none();
    }
    case 60:
        abortSearchRequest(caller.uid, request->id);
        return TLCommandResult::none();
    case 55:
    case 56: {
        auto snapshots = std::make_shared<TLBrowseRequest>();
        snapshots->callerUid = caller.uid;
        snapshots->id = arg(0).toString();
        snapshots->kind = TLBrowseRequest::Snapshots;
        if (method.number == 55) {
            snapshots->planId = arg(1).toString();
            snapshots->plan = _registry.backupPlanForId(snapshots->planId);
        } else {
            snapshots->handle = arg(1).toString();
        }
        snapshots->filter = restoreFilterOf(arg(2));
        enqueueBrowse(snapshots);
        return TLCommandResult::none();
    }
    case 57:
        abortSnapshotsRequest(caller.uid, request->id);
        return TLCommandResult::none();
    case 61:
        abortRestoreRequest(caller.uid, request->id);
        return TLCommandResult::none();
    default:
        return TLCommandErrors::notSupported(method);
    }
    enqueue(request);
    return TLCommandResult::none();
}

// --- Notification timer

void TLRestoreManager::addDirectoryContents(ListingEntry entry)
{
    {
        std::lock_guard lock(_listingLock);
        // Counted before the move, which takes the contents out of the entry. The total has to
        // follow every change of the cache; deliverDirectoryContents() takes off what it sends.
        _listingCacheEntries += entry.entryCount();
        _directoryContentsCache.push_back(std::move(entry));
    }
    // Sent at once when the cache sent nothing in the last period.
    if (isStarted())
        deliverDirectoryContents();
}

void TLRestoreManager::addSearchResults(SearchEntry entry)
{
    {
        std::lock_guard lock(_searchLock);
        // The last batch ends the wait for more hits: the hold on the earlier batches of the same
        // request is cleared, so that they can go out without waiting for their time. Id and uid
        // are both compared, since two users may search under the same id.
        if (entry.isLastBatch)
            for (SearchEntry &held : _searchResultsCache)
                if (held.id == entry.id && held.uid == entry.uid)
                    held.holdUntil = {};
        _searchCacheEntries += entry.entryCount();
        _searchResultsCache.push_back(std::move(entry));
    }
    if (isStarted())
        deliverSearchHits();
}

// Asks and books in one step: when it answers true it has also set lastSent, so it is to be called
// only if a notification will follow, and under the lock of the cache that the time belongs to.
// The zero time means that nothing was sent yet and lets the first one through. With a period of
// 250 ms, a call 100 ms after the last send gets false and changes nothing.
bool TLRestoreManager::mayDeliver(std::chrono::steady_clock::time_point &lastSent) const
{
    const auto now = std::chrono::steady_clock::now();
    if (lastSent != std::chrono::steady_clock::time_point() && now - lastSent < _notificationPeriod.load())
        return false;
    lastSent = now;
    return true;
}

void TLRestoreManager::wakeBrowseThread()
{
    // Taken and released so that the thread is either before its check of the caches or already
    // waiting when the wake comes.
    {
        std::lock_guard lock(_browseLock);
    }
    _browseWake.notify_all();
}

namespace {

// Moves up to room entries from the front of from to the end of into.
void moveFrontEntries(QList<QVariantMap> &from, QList<QVariantMap> &into, qsizetype room)
{
    // A room below zero counts as 0. Five entries and a room of 3 move the first three and leave
    // two, with the order kept.
    const qsizetype count = std::min(from.size(), std::max<qsizetype>(room, 0));
    into.append(from.mid(0, count));
    from.remove(0, count);
}

// The next notification of a listing or search cache: the first entry's arrays and then those of
// the entries of the same request behind it, in order, up to `room` elements per array; an entry
// whose arrays are taken whole leaves the cache. An empty last batch behind the first keeps a
// notification of its own (a walk ends with the empty one); empty batches before it (a walk's steps
// that found nothing) are taken along, so they never cost a notification period each. The
// last-batch flag is that of the request's last entry when it left. Answers the number of elements
// taken.
template <class Entry, class Take>
qsizetype takeNextNotification(std::deque<Entry> &cache, Take take, bool *last)
{
    // Copied, because the front entry is popped while the loop still compares against them.
    const QString id = cache.front().id;
    const uid_t uid = cache.front().uid;
    qsizetype taken = 0;
    *last = false;
    for (bool first = true; !cache.empty() && cache.front().id == id && cache.front().uid == uid; first = false) {
        Entry &entry = cache.front();
        if (!first && entry.entryCount() == 0 && entry.isLastBatch)
            break;
        // What the callback moved is found by counting before and after. With room for 100,
        // batches of 60 and 70 give 60 and then 40; the 30 left over keep the second entry in the
        // cache and end the loop, and its last-batch flag waits with them.
        const qsizetype before = entry.entryCount();
        take(entry);
        taken += before - entry.entryCount();
        if (entry.entryCount() > 0)
            break;
        *last = entry.isLastBatch;
        cache.pop_front();
        if (*last)
            break; // a later request may reuse the id
    }
    return taken;
}

} // namespace

void TLRestoreManager::deliverSearchHits()
{
    // In order: the notification the rate allows, and any empty last batch at the front of the
    // cache before or after it. An empty last batch carries no entry, so the rate does not hold it
    // (as the empty answer to an aborted search is sent at once).
    std::vector<std::pair<QVariantMap, uid_t>> notifications;
    {
        // The notifications are built under the lock and sent after it is released, so that
        // sending does not hold up a thread that adds results.
        std::lock_guard lock(_searchLock);
        auto takeEmptyLastBatches = [&] {
            while (!_searchResultsCache.empty() && _searchResultsCache.front().isLastBatch &&
                   _searchResultsCache.front().entryCount() == 0) {
                const SearchEntry &entry = _searchResultsCache.front();
                notifications.emplace_back(TLClientProxy::packSearchResultsNotification(entry.id, {}, true), entry.uid);
                _searchResultsCache.pop_front();
            }
        };
        takeEmptyLastBatches();
        // The hold is tested before the rate, because mayDeliver() books a send as soon as it
        // agrees. Either refusal arms the timer, so that the waiting entry is tried again on a
        // later tick.
        if (_searchResultsCache.empty()) {
            // nothing waits
        } else if (std::chrono::steady_clock::now() < _searchResultsCache.front().holdUntil ||
                   !mayDeliver(_searchLastSent)) {
            armNotificationTimer();
        } else {
            const QString id = _searchResultsCache.front().id;
            const uid_t audience = _searchResultsCache.front().uid;
            // The callback below reads the size of this list on each call, so the room shrinks as
            // batches of the same search are joined.
            QList<QVariantMap> batch;
            bool last = false;
            _searchCacheEntries -= takeNextNotification(
                _searchResultsCache,
                [&](SearchEntry &entry) { moveFrontEntries(entry.files, batch, kMaxBrowseNotificationEntries - batch.size()); },
                &last);
            notifications.emplace_back(TLClientProxy::packSearchResultsNotification(id, batch, last), audience);
            takeEmptyLastBatches();
            if (!_searchResultsCache.empty())
                armNotificationTimer();
        }
    }
    if (notifications.empty())
        return;
    // The caches have shrunk, so the browse thread is woken to check them again.
    wakeBrowseThread();
    for (const auto &[notification, audience] : notifications)
        _proxy.sendNotification(notification, TLNotificationAudience::user(audience));
}

// Sends one cache entry per notification, neither joined with others nor split, so that its sorted
// dates reach the client as one list. Entries behind it wait for the timer.
void TLRestoreManager::deliverSnapshots()
{
    // The first entry's days, whole, sorted.
    QVariantMap days;
    uid_t audience = 0;
    {
        std::lock_guard lock(_snapshotsLock);
        if (_snapshotsResultsCache.empty())
            return;
        if (!mayDeliver(_snapshotsLastSent)) {
            armNotificationTimer();
            return;
        }
        SnapshotsEntry entry = std::move(_snapshotsResultsCache.front());
        _snapshotsResultsCache.pop_front();
        std::sort(entry.dates.begin(), entry.dates.end());
        days = TLClientProxy::packFetchSnapshotsResultsNotification(entry.id, entry.dates, entry.isLastBatch);
        audience = entry.uid;
        if (!_snapshotsResultsCache.empty())
            armNotificationTimer();
    }
    _proxy.sendNotification(days, TLNotificationAudience::user(audience));
}

void TLRestoreManager::deliverDirectoryContents()
{
    QVariantMap userInfo;
    uid_t audience = 0;
    {
        std::lock_guard lock(_listingLock);
        if (_directoryContentsCache.empty())
            return;
        if (!mayDeliver(_listingLastSent)) {
            armNotificationTimer();
            return;
        }
        const QString id = _directoryContentsCache.front().id;
        audience = _directoryContentsCache.front().uid;
        QList<QVariantMap> files;
        QList<QVariantMap> directories;
        bool last = false;
        // Files and folders have separate room, so a full files array does not keep folders from
        // being taken. An entry leaves the cache once both of its arrays are empty; until then the
        // rest stays at the front for the next notification.
        _listingCacheEntries -= takeNextNotification(
            _directoryContentsCache,
            [&](ListingEntry &entry) {
                moveFrontEntries(entry.files, files, kMaxBrowseNotificationEntries - files.size());
                moveFrontEntries(entry.directories, directories, kMaxBrowseNotificationEntries - directories.size());
            },
            &last);
        userInfo = TLClientProxy::packDirectoryContentsNotification(id, files, directories, last);
        if (!_directoryContentsCache.empty())
            armNotificationTimer();
    }
    wakeBrowseThread();
    _proxy.sendNotification(userInfo, TLNotificationAudience::user(audience));
}

void TLRestoreManager::armNotificationTimer()
{
    // exchange() lets through only the caller that turns the flag from false to true, so a single
    // start is posted however many results arrive before the next tick.
    if (_notifTimerArmed.exchange(true))
        return;
    // The timer belongs to the thread that started the service; a start posted there runs after
    // any tick in progress, so a tick that stops the timer never strands a result queued meanwhile.
    // By slot name, so that nothing of ours travels with the event.
    if (QTimer *timer = _notifTimer.get())
        QMetaObject::invokeMethod(timer, "start", Qt::QueuedConnection);
}

// Takes the three locks one after the other and never two at once, so the answer may be out of
// date when it returns. notificationsTimerCallback() allows for that by the order in which it
// clears the flag and looks.
bool TLRestoreManager::cachesAreEmpty()
{
    {
        std::lock_guard lock(_searchLock);
        if (!_searchResultsCache.empty())
            return false;
    }
    {
        std::lock_guard lock(_snapshotsLock);
        if (!_snapshotsResultsCache.empty())
            return false;
    }
    std::lock_guard lock(_listingLock);
    return _directoryContentsCache.empty();
}

// Runs on the thread that owns the timer, which is why it may stop it directly while other threads
// have to post their start. Each cache keeps its own rate, so one tick can serve all three.
void TLRestoreManager::notificationsTimerCallback()
{
    if (!isStarted())
        return;
    deliverSearchHits();
    deliverSnapshots();
    deliverDirectoryContents();
    // Disarmed before the caches are looked at: a result queued after the look arms it again.
    _notifTimerArmed = false;
    // A result queued after this look finds the flag false and posts a start, which runs after the
    // stop here and sets the timer going again. If something still waits, the timer goes on
    // ticking, and the flag is raised again so that new results do not post needless starts.
    if (cachesAreEmpty())
        _notifTimer->stop();
    else
        _notifTimerArmed = true;
}
