// TLTransferManager: the transfer thread's passes, the query and collection of pending files,
// the batches and the operations built for them, and the transactions' callbacks.
#include "daemon/backup/transfers/TLTransferManager.h"

#include "daemon/backup/manager/TLConfigurationManager.h"
#include "daemon/backup/transfers/TLTransferOperationFactory.h"
#include "daemon/backup/transfers/TLTransferProgressGate.h"
#include "daemon/backup/transfers/TLTransferRequest.h"
#include "daemon/backup/transfers/TLUploadFolders.h"
#include "daemon/catalogue/TLBackupDBManager.h"
#include "daemon/catalogue/TLDirectoryMapping.h"
#include "engine/destinations/TLDeviceFileManagement.h"
#include "engine/model/base/TLDateUtilities.h"
#include "engine/model/base/TLException.h"
#include "engine/model/files/TLFSAttributesUtils.h"
#include "engine/model/files/TLPathUtils.h"
#include "platform/core/Clock.h"
#include "platform/core/Identifiers.h"
#include "platform/core/Logger.h"
#include "platform/core/ThreadPriority.h"
#include "platform/fs/CatalogInfo.h"
#include "platform/fs/FileRef.h"

#include <QFile>

#include <algorithm>

namespace {

constexpr quint32 kPendingMask = TLFSAttributesUtils::backupFlagsIsPendingMask();
constexpr quint32 kFailedMask = TLFSAttributesUtils::backupFlagsBackupFailedMask();
constexpr quint32 kFailedNoRetryMask = TLFSAttributesUtils::backupFlagsBackupFailedNoRetryMask();

bool itemFailed(const TLFileItem &item)
{
    return TLFSAttributesUtils::backupFlagsBackupFailed(item.backupFlags());
}

// An add or a replace: the kinds that copy the file and may give it a new destination name.
bool isUploadItem(const TLFileItem &item)
{
    const quint32 operation = TLFSAttributesUtils::backupFlagsBackupOperation(item.backupFlags());
    return operation == TLTransferRequest::Add || operation == TLTransferRequest::Replace;
}

QString joinedPath(const QString &folder, const QString &name)
{
    return folder.endsWith(u'/') ? QString(folder + name) : QString(folder + u'/' + name);
}

// The folder of the files whose source dates are being read, opened once for the files of a
// batch that share it (a batch's files mostly come from one folder).
class TLTransferSourceFolder {
public:
    // The source's dates (links in the folder's path followed, the file itself not); false when
    // the file cannot be read or is not a file.
    bool readDates(const TLFileItem &item, const QString &path, platform::fs::CatalogInfo *info)
    {
        const qsizetype slash = path.lastIndexOf(u'/');
        if (!_known || _parentId != item.parentId()) {
            _parentId = item.parentId();
            const QString folder = slash > 0 ? path.left(slash) : QStringLiteral("/");
            _open = platform::fs::FileRef::resolve(QFile::encodeName(folder), &_folder) == platform::fs::status::noErr;
            _known = true;
        }
        if (!_open)
            return false;
        const QByteArray name = QFile::encodeName(path.mid(slash + 1));
        return platform::fs::CatalogInfo::read(_folder.fd(), name.constData(), platform::fs::catinfo::kAllDates, info)
                   == platform::fs::status::noErr
               && !info->isDirectory();
    }

private:
    platform::fs::FileRef _folder;
    quint64 _parentId = 0;
    bool _known = false;
    bool _open = false;
};

} // namespace

void TLTransferManager::transferThread()
{
    _hasRun.store(true);
    // The transfer thread yields to everything else on the machine.
    platform::lowerCurrentThreadPriority();
    try {
        _filesPerBatch = (_owner.transferDestination().creatorPermissions & 1) ? 50 : 1;
        _lastBatch = now();
        _nextQuery = _lastBatch;
        _retryAt.reset();
        _queryPosition = 0;
        _failedFirstSeen.clear();
        _refusedPaths.clear();
        _failedCountLooked.reset();
        _destinationConnected = true;
        _batchRanInThisThread = false;
        _backlogTail = false;
        for (;;) {
            // Wakes from here on make the thread look again after this pass.
            const quint64 generation = wakeGeneration();
            throwIfAborted();
            // One time for the pass's decisions, read before the test hook so that a test which
            // saw the hook may move the clock without racing the pass.
            const TimePoint passStart = now();
            _passWallTime = _clock.now();
            if (_workStepHook)
                _workStepHook();
            const NextLook next = pass(passStart);
            if (next && *next <= now())
                continue; // the last query filled its page and its files went through: more wait
            waitForWork(generation, next);
        }
    } catch (const TLException &e) {
        // An abort is how the thread is asked to end (a stop, a change of settings): no fault.
        if (e.name() == kTLAbortedException)
            KLOG_INFO(QStringLiteral("The transfer thread ends: %1").arg(e.reason()));
        else
            TL_LOG_CAUGHT();
    } catch (...) {
        TL_LOG_CAUGHT();
    }
    clearRunningTransactions();
    {
        std::lock_guard lock(_stateLock);
        _state.store(TLTransferManagerStopped);
    }
    notifyWaiters();
}

void TLTransferManager::throwIfAborted()
{
    if (checkAbortPause())
        throw TLException(QString(kTLAbortedException), QStringLiteral("Transfer manager has been aborted"));
}

