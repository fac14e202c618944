/*
 * Counts files and bytes for backup filters on background threads. The tally keeps the cached
 * filters and decides what needs counting; each job it starts walks the root folders of its
 * inclusions and adds to the counters inside the shared filter objects. New inclusions get a job
 * of their own beside the running ones, while changed exclusions make the existing counts invalid,
 * so jobs are stopped first, then counters reset, then one new job started. Within a job, the
 * reader and the iterator are shared by all levels of the folder recursion, which is why a folder
 * is listed to its end and closed before its subfolders are entered.
 */
#include "app/engine-client/TLFileTally.h"

#include "engine/model/base/TLException.h"
#include "engine/model/files/TLFSAttributesUtils.h"
#include "engine/model/files/TLPathUtils.h"
#include "platform/core/FileNameText.h"
#include "platform/core/Logger.h"
#include "platform/core/TLFormat.h"
#include "platform/core/ThreadPriority.h"
#include "platform/fs/AccessCheck.h"
#include "platform/fs/FileSystemKind.h"

#include <QStringList>
#include <QVariant>

#include <unistd.h>

using platform::fs::AccessCheck;
using platform::fs::CatalogInfo;
namespace status = platform::fs::status;

namespace hvapp {

namespace {

const QString kThreadMethod = QStringLiteral("-[TLFileTallyJob fileTallyThread:]");

// The filters are dereferenced unchecked; the lists come from a job, whose constructor asserts
// that they hold no null.
QStringList filterNames(const TLTallyFilterList &filters)
{
    QStringList names;
    for (const auto &filter : filters)
        names.append(filter->name());
    return names;
}

void logThread(const char *format, const TLTallyFilterList &inclusions, const TLTallyFilterList &exclusions)
{
    platform::Logger &logger = platform::Logger::instance();
    // Leaves before the name lists are built, so a disabled info level costs no formatting.
    if (!logger.isInfoEnabled())
        return;
    logger.info(__LINE__, QString(), kThreadMethod,
                TLFormat::format(QString::fromLatin1(format), QVariant(filterNames(inclusions)),
                                 QVariant(filterNames(exclusions))));
}

// An empty list passes. The scanning and comparing code dereferences filters without a test of its
// own, so lists are checked where they enter.
bool noNullFilter(const TLTallyFilterList &filters)
{
    for (const auto &filter : filters) {
        if (!filter)
            return false;
    }
    return true;
}

} // namespace

// ---- TLFileTallyJob ----

int TLFileTallyJob::threadNiceness() { return platform::kLowestThreadPriority; }

std::unique_ptr<TLFileTallyJob> TLFileTallyJob::fileTallyJobWithInclusions(const TLTallyFilterList &inclusions,
                                                                           const TLTallyFilterList &exclusions)
{
    return std::make_unique<TLFileTallyJob>(inclusions, exclusions);
}

// The job keeps its own copies of the lists, so a later append to the tally's list does not reach
// a running job; the filter objects and their counters stay shared.
TLFileTallyJob::TLFileTallyJob(const TLTallyFilterList &inclusions, const TLTallyFilterList &exclusions)
    : _inclusions(inclusions),
      _exclusions(exclusions),
      _uid(::getuid()),
      _gid(::getgid()),
      _groups(AccessCheck::groupsOfUser(::getuid(), ::getgid()))
{
    TL_PARAMETER_ASSERT_TEXT(noNullFilter(inclusions) && noNullFilter(exclusions), "inclusions && exclusions");
}

TLFileTallyJob::~TLFileTallyJob()
{
    stop();
    waitToFinish();
    // waitToFinish() only covers the scan; the thread still writes its closing log line after
    // releasing the lock. The join is needed as well, because destroying a joinable std::thread
    // terminates the process.
    if (_thread.joinable())
        _thread.join();
}

void TLFileTallyJob::start()
{
    // The thread is joined only in the destructor, so it stays joinable after its scan ends and a
    // second call does nothing.
    if (_thread.joinable())
        return;
    _thread = std::thread([this] { fileTallyThread(); });
    std::unique_lock<std::mutex> lock(_startMutex);
    // The predicate covers both a thread that signalled before this wait began and a spurious
    // wake-up.
    _startCondition.wait(lock, [this] { return _threadStarted.load(); });
}

void TLFileTallyJob::waitToFinish()
{
    // The thread owns this mutex during its scan, so getting it means the scan is over; it is
    // released again at once.
    std::lock_guard<std::mutex> lock(_stopThreadLock);
}

bool TLFileTallyJob::isScanning()
{
    if (!_stopThreadLock.try_lock())
        return true;
    _stopThreadLock.unlock();
    return false;
}

void TLFileTallyJob::fileTallyThread()
{
    platform::lowerCurrentThreadPriority(threadNiceness());
    // Must be taken before _threadStarted is set. Otherwise start() could return early, and a
    // waitToFinish() right after it could get the lock before the scan had begun.
    std::unique_lock<std::mutex> scanLock(_stopThreadLock);
    {
        // The flag is set under the mutex that start() waits with, so the notification cannot fall
        // between its test of the flag and its sleep.
        std::lock_guard<std::mutex> lock(_startMutex);
        _threadStarted.store(true);
    }
    _startCondition.notify_all();

    logThread("File tally thread started for inclusions %@ and exclusions %@", _inclusions, _exclusions);
    try {
        const QStringList roots = TLPathUtils::unionOnRootDirectoriesOfFilters(_inclusions, true);
        for (const QString &root : roots) {
            if (_stopThread.load())
                break;
            // A root is scanned without asking the exclusions about the folder itself;
            // mayScanFolder() is asked only for folders found below it.
            scanFolder(root);
        }
    } catch (...) {
        TL_LOG_CAUGHT();
    }
    // An exception may have left scanFolder() in the middle of a listing, so both are finished
    // here too, before the lock is released and waiters go on.
    _reader.settle();
    _iterator.close();
    scanLock.unlock();
    logThread("File tally thread stopped for inclusions %@ and exclusions %@", _inclusions, _exclusions);
}

bool TLFileTallyJob::allows(int access, const CatalogInfo &info) const
{
    return AccessCheck::allows(static_cast<AccessCheck::Access>(access), info.mode, info.userID, info.groupID, _uid,
                               _gid, _groups);
}

// Sets the same fields for files and folders, because scanFolder() reuses one item for all entries
// of a folder and a field left out would keep the previous entry's value. The parent is not set
// here: it is the same for the whole folder.
void TLFileTallyJob::fillItem(TLBackupFilterItem &item, bool isFile, const QString &name, const CatalogInfo &info) const
{
    item.setIsFile(isFile);
    item.setName(name);
    item.setMacAttributes(isFile ? TLFSAttributesUtils::fileMacAttributesFromCatalogInfo(info)
                                 : TLFSAttributesUtils::directoryMacAttributesFromCatalogInfo(info));
    item.setFileSize(TLFSAttributesUtils::sizeFromCatalogInfo(info));
    item.setFileType(TLFSAttributesUtils::fileTypeFromCatalogInfo(info));
    item.setCreatorCode(TLFSAttributesUtils::creatorCodeFromCatalogInfo(info));
    item.setPOSIXpermissions(TLFSAttributesUtils::POSIXPermissionsFromCatalogInfo(info));
    // The owner is stored signed, so an identifier above 2147483647 turns negative: 4294967294
    // becomes -2.
    item.setUid(static_cast<qint32>(TLFSAttributesUtils::ownerUIDFromCatalogInfo(info)));
    item.setGid(static_cast<qint32>(TLFSAttributesUtils::ownerGIDFromCatalogInfo(info)));
}

// Only exclusions are asked. A folder in which no inclusion would take a file is still walked.
bool TLFileTallyJob::mayScanFolder(const TLBackupFilterItem &filterItem) const
{
    for (const auto &exclusion : _exclusions) {
        if (exclusion->mayScanFolder(filterItem, false) == kTLFilterExclude)
            return false;
    }
    return true;
}

void TLFileTallyJob::processFilterItem(const TLBackupFilterItem &filterItem)
{
    // Exclusions come first and one is enough: a file dropped here reaches no inclusion.
    for (const auto &exclusion : _exclusions) {
        if (exclusion->fileTallyAcceptsItem(filterItem) == kTLFilterExclude)
            return;
    }
    // There is no break after a match, since inclusions count independently. A file of 10 bytes
    // taken by two of them adds one file and 10 bytes to each.
    for (const auto &inclusion : _inclusions) {
        if (inclusion->fileTallyAcceptsItem(filterItem) == kTLFilterInclude) {
            inclusion->fileTallyIncrementNoOfFiles();
            inclusion->fileTallyIncreaseTotalSize(static_cast<qint64>(filterItem.fileSize()));
        }
    }
}

void TLFileTallyJob::scanFolder(const QString &folder)
{
    TL_PARAMETER_ASSERT_TEXT(!folder.isEmpty(), "folder");
    // A folder that cannot be opened is left out silently, its subfolders with it.
    if (_iterator.open(folder.toUtf8()) != status::noErr)
        return;
    // Kept as the reference for the mount test below; both values belong to the folder that is
    // open now.
    const quint64 folderMount = _iterator.mountId();
    const quint64 folderDevice = _iterator.device();
    // Avoids a doubled slash below the root: "/" stays "/" and gives "/home", while "/home"
    // becomes "/home/" and gives "/home/a".
    const QString prefix = folder.endsWith(u'/') ? folder : folder + u'/';

    TLBackupFilterItem item = TLBackupFilterItem::backupFilterItem();
    item.setParent(folder);
    QStringList subfolders;
    constexpr quint32 bitmap = TLFSAttributesUtils::catalogInfoBitmap();
    using Access = AccessCheck::Access;

    bool last = _stopThread.load();
    while (!last) {
        const platform::fs::OSStatus listed = _reader.fetch(_iterator, bitmap, kFSItemsToFetch, true);
        // Any status but noErr ends the listing, yet the entries delivered with it are still
        // handled below before the loop condition is tested.
        last = listed != status::noErr;
        if (_batchObserver)
            _batchObserver(folder, _reader.count());
        for (int i = 0; i < _reader.count(); ++i) {
            const platform::fs::CatalogEntry &entry = _reader.entry(i);
            // FIFOs, sockets and devices are no backup items; an entry gone since the listing,
            // or one that cannot be read, counts nothing.
            if (entry.special || entry.status != status::noErr)
                continue;
            const QByteArrayView nameBytes(entry.name, entry.nameLength);
            // A name that is not valid UTF-8 is passed over; if it belongs to a folder, everything
            // below that folder stays uncounted.
            if (!nameBytes.isValidUtf8())
                continue;
            const QString name = platform::path::nameFromBytes(nameBytes);
            const CatalogInfo &info = entry.info;
            if (info.isDirectory()) {
                // Entering a folder takes execute permission and listing it takes read permission.
                // A folder lacking either is not queued.
                if (!allows(static_cast<int>(Access::Execute), info))
                    continue;
                fillItem(item, false, name, info);
                if (!allows(static_cast<int>(Access::Read), info))
                    continue;
                // A mount point is entered only when it does not lead into a virtual file system.
                const bool crossesMount = info.mountId != folderMount || info.device != folderDevice;
                // Needs the open folder's descriptor and the entry's name in the current batch, so
                // the test is made here and not when the subfolder's turn comes.
                if (crossesMount && platform::fs::FileSystemKind::isVirtualMount(info.mountId, _iterator.fd(), entry.name))
                    continue;
                // Only the path is remembered. Recursing at this point would reopen the shared
                // iterator and overwrite the batch being read.
                if (mayScanFolder(item))
                    subfolders.append(prefix + name);
            } else {
                // Links count as files: they are never followed.
                fillItem(item, true, name, info);
                // A file the user may not read is left out of the count.
                if (allows(static_cast<int>(Access::Read), info))
                    processFilterItem(item);
            }
        }
        // Tested after the entries, so a batch already read is counted in full even when a stop
        // arrives meanwhile.
        if (_stopThread.load())
            last = true;
    }
    // The recursion below uses the same reader and iterator, so this folder's listing has to be
    // finished first.
    _reader.settle();
    _iterator.close();

    for (const QString &subfolder : subfolders) {
        if (_stopThread.load())
            break;
        scanFolder(subfolder);
    }
}

// ---- TLFileTally ----

TLFileTally::~TLFileTally() { stopAllTallyJobs(); }

// Order matters: [A, B] and [B, A] are unequal, and a list holding a null equals none, not even
// itself. Two empty lists are equal.
bool TLFileTally::equalLists(const TLTallyFilterList &a, const TLTallyFilterList &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!a[i] || !b[i] || !a[i]->isEqual(*b[i]))
            return false;
    }
    return true;
}

