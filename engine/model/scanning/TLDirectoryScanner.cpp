/*
 * Lists one folder at a time and turns its entries into file and directory items for the delegate.
 * directoryScan() wraps listLevel(), which fetches entries in batches and gives each to
 * scanEntry(); files collect in a cache and go out in batches, while directories are reported one
 * by one. Other threads steer a scan through flags: pauseScan() and stopScan() only leave a
 * request, which the listing loop picks up between batches. The mutex guards state changes, and an
 * open iterator is what lets a paused listing continue.
 */
#include "engine/model/scanning/TLDirectoryScanner.h"

#include "engine/model/base/TLException.h"
#include "engine/model/files/TLFSAttributesUtils.h"
#include "engine/model/files/crc64.h"
#include "platform/fs/FileSystemKind.h"
#include "platform/core/FileNameText.h"

#include <QByteArrayView>
#include <QFile>
#include <QSet>

#include <chrono>
#include <mutex>
#include <thread>

#include <dirent.h>

using platform::fs::CatalogInfo;
using platform::fs::OSStatus;
namespace status = platform::fs::status;
using namespace Qt::StringLiterals;

namespace {

constexpr quint32 kBrokenFileType = 0x62726F6B; // 'brok': a file still being written by a copy
// Slept before each entry that is not special, so a throttled scan handles at most about ten of
// them a second.
constexpr auto kThrottleDelay = std::chrono::milliseconds(100);

// Whether the last component of a path is "..namedfork" (a fork's pseudo-folder).
bool isNamedForkPath(const QString &path)
{
    // Trailing slashes are dropped first, so "/a/..namedfork/" matches too; the size check keeps
    // "/" from becoming empty.
    QStringView p(path);
    while (p.size() > 1 && p.endsWith(u'/'))
        p.chop(1);
    return p == u"..namedfork" || p.endsWith(u"/..namedfork");
}

// A name that is not UTF-8, shown byte for byte (in the log and to the delegate): the
// backslash and every byte outside printable ASCII as "\xNN", so the bytes can be recovered.
QString escapedName(QByteArrayView name)
{
    QString text;
    for (char c : name) {
        // Without the cast a signed char such as 0xE9 would be negative and print as FFFFFFE9
        // instead of E9.
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b >= 0x7F || b == '\\')
            text += QString::asprintf("\\x%02X", b);
        else
            text += QLatin1Char(c);
    }
    return text;
}

// The FIFOs, sockets and device nodes logged as skipped, by path: each is logged once while
// the process runs, however many scans (of every plan) meet it.
std::mutex gSkippedSpecialsLock;
QSet<QString> gSkippedSpecials; // guarded by gSkippedSpecialsLock

} // namespace

TLDirectoryScanner::TLDirectoryScanner()
    : _scannedFilesCache(kCacheCapacity, [this](std::vector<TLFileItem> &files) { filesAvailable(files); })
{
    // The batch holds one directory at a time and is reused, so this is the only space it needs.
    _directoryBatch.reserve(1);
}

TLDirectoryScanner::~TLDirectoryScanner() = default;

std::unique_ptr<TLDirectoryScanner> TLDirectoryScanner::directoryScanner()
{
    return std::make_unique<TLDirectoryScanner>();
}

void TLDirectoryScanner::scan(const QString &)
{
}

// Returns true when the request is taken or there is nothing to pause, and false while another
// command is pending. True therefore does not mean that the scan has already paused.
bool TLDirectoryScanner::pauseScan()
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (_isPaused)
        return true;
    // A request taken while no scan runs would pause the next scan before its first entry.
    if (!_isScanning)
        return true;
    if (_isPendingCommand)
        return false;
    _shouldPauseScan = true;
    _isPendingCommand = true;
    return true;
}

// Unlike pauseScan(), this returns false when there is nothing to stop.
bool TLDirectoryScanner::stopScan()
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (_isPendingCommand || !(_isScanning || _isPaused))
        return false;
    _shouldStopScan = true;
    _isPendingCommand = true;
    return true;
}

