/*
 * Pins down the formats TLFSAttributesUtils works with: the backup flag word, the attribute byte
 * and its mapping to Finder flags, dates and text forms, with literal expected values so that a
 * shifted bit or epoch shows. Attributes are followed both ways between a CatalogInfo record and
 * file or folder items, with a bitmap choosing most of the fields. The last test reads real files,
 * with extended attributes where the folder supports them, and checks that the path CRC ties items
 * to their folders.
 */
#include "engine/model/files/TLFSAttributesUtils.h"

#include "engine/model/base/TLDateUtilities.h"
#include "engine/model/base/TLException.h"
#include "engine/model/files/crc64.h"
#include "testsupport/CaptureLogSink.h"
#include "testsupport/TempDirTest.h"
#include "testsupport/XattrFolder.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using platform::fs::CatalogInfo;
using platform::fs::UTCDateTime;
using Utils = TLFSAttributesUtils;
namespace catinfo = platform::fs::catinfo;
using namespace Qt::StringLiterals;

namespace {

// The temporary from toUtf8() lives until the end of the full expression, so the pointer stays
// valid throughout the crc_64 call.
quint64 crcOf(const QString &path)
{
    return crc_64(path.toUtf8().constData());
}

} // namespace

TEST(TLFSAttributesUtils, BackupFlagWordReadsEachField)
{
    // 0x1B2 is 0x100 + 0x80 + 0x30 + 0x02: both failure bits, the operation field and pending. The
    // operation is the two bits under mask 0x30, so (0x1B2 & 0x30) >> 4 gives 3.
    const quint32 flags = 0x1B2;
    EXPECT_FALSE(Utils::backupFlagsIsDeleted(flags));
    EXPECT_TRUE(Utils::backupFlagsIsPending(flags));
    EXPECT_FALSE(Utils::backupFlagsHasMultipleVersions(flags));
    EXPECT_FALSE(Utils::backupFlagsIsPresentAtDestination(flags));
    EXPECT_EQ(Utils::backupFlagsBackupOperation(flags), 3u);
    EXPECT_EQ(Utils::backupOperationToString(Utils::backupFlagsBackupOperation(flags)), u"UpdateMetadata"_s);
    EXPECT_FALSE(Utils::backupFlagsIsEmpty(flags));
    EXPECT_TRUE(Utils::backupFlagsBackupFailed(flags));
    EXPECT_TRUE(Utils::backupFlagsBackupFailedNoRetry(flags));
}

TEST(TLFSAttributesUtils, BackupFlagSettersChangeTheirBitOnly)
{
    struct Setter {
        void (*set)(quint32 *, bool);
        quint32 mask;
    };
    const Setter setters[] = {
        {Utils::setBackupFlagsIsDeleted, Utils::backupFlagsIsDeletedMask()},
        {Utils::setBackupFlagsIsPending, Utils::backupFlagsIsPendingMask()},
        {Utils::setBackupFlagsHasMultipleVersions, Utils::backupFlagsHasMultipleVersionsMask()},
        {Utils::setBackupFlagsIsPresentAtDestination, Utils::backupFlagsIsPresentAtDestinationMask()},
        {Utils::setBackupFlagsIsEmpty, Utils::backupFlagsIsEmptyMask()},
        {Utils::setBackupFlagsBackupFailed, Utils::backupFlagsBackupFailedMask()},
        {Utils::setBackupFlagsBackupFailedNoRetry, Utils::backupFlagsBackupFailedNoRetryMask()},
    };
    // The gap between 0x8 and 0x40 is the two-bit operation field, which has its own setter.
    // Starting once from all ones and once from all zeros shows a change to a neighbouring bit in
    // either direction.
    const quint32 expectedMasks[] = {0x1, 0x2, 0x4, 0x8, 0x40, 0x80, 0x100};
    for (size_t i = 0; i < std::size(setters); ++i) {
        EXPECT_EQ(setters[i].mask, expectedMasks[i]);
        quint32 all = 0xFFFFFFFF;
        setters[i].set(&all, false);
        EXPECT_EQ(all, ~setters[i].mask);
        quint32 none = 0;
        setters[i].set(&none, true);
        EXPECT_EQ(none, setters[i].mask);
    }
    quint32 flags = 0xFFFFFFFF;
    // Clearing the field gives 0xFFFFFFCF, and 2 << 4 = 0x20 makes it 0xFFFFFFEF. A setter that
    // only added bits would leave 3 in the field.
    Utils::setBackupFlagsBackupOperation(&flags, 2);
    EXPECT_EQ(flags, 0xFFFFFFEFu);
    EXPECT_EQ(Utils::backupFlagsOperationMask(), 0x30u);
    EXPECT_EQ(Utils::backupFlagsRemoveOperationMask(), 0x10u);
    EXPECT_EQ(Utils::backupFlagsReplaceOperationMask(), 0x20u);
    EXPECT_EQ(Utils::backupFlagsUpdateMetadataOperationMask(), 0x30u);
    EXPECT_EQ(Utils::catalogInfoBitmap(), 576578u);
    EXPECT_EQ(Utils::metadataAttributes(), 0x18370u);
    EXPECT_THROW(Utils::setBackupFlagsIsPending(nullptr, true), TLException);
}

