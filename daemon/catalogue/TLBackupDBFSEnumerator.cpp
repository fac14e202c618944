/*
 * Walks a folder tree of the catalogue depth first, parents before children, keeping the rows of
 * one folder at a time. The constructor reads the root; then nextObject() or
 * nextFolderWithFileNames() hands out what the current folder holds and calls moveOn() when that
 * is used up, which picks the next folder and has readDirectory() refill the lists. The stack has
 * one deque of sibling folders per depth, and the fronts of the deques form the chain from the
 * root to the current folder. Both ways of taking results advance the same walk.
 */
#include "daemon/catalogue/TLBackupDBFSEnumerator.h"

#include "daemon/catalogue/TLBackupDBManager.h"
#include "daemon/catalogue/TLDirectoryMapping.h"
#include "engine/model/base/TLException.h"
#include "platform/core/TLFormat.h"
#include "engine/model/files/TLDirectoryItem.h"
#include "engine/model/files/TLFSAttributesUtils.h"
#include "platform/core/Logger.h"
#include "platform/core/PathAlgebra.h"

TLBackupDBFSEnumerator::TLBackupDBFSEnumerator(const QString &path, quint32 options, TLBackupDBManager &dbManager,
                                               quint32 fileAttributes)
    : _rootPath(path), _dbManager(dbManager), _options(options), _fileAttributes(fileAttributes)
{
    // The root is a level with a single folder, so the walk ends once nothing is left below it. It
    // is read here already, so setFetchLimit() changes the page size only for folders read later.
    _directoryItemsStack.push_back({Folder{_rootPath, TLDirectoryMapping::directoryIdForPath(_rootPath)}});
    readDirectory(_directoryItemsStack.back().front());
}

TLBackupDBFSEnumerator::TLBackupDBFSEnumerator(const QString &path, quint32 options, TLBackupDBManager &dbManager,
                                               FileNamesOnly)
    : _rootPath(path), _dbManager(dbManager), _options(options), _fileAttributes(TLFSItemTable::kAllAttributes),
      _fileNamesOnly(true)
{
    _directoryItemsStack.push_back({Folder{_rootPath, TLDirectoryMapping::directoryIdForPath(_rootPath)}});
    readDirectory(_directoryItemsStack.back().front());
}

std::unique_ptr<TLBackupDBFSEnumerator> TLBackupDBFSEnumerator::fileNamesEnumeratorWithPath(const QString &path,
                                                                                          quint32 options,
                                                                                          TLBackupDBManager &dbManager)
{
    return std::unique_ptr<TLBackupDBFSEnumerator>(new TLBackupDBFSEnumerator(path, options, dbManager, FileNamesOnly{}));
}

void TLBackupDBFSEnumerator::setFetchLimit(quint32 fetchLimit)
{
    TL_PARAMETER_ASSERT(fetchLimit > 0);
    _fetchLimit = fetchLimit;
}

// Names the folder whose contents are being handed out, thus the parent of the item nextObject()
// gave last; empty once the walk is over.
QString TLBackupDBFSEnumerator::currentDirectoryPath() const
{
    return _directoryItemsStack.empty() ? QString() : _directoryItemsStack.back().front().path;
}

void TLBackupDBFSEnumerator::readTable(const TLFSItemTable &table, quint64 directoryId, quint32 setFlags, quint32 resetFlags,
                                       TLFSItemList &items, quint32 attributes, quint64 after)
{
    quint64 position = after;
    for (;;) {
        TLFSItemList page;
        try {
            // The position holds the largest row identifier read so far.
            ++position;
            page = _dbManager.getFSItemsFromTableHavingParentIdAndSetBackupFlags(table, directoryId, setFlags, resetFlags,
                                                                                &position, _fetchLimit, attributes);
        } catch (const TLException &) {
            // The table counts as read to its end.
            TL_LOG_CAUGHT();
            // Pages read before the failure stay in items.
            return;
        }
        // With a limit of 3, seven rows come as pages of 3, 3 and 1; six rows take a third, empty
        // page to show the end.
        const bool last = page.size() < _fetchLimit;
        items.reserve(items.size() + page.size());
        for (TLFSItemPtr &item : page)
            items.push_back(std::move(item));
        if (last)
            return;
    }
}

void TLBackupDBFSEnumerator::readNames(const TLFSItemTable &table, quint64 directoryId, quint32 setFlags,
                                       std::vector<QString> &names, quint64 after)
{
    quint64 position = after;
    for (;;) {
        std::size_t read = 0;
        try {
            ++position;
            read = _dbManager.getNamesFromTableHavingParentIdAndSetBackupFlags(table, directoryId, setFlags, &position,
                                                                              _fetchLimit, names);
        } catch (const TLException &) {
            // The table counts as read to its end.
            TL_LOG_CAUGHT();
            return;
        }
        // The list may already hold names from earlier pages, so the count of this read, not the
        // list's size, tells whether the page was short.
        if (read < _fetchLimit)
            return;
    }
}

