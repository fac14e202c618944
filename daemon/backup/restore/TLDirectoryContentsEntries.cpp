/*
 * Turns file and folder items into the map entries of a folder listing or a search hit. One
 * private helper builds the map of a file, so that listings and search hits agree on its keys. The
 * listing methods ask the filter first and skip what it does not include. Nothing is kept between
 * calls, and the entries follow the order of the items given.
 */
#include "daemon/backup/restore/TLDirectoryContentsEntries.h"

#include "engine/model/filters/TLBackupFilter.h"
#include "engine/model/filters/TLBackupFilterItem.h"
#include "engine/model/plans/TLDirectoryContentsKeys.h"
#include "platform/core/Identifiers.h"

namespace {

QVariantMap directoryContentsFileEntry(const TLFileItem &file)
{
    QVariantMap entry;
    entry.insert(QString(TLDirectoryContentsFSItemNameKey), file.name());
    // The original name, like the modification date below, goes in only when the item has one, so
    // a reader has to take a missing key as "not known".
    if (!file.originalName().isEmpty())
        entry.insert(QString(TLDirectoryContentsFSItemOriginalNameKey), file.originalName());
    // A sum of flags: 4 is in every file entry, 2 marks a deleted file and 1 a file with several
    // versions, so a deleted file with several versions gives 4 + 2 + 1 = 7. Folder entries use
    // the same 2 but not the 4.
    entry.insert(QString(TLDirectoryContentsFSItemPropertiesKey),
                 qint32(4 + (file.isDeleted() ? 2 : 0) + (file.hasMultipleVersions() ? 1 : 0)));
    entry.insert(QString(TLDirectoryContentsFSItemSizeKey), qulonglong(file.size()));
    if (file.lastModifiedDate() != 0)
        entry.insert(QString(TLDirectoryContentsFSItemLastModifiedDateKey),
                     platform::dateFromSecondsSinceReferenceDate(file.lastModifiedDate()));
    return entry;
}

} // namespace

QList<QVariantMap> TLDirectoryContentsEntries::fileEntries(const std::vector<TLFileItem> &files, const QString &parentPath,
                                                           const TLBackupFilter *filter)
{
    QList<QVariantMap> entries;
    for (const TLFileItem &file : files) {
        if (filter && filter->acceptsItem(TLBackupFilterItem::backupFilterItemWithFile(file, parentPath)) != kTLFilterInclude)
            continue;
        entries << directoryContentsFileEntry(file);
    }
    return entries;
}

QList<QVariantMap> TLDirectoryContentsEntries::directoryEntries(const std::vector<TLDirectoryItem> &directories,
                                                                const QString &parentPath, const TLBackupFilter *filter)
{
    QList<QVariantMap> entries;
    for (const TLDirectoryItem &directory : directories) {
        if (filter &&
            filter->mayScanFolder(TLBackupFilterItem::backupFilterItemWithDirectory(directory, parentPath), false) != kTLFilterInclude)
            continue;
        entries << QVariantMap{{QString(TLDirectoryContentsFSItemNameKey), directory.name()},
                               {QString(TLDirectoryContentsFSItemPropertiesKey), qint32(directory.isDeleted() ? 2 : 0)}};
    }
    return entries;
}

QVariantMap TLDirectoryContentsEntries::searchEntry(const TLFileItem &file, const QString &parentPath)
{
    QVariantMap entry = directoryContentsFileEntry(file);
    // Null and empty differ here: a null path leaves the key out, an empty one is still written.
    if (!parentPath.isNull())
        entry.insert(QString(TLDirectoryContentsFSItemPathKey), parentPath);
    return entry;
}