TEST(TLFSAttributesUtils, FinderAttributeByteAndFinderFlags)
{
    // The label takes the top three bits: 6 << 5 is 0xC0, and the low five bits, 0x1F, must
    // survive, giving 0xDF.
    quint8 attributes = 0x1F;
    Utils::setMacAttributesLabelColor(&attributes, 6);
    EXPECT_EQ(attributes, 0xDF);
    EXPECT_EQ(Utils::macAttributesLabelColor(attributes), 6);

    // Alias, invisible, label 7 and a flag the byte does not hold.
    quint8 file = 0;
    // Finder flags hold the label in bits 1 to 3, so 0x000E is label 7. 0x2000 has no place in the
    // byte and is lost, so the way back gives 0xC00E and not 0xE00E.
    Utils::setFileMacAttributesWithFinderFlags(&file, 0x8000 | 0x4000 | 0x000E | 0x2000);
    EXPECT_EQ(Utils::macAttributesLabelColor(file), 7);
    EXPECT_TRUE(Utils::macAttributesIsInvisible(file));
    EXPECT_TRUE(Utils::macAttributesIsAlias(file));
    EXPECT_FALSE(Utils::macAttributesIsStationeryPad(file));
    EXPECT_EQ(Utils::finderFlagsFromFileMacAttributes(file), 0xC00E);

    quint8 stationery = 0;
    Utils::setFileMacAttributesWithFinderFlags(&stationery, 0x0800 | 0x0400);
    EXPECT_TRUE(Utils::macAttributesIsStationeryPad(stationery));
    EXPECT_TRUE(Utils::macAttributesHasCustomIcon(stationery));
    EXPECT_EQ(Utils::finderFlagsFromFileMacAttributes(stationery), 0x0C00);
    EXPECT_EQ(Utils::finderFlagsFromFSItemMacAttributes(stationery), 0);

    // A folder keeps label colour and invisible only, whatever its flags say.
    quint8 folder = 0;
    // 0xE2 is label 7 in the top bits (0xE0) plus invisible (0x02). The way back from 0xFF has the
    // same limit: 0x4000 for invisible and 0x000E for the label.
    Utils::setDirectoryMacAttributesWithFinderFlags(&folder, 0xFFFF);
    EXPECT_EQ(folder, 0xE2);
    EXPECT_EQ(Utils::finderFlagsFromDirectoryMacAttributes(0xFF), 0x400E);

    CatalogInfo info;
    info.setFinderFlags(0xCC0E);
    // The lock comes from nodeFlags, not from the Finder flags, and lands in bit 0, which is the
    // difference between 0xE2 above and 0xE3 for the folder here.
    info.nodeFlags = catinfo::kNodeLocked;
    EXPECT_EQ(Utils::fileMacAttributesFromCatalogInfo(info), 0xFF);
    EXPECT_EQ(Utils::directoryMacAttributesFromCatalogInfo(info), 0xE3);
}