// Compares the id with the front of each level only: those are the current folder and its
// ancestors, while the entries behind them are siblings still to be visited.
bool TLBackupDBFSEnumerator::isOnCurrentChain(quint64 directoryId) const
{
    for (const std::deque<Folder> &level : _directoryItemsStack)
        if (level.front().directoryId == directoryId)
            return true;
    return false;
}

void TLBackupDBFSEnumerator::readDirectory(const Folder &folder)
{
    _fileItems.clear();
    _fileNames.clear();
    _directoryItems.clear();
    _allDirectoryItems.clear();
    // The zero index also tells nextFolderWithFileNames() that this folder's names have not gone
    // out yet.
    _currentFileIndex = 0;
    _currentDirectoryIndex = 0;

    if (_fileNamesOnly) {
        readFolderOfNames(folder);
        return;
    }
    const quint32 present = TLFSAttributesUtils::backupFlagsIsPresentAtDestinationMask();
    if (_options & TLBackupDBListFiles)
        readTable(_dbManager.filesTable(), folder.directoryId, present, 0, _fileItems, _fileAttributes);
    if (_options & TLBackupDBListDeletedFiles)
        readTable(_dbManager.deletedFilesTable(), folder.directoryId, present, 0, _fileItems, _fileAttributes);

    // Child folders are read whatever the options: the walk descends into live and deleted ones.
    const quint32 empty = TLFSAttributesUtils::backupFlagsIsEmptyMask();
    TLFSItemList live;
    readTable(_dbManager.directoriesTable(), folder.directoryId, 0, empty, live);
    // Live children are adopted before deleted ones, so they are both answered and descended into
    // first.
    adoptChildFolders(folder, live, _options & TLBackupDBListDirectories);
    TLFSItemList deleted;
    readTable(_dbManager.deletedDirectoriesTable(), folder.directoryId, 0, empty, deleted);
    adoptChildFolders(folder, deleted, _options & TLBackupDBListDeletedDirectories);
}

void TLBackupDBFSEnumerator::readFolderOfNames(const Folder &folder)
{
    // The first page of each table in one read of the catalogue; a table whose page came back
    // full goes on page by page, and after a failed read every table is read on its own (one
    // that fails then counts as read to its end).
    const quint32 present = TLFSAttributesUtils::backupFlagsIsPresentAtDestinationMask();
    const quint32 empty = TLFSAttributesUtils::backupFlagsIsEmptyMask();
    // Deleted names are gathered apart because a full page of live names is continued after the
    // joint read; sharing one list would put those later live names behind the deleted ones.
    std::vector<QString> deletedNames;
    TLFSItemList live;
    TLFSItemList deleted;
    std::vector<TLBackupDBManager::ChildrenPage> pages;
    // The position starts at 1, the same first value readTable() and readNames() reach by stepping
    // on from 0.
    if (_options & TLBackupDBListFiles)
        pages.push_back({&_dbManager.filesTable(), present, 0, 1, &_fileNames, nullptr, 0});
    if (_options & TLBackupDBListDeletedFiles)
        pages.push_back({&_dbManager.deletedFilesTable(), present, 0, 1, &deletedNames, nullptr, 0});
    // Asked for whatever the options, as the walk needs the child folders to go deeper.
    pages.push_back({&_dbManager.directoriesTable(), 0, empty, 1, nullptr, &live, 0});
    pages.push_back({&_dbManager.deletedDirectoriesTable(), 0, empty, 1, nullptr, &deleted, 0});
    bool read = true;
    try {
        _dbManager.getChildrenPages(folder.directoryId, pages, _fetchLimit);
    } catch (const TLException &) {
        TL_LOG_CAUGHT();
        read = false;
    }
    for (const TLBackupDBManager::ChildrenPage &page : pages) {
        if (read && page.read < _fetchLimit)
            continue;
        // After a good joint read the table goes on behind its first page; after a failed one it
        // starts again from the beginning.
        const quint64 after = read ? page.position : 0;
        if (page.names)
            readNames(*page.table, folder.directoryId, present, *page.names, after);
        else
            readTable(*page.table, folder.directoryId, 0, empty, *page.items, TLFSItemTable::kAllAttributes, after);
    }
    // Runs after the loop, when both lists are complete, so live names come before deleted ones
    // here too.
    _fileNames.insert(_fileNames.end(), std::make_move_iterator(deletedNames.begin()),
                      std::make_move_iterator(deletedNames.end()));
    adoptChildFolders(folder, live, _options & TLBackupDBListDirectories);
    adoptChildFolders(folder, deleted, _options & TLBackupDBListDeletedDirectories);
}

