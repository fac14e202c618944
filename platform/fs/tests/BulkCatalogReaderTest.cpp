/*
 * Runs the batch reader over real folders and compares what it delivers with and without helpers.
 * A shared routine drains a folder through an iterator and records each entry and batch size; the
 * tests then check order, sizes, types and per-entry status. Others cover an entry deleted between
 * listing and stat, entries asked for backwards, and a batch abandoned before its folder is
 * closed.
 */
#include "platform/fs/BulkCatalogReader.h"

#include "testsupport/TempDirTest.h"
#include "testsupport/XattrFolder.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>
#include <vector>

using platform::fs::BulkCatalogReader;
using platform::fs::CatalogEntry;
using platform::fs::FolderIterator;
using platform::fs::OSStatus;
namespace catinfo = platform::fs::catinfo;
namespace status = platform::fs::status;

namespace {

constexpr quint32 kBitmap = catinfo::kNodeFlags | catinfo::kContentModDate | catinfo::kPermissions
                            | catinfo::kFinderInfo | catinfo::kDataSizes | catinfo::kRsrcSizes | catinfo::kUserAccess;

// Copies of the values under test, so that the results of two readers can be compared after their
// batches are gone.
struct Seen {
    std::string name;
    bool special;
    OSStatus status;
    quint64 size;
    quint32 fileType;
    bool isDirectory;
};

// Every entry of the folder through the reader, batch by batch, with the batch sizes.
std::vector<Seen> readAll(BulkCatalogReader &reader, const QString &folder, bool helpers, std::vector<int> *batches)
{
    FolderIterator iterator;
    EXPECT_EQ(iterator.open(QFile::encodeName(folder)), status::noErr);
    std::vector<Seen> seen;
    for (;;) {
        // The last batch can arrive together with errFSNoMoreItems, so the entries are collected
        // before the status is looked at. Any other error fails the test and also ends the loop.
        const OSStatus result = reader.fetch(iterator, kBitmap, BulkCatalogReader::kMaxEntries, helpers);
        batches->push_back(reader.count());
        for (int i = 0; i < reader.count(); ++i) {
            const CatalogEntry &e = reader.entry(i);
            seen.push_back({e.name, e.special, e.status, e.info.dataLogicalSize, e.info.fileType(), e.info.isDirectory()});
        }
        if (result != status::noErr) {
            EXPECT_EQ(result, status::errFSNoMoreItems);
            return seen;
        }
    }
}

class BulkCatalogReaderTest : public testsupport::TempDirTest {};

} // namespace

TEST_F(BulkCatalogReaderTest, HelpersGiveTheSameEntriesInListingOrder)
{
    testsupport::XattrFolder xattrs(tempDir());
    // Without user extended attributes the test still runs in the plain folder, and the type
    // expected of each file is then 0.
    const QString folder = (xattrs.isValid() ? xattrs.path() : tempDir()) + QStringLiteral("/many");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray base = QFile::encodeName(folder);
    for (int i = 0; i < 1000; ++i) {
        const QByteArray path = base + "/f" + QByteArray::number(i);
        const int fd = ::open(path.constData(), O_CREAT | O_WRONLY, 0644);
        // File fN holds N % 11 bytes, so its size can be worked out from its name later: f25 has
        // 3.
        ASSERT_EQ(::write(fd, "0123456789", i % 11), i % 11);
        ::close(fd);
        // Ten files, f0 to f900, get a type and creator of 8 bytes, shorter than a full Finder
        // info record.
        if (xattrs.isValid() && i % 100 == 0) {
            ASSERT_EQ(::setxattr(path.constData(), "user.com.apple.FinderInfo", "TEXTttxt", 8, 0), 0);
        }
    }
    ASSERT_EQ(::mkdir(QByteArray(base + "/sub").constData(), 0755), 0);
    ASSERT_EQ(::mkfifo(QByteArray(base + "/fifo").constData(), 0600), 0);

    BulkCatalogReader alone(0);
    BulkCatalogReader shared(3);
    std::vector<int> aloneBatches, sharedBatches;
    const std::vector<Seen> a = readAll(alone, folder, false, &aloneBatches);
    const std::vector<Seen> b = readAll(shared, folder, true, &sharedBatches);
    // 1000 files, one folder and one fifo make 1002 entries: two full batches of 349 and a rest of
    // 304.
    EXPECT_EQ(aloneBatches, (std::vector<int>{349, 349, 304}));
    EXPECT_EQ(sharedBatches, aloneBatches);
    ASSERT_EQ(a.size(), 1002u);
    ASSERT_EQ(b.size(), a.size());
    for (size_t i = 0; i < a.size(); ++i) {
        // Names are compared by position, which is what proves that helpers do not disturb the
        // listing order.
        ASSERT_EQ(a[i].name, b[i].name);
        EXPECT_EQ(a[i].special, b[i].special);
        EXPECT_EQ(a[i].status, status::noErr);
        EXPECT_EQ(b[i].status, status::noErr);
        // The fifo has to leave the loop here: its name also starts with 'f', and stoi on "ifo"
        // would throw.
        if (a[i].special) {
            EXPECT_EQ(a[i].name, "fifo");
            continue;
        }
        EXPECT_EQ(b[i].isDirectory, a[i].name == "sub");
        if (a[i].name[0] != 'f')
            continue;
        const int n = std::stoi(a[i].name.substr(1));
        EXPECT_EQ(b[i].size, quint64(n % 11)) << a[i].name;
        EXPECT_EQ(b[i].fileType, xattrs.isValid() && n % 100 == 0 ? 0x54455854u : 0u) << a[i].name;
    }
}