TEST(TLFSAttributesUtils, RecordToItemAndBackFollowTheBitmap)
{
    CatalogInfo info;
    info.mode = S_IFREG | 0640;
    info.userID = 501;
    info.groupID = 20;
    // Record seconds count from 1904, and 3061152000 of them reach the start of 2001; the last
    // member is in units of 1/65536, so 0x4000 is a quarter. Item dates count from 2001, hence
    // 10.25.
    info.contentModDate = UTCDateTime{0, 3061152010u, 0x4000};  // 2001-01-01 00:00:10.25
    info.dataLogicalSize = 1ull << 33;
    info.rsrcLogicalSize = 99;
    info.setFileType(0x54455854);
    info.setFileCreator(0x74747874);
    info.setFinderFlags(0x4004);  // invisible, label 2
    info.nodeFlags = catinfo::kNodeLocked;

    TLFileItem file;
    Utils::setFileItem(file, info, Utils::catalogInfoBitmap());
    EXPECT_EQ(file.POSIXPermissions(), S_IFREG | 0640);
    EXPECT_EQ(file.ownerUID(), 501u);
    EXPECT_EQ(file.ownerGID(), 20u);
    EXPECT_EQ(file.lastModifiedDate(), 10.25);
    EXPECT_EQ(file.size(), 1ull << 33);
    EXPECT_EQ(file.resForkSize(), 99u);
    EXPECT_EQ(file.fileType(), 0x54455854u);
    EXPECT_EQ(file.creatorCode(), 0x74747874u);
    EXPECT_TRUE(file.isLocked());
    EXPECT_TRUE(file.isInvisible());
    EXPECT_EQ(file.labelColor(), 2);

    // Without the bits, only type and creator come across.
    TLFileItem bare;
    Utils::setFileItem(bare, info, 0);
    EXPECT_EQ(bare.POSIXPermissions(), 0);
    EXPECT_EQ(bare.size(), 0u);
    EXPECT_EQ(bare.macAttributes(), 0);
    EXPECT_EQ(bare.lastModifiedDate(), 0.0);
    EXPECT_EQ(bare.fileType(), 0x54455854u);

    TLDirectoryItem folder;
    Utils::setDirectoryItem(folder, info, Utils::catalogInfoBitmap());
    // 0x43 is label 2 (2 << 5 = 0x40), invisible (0x02) and locked (0x01).
    EXPECT_EQ(folder.macAttributes(), 0x43);

    // Back into an empty record.
    CatalogInfo out;
    // Alias is set on the item alone, so 0xC004 below, the original 0x4004 plus 0x8000, shows that
    // the flags are rebuilt from the item.
    file.setIsAlias(true);
    Utils::setCatalogInfoWithFileItem(&out, file, Utils::catalogInfoBitmap());
    EXPECT_EQ(out.mode, S_IFREG | 0640);
    EXPECT_EQ(out.userID, 501u);
    EXPECT_TRUE(out.isLocked());
    EXPECT_EQ(out.contentModDate, info.contentModDate);
    EXPECT_EQ(out.dataLogicalSize, 1ull << 33);
    EXPECT_EQ(out.finderFlags(), 0xC004);
    EXPECT_EQ(out.fileCreator(), 0x74747874u);
    CatalogInfo folderOut;
    // With kFinderInfo alone the mode stays 0, while label, invisible and the lock come across.
    Utils::setCatalogInfoWithDirectoryItem(&folderOut, folder, catinfo::kFinderInfo);
    EXPECT_EQ(folderOut.finderFlags(), 0x4004);
    EXPECT_TRUE(folderOut.isLocked());
    EXPECT_EQ(folderOut.mode, 0);
}

namespace {

// File-metadata records answer numbers as QVariants; plain numbers are taken too.
struct VariantMetadata {
    QVariant POSIXPermissions() const { return 0100600u; }
    QVariant ownerUID() const { return 7u; }
    QVariant ownerGID() const { return 8u; }
    QVariant macAttributes() const { return 0x13u; }  // alias, invisible, locked
    QVariant fileType() const { return QVariant(); }
    QVariant creatorCode() const { return 0x41424344u; }
};
// The same member names with plain integer results: the conversion must accept either kind of
// metadata type.
struct NumberMetadata {
    quint16 POSIXPermissions() const { return 0644; }
    quint32 ownerUID() const { return 1; }
    quint32 ownerGID() const { return 2; }
    quint32 macAttributes() const { return 0; }
    quint32 fileType() const { return 3; }
    quint32 creatorCode() const { return 4; }
};

} // namespace