TLTransferManager::NextLook TLTransferManager::nextLook(TimePoint now) const
{
    const PendingCounts counts = pending();
    if (counts.count == 0 && counts.failedCount == 0)
        return std::nullopt;
    // Nothing can be collected while the destination is away; its connection wakes the thread.
    if (!_destinationConnected)
        return std::nullopt;
    TimePoint at = _nextQuery;
    // A partial batch waits for more files to join it, unless it is what is left of a backlog
    // the thread has been working through: those files are all there is.
    if (counts.count < _filesPerBatch && !_backlogTail)
        at = std::max(at, _lastBatch + kFlushDelay);
    if (counts.count == 0 && _failedCountLooked == counts.failedCount) {
        // Only failed files wait, and the last query looked at them all: the next look is their
        // earliest retry, or none when none can be retried.
        if (!_retryAt)
            return std::nullopt;
        at = std::max(at, *_retryAt);
    }
    return std::max(at, now);
}

void TLTransferManager::noteInitialUploadCompleted()
{
    if (pending().count == 0 && !_initialUploadHasCompleted.exchange(true))
        _owner.initialUploadCompleted();
}

TLTransferManager::NextLook TLTransferManager::pass(TimePoint start)
{
    noteInitialUploadCompleted();
    const PendingCounts counts = pending();
    const NextLook due = nextLook(start);
    if (!due || *due > start)
        return due;

    const quint64 connections = _destinationConnections.load();
    const TLTransferDestination destination = _owner.transferDestination();
    std::optional<Page> page = fetchPage(start, destination, connections, nullptr);
    if (!page)
        return std::nullopt;
    page->flush = counts.count < _filesPerBatch;
    beginProgressPeriod(*page);
    if (page->files.empty()) {
        // The query may have recounted counters that said files wait when none does (reloaded
        // while batches that stored the last files were not recorded yet): nothing is left, and
        // no later pass would come to say so.
        noteInitialUploadCompleted();
        return nextLook(now());
    }

    runBatches(*page, destination);
    // A full page whose files went through: the catalogue likely holds more, fetch it at once;
    // after a page that came back full, what is left of that backlog goes without the wait of a
    // partial batch.
    const bool wentThrough = page->succeeded;
    if (page->fullPage && wentThrough)
        _nextQuery = now();
    _backlogTail = page->filledPage && wentThrough;
    // The last files went: the initial upload is complete now, not at a pass that never comes.
    noteInitialUploadCompleted();
    return nextLook(now());
}

std::optional<TLTransferManager::Page> TLTransferManager::fetchPage(TimePoint start, const TLTransferDestination &destination,
                                                                    quint64 connectionsBefore,
                                                                    const QSet<std::pair<quint64, QString>> *inFlight)
{
    TLBackupDBManager *catalogue = _owner.transferCatalogue();
    if (!catalogue)
        return std::nullopt;
    Query fetched;
    try {
        fetched = query(*catalogue, !inFlight);
    } catch (...) {
        TL_LOG_CAUGHT_CONTEXT(QStringLiteral("Exception caught."));
    }
    _nextQuery = start + kQueryInterval;
    if (inFlight && !inFlight->isEmpty()) {
        // Files that ran (or run) and are not recorded yet: the catalogue still says pending.
        std::erase_if(fetched.items, [&](const TLFileItem &item) {
            return inFlight->contains(std::pair(item.parentId(), item.name()));
        });
    }

    // The destination as it was before the query. A connection the plan handled meanwhile is
    // newer and stands: taken for away, the thread would wait for a connection already made.
    _destinationConnected = destination.isConnected;
    if (!destination.isConnected && _destinationConnections.load() != connectionsBefore)
        _destinationConnected = true;
    // A rise of the counters (a scan, a reload) may have made a refused file pending again, and
    // no query may have seen it marked before: the thread no longer counts it as waiting. The
    // plan has marked every refusal by now (a pass records its batches before it ends, and a
    // following page leaves out the files of the batches not recorded yet).
    if (_pendingRose.exchange(false))
        _refusedPaths.clear();
    Page page;
    page.files = collect(fetched.items, destination, start);
    page.fullPage = fetched.fullPage;
    page.filledPage = fetched.filledPage;
    // Failures of the batches still unrecorded are not marked in the catalogue yet: the query did
    // not look at them, so the next look queries again rather than take them as looked at.
    if (inFlight)
        _failedCountLooked.reset();
    else
        _failedCountLooked = pending().failedCount;
    if (page.files.empty())
        return page;
    // Name mappings exist before the page's batches run, written once for the page. Only uploads
    // make them: a metadata update goes to the name its file is stored under.
    _owner.nameMappingPassWillBegin();
    try {
        for (const Collected &file : page.files) {
            if (!file.path.isEmpty() && isUploadItem(file.item))
                _owner.mapFilename(file.path, false);
        }
    } catch (...) {
        _owner.nameMappingPassCompleted();
        throw;
    }
    _owner.nameMappingPassCompleted();
    return page;
}

void TLTransferManager::beginProgressPeriod(const Page &page)
{
    if (_initialUploadHasCompleted.load()) {
        quint64 total = 0;
        for (const Collected &file : page.files)
            total += file.item.size() + file.item.resForkSize();
        _transferStart.store(now().time_since_epoch().count());
        _transferredBytes.store(0);
        _totalBytes.store(total);
    } else if (!_batchRanInThisThread) {
        const PendingCounts now_ = pending();
        _totalBytes.store(now_.bytes + now_.failedBytes);
        _transferStart.store(now().time_since_epoch().count());
        _owner.initialUploadWillBegin();
        _transferredBytes.store(0);
    }
    _pendingCount.store(quint32(page.files.size()));
}