void TLFileTally::resetAll()
{
    for (const auto &filter : _inclusions)
        filter->fileTallyReset();
    for (const auto &filter : _exclusions)
        filter->fileTallyReset();
}

void TLFileTally::setInclusionsAndExclusions(const TLTallyFilterList &inclusions, const TLTallyFilterList &exclusions)
{
    TL_PARAMETER_ASSERT_TEXT(noNullFilter(inclusions) && noNullFilter(exclusions), "inclusions && exclusions");
    std::lock_guard<std::mutex> lock(_mutex);
    // With the same exclusions the existing counts remain valid, so only the missing inclusions
    // are counted. Cached inclusions absent from the new list are kept.
    if (equalLists(exclusions, _exclusions)) {
        setInclusionsLocked(inclusions);
        return;
    }
    // Jobs must have left their scans before the counters are reset, or a late file would be added
    // to the fresh counts.
    stopAllTallyJobsLocked();
    _inclusions = inclusions;
    _exclusions = exclusions;
    resetAll();
    createOneTallyJobForInclusions(_inclusions, _exclusions);
}

void TLFileTally::setInclusions(const TLTallyFilterList &inclusions)
{
    TL_PARAMETER_ASSERT_TEXT(noNullFilter(inclusions), "inclusions");
    std::lock_guard<std::mutex> lock(_mutex);
    setInclusionsLocked(inclusions);
}

