/*
 * Looks up the catalogue items of a list of paths in the files table, then asks the deleted files
 * table only for the paths that gave no file. One lambda does both reads and appends to one result
 * list, while the first read hands its missing paths to the second.
 */
#include "daemon/backup/restore/TLRestoreItemLookup.h"

#include "daemon/catalogue/TLBackupDBManager.h"
#include "engine/model/base/TLException.h"

std::vector<std::pair<QString, TLFileItem>> TLRestoreItemLookup::find(TLBackupDBManager &catalogue, const QStringList &paths)
{
    std::vector<std::pair<QString, TLFileItem>> found;
    auto lookUp = [&](const TLFSItemTable &table, const QStringList &wanted, QStringList *notFound) {
        try {
            TLBackupDBResult<TLFSItemList> items = catalogue.getFSItemsFromTableHavingPaths(table, wanted);
            // Items are matched to paths by position, so an answer of another length cannot be
            // used and all its paths count as not found.
            if (!items.ok() || items.value().size() != size_t(wanted.size())) {
                if (notFound)
                    *notFound = wanted;
                return;
            }
            for (qsizetype i = 0; i < wanted.size(); ++i) {
                // The cast gives null for an empty slot as well as for an item that is not a file.
                const auto *file = dynamic_cast<const TLFileItem *>(items.value().at(i).get());
                if (file)
                    found.emplace_back(wanted.at(i), *file);
                else if (notFound)
                    *notFound << wanted.at(i);
            }
        } catch (...) {
            TL_LOG_CAUGHT();
            if (notFound)
                *notFound = wanted;
        }
    };
    QStringList missing;
    lookUp(catalogue.filesTable(), paths, &missing);
    if (!missing.isEmpty())
        lookUp(catalogue.deletedFilesTable(), missing, nullptr);
    return found;
}
