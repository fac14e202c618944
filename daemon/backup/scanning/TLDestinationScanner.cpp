#include "daemon/backup/scanning/TLDestinationScanner.h"

#include "daemon/backup/versions/TLFileMetaContent.h"
#include "daemon/catalogue/TLBackupDBFSEnumerator.h"
#include "daemon/catalogue/TLBackupDBManager.h"
#include "daemon/catalogue/TLDirectoryMapping.h"
#include "engine/destinations/TLDeviceFileManagement.h"
#include "engine/destinations/TLDeviceFolder.h"
#include "engine/destinations/TLGenericDevice.h"
#include "engine/model/base/TLException.h"
#include "engine/model/files/TLFSAttributesUtils.h"
#include "platform/core/ByteHash.h"
#include "platform/core/Logger.h"
#include "platform/core/PathAlgebra.h"
#include "platform/core/ThreadPriority.h"

#include <QFile>
#include <QScopeGuard>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <optional>
#include <thread>

using namespace Qt::StringLiterals;
namespace path = platform::path;

// The destination folder whose files are being looked for: its path, the folder itself (null
// when it is not there), how many of its files were looked for, and from the second on its
// listing: the names of its files and links as bytes, each followed by a NUL, found through an
// open-addressing table of their offsets. The buffers are kept from one folder to the next, so
// that the walk makes neither a string nor a block of memory per name.
//
// The folders on the way from the plan folder are held too, each opened from the one above it:
// the next folder of the walk, most often a sibling or a child of the one before, is one step
// from a folder held already instead of a look-up from the plan folder.
class TLDestinationScanner::FolderListing {
public:
    QString path;
    TLDeviceFolder *folder = nullptr; // the last of the chain, or the plan folder; not owned
    int probes = 0;
    bool listed = false;

    // Holds the folder at folderPath (relative to the plan folder), reached from the deepest
    // folder on its way that is held already. A component that is not there (or no folder, or a
    // link) leaves the folder null, and so every folder below it.
    void moveTo(TLDeviceFileManagement &fileManager, QStringView folderPath)
    {
        path = folderPath.toString();
        probes = 0;
        listed = false;
        folder = nullptr;
        if (!_rootLookedUp) {
            _root = fileManager.folderAtPath(u"/"_s, TLFolderLookup::Existing);
            _rootLookedUp = true;
        }
        std::size_t depth = 0;
        TLDeviceFolder *at = _root.get();
        for (const QStringView component : folderPath.tokenize(u'/', Qt::SkipEmptyParts)) {
            // "." names the folder itself, as a look-up from the plan folder takes it.
            if (component == u".")
                continue;
            if (depth < _chain.size() && _chain[depth].name == component) {
                at = _chain[depth++].folder.get();
                continue;
            }
            _chain.resize(depth);
            if (!at)
                return;
            _chain.push_back({component.toString(), at->existingSubfolder(component.toString())});
            at = _chain[depth++].folder.get();
        }
        folder = at;
    }

    // Lets every folder go.
    void forget()
    {
        path = QString();
        folder = nullptr;
        probes = 0;
        listed = false;
        _chain.clear();
        _root.reset();
        _rootLookedUp = false;
    }

    void list()
    {
        _names.resize(0);
        if (folder)
            folder->fileNamesInto(_names);
        index();
        listed = true;
    }

    // Whether the listing holds the name, compared as the bytes a look-up of it would use.
    bool contains(QStringView name)
    {
        if (_slots.empty() || !encode(name))
            return false;
        const char *names = _names.constData();
        const size_t mask = _slots.size() - 1;
        for (size_t slot = platform::byteHash(_key.constData(), std::size_t(_key.size())) & mask;; slot = (slot + 1) & mask) {
            const quint32 entry = _slots[slot];
            if (entry == 0)
                return false;
            const char *listed = names + (entry - 1);
            if (std::memcmp(listed, _key.constData(), size_t(_key.size())) == 0 && listed[_key.size()] == '\0')
                return true;
        }
    }

private:
    void index()
    {
        const char *names = _names.constData();
        const qsizetype size = _names.size();
        size_t count = 0;
        for (qsizetype at = 0; at < size; at += qsizetype(std::strlen(names + at)) + 1)
            ++count;
        size_t tableSize = 16;
        while (tableSize < 2 * count)
            tableSize *= 2;
        _slots.assign(count == 0 ? 0 : tableSize, 0);
        const size_t mask = tableSize - 1;
        for (qsizetype at = 0; at < size;) {
            const qsizetype length = qsizetype(std::strlen(names + at));
            size_t slot = platform::byteHash(names + at, std::size_t(length)) & mask;
            while (_slots[slot] != 0)
                slot = (slot + 1) & mask;
            _slots[slot] = quint32(at + 1);
            at += length + 1;
        }
    }