TEST(TLFSAttributesUtils, RecordFromFileMetadata)
{
    CatalogInfo info;
    // The preset 0x2000 shows that Finder flags are replaced, not merged: the byte 0x13 holds
    // alias (0x10), invisible (0x02) and locked (0x01), which gives 0x8000 | 0x4000 = 0xC000 with
    // the old bit gone.
    info.setFinderFlags(0x2000);
    Utils::setCatalogInfoWithFileMetadata(&info, VariantMetadata(), catinfo::kPermissions | catinfo::kUserAccess | catinfo::kFinderInfo);
    EXPECT_EQ(info.mode, 0100600);
    EXPECT_EQ(info.userID, 7u);
    EXPECT_EQ(info.groupID, 8u);
    EXPECT_TRUE(info.isLocked());
    EXPECT_EQ(info.finderFlags(), 0xC000);
    EXPECT_EQ(info.fileType(), 0u);
    EXPECT_EQ(info.fileCreator(), 0x41424344u);

    // The record is reused, so the mode left by the first call shows that a field outside the
    // bitmap is not touched. Type and creator are written even with an empty bitmap.
    Utils::setCatalogInfoWithFileMetadata(&info, NumberMetadata(), 0);
    EXPECT_EQ(info.mode, 0100600);  // not in the bitmap
    EXPECT_EQ(info.fileType(), 3u);
    EXPECT_EQ(info.fileCreator(), 4u);
}

TEST(TLFSAttributesUtils, DatesOfTheRecord)
{
    CatalogInfo info;
    EXPECT_EQ(Utils::lastModifiedDateFromCatalogInfo(info), 0.0);
    // 1.5 seconds into 2001 is 3061152000 + 1 whole seconds and a fraction of 0.5 * 65536 =
    // 0x8000.
    Utils::setLastModifiedDate(1.5, &info);
    EXPECT_EQ(info.contentModDate, (UTCDateTime{0, 3061152001u, 0x8000}));
    EXPECT_EQ(Utils::lastModifiedDateFromCatalogInfo(info), 1.5);
    // Zero means no date in both forms: it is stored as an all-zero record, not as 3061152000, so
    // the first instant of 2001 cannot be told from an unset date.
    Utils::setLastModifiedDate(0.0, &info);
    EXPECT_TRUE(info.contentModDate.isZero());

    // Four different values, so that a setter or getter using another date's field is noticed. A
    // negative time is accepted as long as it does not fall before 1904.
    Utils::setCreateDate(-100.0, &info);
    Utils::setAttributeModDate(200.0, &info);
    Utils::setAccessDate(300.0, &info);
    Utils::setBackupDate(400.0, &info);
    EXPECT_EQ(Utils::createDateFromCatalogInfo(info), -100.0);
    EXPECT_EQ(Utils::attributeModDateFromCatalogInfo(info), 200.0);
    EXPECT_EQ(Utils::accessDateFromCatalogInfo(info), 300.0);
    EXPECT_EQ(Utils::backupDateFromCatalogInfo(info), 400.0);

    // A time before 1904 cannot be held: logged, and the field is left as it was.
    testsupport::CaptureLogSink log;
    // 3061152000 - 4000000000 is negative, and the record cannot express a count below zero.
    Utils::setBackupDate(-4e9, &info);
    EXPECT_EQ(Utils::backupDateFromCatalogInfo(info), 400.0);
    EXPECT_TRUE(log.contains(u"UCConvertCFAbsoluteTimeToUTCDateTime returned error code -8850"_s));
}