TLTransferManager::Query TLTransferManager::query(TLBackupDBManager &catalogue, bool mayRecount)
{
    const TLFileItemTable &files = catalogue.filesTable();
    Query result;
    // Files that never failed come first, so that failures waiting for their retry cannot hold
    // new work back; the rest of the page goes to the failures. The first read goes on where the
    // last full page ended, so that a long upload does not read its finished rows again and
    // again; a short page sends the next read back to the top of the table.
    const bool fromTheTop = _queryPosition == 0;
    quint64 position = _queryPosition;
    TLFSItemList items =
        catalogue.getFSItemsFromTableHavingBackupFlags(files, kPendingMask, kFailedMask, &position, kQueryLimit);
    if (items.size() >= kQueryLimit) {
        _queryPosition = position + 1;
    } else {
        _queryPosition = 0;
        quint64 fromFirst = 0;
        TLFSItemList failed = catalogue.getFSItemsFromTableHavingBackupFlags(
            files, kPendingMask | kFailedMask, 0, &fromFirst, quint32(kQueryLimit - items.size()));
        std::move(failed.begin(), failed.end(), std::back_inserter(items));
    }
    result.items.reserve(items.size());
    for (TLFSItemPtr &item : items) {
        if (auto *file = dynamic_cast<TLFileItem *>(item.get()))
            result.items.push_back(std::move(*file));
    }
    // A read that began below the top may have left files above it: as good as a full page.
    result.filledPage = result.items.size() >= kQueryLimit;
    result.fullPage = result.filledPage || !fromTheTop;
    if (result.items.empty() && fromTheTop)
        _transferredFirstBatch.store(true);
    const PendingCounts counts = pending();
    const quint64 expected = std::min<quint64>(kQueryLimit, quint64(counts.count) + counts.failedCount);
    // The counters leave out the files refused for good that the query finds among the failures.
    const auto counted = quint64(std::count_if(result.items.cbegin(), result.items.cend(), [](const TLFileItem &item) {
        return !itemFailed(item) || !TLFSAttributesUtils::backupFlagsBackupFailedNoRetry(item.backupFlags());
    }));
    if (mayRecount && fromTheTop && counted < expected)
        recountPending(catalogue);
    return result;
}

void TLTransferManager::recountPending(TLBackupDBManager &catalogue)
{
    const TLFileItemTable &files = catalogue.filesTable();
    const TLBackupDBResult<quint32> notFailed = catalogue.numberOfFSItemsFromTable(files, kPendingMask, kFailedMask);
    // Files refused for good are failures, not pending work.
    const TLBackupDBResult<quint32> failed =
        catalogue.numberOfFSItemsFromTable(files, kPendingMask | kFailedMask, kFailedNoRetryMask);
    if (!notFailed.ok() || !failed.ok())
        return;
    changePending(
        [&](PendingCounts &counts) {
            counts.count = notFailed.value();
            counts.failedCount = failed.value();
        },
        false);
    KLOG_INFO(QStringLiteral("Refreshed the pending files counter because it had an invalid value"));
}

std::vector<TLTransferManager::Collected> TLTransferManager::collect(const std::vector<TLFileItem> &fetched,
                                                                    const TLTransferDestination &destination,
                                                                    TimePoint passStart)
{
    TLDirectoryMapping &mapping = _owner.transferDirectoryMapping();
    // Each folder's path is looked up once per query.
    QHash<quint64, QString> folders;
    auto pathOf = [&](const TLFileItem &item) {
        auto found = folders.constFind(item.parentId());
        if (found == folders.cend())
            found = folders.insert(item.parentId(), mapping.pathForDirectoryId(item.parentId()));
        return found->isNull() ? QString() : joinedPath(*found, item.name());
    };

    std::vector<Collected> collected;
    collected.reserve(fetched.size());
    if (destination.isConnected) {
        for (const TLFileItem &item : fetched) {
            if (itemFailed(item))
                continue;
            Collected file{item, pathOf(item)};
            // Refused (failed without retry) in this thread, not yet marked so by the plan.
            if (!_refusedPaths.contains(file.path))
                collected.push_back(std::move(file));
        }
    }
    _retryAt.reset();
    QMap<QString, TLErrorInfo> failures;
    bool failuresRead = false;
    QHash<QString, TimePoint> firstSeen;
    for (const TLFileItem &item : fetched) {
        if (_isTransferThrottled.load()) {
            const TimePoint until = now() + kThrottleStep;
            const quint64 generation = wakeGeneration();
            waitForWork(generation, until);
            if (_shouldAbort.load() || _shouldPause.load())
                break; // the batches' checks take the request
        }
        if (!itemFailed(item))
            continue;
        if (TLFSAttributesUtils::backupFlagsBackupFailedNoRetry(item.backupFlags())) {
            if (!_refusedPaths.isEmpty())
                _refusedPaths.remove(pathOf(item)); // the catalogue knows now
            continue;
        }
        if (!isUploadItem(item))
            continue;
        Collected file{item, pathOf(item)};
        if (file.path.isEmpty())
            continue;
        if (!failuresRead) {
            failures = _owner.queryFailedTransfers();
            failuresRead = true;
        }
        if (!failures.contains(file.path))
            firstSeen.insert(file.path, _failedFirstSeen.value(file.path, passStart));
        if (retryIsDue(file, failures, passStart) && destination.isConnected)
            collected.push_back(std::move(file));
    }
    // Only the failures without a record that are still pending are remembered.
    _failedFirstSeen = std::move(firstSeen);
    return collected;
}