    // The name's file-system bytes in _key; false for a name no listed one can be (a NUL in it).
    bool encode(QStringView name)
    {
        _key.resize(name.size());
        char *out = _key.data();
        for (qsizetype i = 0; i < name.size(); ++i) {
            const char16_t c = name[i].unicode();
            if (c >= 0x80) {
                _key = QFile::encodeName(name.toString());
                return !_key.contains('\0');
            }
            if (c == 0)
                return false;
            out[i] = char(c);
        }
        return true;
    }

    struct Held {
        QString name;
        std::unique_ptr<TLDeviceFolder> folder; // null when not there
    };

    bool _rootLookedUp = false;
    std::unique_ptr<TLDeviceFolder> _root;
    std::vector<Held> _chain; // from the plan folder down: the folders held on the way
    QByteArray _names;
    std::vector<quint32> _slots; // the offset of a name + 1; 0 for an empty slot
    QByteArray _key;
};

namespace {

// Waits for ready() by spinning for a short while before sleeping on the condition: the walk
// hands a folder over and takes its listing back once per folder, tens of microseconds apart,
// and a thread put to sleep takes far longer than that to wake where a processor left idle must
// be woken first (in a virtual machine, by its host).
template <class Ready>
void waitBriefly(std::mutex &mutex, std::condition_variable &changed, std::atomic<bool> &sleeping, Ready ready)
{
    constexpr auto kSpin = std::chrono::microseconds(200);
    const auto until = std::chrono::steady_clock::now() + kSpin;
    for (int i = 1; !ready(); ++i) {
        if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) {
            std::unique_lock lock(mutex);
            sleeping.store(true);
            changed.wait(lock, ready);
            sleeping.store(false);
            return;
        }
    }
}

// Wakes a thread that went to sleep in waitBriefly(), after what it waits for was published.
void wakeIfSleeping(std::mutex &mutex, std::condition_variable &changed, const std::atomic<bool> &sleeping)
{
    if (sleeping.load()) {
        std::lock_guard lock(mutex);
        changed.notify_all();
    }
}

} // namespace

// Lists folders into FolderListings on a thread of its own, in the order they were handed over,
// up to kFoldersAhead at a time: start() hands a folder over, wait() returns once that one is
// listed. A listing is the thread's from its start() until its wait(), the caller's otherwise.
// The thread ends with the object, after the folders handed over.
class TLDestinationScanner::ListingAhead {
public:
    static constexpr std::size_t kFoldersAhead = 4;

    explicit ListingAhead(TLDeviceFileManagement &fileManager) : _fileManager(fileManager), _thread([this] { run(); }) {}
    ~ListingAhead()
    {
        _ending.store(true);
        {
            std::lock_guard lock(_mutex);
            _changed.notify_all();
        }
        _thread.join();
    }
    ListingAhead(const ListingAhead &) = delete;
    ListingAhead &operator=(const ListingAhead &) = delete;

    // Fewer than kFoldersAhead folders handed over and not waited for: hands one more over, and
    // answers its number for wait().
    quint64 start(FolderListing &listing, QString folderPath)
    {
        const quint64 number = _started.load() + 1;
        Request &request = _requests[(number - 1) % kFoldersAhead];
        request.listing = &listing;
        request.folderPath = std::move(folderPath);
        _started.store(number);
        wakeIfSleeping(_mutex, _changed, _threadSleeps);
        return number;
    }

    void wait(quint64 number)
    {
        waitBriefly(_mutex, _changed, _callerSleeps, [&] { return _done.load() >= number; });
    }

    void waitForAll() { wait(_started.load()); }

private:
    struct Request {
        FolderListing *listing = nullptr;
        QString folderPath;
    };