TEST_F(BulkCatalogReaderTest, SmallBatchesAndEntriesThatVanish)
{
    writeFile(QStringLiteral("a"), "1");
    writeFile(QStringLiteral("b"), "22");
    FolderIterator iterator;
    ASSERT_EQ(iterator.open(QFile::encodeName(tempDir())), status::noErr);
    BulkCatalogReader reader(2);
    // One entry now; the other is removed between the listing and its stat.
    ASSERT_EQ(reader.fetch(iterator, kBitmap, 1, true), status::noErr);
    ASSERT_EQ(reader.count(), 1);
    const std::string first = reader.entry(0).name;
    // The listing order is up to the file system, so the file to remove is whichever one did not
    // come first.
    const std::string second = first == "a" ? "b" : "a";
    ASSERT_TRUE(QFile::remove(tempPath(QString::fromStdString(second))));
    const OSStatus result = reader.fetch(iterator, kBitmap, BulkCatalogReader::kMaxEntries, true);
    if (reader.count() == 1) {  // the listing may already have been read past the removal
        EXPECT_EQ(reader.entry(0).name, second);
        // An entry that has vanished keeps its name and carries its own error, while the fetch as
        // a whole reports just the end of the folder.
        EXPECT_EQ(reader.entry(0).status, status::fnfErr);
    }
    EXPECT_EQ(result, status::errFSNoMoreItems);
    // Fetching past the end repeats the end status with an empty batch; after close the iterator
    // is refused as a bad parameter.
    EXPECT_EQ(reader.fetch(iterator, kBitmap, 10, true), status::errFSNoMoreItems);
    EXPECT_EQ(reader.count(), 0);
    iterator.close();
    EXPECT_EQ(reader.fetch(iterator, kBitmap, 10, true), status::paramErr);
}

// The entries of a batch handed to the helpers may be asked for in any order (the caller reads
// those no helper has taken yet), and a batch left part-way is settled before its folder is
// closed: the next folder's batch is whole and right.
TEST_F(BulkCatalogReaderTest, EntriesAskedOutOfOrderAndABatchLeftPartWay)
{
    for (int i = 0; i < 300; ++i)
        writeFile(QStringLiteral("f%1").arg(i), QByteArray(i % 7, 'x'));
    BulkCatalogReader alone(0);
    std::vector<int> batches;
    const std::vector<Seen> expected = readAll(alone, tempDir(), false, &batches);
    ASSERT_EQ(expected.size(), 300u);

    BulkCatalogReader shared(3);
    for (int round = 0; round < 20; ++round) {
        FolderIterator iterator;
        ASSERT_EQ(iterator.open(QFile::encodeName(tempDir())), status::noErr);
        // 300 entries fit in one batch of up to 349, so the first fetch already reports the end.
        ASSERT_EQ(shared.fetch(iterator, kBitmap, BulkCatalogReader::kMaxEntries, true), status::errFSNoMoreItems);
        ASSERT_EQ(shared.count(), 300);
        // Even rounds read each entry from last to first. Odd rounds read one and abandon the
        // rest, so the even round that follows shows whether anything leaked from one folder's
        // batch into the next.
        if (round % 2 == 0) {
            for (int i = shared.count() - 1; i >= 0; --i) {
                const CatalogEntry &e = shared.entry(i);
                ASSERT_EQ(e.name, expected[size_t(i)].name);
                ASSERT_EQ(e.status, status::noErr);
                EXPECT_EQ(e.info.dataLogicalSize, expected[size_t(i)].size) << e.name;
            }
        } else {
            EXPECT_EQ(shared.entry(round).name, expected[size_t(round)].name);
            // Must come before the iterator is closed, since helpers may still be working on
            // entries of its folder.
            shared.settle();
        }
        iterator.close();
    }
}