bool TLTransferManager::retryIsDue(const Collected &file, const QMap<QString, TLErrorInfo> &failures,
                                   TimePoint monotonic)
{
    namespace catinfo = platform::fs::catinfo;
    platform::fs::CatalogInfo info;
    if (!TLFSAttributesUtils::catalogInfo(&info, file.path, catinfo::kDataSizes | catinfo::kRsrcSizes | catinfo::kContentModDate,
                                          false)) {
        // The source is gone: a scan that finds it again makes it pending anew.
        _changedUploadTries.remove(file.path);
        return false;
    }
    const quint64 size = info.dataLogicalSize + info.rsrcLogicalSize;
    std::chrono::milliseconds left;
    const auto record = failures.constFind(file.path);
    const QDateTime &wallNow = _passWallTime;
    if (record != failures.cend() && record->timestamp().isValid() && record->timestamp() <= wallNow) {
        const std::chrono::milliseconds since(record->timestamp().msecsTo(wallNow));
        left = std::chrono::duration_cast<std::chrono::milliseconds>(retryWait(size)) - since;
        if (record->message() == kTLModifiedDuringUploadMessage) {
            // The file changed while it was read, which says nothing of the destination: it
            // goes again once it has been quiet a while (its last modification and the failure
            // that far behind; a modification ahead of the clock counts as now), at the latest
            // when the size rule says so.
            QDateTime quietSince = record->timestamp();
            const QDateTime modified = TLDateUtilities::dateWithUTCDateTime(info.contentModDate);
            if (modified.isValid())
                quietSince = std::max(quietSince, std::min(modified, wallNow));
            left = std::min(left, std::chrono::duration_cast<std::chrono::milliseconds>(kQuietBeforeRetry)
                                      - std::chrono::milliseconds(quietSince.msecsTo(wallNow)));
        }
    } else {
        // No record (or one stamped in the future, after the clock was set back): measured from
        // when this thread first saw the failure.
        const TimePoint first = _failedFirstSeen.value(file.path, monotonic);
        left = std::chrono::duration_cast<std::chrono::milliseconds>(kRetryWithoutRecord - (monotonic - first));
    }
    if (left <= std::chrono::milliseconds::zero())
        return true;
    const TimePoint at = monotonic + left;
    if (!_retryAt || at < *_retryAt)
        _retryAt = at;
    return false;
}

std::vector<TLTransferManager::Collected> TLTransferManager::takeBatch(Page &page) const
{
    std::vector<Collected> batch;
    const std::size_t left = page.files.size() - page.next;
    if ((page.flush && left > 0) || left >= _filesPerBatch) {
        const std::size_t take = std::min<std::size_t>(left, _filesPerBatch);
        const auto first = page.files.begin() + qsizetype(page.next);
        batch.assign(std::make_move_iterator(first), std::make_move_iterator(first + qsizetype(take)));
        page.next += take;
    }
    return batch;
}

std::optional<TLTransferManager::Page> TLTransferManager::fetchFollowingPage(const Page &page,
                                                                             const std::deque<BatchAhead> &ahead)
{
    // Only after a page that came back full and of which something went through (as a pass that
    // ends would query again at once), and not once a pause or abort is asked for.
    if (!page.fullPage || !page.succeeded || _shouldPause.load() || _shouldAbort.load())
        return std::nullopt;
    QSet<std::pair<quint64, QString>> inFlight;
    const auto add = [&](const RanFile &file) { inFlight.insert(std::pair(file.item.parentId(), file.item.name())); };
    for (const RanBatch &batch : _ranBatches) {
        std::for_each(batch.completed.cbegin(), batch.completed.cend(), add);
        std::for_each(batch.failed.cbegin(), batch.failed.cend(), add);
        std::for_each(batch.failedNoRetry.cbegin(), batch.failedNoRetry.cend(), add);
    }
    for (const BatchAhead &batch : ahead) {
        for (const Collected &file : batch.files)
            inFlight.insert(std::pair(file.item.parentId(), file.item.name()));
    }
    _passWallTime = _clock.now();
    const quint64 connections = _destinationConnections.load();
    std::optional<Page> following = fetchPage(now(), _owner.transferDestination(), connections, &inFlight);
    if (!following || following->files.empty())
        return std::nullopt;
    // What is left of the backlog after this page goes with it, as after a pass whose page came
    // back full.
    following->flush = !following->filledPage;
    return following;
}