    void run()
    {
        // Like the scan thread it works for, it yields to everything else on the machine.
        platform::lowerCurrentThreadPriority();
        for (quint64 done = 0;;) {
            waitBriefly(_mutex, _changed, _threadSleeps, [&] { return _started.load() != done || _ending.load(); });
            if (_started.load() == done)
                return; // ending, with every folder handed over listed
            const Request &request = _requests[done % kFoldersAhead];
            FolderListing &listing = *request.listing;
            try {
                listing.moveTo(_fileManager, request.folderPath);
                listing.list();
            } catch (...) {
                TL_LOG_CAUGHT();
                listing.forget(); // looked up again by the walk
            }
            _done.store(++done);
            wakeIfSleeping(_mutex, _changed, _callerSleeps);
        }
    }

    TLDeviceFileManagement &_fileManager;
    // Written by the caller before _started reaches its number, read by the thread after it saw
    // it, and not written again before _done has passed it.
    Request _requests[kFoldersAhead];
    std::atomic<quint64> _started{0}; // folders handed over
    std::atomic<quint64> _done{0};    // folders listed
    std::atomic<bool> _ending{false};
    // The slow way of waiting, for either side, each with its own flag.
    std::mutex _mutex;
    std::condition_variable _changed;
    std::atomic<bool> _callerSleeps{false};
    std::atomic<bool> _threadSleeps{false};
    std::thread _thread;
};

TLDestinationScanner::TLDestinationScanner()
    : _scannedFilesCache(kBatchSize, [this](std::vector<TLFileItem> &files) { filesAvailable(files); }),
      _listing(std::make_unique<FolderListing>())
{
}

TLDestinationScanner::~TLDestinationScanner() = default;

bool TLDestinationScanner::pauseScan()
{
    std::lock_guard lock(_lock);
    // Paused already, or no scan to pause: a request kept now would pause the resumed walk, or
    // the next scan, at its first file.
    if (_isPaused.load() || !_isScanning.load())
        return true;
    _shouldPauseScan = true;
    return true;
}

bool TLDestinationScanner::resumeScan()
{
    bool walkAgain = false;
    {
        std::lock_guard lock(_lock);
        if (_isPaused.load()) {
            _isPaused = false;
            walkAgain = true;
        }
    }
    if (walkAgain)
        scan();
    return true;
}

bool TLDestinationScanner::stopScan()
{
    std::lock_guard lock(_lock);
    if (_isScanning.load() || _isPaused.load()) {
        _shouldStopScan = true;
        return true;
    }
    return false;
}

void TLDestinationScanner::flushCachedItems()
{
    _scannedFilesCache.flush();
}

void TLDestinationScanner::filesAvailable(std::vector<TLFileItem> &files)
{
    if (_client)
        _client->destinationScannerHasScannedFiles(*this, files);
}

void TLDestinationScanner::cleanupScanInfo()
{
    _scannedFilesCache.clearItems();
    _reported.clear();
    forgetProbedFolder();
}

void TLDestinationScanner::forgetProbedFolder()
{
    _listing->forget();
}

void TLDestinationScanner::endScan()
{
    std::lock_guard lock(_lock);
    _isScanning = false;
    _shouldStopScan = false;
    _shouldPauseScan = false;
}

void TLDestinationScanner::scan()
{
    {
        std::lock_guard lock(_lock);
        _isScanning = true;
    }
    WalkResult result = WalkResult::Failed;
    try {
        result = scanDB();
    } catch (...) {
        TL_LOG_CAUGHT();
        result = WalkResult::Failed;
    }
    switch (result) {
    case WalkResult::Finished:
        try {
            flushCachedItems();
        } catch (...) {
            TL_LOG_CAUGHT();
        }
        cleanupScanInfo();
        endScan();
        return;
    case WalkResult::NothingToScan:
    case WalkResult::Stopped:
        cleanupScanInfo();
        endScan();
        return;
    case WalkResult::Paused: {
        // The batch and the findings wait for the walk that resumes; the destination folder is
        // let go, so that a paused scan holds nothing open on the volume.
        forgetProbedFolder();
        std::lock_guard lock(_lock);
        _isPaused = true;
        return;
    }
    case WalkResult::Failed:
        break;
    }
    cleanupScanInfo();
    endScan();
    throw TLException(kTLDestinationScannerException, u"Destination scan failed"_s);
}

