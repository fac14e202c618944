// The version and metadata records written into the file items a restore works on, checked
// against items the scanner gives for real files.
#include "engine/model/plans/TLFileMetadataInfo.h"
#include "engine/model/plans/TLVersionInfo.h"
#include "engine/model/scanning/TLDirectoryDeepScanner.h"
#include "platform/core/Identifiers.h"
#include "testsupport/TempDirTest.h"
#include "testsupport/XattrFolder.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <sys/xattr.h>

using namespace Qt::StringLiterals;

namespace {

// The scan results end up here. The items are moved out of each batch into the two lists, so they
// outlive the batch the scanner passes by reference, and a second batch adds to the first instead
// of replacing it.
class Collector : public TLScannerCallbacks {
public:
    bool scannerShouldScanDirectory(TLDirectoryScanner &, const QString &) override { return true; }
    void scannerHasScannedFiles(TLDirectoryScanner &, std::vector<TLFileItem> &batch) override
    {
        for (TLFileItem &item : batch)
            files.push_back(std::move(item));
    }
    void scannerHasScannedDirectories(TLDirectoryScanner &, std::vector<TLDirectoryItem> &batch) override
    {
        for (TLDirectoryItem &item : batch)
            directories.push_back(std::move(item));
    }
    std::vector<TLFileItem> files;
    std::vector<TLDirectoryItem> directories;
};

} // namespace

class TLVersionInfoFileItemTest : public testsupport::TempDirTest {
protected:
    // Scans `root` and answers what came back.
    Collector scan(const QString &root)
    {
        // The scanner works with a pointer to this collector. Declaring the collector first means
        // it is destroyed after the scanner.
        Collector collector;
        auto scanner = TLDirectoryDeepScanner::directoryScanner();
        scanner->setDelegate(&collector);
        scanner->scan(root);
        return collector;
    }
};

TEST_F(TLVersionInfoFileItemTest, AVersionNamesItsFolderAsTheScannerDoes)
{
    // The folder name holds a non-ASCII letter, a space and a dot, so the id reached from the path
    // text must agree with the scanner's for more than a plain name.
    const QString path = writeFile(u"src/Bücher 1.5/chapter.txt"_s, "text");
    const Collector scanned = scan(tempPath(u"src"_s));
    // Exactly one directory comes back, so the scanned root is not in the list and front() is the
    // folder holding chapter.txt.
    ASSERT_EQ(scanned.directories.size(), 1u);
    ASSERT_EQ(scanned.files.size(), 1u);
    const quint64 folderId = scanned.directories.front().directoryId();
    ASSERT_EQ(scanned.files.front().parentId(), folderId);
    ASSERT_GT(folderId, 0xFFFFFFFFull) << "a test of all 64 bits needs a high half";

    TLVersionInfo version;
    version.setOriginalPath(path);
    // This size needs 33 bits. Cut to 32 bits it would read 0x23456789, and the check on size()
    // below would fail.
    version.setOriginalSize(qulonglong(0x1'2345'6789ull));
    version.setResForkOriginalSize(-1); // stored as a signed number: read as unsigned 64-bit
    const QDateTime modified = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    version.setLastModifiedDate(modified);

    TLFileItem item;
    item.setOwnerUID(77);
    version.setInFileItem(item);
    EXPECT_EQ(item.name(), u"chapter.txt"_s);
    EXPECT_EQ(item.parentId(), folderId);
    EXPECT_EQ(item.size(), 0x1'2345'6789ull);
    // The -1 set above has all 64 bits set, which as an unsigned number is 18446744073709551615.
    EXPECT_EQ(item.resForkSize(), ~0ull);
    EXPECT_DOUBLE_EQ(item.lastModifiedDate(), platform::secondsSinceReferenceDate(modified));
    EXPECT_EQ(item.ownerUID(), 77u); // other fields are left alone

    // A version with only a path still writes its size and date. The 5 and 12.5 put in beforehand
    // must give way to zero, so no value from an earlier use of the item survives.
    TLVersionInfo bare;
    bare.setOriginalPath(path);
    TLFileItem unset;
    unset.setSize(5);
    unset.setLastModifiedDate(12.5);
    bare.setInFileItem(unset);
    EXPECT_EQ(unset.size(), 0u);
    EXPECT_EQ(unset.lastModifiedDate(), 0.0);
}