void TLTransferManager::runBatches(Page &page, const TLTransferDestination &destination)
{
    _batchFileManager = destination.fileManager;
    // The batches handed over to the workers whose outcomes are not taken yet, in the order they
    // were handed over (the workers begin a folder's files in that order). The thread makes the next
    // batch while they run and hands it over behind them before it takes the outcomes of the
    // oldest once more than kBatchesAhead wait behind it: the workers go on with the batches
    // behind while the oldest one's slowest files end, and while the thread records batches,
    // fetches a page or makes operations.
    std::deque<BatchAhead> ahead;
    // Which page `page` is; a batch counts as going through for the page it came from.
    quint64 pageNumber = 0;
    // A page that began while batches of the page before were ahead: its progress period begins
    // once the last of those batches' bytes are counted.
    bool periodWaits = false;
    const auto finishOldest = [&] {
        const BatchAhead oldest = std::move(ahead.front());
        ahead.pop_front();
        oldest.transaction->finish();
        _transferredFirstBatch.store(true);
        dropRunningTransaction(oldest.transaction, oldest.transaction->transferredBytes());
        if (oldest.page == pageNumber)
            page.succeeded = page.succeeded || !oldest.transaction->completedOperations().isEmpty();
        if (periodWaits && (ahead.empty() || ahead.front().page == pageNumber)) {
            periodWaits = false;
            beginProgressPeriod(page);
        }
    };
    // In order: the batches are recorded in the order they ran.
    const auto finishAhead = [&] {
        while (!ahead.empty())
            finishOldest();
    };
    try {
        _owner.transferBatchWillBegin();
        std::vector<Collected> batch = takeBatch(page);
        std::vector<TLTransferOperationPtr> operations;
        if (!batch.empty())
            operations = operationsWithFiles(batch, destination);
        while (!batch.empty()) {
            // A pause or an abort: nothing more is handed over, and the batches ahead end first,
            // so that the pause finds every batch that ran recorded.
            if (_shouldPause.load() || _shouldAbort.load()) {
                finishAhead();
                throwIfAborted();
            }
            auto transaction = std::make_shared<TLTransferTransaction>(static_cast<TLTransferTransactionCallbacks *>(this));
            transaction->performOperations(operations);
            transaction->setWorkers(&_workers);
            _lastBatch = now();
            addRunningTransaction(transaction);
            const bool started = transaction->start();
            // A pause or abort asked while it started (the check above passed) reaches it too, even
            // one that went over the transactions before this one joined them: none of its
            // operations that has not begun starts.
            if (started && _shouldAbort.load())
                transaction->abort(std::chrono::steady_clock::time_point::min());
            else if (started && _shouldPause.load())
                transaction->pause();
            if (started)
                ahead.push_back(BatchAhead{transaction, std::move(batch), pageNumber});
            else
                dropRunningTransaction(transaction, 0);
            // Without the workers (one operation, or none to run it beside) the batch runs here,
            // now, behind those ahead; a page then ends its pass. With them, its operations queue
            // behind those of the batches ahead, and the outcomes of the oldest come in now when
            // too many wait behind it.
            const bool besideWorkers = started && transaction->handedOver();
            if (!besideWorkers)
                finishAhead();
            while (ahead.size() > kBatchesAhead)
                finishOldest();
            // While the workers run them, the thread makes the next batch: from this page, or,
            // after the last batch of a full page, from the next page, fetched meanwhile.
            std::vector<Collected> following = takeBatch(page);
            std::optional<std::vector<TLTransferOperationPtr>> prepared;
            if (besideWorkers) {
                try {
                    if (following.empty()) {
                        std::optional<Page> nextPage = fetchFollowingPage(page, ahead);
                        if (nextPage) {
                            page = std::move(*nextPage);
                            ++pageNumber;
                            periodWaits = true;
                            following = takeBatch(page);
                        }
                    }
                    if (!following.empty())
                        prepared = operationsWithFiles(following, destination);
                } catch (...) {
                    TL_LOG_CAUGHT();
                }
                // The batches before whose flush is over already are recorded meanwhile.
                recordRanBatches(false, !_shouldAbort.load());
            }
            batch = std::move(following);
            if (prepared)
                operations = std::move(*prepared);
            else if (!batch.empty())
                operations = operationsWithFiles(batch, destination);
            _batchRanInThisThread = true;
        }
        finishAhead();
        throwIfAborted();
        clearRunningTransactions();
        // The pass's batches are recorded before it ends: the next query finds them marked.
        recordRanBatches(true, true);
    } catch (...) {
        // Whatever ends the batches early, the batches ahead end, in order, and those that ran
        // are recorded once flushed.
        while (!ahead.empty()) {
            try {
                finishOldest();
            } catch (...) {
                TL_LOG_CAUGHT();
            }
        }
        clearRunningTransactions();
        recordRanBatches(true, true);
        endBatchThreads();
        throw;
    }
    endBatchThreads();
    // What is left of the collected files is found again by a later query.
    _owner.transferBatchCompleted();
}

void TLTransferManager::endBatchThreads()
{
    _workers.stop();
    _flusher.stop();
    _batchFileManager = nullptr;
}

std::vector<TLTransferOperationPtr> TLTransferManager::operationsWithFiles(const std::vector<Collected> &files,
                                                                          const TLTransferDestination &destination)
{
    std::vector<TLTransferOperationPtr> operations;
    operations.reserve(files.size());
    const QByteArray key = destination.isSecure ? _owner.transferKey() : QByteArray();
    TLTransferSourceFolder folder;
    // The batch's uploads look each destination folder up once between them.
    const auto folders = std::make_shared<TLUploadFolders>(destination.sourceRoots, (destination.creatorPermissions & 1) != 0);
    for (const Collected &file : files) {
        platform::fs::CatalogInfo dates;
        const bool hasDates = folder.readDates(file.item, file.path, &dates);
        std::optional<TLTransferRequest> request = requestWithFile(file, destination, key, hasDates ? &dates : nullptr);
        if (!request)
            continue;
        if (request->isUpload())
            request->folders = folders;
        TLTransferOperationPtr operation = _factory->makeOperation(*request);
        operation->setWasFailed(request->wasFailed);
        operation->setSize(request->isUpload() ? request->item.size() + request->item.resForkSize() : 0);
        operations.push_back(std::move(operation));
    }
    return operations;
}

