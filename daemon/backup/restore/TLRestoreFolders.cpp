/*
 * Small caches for one runner's restores: the last destination folder, an open root directory and
 * one free-space reading. The folder and the reading are single slots that the next different
 * folder replaces, and the reading also expires by age; the root, once open, stays.
 */
#include "daemon/backup/restore/TLRestoreFolders.h"

#include "engine/destinations/TLDeviceFileManagement.h"
#include "engine/destinations/TLDeviceFolder.h"

#include <QDeadlineTimer>

namespace {

constexpr qint64 kFreeSpaceKeptMs = 1000;

qint64 monotonicMs()
{
    return QDeadlineTimer::current().deadline();
}

} // namespace

TLRestoreFolders::TLRestoreFolders() = default;
TLRestoreFolders::~TLRestoreFolders() = default;

TLDeviceFolder *TLRestoreFolders::storedFolder(TLDeviceFileManagement &fileManager, const QString &path)
{
    // The path alone would not do, as two file managers can hold the same path. A null folder from
    // a failed lookup does not match, so it is looked up again.
    if (_folder && _fileManager == &fileManager && _path == path)
        return _folder.get();
    _folder.reset(); // let go before the next is found
    _folder = fileManager.folderAtPath(path, TLFolderLookup::Existing);
    _fileManager = &fileManager;
    _path = path;
    return _folder.get();
}

const platform::fs::FileRef *TLRestoreFolders::localRoot()
{
    if (!_localRoot.isValid())
        platform::fs::FileRef::resolve(QByteArrayLiteral("/"), &_localRoot);
    return _localRoot.isValid() ? &_localRoot : nullptr;
}

std::optional<quint64> TLRestoreFolders::recentFreeSpace(const QString &folder, bool rootWriter) const
{
    // A reading made at 5000 ms serves up to 5999 ms and is refused from 6000 ms on.
    if (!_freeSpace || _freeSpace->rootWriter != rootWriter || _freeSpace->folder != folder ||
        monotonicMs() - _freeSpace->readAtMs >= kFreeSpaceKeptMs)
        return std::nullopt;
    return _freeSpace->bytes;
}

void TLRestoreFolders::setFreeSpace(const QString &folder, bool rootWriter, quint64 bytes)
{
    _freeSpace = FreeSpace{folder, rootWriter, bytes, monotonicMs()};
}

void TLRestoreFolders::spendFreeSpace(const QString &folder, bool rootWriter, quint64 bytes)
{
    // The values are unsigned, so the subtraction stops at 0: 15 bytes spent of 10 leave 0. The
    // time of the reading stays, so spending does not extend its life.
    if (_freeSpace && _freeSpace->rootWriter == rootWriter && _freeSpace->folder == folder)
        _freeSpace->bytes = _freeSpace->bytes > bytes ? _freeSpace->bytes - bytes : 0;
}
