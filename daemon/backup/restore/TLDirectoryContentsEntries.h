#pragma once

#include "engine/model/files/TLDirectoryItem.h"
#include "engine/model/files/TLFileItem.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <vector>

class TLBackupFilter;

// The item dictionaries of a backed-up folder's listing (keys of TLDirectoryContentsKeys.h): one
// per file or folder that the listing's filter lets through. A file needs the filter's yes
// (acceptsItem): no and no opinion both leave it out; a folder needs mayScanFolder's yes. Without a
// filter every item passes. A file's "OriginalName" is its source name when the item carries one.
class TLDirectoryContentsEntries {
public:
    static QList<QVariantMap> fileEntries(const std::vector<TLFileItem> &files, const QString &parentPath,
                                          const TLBackupFilter *filter);
    static QList<QVariantMap> directoryEntries(const std::vector<TLDirectoryItem> &directories, const QString &parentPath,
                                               const TLBackupFilter *filter);
    // One search hit: as a file entry, with "Path" the folder that holds it when known; no filter.
    static QVariantMap searchEntry(const TLFileItem &file, const QString &parentPath);
};