std::optional<TLTransferRequest> TLTransferManager::requestWithFile(const Collected &file,
                                                                    const TLTransferDestination &destination,
                                                                    const QByteArray &key,
                                                                    const platform::fs::CatalogInfo *dates)
{
    const auto operation = TLTransferRequest::Operation(TLFSAttributesUtils::backupFlagsBackupOperation(file.item.backupFlags()));
    if (file.path.isEmpty() || operation == TLTransferRequest::Remove)
        return std::nullopt;
    TLTransferRequest request;
    request.operation = operation;
    request.item = file.item;
    request.sourcePath = file.path;
    request.destinationPath = _owner.mapFilename(file.path, !request.isUpload());
    request.fileManager = destination.fileManager;
    request.versionLimit = destination.keepUpVersions ? destination.numberOfVersions : 0;
    request.isSecure = destination.isSecure;
    request.key = key;
    request.wasFailed = itemFailed(file.item);
    request.lastTryIfChanged = request.isUpload() && _changedUploadTries.value(file.path) + 1 >= kChangedUploadTries;
    TLFileMetadataInfo metadata;
    metadata.generateId();
    metadata.setupWithFileItem(file.item);
    if (!request.isUpload()) {
        request.metadataInfo = metadata;
        return request;
    }
    TLVersionInfo &version = request.versionInfo;
    version.generateId();
    version.setEncrypted(QVariant(false));
    version.setActualSize(QVariant(qulonglong(file.item.size())));
    version.setOriginalSize(QVariant(qulonglong(file.item.size())));
    version.setLastModifiedDate(platform::dateFromSecondsSinceReferenceDate(file.item.lastModifiedDate()));
    version.setVersionCreationDate(_clock.now());
    // The source's own dates, where it has them; a source that cannot be read leaves them unset.
    if (dates) {
        const auto copyDate = [&](const platform::fs::UTCDateTime &date, void (TLVersionInfo::*set)(const QDateTime &)) {
            if (!date.isZero())
                (version.*set)(TLDateUtilities::dateWithUTCDateTime(date));
        };
        copyDate(dates->createDate, &TLVersionInfo::setCreateDate);
        copyDate(dates->attributeModDate, &TLVersionInfo::setAttributeModDate);
        copyDate(dates->accessDate, &TLVersionInfo::setAccessDate);
        copyDate(dates->backupDate, &TLVersionInfo::setBackupDate);
    }
    version.setVersionType(QVariant(operation == TLTransferRequest::Add ? 0 : 1));
    version.setOriginalPath(file.path);
    version.setMetadata({metadata});
    return request;
}

// --- Waiting

void TLTransferManager::waitForWork(quint64 generation, NextLook deadline)
{
    std::unique_lock lock(_wakeMutex);
    while (_wakeGeneration == generation && !_shouldAbort.load() && !_shouldPause.load()) {
        if (!deadline) {
            _wakeCondition.wait(lock);
            continue;
        }
        if (_clock.monotonicNow() >= *deadline)
            return;
        _clock.waitUntil(_wakeCondition, lock, *deadline);
    }
}

bool TLTransferManager::checkAbortPause()
{
    // The batches that ran are recorded before the thread pauses or stops, so that the catalogue
    // matches the destination meanwhile. An abort ends the plan's work: no persistent-batch
    // report then (the plan writes what it holds as it stops).
    if (_shouldAbort.load())
        recordRanBatches(true, false);
    else if (_shouldPause.load())
        recordRanBatches(true, true);
    if (_shouldAbort.exchange(false))
        return true;
    if (!_shouldPause.load())
        return false;
    {
        std::lock_guard report(_reportLock);
        {
            std::lock_guard lock(_stateLock);
            if (!_shouldPause.load())
                return false; // withdrawn by a resume meanwhile
            _prevState = _state.load();
            _state.store(TLTransferManagerPaused);
        }
        _owner.transferPaused();
        // Cleared after the report, so that pause(Wait) returns once the owner knows.
        _shouldPause.store(false);
    }
    notifyWaiters();
    std::unique_lock lock(_wakeMutex);
    _wakeCondition.wait(lock, [this] { return _state.load() != TLTransferManagerPaused || _shouldAbort.load(); });
    return _shouldAbort.exchange(false);
}

// --- Transaction callbacks

namespace {

std::chrono::seconds transferProgressPeriod()
{
    return std::chrono::seconds(TLConfigurationManager::sharedInstance().transferNotificationPeriod());
}

} // namespace

void TLTransferManager::transferTransactionTransferredBytes(TLTransferTransaction &, bool interrupted)
{
    const std::optional<TLTransferInfo> info = transferInfo();
    if (!info)
        return;
    // Claimed before it goes out, so that of two plans reporting at once only one does.
    if (_gate.claimReport(transferProgressPeriod(), interrupted))
        _owner.transferring(*info);
}

bool TLTransferManager::transferTransactionMayReportProgress()
{
    return _gate.mayReport(transferProgressPeriod(), false);
}