// Feeds two lists: _allDirectoryItems, which moveOn() descends into, and, if answered is true,
// _directoryItems, which nextObject() returns. A child left out of the first because of its id can
// still be returned through the second.
void TLBackupDBFSEnumerator::adoptChildFolders(const Folder &folder, TLFSItemList &children, bool answered)
{
    for (TLFSItemPtr &child : children) {
        const auto *directory = dynamic_cast<const TLDirectoryItem *>(child.get());
        const QString path = platform::path::stringByAppendingPathComponent(folder.path, child->name());
        // A row written without its own id is found by its path.
        const quint64 id = directory && directory->directoryId() != 0 ? directory->directoryId()
                                                                      : TLDirectoryMapping::directoryIdForPath(path);
        // Descending into such a folder would read the ancestor's children again and lead back to
        // this one, so the walk would never end.
        if (isOnCurrentChain(id))
            KLOG_WARN(TLFormat::format(QStringLiteral("Folder \"%@\" has the id %016llX of one of its ancestors; "
                                                      "not descending into it"),
                                       path, id));
        else
            _allDirectoryItems.push_back(Folder{path, id});
        // The item is given away last, since its name and id are needed above.
        if (answered)
            _directoryItems.push_back(std::move(child));
    }
}

// Goes to the first child if there is one, otherwise to the next sibling at the nearest depth that
// has one. For a root R with A and B, and C inside A, the levels run [R], then [R][A,B], then
// [R][A,B][C]. C has no children, so its level goes, A is dropped from the front and [R][B]
// remains; after B all levels go and the answer is false.
bool TLBackupDBFSEnumerator::moveOn()
{
    if (!_allDirectoryItems.empty()) {
        // The children become a new level while their parent stays at the front of its own, which
        // keeps it visible to isOnCurrentChain().
        _directoryItemsStack.emplace_back(std::make_move_iterator(_allDirectoryItems.begin()),
                                          std::make_move_iterator(_allDirectoryItems.end()));
    } else {
        // Leave every depth whose folders are all done, then go to the next sibling.
        while (!_directoryItemsStack.empty() && _directoryItemsStack.back().size() == 1)
            _directoryItemsStack.pop_back();
        if (_directoryItemsStack.empty()) {
            _fileItems.clear();
            _fileNames.clear();
            _directoryItems.clear();
            return false;
        }
        // The front folder and everything below it are done; its next sibling becomes the current
        // folder.
        _directoryItemsStack.back().pop_front();
    }
    // A copy: readDirectory() clears the list the folder may have come from.
    const Folder folder = _directoryItemsStack.back().front();
    readDirectory(folder);
    return true;
}

TLFSItemPtr TLBackupDBFSEnumerator::nextObject()
{
    // Within a folder the child folders come before the files. The loop passes over folders that
    // have nothing to return, so null means the end of the walk, not an empty folder.
    while (!_directoryItemsStack.empty()) {
        if (asksForDirectories() && _currentDirectoryIndex < _directoryItems.size())
            return std::move(_directoryItems[_currentDirectoryIndex++]);
        if (asksForFiles() && _currentFileIndex < _fileItems.size())
            return std::move(_fileItems[_currentFileIndex++]);
        if (!moveOn())
            break;
    }
    return nullptr;
}

// Passes over folders without file names. When it returns false, directoryId and names are left as
// they were.
bool TLBackupDBFSEnumerator::nextFolderWithFileNames(quint64 *directoryId, std::vector<QString> *names)
{
    while (!_directoryItemsStack.empty()) {
        // The folder's names go out once; the next call moves on.
        if (_currentFileIndex == 0 && !_fileNames.empty()) {
            // Set before the swap, which leaves the caller's old names in _fileNames. The index,
            // now above zero, keeps the next call from handing those out as this folder's names.
            _currentFileIndex = _fileNames.size();
            *directoryId = _directoryItemsStack.back().front().directoryId;
            names->swap(_fileNames);
            return true;
        }
        if (!moveOn())
            break;
    }
    return false;
}

// Collects what is left of the walk, so items already taken through nextObject() are not repeated.
// The whole rest is held in memory at once.
TLFSItemList TLBackupDBFSEnumerator::allObjects()
{
    TLFSItemList items;
    while (TLFSItemPtr item = nextObject())
        items.push_back(std::move(item));
    return items;
}