bool TLDirectoryScanner::resumeScan()
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!_isPaused)
            return true;
        if (_isPendingCommand)
            return false;
        // The lock must be released before continueScan(): the continued scan takes the same
        // non-recursive mutex when it pauses or ends. The scan runs on the calling thread, so this
        // method returns when the scan does.
        _isPaused = false;
    }
    continueScan();
    return true;
}

bool TLDirectoryScanner::enableThrottleScan()
{
    std::lock_guard<std::mutex> lock(_mutex);
    // Read again for each batch and each entry, so a change takes effect in the middle of a scan.
    _isScanThrottle = true;
    return true;
}

bool TLDirectoryScanner::disableThrottleScan()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _isScanThrottle = false;
    return true;
}

void TLDirectoryScanner::resetPending()
{
    setIsPendingCommand(false);
}

void TLDirectoryScanner::resetHasBeenInterrupted()
{
    setHasBeenInterrupted(false);
}

bool TLDirectoryScanner::isStopped() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return !_isScanning && !_isPaused;
}

void TLDirectoryScanner::flushCachedItems()
{
    _scannedFilesCache.flush();
}

void TLDirectoryScanner::closeListing()
{
    // No helper may still read an entry relative to the folder's descriptor.
    _reader.settle();
    _iterator.close();
}

void TLDirectoryScanner::cleanupScanInfo()
{
    closeListing();
    _path = QString();
    _directoryNames.reset();
    // Files not yet handed over are dropped here; whoever wants them calls flushCachedItems()
    // first.
    _scannedFilesCache.clearItems();
}

bool TLDirectoryScanner::beginScan()
{
    std::lock_guard<std::mutex> lock(_mutex);
    // Checked and set under one lock, so two threads cannot both start a scan. A paused scan still
    // owns the path and the open listing, so it also refuses a new one.
    if (_isScanning || _isPaused)
        return false;
    _isScanning = true;
    _shouldPauseScan = false;
    _shouldStopScan = false;
    _isPendingCommand = false;
    return true;
}

void TLDirectoryScanner::endScan()
{
    std::lock_guard<std::mutex> lock(_mutex);
    // A command taken after the last check dies with the scan instead of hitting the next one.
    _shouldPauseScan = false;
    _shouldStopScan = false;
    _isPendingCommand = false;
    _isPaused = false;
    _isScanning = false;
}

void TLDirectoryScanner::endScanInterrupted()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _shouldPauseScan = false;
    _shouldStopScan = false;
    _isPendingCommand = false;
    // This mark outlives the scan. beginScan() does not clear it; resetHasBeenInterrupted() does.
    _hasBeenInterrupted = true;
    _isPaused = false;
    _isScanning = false;
}

void TLDirectoryScanner::endScanPaused()
{
    std::lock_guard<std::mutex> lock(_mutex);
    // _isScanning stays set while paused, so both flags are true until the scan is resumed and
    // ends.
    _isPendingCommand = false;
    _hasBeenInterrupted = true;
    _isPaused = true;
}

void TLDirectoryScanner::setIsScanning(bool isScanning)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _isScanning = isScanning;
}

void TLDirectoryScanner::setIsPaused(bool isPaused)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _isPaused = isPaused;
}

void TLDirectoryScanner::setHasBeenInterrupted(bool hasBeenInterrupted)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _hasBeenInterrupted = hasBeenInterrupted;
}

void TLDirectoryScanner::setIsPendingCommand(bool isPendingCommand)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _isPendingCommand = isPendingCommand;
}

bool TLDirectoryScanner::ignoreError(OSStatus status)
{
    // These two mean that a folder could not be read or has gone. The listing reports it to the
    // delegate and goes on instead of failing the scan.
    return status == status::afpAccessDenied || status == status::fnfErr;
}

void TLDirectoryScanner::filesAvailable(std::vector<TLFileItem> &files)
{
    if (_delegate)
        _delegate->scannerHasScannedFiles(*this, files);
}

void TLDirectoryScanner::directoriesAvailable(std::vector<TLDirectoryItem> &directories)
{
    if (_delegate)
        _delegate->scannerHasScannedDirectories(*this, directories);
}

void TLDirectoryScanner::directoryUnreadable()
{
    if (_delegate)
        _delegate->scannerCouldNotReadDirectory(*this, _path);
}