void TLTransferManager::transferTransactionPerformedOperation(TLTransferTransaction &, TLTransferOperation &operation)
{
    if (operation.isUpload())
        _owner.transferFileAtPath(operation.path(), operation.size(), operation.hadPreviousVersions(),
                                  operation.sameVersionExisted(), operation.deletedVersionsSize());
    const quint64 size = operation.isUpload() ? operation.size() : 0;
    if (operation.wasFailed())
        decPendingFailed(1, size);
    else
        decPendingNotFailed(1, size);
    if (!_changedUploadTries.isEmpty())
        _changedUploadTries.remove(operation.path());
}

void TLTransferManager::transferTransactionOperationFailed(TLTransferTransaction &, TLTransferOperation &operation)
{
    const quint64 size = operation.isUpload() ? operation.size() : 0;
    if (operation.failedNoRetry()) {
        // A file refused for good is a failure, no longer pending work: it leaves the counters.
        if (operation.wasFailed())
            decPendingFailed(1, size);
        else
            decPendingNotFailed(1, size);
        // Not collected again, even before the plan has marked it in the catalogue.
        _refusedPaths.insert(operation.path());
        _changedUploadTries.remove(operation.path());
        _owner.backupFailedNoRetry();
        return;
    }
    if (!operation.wasFailed()) {
        decPendingNotFailed(1, size);
        // Not a new rise of work: the thread need not look again for it. A failed metadata
        // update waits no more (its row leaves pending when the batch is recorded).
        if (operation.isUpload()) {
            changePending(
                [&](PendingCounts &counts) {
                    counts.failedCount += 1;
                    counts.failedBytes += size;
                },
                false);
        }
    }
    // A file that changed while it was read has one try less left.
    if (operation.sourceChanged())
        ++_changedUploadTries[operation.path()];
    // Its retry time is not among those the last look found: the next look finds it (a thread
    // that took the failed files as all looked at would sleep until woken).
    _failedCountLooked.reset();
    _owner.backupFailed(operation.failedPermanently());
}

void TLTransferManager::transferTransactionIsAboutToBeCommited(TLTransferTransaction &transaction)
{
    RanBatch batch;
    // The records keep the items, which the marks below point to, until the batch is recorded.
    const auto records = [](const QList<TLTransferOperationPtr> &operations) {
        RanFiles files;
        files.reserve(std::size_t(operations.size()));
        for (const TLTransferOperationPtr &operation : operations)
            files.emplace_back(*operation);
        return files;
    };
    batch.completed = records(transaction.completedOperations());
    batch.failed = records(transaction.failedOperations());
    batch.failedNoRetry = records(transaction.failedOperationsNoRetry());
    if (std::any_of(batch.completed.cbegin(), batch.completed.cend(), [](const RanFile &file) { return file.isUpload; }))
        batch.uploadDate = _clock.now();
    // What the batch wrote is made durable before the catalogue records it as stored: a power
    // cut must not leave the catalogue claiming a version the destination lost. The flush runs
    // on the flusher thread while the next batches run; when it fails the files stay pending,
    // and the next upload finds them stored.
    batch.needsFlush = !batch.completed.empty() && _batchFileManager;
    _ranBatches.push_back(std::move(batch));
    // Batches are recorded in the order they ran (an abort: as in checkAbortPause).
    recordRanBatches(false, !_shouldAbort.load());
}

void TLTransferManager::recordRanBatches(bool every, bool persist)
{
    recordRanBatchesAsFlushed(every, persist);
    // Every batch is recorded: a write of the plan's statistics put off by a recording before
    // goes now.
    if (every && persist && std::exchange(_persistHeldBack, false)) {
        try {
            _owner.makePersistentBatch();
        } catch (...) {
            TL_LOG_CAUGHT();
        }
    }
}

void TLTransferManager::recordRanBatchesAsFlushed(bool every, bool persist)
{
    for (;;) {
        // A flush that is over covers the batches it was started for.
        bool flushing = _flusher.holdsFlush();
        if (flushing && (every || _flusher.isOver())) {
            bool durable = false;
            try {
                durable = _flusher.wait();
            } catch (...) {
                TL_LOG_CAUGHT();
            }
            flushing = false;
            for (RanBatch &batch : _ranBatches) {
                if (batch.flushStarted && !batch.flushOver) {
                    batch.flushOver = true;
                    batch.durable = durable;
                }
            }
        }
        // In the order they ran: a batch that wrote nothing needs no flush.
        if (every || !holdBackRecording())
            recordLeadingRanBatches(false, persist, !every);
        // One flush covers every batch that ended since the last one began: it starts once that
        // one is over, so that batches ending while a flush runs wait for the next one together
        // rather than each for its own, and the thread never waits for a flush at a batch's end.
        const bool waiting = std::any_of(_ranBatches.cbegin(), _ranBatches.cend(),
                                         [](const RanBatch &batch) { return batch.needsFlush && !batch.flushStarted; });
        if (waiting && !flushing && _batchFileManager) {
            for (RanBatch &batch : _ranBatches)
                batch.flushStarted = batch.flushStarted || batch.needsFlush;
            _flusher.start(*_batchFileManager);
            continue;
        }
        if (!every || _ranBatches.empty())
            return;
        if (!flushing) {
            // Nothing can flush them (no destination): they stay pending.
            recordLeadingRanBatches(true, persist, false);
            return;
        }
    }
}

bool TLTransferManager::holdBackRecording() const
{
    std::size_t ready = 0;
    for (const RanBatch &batch : _ranBatches) {
        if (!batch.ready())
            break;
        ++ready;
    }
    if (ready == 0 || ready >= kBatchesHeldWhileCatalogueBusy)
        return false;
    TLBackupDBManager *catalogue = _owner.transferCatalogue();
    return catalogue && catalogue->isBusy();
}