TEST_F(TLVersionInfoFileItemTest, MetadataTakenFromAScannedItemWritesBackAllButTheComment)
{
    testsupport::XattrFolder folder(tempDir());
    if (!folder.isValid())
        GTEST_SKIP() << "no file system with user extended attributes";
    const QString base = folder.path() + u"/meta"_s;
    ASSERT_TRUE(QDir().mkpath(base));
    const QString path = base + u"/note"_s;
    // Opening for writing creates the empty file, and the temporary QFile closes it at the end of
    // the statement, before its mode and attribute are set.
    QFile(path).open(QIODevice::WriteOnly);
    // The leading 4 is the set-user-ID bit, above the nine rwx bits, so a mode masked to 0777 on
    // the way would be noticed.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 04751), 0);
    QByteArray finder(32, '\0');
    // Ten bytes are copied, without the literal's closing zero: four for the type, four for the
    // creator and two of flags. The other 22 bytes stay zero.
    std::memcpy(finder.data(), "TEXTttxt\x40\x0C", 10); // invisible, stationery, custom icon... label 6
    ASSERT_EQ(::setxattr(QFile::encodeName(path).constData(), "user.com.apple.FinderInfo", finder.constData(),
                         std::size_t(finder.size()), 0),
              0);

    const Collector scanned = scan(base);
    ASSERT_EQ(scanned.files.size(), 1u);
    TLFileItem source = scanned.files.front();
    source.setSpotlightComments(u"from the source"_s);
    // These two checks keep the later comparisons meaningful. Had the attribute not been read,
    // source and target could both hold zero and still agree.
    ASSERT_EQ(source.fileType(), 0x54455854u);
    ASSERT_NE(source.macAttributes(), 0);

    TLFileMetadataInfo metadata;
    metadata.setupWithFileItem(source);
    EXPECT_EQ(metadata.POSIXPermissions(), QVariant(uint(source.POSIXPermissions())));
    // QVariant compares numbers of different types by value, so the stored type needs a check of
    // its own.
    EXPECT_EQ(metadata.POSIXPermissions().typeId(), QMetaType::UInt);
    EXPECT_EQ(metadata.macAttributes(), QVariant(uint(source.macAttributes())));
    EXPECT_EQ(metadata.creatorCode(), QVariant(0x74747874u));
    EXPECT_EQ(metadata.spotlightComments(), u"from the source"_s);

    TLFileItem target;
    // The target starts with a comment of its own, different from the source's, so writing the
    // comment back would show.
    target.setSpotlightComments(u"kept"_s);
    metadata.setInFileItem(target);
    EXPECT_EQ(target.POSIXPermissions(), source.POSIXPermissions());
    EXPECT_EQ(target.ownerUID(), source.ownerUID());
    EXPECT_EQ(target.ownerGID(), source.ownerGID());
    EXPECT_EQ(target.macAttributes(), source.macAttributes());
    EXPECT_EQ(target.fileType(), source.fileType());
    EXPECT_EQ(target.creatorCode(), source.creatorCode());
    EXPECT_EQ(target.spotlightComments(), u"kept"_s);

    // Numbers wider than the item's fields keep their low bits only.
    TLFileMetadataInfo wide;
    // Of 0x1FF the low eight bits remain, 0xFF. Of 0x181ED the low sixteen remain, 0x81ED, because
    // the bit worth 0x10000 is dropped.
    wide.setMacAttributes(qulonglong(0x1FF));
    wide.setPOSIXPermissions(qlonglong(0x1'81ED));
    wide.setInFileItem(target);
    EXPECT_EQ(target.macAttributes(), 0xFF);
    EXPECT_EQ(target.POSIXPermissions(), 0x81ED);
    EXPECT_EQ(target.ownerUID(), 0u); // unset numbers write 0
}