void TLDirectoryScanner::nameUnreadable(QByteArrayView name)
{
    const QString escaped = escapedName(name);
    KLOG_WARN(u"Skipped an item whose name is not valid UTF-8 in "_s + _path + u": "_s + escaped);
    if (_delegate)
        _delegate->scannerCouldNotReadName(*this, _path, escaped);
}

void TLDirectoryScanner::specialSkipped(const platform::fs::CatalogEntry &entry)
{
    const QByteArrayView nameBytes(entry.name, entry.nameLength);
    const QString name = nameBytes.isValidUtf8() ? platform::path::nameFromBytes(nameBytes) : escapedName(nameBytes);
    const QString path = _path.endsWith(u'/') ? QString(_path + name) : QString(_path + u'/' + name);
    {
        // The path is checked and recorded under one lock, so two scanners meeting the same entry
        // log it once. Logging happens after the lock is released.
        std::lock_guard lock(gSkippedSpecialsLock);
        if (gSkippedSpecials.contains(path))
            return;
        gSkippedSpecials.insert(path);
    }
    const QString kind = entry.type == DT_FIFO   ? u"a FIFO"_s
                         : entry.type == DT_SOCK ? u"a socket"_s
                         : entry.type == DT_CHR || entry.type == DT_BLK ? u"a device"_s
                                                                       : u"an entry that is no file, folder or link"_s;
    KLOG_INFO(u"Skipped \"%1\": %2 is not backed up"_s.arg(path, kind));
}

void TLDirectoryScanner::fail(const QString &text)
{
    KLOG_ERROR(text);
    throw TLException(kTLDirectoryScannerException, text);
}

TLDirectoryScanner::ScanResult TLDirectoryScanner::directoryScan()
{
    // A fork's pseudo-folder counts as listed, with no entries.
    if (isNamedForkPath(_path))
        return ScanDone;
    try {
        return listLevel();
    } catch (const TLException &) {
        // A TLException becomes a result after a full cleanup, which leaves the reaction to the
        // caller. Other exceptions pass through with just the listing closed, and the caller has
        // to reset the rest.
        TL_LOG_CAUGHT();
        cleanupScanInfo();
        return ScanFailed;
    } catch (...) {
        closeListing();
        throw;
    }
}

TLDirectoryScanner::ScanResult TLDirectoryScanner::listLevel()
{
    // Names in this system are UTF-8, so the path's UTF-8 form is the one the kernel knows.
    const QByteArray path = QFile::encodeName(_path);
    // The path is hashed without an added slash, the same way scanEntry() forms a directory's id.
    // "/a/b" found in "/a" gets the hash of "/a/b", and its own entries then carry that value as
    // their parent id.
    const quint64 parentId = crc_64(path.constData());
    _entryPath = path;
    if (!_entryPath.endsWith('/'))
        _entryPath += '/';
    // The buffer keeps the folder's prefix, and scanEntry() cuts it back to this length before
    // appending a name: 3 for "/a/", 1 for "/".
    const qsizetype prefixLength = _entryPath.size();

    // After a pause the iterator is still open, and the listing goes on from its position.
    if (!_iterator.isOpen()) {
        const OSStatus result = _iterator.open(path);
        // Treated as an empty listing, without a report to the delegate.
        if (result == status::errFSNotAFolder)
            return ScanDone;
        if (ignoreError(result)) {
            directoryUnreadable();
            return ScanDone;
        }
        if (result == status::errFSNameTooLong)
            fail(TLFormat::format(u"Get FSRef for path failed. Error code: %d"_s, result));
        if (result != status::noErr)
            fail(TLFormat::format(u"Open folder iterator failed. Error code: %d"_s, result));
    }

    for (;;) {
        // Commands are looked at before a batch is fetched, so the entries of the current batch
        // are handled before a stop or pause takes effect.
        if (_shouldStopScan.load()) {
            cleanupScanInfo();
            std::lock_guard<std::mutex> lock(_mutex);
            _shouldStopScan = false;
            return ScanStopped;
        }
        // Unlike a stop, this leaves the iterator, the path and the collected names in place for
        // the next call.
        if (_shouldPauseScan.load()) {
            std::lock_guard<std::mutex> lock(_mutex);
            _shouldPauseScan = false;
            return ScanPaused;
        }
        // A throttled scan keeps every call on its own thread.
        const bool throttled = _isScanThrottle.load(std::memory_order_relaxed);
        const OSStatus listed = _reader.fetch(_iterator, TLFSAttributesUtils::catalogInfoBitmap(), kFSItemsToFetch, !throttled);
        // The entries come before the check of listed, because the fetch that reports the end or
        // an error may still have delivered some.
        for (int i = 0; i < _reader.count(); ++i) {
            const OSStatus result = scanEntry(_reader.entry(i), parentId, prefixLength);
            if (result == status::noErr)
                continue;
            // scanEntry() already passes over vanished entries, so of the two ignored errors only
            // a denied access gets here. It ends the whole folder: later entries are left out, and
            // those already handled stay reported.
            if (ignoreError(result)) {
                closeListing();
                directoryUnreadable();
                return ScanDone;
            }
            fail(TLFormat::format(u"Get catalog info failed. Error code: %d"_s, result));
        }
        if (listed == status::errFSNoMoreItems) {
            closeListing();
            return ScanDone;
        }
        if (ignoreError(listed)) {
            closeListing();
            directoryUnreadable();
            return ScanDone;
        }
        if (listed != status::noErr)
            fail(TLFormat::format(u"Get catalog info failed. Error code: %d"_s, listed));
    }
}