void TLTransferManager::recordLeadingRanBatches(bool all, bool persist, bool mayHoldBack)
{
    std::vector<RanBatch> batches;
    while (!_ranBatches.empty() && (all || _ranBatches.front().ready())) {
        RanBatch &batch = _ranBatches.front();
        // Only a flush that is over makes a batch durable; one that stored nothing needs none.
        batch.durable = batch.durable || !batch.needsFlush;
        batches.push_back(std::move(batch));
        _ranBatches.pop_front();
    }
    if (batches.empty())
        return;
    try {
        recordBatches(batches, persist, mayHoldBack);
    } catch (...) {
        TL_LOG_CAUGHT();
    }
}

void TLTransferManager::recordBatches(const std::vector<RanBatch> &batches, bool persist, bool mayHoldBack)
{
    std::vector<const TLFSItem *> uploaded;
    QList<quint32> uploadedVersions;
    std::vector<const TLFSItem *> metadataChanged;
    QList<quint32> metadataVersions;
    RanFiles marking;
    for (const RanBatch &batch : batches) {
        if (!batch.uploadDate.isNull())
            _owner.addToSnapshots(batch.uploadDate);
        if (!batch.durable) {
            KLOG_ERROR(QStringLiteral("The %1 transferred files of a batch stay pending: the destination could not be flushed")
                           .arg(batch.completed.size()));
            restorePending(batch.completed);
            continue;
        }
        for (const RanFile &file : batch.completed) {
            if (file.isUpload) {
                uploaded.push_back(&file.item);
                uploadedVersions.append(file.versionsCount);
            } else {
                metadataChanged.push_back(&file.item);
                metadataVersions.append(file.versionsCount);
            }
        }
        marking.insert(marking.end(), batch.completed.cbegin(), batch.completed.cend());
    }
    if (!marking.empty()) {
        TLBackupDBManager *catalogue = _owner.transferCatalogue();
        // One SQL transaction: a failure rolls it back (logged by the catalogue) and the files
        // stay pending, to be sent again.
        const bool marked = catalogue &&
                            catalogue
                                ->setTransferredFilesFlagsInTable(catalogue->filesTable(), uploaded, uploadedVersions,
                                                                  metadataChanged, metadataVersions)
                                .ok();
        // Files left pending in the catalogue wait in the counters too, so that the thread sends
        // them again rather than sleep as if nothing waited.
        if (!marked) {
            KLOG_ERROR(QStringLiteral("The %1 transferred files of %2 batches stay pending: the catalogue could not mark them")
                           .arg(marking.size())
                           .arg(batches.size()));
            restorePending(marking);
        }
    }
    // A failed metadata update leaves its row pending no more (the plan marks it failed): the
    // scans leave pending rows alone, so the next change of the file's metadata would never
    // reach it otherwise. The next scan that finds one makes a new update.
    std::vector<const TLFSItem *> metadataFailed;
    for (const RanBatch &batch : batches) {
        for (const RanFile &file : batch.failed) {
            if (!file.isUpload)
                metadataFailed.push_back(&file.item);
        }
    }
    if (!metadataFailed.empty()) {
        TLBackupDBManager *catalogue = _owner.transferCatalogue();
        if (!catalogue || !catalogue->fsItems(metadataFailed, 0, kPendingMask, catalogue->filesTable()).ok())
            KLOG_ERROR(QStringLiteral("The %1 files whose metadata update failed stay pending: the catalogue could not mark them")
                           .arg(metadataFailed.size()));
    }
    for (const RanBatch &batch : batches) {
        // Uploads and metadata updates alike: the file's last failure is over.
        QStringList storedPaths;
        for (const RanFile &file : batch.completed)
            storedPaths.append(file.path);
        _owner.backupSucceeded(storedPaths);
        QList<TLErrorInfo> failed;
        QList<TLErrorInfo> failedNoRetry;
        for (const RanFile &file : batch.failed) {
            if (file.errInfo)
                failed.append(*file.errInfo);
        }
        for (const RanFile &file : batch.failedNoRetry) {
            if (file.errInfo)
                failedNoRetry.append(*file.errInfo);
        }
        _owner.backupsFailed(failed, failedNoRetry);
    }
    if (!persist)
        return;
    TLBackupDBManager *catalogue = _owner.transferCatalogue();
    _persistHeldBack = mayHoldBack && catalogue && catalogue->isBusy();
    if (!_persistHeldBack)
        _owner.makePersistentBatch();
}

TLTransferManager::RanFile::RanFile(const TLTransferOperation &operation)
    : item(operation.item()), path(operation.path()), size(operation.size()), versionsCount(operation.versionsCount()),
      isUpload(operation.isUpload()), wasFailed(operation.wasFailed()), errInfo(operation.errInfo())
{
}

void TLTransferManager::restorePending(const RanFiles &files)
{
    PendingCounts back;
    for (const RanFile &file : files) {
        const quint64 size = file.isUpload ? file.size : 0;
        if (file.wasFailed) {
            back.failedCount += 1;
            back.failedBytes += size;
        } else {
            back.count += 1;
            back.bytes += size;
        }
    }
    if (back.count > 0)
        incPendingNotFailed(back.count, back.bytes);
    if (back.failedCount > 0)
        incPendingFailed(back.failedCount, back.failedBytes);
}