TEST(TLDateUtilities, RecordsAndDates)
{
    const QDateTime &reference = dateForJan1904();
    EXPECT_EQ(reference, QDateTime(QDate(1904, 1, 1), QTime(0, 0), Qt::UTC));
    EXPECT_EQ(&dateForJan1904(), &reference);

    EXPECT_FALSE(TLDateUtilities::dateWithUTCDateTime(UTCDateTime()).isValid());
    const UTCDateTime record = TLDateUtilities::toUTCDateTime(reference.addMSecs(1500));
    EXPECT_EQ(record, (UTCDateTime{0, 1, 0x8000}));
    // The fraction is dropped on the way back.
    EXPECT_EQ(TLDateUtilities::dateWithUTCDateTime(record), reference.addSecs(1));
    const QDateTime y2001(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    EXPECT_EQ(TLDateUtilities::toUTCDateTime(y2001), (UTCDateTime{0, 3061152000u, 0}));
    // The first member is the high part of the seconds, so 1 there stands for 2^32 of them.
    EXPECT_EQ(TLDateUtilities::dateWithUTCDateTime(UTCDateTime{1, 0, 0}), reference.addSecs(qint64(1) << 32));

    // An invalid date and one before 1904 both turn into the zero record, which reads back as an
    // invalid date.
    EXPECT_EQ(TLDateUtilities::toUTCDateTime(QDateTime()), UTCDateTime());
    EXPECT_EQ(TLDateUtilities::toUTCDateTime(reference.addSecs(-1)), UTCDateTime());
}

TEST(TLFSAttributesUtils, TextForms)
{
    // 0x81A4 is 0100644 in octal: the file type bits are ignored and the nine permission bits are
    // printed.
    EXPECT_EQ(Utils::POSIXPermissionsToString(0x81A4), u"rw-r--r--"_s);
    EXPECT_EQ(Utils::POSIXPermissionsToString(0755), u"rwxr-xr-x"_s);
    EXPECT_EQ(Utils::POSIXPermissionsToString(0), u"---------"_s);
    const quint8 bytes[] = {0x0A, 0xFF};
    EXPECT_EQ(Utils::checksumToString(bytes, 2), u"0A-FF"_s);
    EXPECT_EQ(Utils::checksumToString(bytes, 1), u"0A"_s);
    EXPECT_TRUE(Utils::checksumToString(bytes, 0).isNull());
    EXPECT_EQ(Utils::directoryIdToString(0x0123456789ABCDEFull), u"0123456789abcdef"_s);
    EXPECT_EQ(Utils::directoryIdToString(1), u"0000000000000001"_s);
    const char *colors[] = {"none", "gray", "green", "purple", "blue", "yellow", "red", "orange"};
    for (quint32 i = 0; i < 8; ++i)
        EXPECT_EQ(Utils::labelColorToString(i), QString::fromLatin1(colors[i]));
    EXPECT_EQ(Utils::labelColorToString(8), QString());
    EXPECT_EQ(Utils::backupOperationToString(0), u"Add"_s);
    EXPECT_EQ(Utils::backupOperationToString(1), u"Remove"_s);
    EXPECT_EQ(Utils::backupOperationToString(2), u"Replace"_s);
    EXPECT_EQ(Utils::backupOperationToString(4), QString());
    // 2001-03-04 05:06:07.25 GMT.
    EXPECT_EQ(Utils::dateToString(62 * 86400.0 + 5 * 3600 + 6 * 60 + 7.25), u"3/4/2001 05:06:7.250"_s);
    EXPECT_EQ(Utils::uidToUser(0), u"root"_s);
    EXPECT_EQ(Utils::gidToGroup(0), u"root"_s);
    // An identifier without an account is given as its decimal digits.
    EXPECT_EQ(Utils::uidToUser(3999999999u), u"3999999999"_s);
    EXPECT_TRUE(Utils::spotlightCommentsFromPath(u"/etc"_s).isNull());

    char16_t name[] = u"a/b:c/";
    // Works in place and returns the buffer it was given. A colon already there stays, so "a/b:c/"
    // becomes "a:b:c:" and the change cannot be undone.
    EXPECT_EQ(Utils::fsItemName(name, 6), name);
    EXPECT_EQ(std::u16string(name), u"a:b:c:");
    const char16_t original[] = u"x/y";
    const std::unique_ptr<char16_t[]> copy = Utils::fsItemNameCopy(original, 3);
    EXPECT_EQ(std::u16string(copy.get(), 3), u"x:y");
    EXPECT_EQ(std::u16string(original), u"x/y");
}

class TLFSAttributesUtilsPathTest : public testsupport::TempDirTest {};

TEST_F(TLFSAttributesUtilsPathTest, ItemsFromPaths)
{
    testsupport::XattrFolder folder(tempDir());
    // Where extended attributes are not available the test still runs in the plain temporary
    // folder, without the checks on type, alias and resource fork.
    const QString base = folder.isValid() ? folder.path() : tempDir();
    const QString file = base + u"/Report.pages"_s;
    {
        // The end of the inner block closes the file, which writes out QFile's buffer before any
        // size is read.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("0123456789");
    }
    if (folder.isValid()) {
        QByteArray finder(32, '\0');
        // The data starts with four bytes of type, four of creator and a big-endian flag word,
        // here 0x8000 for alias. The count of 10 is explicit because the flag word ends in a zero
        // byte, which a string function would take for the end.
        std::memcpy(finder.data(), "TEXTttxt\x80\x00", 10);
        ASSERT_EQ(::setxattr(QFile::encodeName(file).constData(), "user.com.apple.FinderInfo", finder.constData(), 32, 0), 0);
        ASSERT_EQ(::setxattr(QFile::encodeName(file).constData(), "user.com.apple.ResourceFork", "rsrc", 4, 0), 0);
    }

    testsupport::CaptureLogSink log;
    const std::optional<TLFileItem> item = Utils::fileItemWithPath(file);
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->name(), u"Report.pages"_s);
    EXPECT_EQ(item->parentId(), crcOf(base));
    EXPECT_EQ(item->size(), 10u);
    EXPECT_TRUE(item->path().isNull());
    EXPECT_EQ(item->backupFlags(), 0u);
    EXPECT_EQ(item->updateFlags(), 0xFFFFu);
    EXPECT_EQ(item->ownerUID(), ::getuid());
    if (folder.isValid()) {
        EXPECT_EQ(item->fileType(), 0x54455854u);
        EXPECT_TRUE(item->isAlias());
        EXPECT_EQ(item->resForkSize(), 4u);
        // The size counts both forks: 10 bytes of data and 4 of resource fork.
        EXPECT_EQ(Utils::fileSizeFromPath(file), 14);
    }
    EXPECT_TRUE(log.records().empty());

    const std::optional<TLDirectoryItem> directory = Utils::directoryItemWithPath(base);
    ASSERT_TRUE(directory.has_value());
    // The folder's own identifier and the file's parent identifier are the CRC of the same path,
    // which is what links an item to its folder.
    EXPECT_EQ(directory->directoryId(), item->parentId());

    // A kind mismatch is logged; a path that does not exist is not.
    EXPECT_FALSE(Utils::fileItemWithPath(base).has_value());
    EXPECT_TRUE(log.contains(u"Expected a file but found a directory"_s));
    EXPECT_FALSE(Utils::directoryItemWithPath(file).has_value());
    EXPECT_TRUE(log.contains(u"Expected a directory but found a file"_s));
    // Cleared so that the count of errors below covers just the calls that follow.
    log.clear();
    EXPECT_FALSE(Utils::fileItemWithPath(base + u"/missing"_s).has_value());
    EXPECT_EQ(Utils::fileSizeFromPath(base + u"/missing"_s), -1);
    EXPECT_EQ(Utils::fileSizeFromPath(base), -1);
    EXPECT_TRUE(Utils::directoryItemsWithPaths({base + u"/missing"_s}).empty());
    EXPECT_TRUE(log.texts(platform::LogLevel::Error).size() == 1);  // only the folder's size

    const std::vector<TLDirectoryItem> items = Utils::directoryItemsWithPaths({base, file, u"/"_s});
    // The file is left out and the order of the others is kept, so "/" moves up to index 1.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].name(), u"/"_s);
    EXPECT_EQ(items[1].directoryId(), crcOf(u"/"_s));
    EXPECT_EQ(items[1].parentId(), crc_64(""));
}
