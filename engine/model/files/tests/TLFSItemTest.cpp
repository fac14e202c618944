/*
 * Pins down the bit layout and text form of the file and folder items, and the batching of
 * TLCache. The items pack several properties into shared integers, so the tests compare the whole
 * integer as well as the single accessors, and a setter that touches a neighbouring bit fails. The
 * cache tests follow items from adding to the flush handler and count what stays behind. Each test
 * builds its own objects, so their order does not matter.
 */
#include "engine/model/base/TLCache.h"
#include "engine/model/files/TLDirectoryItem.h"
#include "engine/model/files/TLFileItem.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Qt::StringLiterals;

TEST(TLFSItem, ANewItemMarksTheFirstSixteenColumnsAndNothingElse)
{
    const TLFileItem item = TLFileItem::fileItem();
    // Size (0x800) and file type (0x8000) lie within these sixteen bits. Creator code (0x10000),
    // checksum (0x20000) and directory id (0x40000) lie above them and so start unmarked.
    EXPECT_EQ(item.updateFlags(), 0xFFFFu);
    EXPECT_FALSE(item.updateCreatorCode());
    EXPECT_FALSE(item.updateChecksum());
    EXPECT_TRUE(item.updateSize());
    EXPECT_TRUE(item.updateFileType());
    EXPECT_EQ(item.backupFlags(), 0u);
    EXPECT_EQ(item.backupOperation(), 0u);
    EXPECT_TRUE(item.name().isNull());
    EXPECT_FALSE(TLDirectoryItem::directoryItem().updateDirectoryId());
}

TEST(TLFSItem, DerivedAccessorsChangeTheirPartOnly)
{
    TLFileItem item;
    item.setBackupFlags(0x82);
    // The operation sits in the flags word from bit 4 up: 3 becomes 0x30, and 0x82 | 0x30 gives
    // 0xB2.
    item.setBackupOperation(3);
    EXPECT_EQ(item.backupFlags(), 0xB2u);
    EXPECT_TRUE(item.isPending());
    EXPECT_TRUE(item.backupFailed());
    item.setHasMultipleVersions(true);
    item.setBackupFailedNoRetry(true);
    item.setIsDeleted(true);
    item.setIsPresentAtDestination(true);
    // The four setters add 0x100, 0x08, 0x04 and 0x01 to 0xB2. Bit 0x40 stays clear; on a folder
    // it means empty, as checked below.
    EXPECT_EQ(item.backupFlags(), 0x1BFu);

    item.setIsLocked(true);
    item.setIsInvisible(true);
    item.setLabelColor(2);
    // Label 2 is stored from bit 5 up as 0x40, and the locked and invisible bits make up the 0x03.
    // The next three setters add 0x1C without disturbing the label.
    EXPECT_EQ(item.macAttributes(), 0x43);
    item.setIsAlias(true);
    item.setIsStationeryPad(true);
    item.setHasCustomIcon(true);
    EXPECT_EQ(item.macAttributes(), 0x5F);
    EXPECT_TRUE(item.isLocked() && item.isInvisible() && item.isAlias() && item.isStationeryPad() && item.hasCustomIcon());

    TLDirectoryItem folder;
    folder.setIsEmpty(true);
    EXPECT_EQ(folder.backupFlags(), 0x40u);
    EXPECT_TRUE(folder.isEmpty());
}

TEST(TLFSItem, ChangedColumnPairsSetOneBitEach)
{
    struct Pair {
        void (TLFileItem::*set)(bool);
        bool (TLFileItem::*get)() const;
        quint32 bit;
    };
    const Pair pairs[] = {
        {&TLFileItem::setUpdateParentId, &TLFileItem::updateParentId, 0x1},
        {&TLFileItem::setUpdateName, &TLFileItem::updateName, 0x4},
        {&TLFileItem::setUpdatePath, &TLFileItem::updatePath, 0x8},
        {&TLFileItem::setUpdatePOSIXPermissions, &TLFileItem::updatePOSIXPermissions, 0x10},
        {&TLFileItem::setUpdateOwnerUID, &TLFileItem::updateOwnerUID, 0x20},
        {&TLFileItem::setUpdateOwnerGID, &TLFileItem::updateOwnerGID, 0x40},
        {&TLFileItem::setUpdateBackupFlags, &TLFileItem::updateBackupFlags, 0x80},
        {&TLFileItem::setUpdateSpotlightComments, &TLFileItem::updateSpotlightComments, 0x100},
        {&TLFileItem::setUpdateMacAttributes, &TLFileItem::updateMacAttributes, 0x200},
        {&TLFileItem::setUpdateLastModifiedDate, &TLFileItem::updateLastModifiedDate, 0x400},
        {&TLFileItem::setUpdateSize, &TLFileItem::updateSize, 0x800},
        {&TLFileItem::setUpdateFileType, &TLFileItem::updateFileType, 0x8000},
        {&TLFileItem::setUpdateCreatorCode, &TLFileItem::updateCreatorCode, 0x10000},
        {&TLFileItem::setUpdateChecksum, &TLFileItem::updateChecksum, 0x20000},
    };
    for (const Pair &pair : pairs) {
        TLFileItem item;
        // A new item starts at 0xFFFF, so the word is cleared first; otherwise the comparison with
        // a single bit could not hold.
        item.setUpdateFlags(0);
        (item.*pair.set)(true);
        EXPECT_EQ(item.updateFlags(), pair.bit);
        EXPECT_TRUE((item.*pair.get)());
        // The reverse direction: with all 32 bits set, clearing one must leave the others, so for
        // the name bit 0x4 the result is 0xFFFFFFFB.
        item.setUpdateFlags(0xFFFFFFFF);
        (item.*pair.set)(false);
        EXPECT_EQ(item.updateFlags(), ~pair.bit);
    }
    TLDirectoryItem folder;
    folder.setUpdateFlags(0);
    folder.setUpdateDirectoryId(true);
    EXPECT_EQ(folder.updateFlags(), 0x40000u);
}