TLDestinationScanner::WalkResult TLDestinationScanner::scanDB()
{
    TLDestinationScannerClient *client = _client;
    if (!client)
        return WalkResult::NothingToScan;
    TLGenericDevice *device = client->deviceForDestinationScanner(*this);
    TLDeviceFileManagement *fileManager = device ? device->deviceFileManager() : nullptr;
    TLBackupDBManager *catalogue = client->dbManagerForDestinationDevice(*this);
    if (!fileManager || !catalogue)
        return WalkResult::NothingToScan;
    const TLDirectoryMapping &mapping = client->directoryMappingForDestinationScanner(*this);

    // The destination may have changed while the walk was paused: nothing listed before counts.
    forgetProbedFolder();
    // The next catalogued folders, read ahead so that their destination folders are listed
    // while this one's files are looked for, each with the listing made for it (none for a
    // folder of one file), and the listings to make them in.
    struct FolderAhead {
        quint64 id = 0;
        QString path; // its source path from the folder tree; null when the tree does not know it
        std::vector<QString> names;
        std::unique_ptr<FolderListing> listing;
        quint64 number = 0; // of the listing handed over
    };
    std::optional<ListingAhead> listingAhead;
    std::deque<FolderAhead> ahead;
    std::vector<std::unique_ptr<FolderListing>> spareListings;
    // The listings are the walk's again before anything goes, whatever way the walk ends.
    const auto settleListingAhead = qScopeGuard([&] {
        if (listingAhead)
            listingAhead->waitForAll();
    });
    try {
        // The walk reads the names of each folder's files only (most files are there); a
        // missing one is read whole before it is handed on.
        const auto enumerator = TLBackupDBFSEnumerator::fileNamesEnumeratorWithPath(u"/"_s, TLBackupDBListFiles, *catalogue);
        bool enumeratorDone = false;
        QSet<quint64> unknownFolders;
        quint64 folderId = 0;
        QString folder;
        std::vector<QString> names;
        std::size_t next = 0;
        // A file's source path is its folder's path and its name: made in place after the
        // folder's path (kept, with its slash, for the folder's run of files) where the folder's
        // path is in its fixed form and the name a single component, else by the path algebra.
        QString sourcePath;
        qsizetype folderLength = -1; // -1: the path algebra makes the folder's source paths
        for (;;) {
            if (_shouldStopScan.load()) {
                _scannedFilesCache.clearItems();
                _shouldStopScan = false;
                return WalkResult::Stopped;
            }
            if (_shouldPauseScan.load()) {
                _shouldPauseScan = false;
                return WalkResult::Paused;
            }
            if (next == names.size()) {
                next = 0;
                while (!enumeratorDone && ahead.size() < ListingAhead::kFoldersAhead) {
                    FolderAhead coming;
                    if (!enumerator->nextFolderWithFileNames(&coming.id, &coming.names)) {
                        enumeratorDone = true;
                        break;
                    }
                    coming.path = mapping.pathForDirectoryId(coming.id);
                    std::optional<QString> destinationFolder;
                    if (coming.names.size() > std::size_t(kProbesBeforeListing))
                        destinationFolder = destinationFolderOf(*client, coming.path, coming.names.front());
                    if (destinationFolder) {
                        if (spareListings.empty())
                            spareListings.push_back(std::make_unique<FolderListing>());
                        coming.listing = std::move(spareListings.back());
                        spareListings.pop_back();
                        if (!listingAhead)
                            listingAhead.emplace(*fileManager);
                        coming.number = listingAhead->start(*coming.listing, std::move(*destinationFolder));
                    }
                    ahead.push_back(std::move(coming));
                }
                if (ahead.empty())
                    return WalkResult::Finished;
                FolderAhead current = std::move(ahead.front());
                ahead.pop_front();
                folderId = current.id;
                folder = std::move(current.path);
                names = std::move(current.names);
                // The listing made ahead is of this folder's destination folder, most likely: it
                // becomes the one looked in (a folder of another path is moved away from as any
                // other).
                if (current.listing) {
                    listingAhead->wait(current.number);
                    std::swap(_listing, current.listing);
                    spareListings.push_back(std::move(current.listing));
                }
                if (folder.isNull()) {
                    if (!unknownFolders.contains(folderId)) {
                        unknownFolders.insert(folderId);
                        KLOG_WARN(u"Destination scan skips the files of folder %1: the folder tree does not know it"_s.arg(
                            folderId, 16, 16, QLatin1Char('0')));
                    }
                    names.clear();
                    continue;
                }
                folderLength = -1;
                if (!folder.isEmpty() && path::withSlashesFixed(folder) == folder) {
                    sourcePath = folder;
                    if (folder != u"/")
                        sourcePath += u'/';
                    folderLength = sourcePath.size();
                }
            }
            const QString &name = names[next++];
            if (!_reported.isEmpty() && _reported.contains({folderId, name}))
                continue;
            const bool inPlace = folderLength >= 0 && !name.isEmpty() && !name.contains(u'/');
            if (inPlace) {
                sourcePath.truncate(folderLength);
                sourcePath += name;
            }
            const QString destinationPath = client->destinationPathForDestinationScanner(
                *this, inPlace ? sourcePath : path::stringByAppendingPathComponent(folder, name));
            // A path the name mapping leaves as it is names the file in the source folder's
            // namesake on the destination, under its own name: no path to take apart.
            const bool unmapped =
                inPlace && (destinationPath.constData() == sourcePath.constData() || destinationPath == sourcePath);
            if (unmapped ? existsInFolder(*fileManager, folder, name) : existsAtDestination(*fileManager, destinationPath))
                continue;
            TLBackupDBResult<TLFSItemPtr> stored =
                catalogue->getFSItemFromTableHavingParentIdAndName(catalogue->filesTable(), folderId, name);
            if (!stored.ok())
                TLException::raiseFormat(kTLDestinationScannerException, u"Cannot read the catalogued file \"%@\": %@"_s,
                                         destinationPath, stored.status().reason());
            auto *storedFile = dynamic_cast<TLFileItem *>(stored.value().get());
            // A row gone since the folder was read is no longer believed stored.
            if (!storedFile)
                continue;
            fileManager->removeFile(TLFileMetaContent::metaContentPathFromFilePath(destinationPath));
            _reported.insert({folderId, name});
            _scannedFilesCache.addItem(std::move(*storedFile));
        }
    } catch (...) {
        TL_LOG_CAUGHT();
        _scannedFilesCache.clearItems();
        return WalkResult::Failed;
    }
}