OSStatus TLDirectoryScanner::scanEntry(const platform::fs::CatalogEntry &entry, quint64 parentId, qsizetype prefixLength)
{
    // Only files, links and folders are items: a FIFO would block whoever copies it.
    if (entry.special) {
        specialSkipped(entry);
        return status::noErr;
    }
    if (_isScanThrottle.load(std::memory_order_relaxed))
        std::this_thread::sleep_for(kThrottleDelay);
    // An entry removed since the listing has nothing to report.
    if (entry.status == status::fnfErr)
        return status::noErr;
    const QByteArrayView nameBytes(entry.name, entry.nameLength);
    // Checked before the entry's own status, so a name that cannot be decoded is reported even
    // when reading the entry also failed.
    if (!nameBytes.isValidUtf8()) {
        nameUnreadable(nameBytes);
        return status::noErr;
    }
    if (entry.status != status::noErr)
        return entry.status;

    constexpr quint32 bitmap = TLFSAttributesUtils::catalogInfoBitmap();
    const CatalogInfo &info = entry.info;
    if (!info.isDirectory()) {
        if (info.fileType() == kBrokenFileType)
            return status::noErr;
        TLFileItem item;
        TLFSAttributesUtils::setFileItem(item, info, bitmap);
        item.setParentId(parentId);
        item.setName(platform::path::nameFromBytes(nameBytes));
        // The cache hands files to filesAvailable() in batches, so a file may reach the delegate
        // after directories that were listed later.
        _scannedFilesCache.addItem(std::move(item));
        return status::noErr;
    }

    QString itemName = platform::path::nameFromBytes(nameBytes);
    TLDirectoryItem item;
    TLFSAttributesUtils::setDirectoryItem(item, info, bitmap);
    // Removes the previous directory's name. The id is hashed from the raw name bytes, not from
    // the decoded text.
    _entryPath.truncate(prefixLength);
    _entryPath.append(nameBytes);
    item.setDirectoryId(crc_64(_entryPath.constData()));
    item.setParentId(parentId);
    item.setName(itemName);
    // A mount point is entered only when it does not lead into a virtual file system.
    const bool crossesMount = info.mountId != _iterator.mountId() || info.device != _iterator.device();
    const bool enter =
        !crossesMount || !platform::fs::FileSystemKind::isVirtualMount(info.mountId, _iterator.fd(), entry.name);
    _directoryBatch.clear();
    _directoryBatch.push_back(std::move(item));
    directoriesAvailable(_directoryBatch);
    // The delegate gets the batch by mutable reference and may have changed it, so it is emptied
    // again.
    _directoryBatch.clear();
    // The name was kept apart because the item has been moved away. Without a list nobody
    // descends, and a virtual mount is reported above but not queued.
    if (_directoryNames && enter)
        _directoryNames->append(std::move(itemName));
    return status::noErr;
}
