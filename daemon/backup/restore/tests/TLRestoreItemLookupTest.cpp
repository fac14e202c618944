/*
 * Checks how restore paths are matched to catalogue rows when a name sits in the files table, the
 * deleted files table, both or neither. Rows built by a helper go into a fresh catalogue in the
 * test's temporary folder, then one lookup asks for three paths and its answers are checked in
 * order.
 */
#include "daemon/backup/restore/TLRestoreItemLookup.h"

#include "daemon/catalogue/TLBackupDBManager.h"
#include "engine/model/files/crc64.h"
#include "engine/model/plans/TLBackupPlanProperties.h"
#include "engine/model/support/NSCommonTolvaneLocations.h"
#include "testsupport/TempDirTest.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

TLFileItem lookupItem(const QString &folder, const QString &name, quint32 ownerUid, bool deleted)
{
    TLFileItem item;
    item.setName(name);
    // The row holds no folder path, only this checksum of its UTF-8 bytes, so "/data" must be
    // spelled exactly as in the looked-up paths, without a trailing slash.
    item.setParentId(crc_64(folder.toUtf8().constData()));
    item.setOwnerUID(ownerUid);
    // Octal: 0100000 marks a regular file, 0644 its permissions.
    item.setPOSIXPermissions(0100644);
    item.setIsDeleted(deleted);
    return item;
}

class TLRestoreItemLookupTest : public testsupport::TempDirTest {};

} // namespace

TEST_F(TLRestoreItemLookupTest, APathInFilesAndDeletedFilesIsAnsweredOnceFromFiles)
{
    std::unique_ptr<TLBackupDBManager> catalogue = TLBackupDBManager::dbManager();
    TLBackupPlanProperties properties;
    ASSERT_TRUE(catalogue->open(NSCommonTolvaneLocations::tolvanePennantDBFolder() + u"/lookup.db"_s, properties, true).ok());
    // "both.txt" is present again (Files, owner 2) and still has its deleted row (owner 1);
    // "gone.txt" is only deleted; "never.txt" was never backed up.
    ASSERT_TRUE(catalogue->insertFSItems(std::vector<TLFileItem>{lookupItem(u"/data"_s, u"both.txt"_s, 2, false)},
                                         catalogue->filesTable()).ok());
    ASSERT_TRUE(catalogue->insertFSItems(std::vector<TLFileItem>{lookupItem(u"/data"_s, u"both.txt"_s, 1, true),
                                                                 lookupItem(u"/data"_s, u"gone.txt"_s, 3, true)},
                                         catalogue->deletedFilesTable()).ok());

    // The unknown path comes first, so a placeholder for it would shift both.txt away from index
    // 0.
    const auto found = TLRestoreItemLookup::find(*catalogue, {u"/data/never.txt"_s, u"/data/both.txt"_s, u"/data/gone.txt"_s});
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found.at(0).first, u"/data/both.txt"_s);
    // Both rows share name and parent; only the owner tells them apart.
    EXPECT_EQ(found.at(0).second.ownerUID(), 2u) << "the present row, not the older deleted one";
    EXPECT_EQ(found.at(1).first, u"/data/gone.txt"_s);
    EXPECT_TRUE(found.at(1).second.isDeleted());
}