namespace {

// The folder and the name of a destination path, as path::stringByDeletingLastPathComponent()
// and path::lastPathComponent() split it (fixed: the path in its fixed form).
std::pair<QStringView, QStringView> folderAndName(const QString &fixed)
{
    if (fixed == u"/")
        return {fixed, fixed};
    const qsizetype slash = fixed.lastIndexOf(u'/');
    const QStringView folder = slash < 0 ? QStringView(u"") : slash == 0 ? QStringView(u"/") : QStringView(fixed).left(slash);
    return {folder, QStringView(fixed).mid(slash + 1)};
}

} // namespace

std::optional<QString> TLDestinationScanner::destinationFolderOf(TLDestinationScannerClient &client, const QString &folder,
                                                                 const QString &name)
{
    // The folder the walk will look in for the folder's first file, made as the walk makes it.
    if (folder.isEmpty() || name.isEmpty() || name.contains(u'/') || path::withSlashesFixed(folder) != folder)
        return std::nullopt;
    const QString sourcePath = folder == u"/" ? QString(folder + name) : QString(folder + u'/' + name);
    const QString destinationPath = client.destinationPathForDestinationScanner(*this, sourcePath);
    if (destinationPath == sourcePath)
        return folder;
    const QString fixed = path::withSlashesFixed(destinationPath);
    return folderAndName(fixed).first.toString();
}

bool TLDestinationScanner::existsAtDestination(TLDeviceFileManagement &fileManager, const QString &destinationPath)
{
    const QString fixed = path::withSlashesFixed(destinationPath);
    const auto [folder, name] = folderAndName(fixed);
    return existsInFolder(fileManager, folder, name);
}

bool TLDestinationScanner::existsInFolder(TLDeviceFileManagement &fileManager, QStringView folder, QStringView name)
{
    FolderListing &listing = *_listing;
    if (listing.path != folder || listing.path.isNull())
        listing.moveTo(fileManager, folder);
    // A file of a folder that is not there is not there.
    if (!listing.folder)
        return false;
    // A folder of many files is listed once rather than probed file by file; a name missing
    // from the listing is still looked for on its own (a name the destination folds, an item
    // the listing does not show), so the answer is the probe's.
    if (++listing.probes > kProbesBeforeListing) {
        if (!listing.listed)
            listing.list();
        if (listing.contains(name))
            return true;
    }
    return listing.folder->itemStatus(name.toString()).type == TLDeviceFolder::ItemType::File;
}