// The caller holds _mutex. The new filters are reset before their job starts, so counting begins
// at zero; jobs already running do not touch them, as they work on their own lists.
void TLFileTally::setInclusionsLocked(const TLTallyFilterList &inclusions)
{
    const TLTallyFilterList difference = differenceWithInclusions(inclusions);
    for (const auto &filter : difference) {
        _inclusions.append(filter);
        filter->fileTallyReset();
    }
    createOneTallyJobForInclusions(difference, _exclusions);
}

void TLFileTally::setExclusions(const TLTallyFilterList &exclusions)
{
    TL_PARAMETER_ASSERT_TEXT(noNullFilter(exclusions), "exclusion");
    std::lock_guard<std::mutex> lock(_mutex);
    // Equal exclusions leave running jobs and their counts untouched.
    if (equalLists(exclusions, _exclusions))
        return;
    stopAllTallyJobsLocked();
    _exclusions = exclusions;
    resetAll();
    createOneTallyJobForInclusions(_inclusions, _exclusions);
}

bool TLFileTally::isScanning() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    for (const auto &job : _fileTallyJobs) {
        if (job->isScanning())
            return true;
    }
    return false;
}

// The counts are in the cached object, which may be a different one from the equal filter passed
// in, so a reader should use the returned handle.
std::shared_ptr<TLBackupFilter> TLFileTally::cachedInclusionForInclusion(const TLBackupFilter *inclusion) const
{
    TL_PARAMETER_ASSERT(inclusion);
    std::lock_guard<std::mutex> lock(_mutex);
    return cachedInclusionLocked(inclusion);
}