TEST(TLFSItem, ChecksumIsACopyOfTheCallersBytes)
{
    unsigned char buffer[4] = {1, 2, 3, 4};
    TLFileItem item;
    item.setChecksumLength(buffer, 4);
    // Wiping the caller's buffer exposes an item that kept the pointer: its checksum would now
    // read as zeros.
    std::memset(buffer, 0, sizeof buffer);
    EXPECT_EQ(item.checksum(), QByteArray("\x01\x02\x03\x04", 4));
    TLFileItem copy = item;
    // A null buffer with length 0 clears the checksum. Only the copy may lose it; the original
    // keeps its 4 bytes.
    copy.setChecksumLength(nullptr, 0);
    EXPECT_TRUE(copy.checksum().isEmpty());
    EXPECT_EQ(item.checksum().size(), 4);

    item.setOriginalName(u"Original"_s);
    // Feeds the item its own value, which a setter that drops the old string before taking the new
    // one would lose.
    item.setOriginalName(item.originalName());
    EXPECT_EQ(item.originalName(), u"Original"_s);
}

TEST(TLFSItem, Descriptions)
{
    TLDirectoryItem music;
    music.setName(u"Music"_s);
    EXPECT_EQ(music.description(), u"Music"_s);
    TLFileItem song;
    song.setName(u"Song.mp3"_s);
    EXPECT_EQ(song.description(), u"Song.mp3"_s);

    TLFSItem item;
    item.setParentId(0xABCDEF);
    item.setName(u"Notes"_s);
    // Octal 0100644 is a regular file with mode 644. Only the permission part shows in the text,
    // as rw-r--r--.
    item.setPOSIXPermissions(0100644);
    // Seconds counted from 1/1/2001: 3600.5 is one hour and half a second later. The seconds are
    // printed without a leading zero.
    item.setLastModifiedDate(3600.5);
    item.setIsLocked(true);
    item.setLabelColor(6);
    // Unset path and comments leave no line at all, while the owner ids, also unset, print as 0.
    // The parent id is padded to 16 hex digits.
    EXPECT_EQ(item.description(), u"ParentId: 0000000000abcdef\n"
                                  "Name: Notes\n"
                                  "POSIXPermissions: rw-r--r--\n"
                                  "OwnerUID: root [0]\n"
                                  "OwnerGID: root [0]\n"
                                  "IsLocked: yes\n"
                                  "IsInvisible: no\n"
                                  "LastModifiedDate: 1/1/2001 01:00:0.500\n"
                                  "LabelColor: red\n"_s);
    item.setPath(u"/home/u/Notes"_s);
    item.setSpotlightComments(u"keep"_s);
    const QString text = item.description();
    EXPECT_TRUE(text.contains(u"Name: Notes\nPath: /home/u/Notes\nPOSIX"_s));
    EXPECT_TRUE(text.endsWith(u"LabelColor: red\n~~~SpotlightComments~~~\nkeep\n~~~End of SpotlightComments~~~\n"_s));
}

TEST(TLCache, HandsOverFullBatchesAndTheRestOnFlush)
{
    std::vector<std::vector<int>> batches;
    // The handler gets the batch by reference and may move its contents out.
    TLCache<int> cache(3, [&](std::vector<int> &batch) { batches.push_back(std::move(batch)); });
    for (int i = 0; i < 7; ++i)
        cache.addItem(i);
    EXPECT_EQ(batches, (std::vector<std::vector<int>>{{0, 1, 2}, {3, 4, 5}}));
    EXPECT_EQ(cache.count(), 1u);
    // Item 6 is still held, so 7 and 8 complete the third batch and nothing remains.
    cache.addItems(std::vector<int>{7, 8});
    EXPECT_EQ(batches.size(), 3u);
    EXPECT_EQ(cache.count(), 0u);
    cache.addItem(9);
    cache.flush();
    EXPECT_EQ(batches.back(), std::vector<int>{9});
    cache.flush();  // nothing left: no empty batch
    EXPECT_EQ(batches.size(), 4u);
    cache.addItem(10);
    // Clearing drops item 10 without handing it over, so the number of batches stays at 4.
    cache.clearItems();
    cache.flush();
    EXPECT_EQ(batches.size(), 4u);
    EXPECT_EQ(cache.capacity(), 3u);
}

TEST(TLCache, WithoutAHandlerTheListKeepsGrowing)
{
    TLCache<QString> cache;
    EXPECT_EQ(cache.capacity(), 1000u);
    for (int i = 0; i < 1500; ++i)
        cache.addItem(QString::number(i));
    // With no handler, reaching the capacity of 1000 and an explicit flush both leave the list as
    // it is.
    cache.flush();
    EXPECT_EQ(cache.count(), 1500u);
    EXPECT_EQ(cache.items().back(), u"1499"_s);

    // A handler set later takes everything held at the next add.
    size_t handed = 0;
    cache.setFlushHandler([&](std::vector<QString> &batch) { handed += batch.size(); });
    EXPECT_TRUE(static_cast<bool>(cache.flushHandler()));
    cache.addItem(u"x"_s);
    EXPECT_EQ(handed, 1500u);
    // This handler only reads the size and leaves the batch filled, so a count of 1 shows that the
    // cache empties the list itself. The new item is not part of the batch handed over.
    EXPECT_EQ(cache.count(), 1u);
}
