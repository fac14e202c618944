#pragma once

#include "engine/model/files/TLFileItem.h"

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

class TLBackupDBManager;

// The catalogue items of the files a restore names, in two reads: Files for every path, then
// DeletedFiles for the paths Files does not hold. A path with a row in both is answered once,
// from Files: its deleted row holds older metadata, and restoring from it too would write a
// second Files row for one path. Paths in neither table are left out. A failing read is logged
// and answers nothing for its table.
class TLRestoreItemLookup {
public:
    // (path, item) in the order of the paths, the items found in Files first.
    static std::vector<std::pair<QString, TLFileItem>> find(TLBackupDBManager &catalogue, const QStringList &paths);
};