std::shared_ptr<TLBackupFilter> TLFileTally::cachedInclusionLocked(const TLBackupFilter *inclusion) const
{
    for (const auto &cached : _inclusions) {
        if (cached->isEqual(*inclusion))
            return cached;
    }
    return {};
}

void TLFileTally::stopAllTallyJobs()
{
    std::lock_guard<std::mutex> lock(_mutex);
    stopAllTallyJobsLocked();
}

// The caller holds _mutex. All jobs are told to stop before the first wait, so they wind down side
// by side and not one after another. Finished jobs stay in the list and are passed at once.
void TLFileTally::stopAllTallyJobsLocked()
{
    for (const auto &job : _fileTallyJobs)
        job->stop();
    for (const auto &job : _fileTallyJobs)
        job->waitToFinish();
}

TLTallyFilterList TLFileTally::inclusions() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _inclusions;
}

TLTallyFilterList TLFileTally::exclusions() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _exclusions;
}

int TLFileTally::jobCount() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return static_cast<int>(_fileTallyJobs.size());
}

TLFileTallyJob *TLFileTally::job(int index) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    // An index out of range throws std::out_of_range; a negative one becomes a huge size_t and
    // throws too. The pointer survives growth of the list, because the vector moves the owning
    // pointers and not the jobs.
    return _fileTallyJobs.at(static_cast<size_t>(index)).get();
}

bool TLFileTally::containsInclusion(const TLBackupFilter *inclusion) const
{
    TL_PARAMETER_ASSERT(inclusion);
    // Uses the Locked variant because the path from setInclusions() already holds _mutex, which is
    // not recursive; cachedInclusionForInclusion() would lock it a second time.
    return static_cast<bool>(cachedInclusionLocked(inclusion));
}

bool TLFileTally::containsExclusion(const TLBackupFilter *exclusion) const
{
    TL_PARAMETER_ASSERT(exclusion);
    for (const auto &cached : _exclusions) {
        if (cached->isEqual(*exclusion))
            return true;
    }
    return false;
}

// Compares with the cached inclusions as they stand before the call's filters are appended. With A
// and B cached, [B, C] gives [C].
TLTallyFilterList TLFileTally::differenceWithInclusions(const TLTallyFilterList &inclusions) const
{
    TLTallyFilterList difference;
    for (const auto &filter : inclusions) {
        if (!containsInclusion(filter.get()))
            difference.append(filter);
    }
    return difference;
}

void TLFileTally::createOneTallyJobForInclusions(const TLTallyFilterList &inclusions, const TLTallyFilterList &exclusions)
{
    // This is the usual end when all requested inclusions are cached already: no thread is
    // started.
    if (inclusions.isEmpty())
        return;
    std::unique_ptr<TLFileTallyJob> job = TLFileTallyJob::fileTallyJobWithInclusions(inclusions, exclusions);
    // Runs while _mutex is held, so an observer must not call the tally's locking methods, such as
    // jobCount().
    if (_jobObserver)
        _jobObserver(*job);
    // start() returns only once the thread holds its scan lock, so when _mutex is released
    // isScanning() can already see the new job.
    job->start();
    _fileTallyJobs.push_back(std::move(job));
}

} // namespace hvapp
