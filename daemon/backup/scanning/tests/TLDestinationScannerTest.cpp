// The destination scanner over a real catalogue, folder tree, name mapping and destination
// folder (the mounted-volume file manager): what it reports missing, in which batches, what it
// removes, and how pauses, stops and failures end a scan. The last test runs it as the scan
// scheduler does after a full scan's walk.
#include "daemon/backup/scanning/TLDestinationScanner.h"

#include "daemon/backup/plan/TLDestinationNameMapping.h"
#include "daemon/backup/scanning/TLFSScanner.h"
#include "daemon/backup/versions/TLFileMetaContent.h"
#include "daemon/catalogue/TLBackupDBManager.h"
#include "daemon/catalogue/TLDirectoryMapping.h"
#include "daemon/catalogue/TLDirectoryMappingDBManager.h"
#include "engine/destinations/TLGenericDevice.h"
#include "engine/destinations/TLMountableDeviceFileManager.h"
#include "engine/model/base/TLException.h"
#include "engine/model/files/TLDirectoryItem.h"
#include "testsupport/CaptureLogSink.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/FileHelpers.h"
#include "testsupport/TempDirTest.h"
#include "testsupport/ThreadGate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using testsupport::folderEntries;

namespace {

constexpr quint32 kPresent = 0x8;

// A catalogue row of a file of the source folder, believed stored.
TLFileItem storedFile(const QString &name, const QString &folder)
{
    TLFileItem item;
    item.setName(name);
    item.setParentId(TLDirectoryMapping::directoryIdForPath(folder));
    item.setBackupFlags(kPresent);
    item.setSize(10);
    return item;
}

// The mounted-volume file manager, calling `onRemove` with the number of removals so far
// before each one (a test's way to act at the n-th missing file).
class CountingFileManager final : public TLMountableDeviceFileManager {
public:
    std::function<void(int)> onRemove;
    bool removeFile(const QString &path) override
    {
        const int n = ++removals;
        if (onRemove)
            onRemove(n);
        return TLMountableDeviceFileManager::removeFile(path);
    }
    std::atomic<int> removals{0};
};

// A device whose file manager is the test's.
class FolderDevice final : public TLGenericDevice {
public:
    explicit FolderDevice(TLDeviceFileManagement &fileManager) : _fileManager(fileManager) {}
    TLDeviceFileManagement *deviceFileManager() const override { return &_fileManager; }

private:
    TLDeviceFileManagement &_fileManager;
};

// Answers the scanner as a plan does and keeps every batch it is handed.
class RecordingClient final : public TLDestinationScannerClient {
public:
    RecordingClient(TLBackupDBManager *catalogue, TLGenericDevice *device, TLDirectoryMapping &folders,
                    TLDestinationNameMapping &names)
        : _catalogue(catalogue), _device(device), _folders(folders), _names(names)
    {
    }
    TLBackupDBManager *dbManagerForDestinationDevice(TLDestinationScanner &) override { return _catalogue; }
    TLGenericDevice *deviceForDestinationScanner(TLDestinationScanner &) override { return _device; }
    TLDirectoryMapping &directoryMappingForDestinationScanner(TLDestinationScanner &) override { return _folders; }
    QString destinationPathForDestinationScanner(TLDestinationScanner &, const QString &sourcePath) override
    {
        return _names.mapFilename(sourcePath, true);
    }
    void destinationScannerHasScannedFiles(TLDestinationScanner &, std::vector<TLFileItem> &files) override
    {
        std::vector<QString> batch;
        for (const TLFileItem &file : files) {
            batch.push_back(file.name());
            items.push_back(file);
        }
        batches.push_back(std::move(batch));
    }

    std::vector<int> batchSizes() const
    {
        std::vector<int> sizes;
        for (const auto &batch : batches)
            sizes.push_back(int(batch.size()));
        return sizes;
    }
    std::multiset<QString> reported() const
    {
        std::multiset<QString> names;
        for (const auto &batch : batches)
            names.insert(batch.begin(), batch.end());
        return names;
    }

    std::vector<std::vector<QString>> batches;
    std::vector<TLFileItem> items; // every file handed over, as handed

private:
    TLBackupDBManager *_catalogue;
    TLGenericDevice *_device;
    TLDirectoryMapping &_folders;
    TLDestinationNameMapping &_names;
};

// A catalogue of files believed stored below source folders ("/Users/al/..."; they need not
// exist here), the plan folder "<tmp>/Dest/Plan" they are stored in, and a name mapping that
// refuses ":" in names.
class TLDestinationScannerTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(tempPath(u"Mapping"_s)));
        folders = std::make_unique<TLDirectoryMapping>(std::make_unique<TLDirectoryMappingDBManager>(
            tempPath(u"Mapping/DirectoryMapping.db"_s), nullptr, 1000));
        TLBackupPlanProperties properties;
        ASSERT_TRUE(catalogue.open(tempPath(u"Catalogues/plan.db"_s), properties, true).ok());
        fileManager.setMountPath(u"/"_s);
        fileManager.setRootPath(tempPath(u"Dest"_s));
        fileManager.setDeviceRootPath(u"Plan"_s);
        ASSERT_TRUE(QDir().mkpath(plan()));
        TLDestinationNameMapping::Limits limits;
        limits.maxFilenameLength = 255;
        limits.invalidFilenameCharacters = u":"_s;
        names.setLimits(limits);
        client = std::make_unique<RecordingClient>(&catalogue, &device, *folders, names);
        scanner.setClient(client.get());
    }

    QString plan() const { return tempPath(u"Dest/Plan"_s); }

    // Catalogues the folder and those above it, and `count` files in it named "<prefix><i>.txt",
    // all believed stored; answers their names.
    QStringList catalogueFiles(const QString &folder, int count, const QString &prefix = u"file-"_s)
    {
        addFolder(folder);
        QStringList made;
        std::vector<TLFileItem> files;
        for (int i = 0; i < count; ++i) {
            made << prefix + QString::number(i) + u".txt"_s;
            files.push_back(storedFile(made.last(), folder));
        }
        EXPECT_TRUE(catalogue.insertFSItems(files, catalogue.filesTable()).ok());
        return made;
    }
    void addFolder(const QString &folder)
    {
        EXPECT_TRUE(folders->addDirectoryAncestors(folder));
        QString path;
        std::vector<TLDirectoryItem> items;
        for (const QString &component : folder.split(u'/', Qt::SkipEmptyParts)) {
            const QString parent = path.isEmpty() ? u"/"_s : path;
            path += u'/' + component;
            if (!addedFolders.insert(path).second)
                continue;
            TLDirectoryItem item;
            item.setName(component);
            item.setParentId(TLDirectoryMapping::directoryIdForPath(parent));
            item.setDirectoryId(TLDirectoryMapping::directoryIdForPath(path));
            item.setBackupFlags(kPresent);
            items.push_back(std::move(item));
        }
        if (!items.empty()) {
            EXPECT_TRUE(catalogue.insertFSItems(items, catalogue.directoriesTable()).ok());
        }
    }
    // Stores a file at its destination path (below the plan folder), with its metadata file
    // unless told otherwise; answers the file's path on disk.
    QString store(const QString &destinationPath, bool withMetadata = true)
    {
        const QString file = plan() + destinationPath;
        EXPECT_TRUE(QDir().mkpath(QFileInfo(file).path()));
        QFile out(file);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("stored");
        if (withMetadata)
            storeMetadata(destinationPath);
        return file;
    }
    void storeMetadata(const QString &destinationPath)
    {
        const QString meta = plan() + TLFileMetaContent::metaContentPathFromFilePath(destinationPath);
        EXPECT_TRUE(QDir().mkpath(QFileInfo(meta).path()));
        QFile out(meta);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("<plist/>");
    }
    bool hasMetadata(const QString &destinationPath) const
    {
        return QFileInfo::exists(plan() + TLFileMetaContent::metaContentPathFromFilePath(destinationPath));
    }

    // 1,200 files in three folders, 1,001 of them missing at the destination (each with its
    // metadata file there all the same); answers the missing ones.
    std::multiset<QString> thousandMissing()
    {
        std::multiset<QString> missing;
        int n = 0;
        for (const QString &folder : {u"/Users/al/Documents"_s, u"/Users/al/Music/Old"_s, u"/Users/al/Pictures"_s}) {
            for (const QString &name : catalogueFiles(folder, 400, folder.section(u'/', -1) + u'-')) {
                const QString destinationPath = folder + u'/' + name;
                if (n++ < 199) {
                    store(destinationPath);
                } else {
                    storeMetadata(destinationPath);
                    missing.insert(name);
                }
            }
        }
        return missing;
    }
    // The descriptors this process holds on items below the plan folder (a volume with one
    // open cannot be unmounted).
    QStringList openBelowPlan() const
    {
        QStringList held;
        const QString prefix = QFileInfo(plan()).canonicalFilePath() + u'/';
        for (const QString &fd : QDir(u"/proc/self/fd"_s).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            const QString target = QFile::symLinkTarget(u"/proc/self/fd/"_s + fd);
            if (target.startsWith(prefix) || target == prefix.chopped(1))
                held << target;
        }
        return held;
    }
    int metadataFilesLeft() const
    {
        int count = 0;
        for (const QString &folder : {u"/Users/al/Documents"_s, u"/Users/al/Music/Old"_s, u"/Users/al/Pictures"_s})
            for (const QString &entry : folderEntries(plan() + folder))
                count += TLFileMetaContent::isMetaContentFile(entry) ? 1 : 0;
        return count;
    }

    std::unique_ptr<TLDirectoryMapping> folders;
    TLBackupDBManager catalogue;
    CountingFileManager fileManager;
    FolderDevice device{fileManager};
    TLDestinationNameMapping names{[](const QString &) { return QStringList(); }};
    std::unique_ptr<RecordingClient> client;
    TLDestinationScanner scanner;
    std::set<QString> addedFolders;
};

} // namespace

TEST_F(TLDestinationScannerTest, MissingFilesGoInBatchesOfFiveHundredAndLoseTheirMetadata)
{
    const std::multiset<QString> missing = thousandMissing();
    ASSERT_EQ(missing.size(), 1001u);
    scanner.scan();
    EXPECT_EQ(client->batchSizes(), (std::vector<int>{500, 500, 1}));
    EXPECT_EQ(client->reported(), missing);
    // Each is handed over as catalogued, not only by name: the plan takes its size off the
    // stored counts and writes its flags back.
    for (const TLFileItem &item : client->items) {
        const TLBackupDBResult<TLFSItemPtr> row =
            catalogue.getFSItemFromTableHavingParentIdAndName(catalogue.filesTable(), item.parentId(), item.name());
        ASSERT_TRUE(row.ok() && row.value()) << item.name().toStdString();
        EXPECT_EQ(item.size(), 10u);
        EXPECT_EQ(item.backupFlags(), row.value()->backupFlags());
        EXPECT_EQ(item.POSIXPermissions(), row.value()->POSIXPermissions());
    }
    EXPECT_EQ(fileManager.removals.load(), 1001);
    EXPECT_EQ(metadataFilesLeft(), 199) << "the files still there keep their metadata";
    EXPECT_FALSE(scanner.isScanning());
    EXPECT_FALSE(scanner.isPaused());

    // A second verify finds the same files missing (the catalogue was not changed here).
    client->batches.clear();
    scanner.scan();
    EXPECT_EQ(client->reported(), missing);
}

// A pause keeps the batch and the scan; the resumed walk starts again from the first file, and
// every missing file, whether handed over before the pause or not, reaches the client once.
TEST_F(TLDestinationScannerTest, APausedScanResumesFromTheStartAndHandsEachMissingFileOnce)
{
    const std::multiset<QString> missing = thousandMissing();
    for (const int pauseAt : {300, 700}) {
        SCOPED_TRACE(pauseAt);
        client->batches.clear();
        fileManager.removals = 0;
        fileManager.onRemove = [&](int n) {
            if (n == pauseAt) {
                EXPECT_TRUE(scanner.pauseScan());
            }
        };
        scanner.scan();
        EXPECT_TRUE(scanner.isPaused());
        EXPECT_TRUE(scanner.isScanning());
        EXPECT_EQ(client->batchSizes(), pauseAt < 500 ? std::vector<int>{} : std::vector<int>{500});
        EXPECT_EQ(openBelowPlan(), QStringList()) << "a paused scan holds the destination open";

        fileManager.onRemove = nullptr;
        EXPECT_TRUE(scanner.resumeScan());
        EXPECT_FALSE(scanner.isPaused());
        EXPECT_FALSE(scanner.isScanning());
        EXPECT_EQ(client->reported(), missing);
        EXPECT_EQ(client->batchSizes(), (std::vector<int>{500, 500, 1}));
        EXPECT_EQ(fileManager.removals.load(), 1001);
    }
}

// A stop hands over nothing of the batch under way, whether it comes during the walk or while
// the scan is paused; the next scan starts afresh.
TEST_F(TLDestinationScannerTest, AStopHandsOverNoneOfTheBatchUnderWay)
{
    const std::multiset<QString> missing = thousandMissing();
    for (const bool whilePaused : {false, true}) {
        SCOPED_TRACE(whilePaused ? "stopped while paused" : "stopped during the walk");
        client->batches.clear();
        fileManager.onRemove = [&](int n) {
            if (n == 300) {
                EXPECT_TRUE(whilePaused ? scanner.pauseScan() : scanner.stopScan());
            }
        };
        fileManager.removals = 0;
        scanner.scan();
        if (whilePaused) {
            ASSERT_TRUE(scanner.isPaused());
            EXPECT_TRUE(scanner.stopScan());
            EXPECT_TRUE(scanner.resumeScan());
        }
        EXPECT_TRUE(client->batches.empty());
        EXPECT_FALSE(scanner.isScanning());
        EXPECT_FALSE(scanner.isPaused());
        EXPECT_FALSE(scanner.stopScan()) << "nothing left to stop";
    }
    fileManager.onRemove = nullptr;
    scanner.scan();
    EXPECT_EQ(client->reported(), missing);
}

// Files stored under mapped names are looked for there; their metadata files are kept or
// removed there, and what lies at the unmapped names is never touched.
TEST_F(TLDestinationScannerTest, RenamedFilesAreLookedForUnderTheirMappedNames)
{
    const QString folder = u"/Users/al/Notes"_s;
    catalogueFiles(folder, 2, u"plain-"_s);
    addFolder(folder);
    const std::vector<TLFileItem> renamed{storedFile(u"kept:1.txt"_s, folder), storedFile(u"gone:2.txt"_s, folder)};
    ASSERT_TRUE(catalogue.insertFSItems(renamed, catalogue.filesTable()).ok());
    const QString kept = names.mapFilename(folder + u"/kept:1.txt"_s, false);
    const QString gone = names.mapFilename(folder + u"/gone:2.txt"_s, false);
    ASSERT_EQ(kept, folder + u"/kept_1.txt"_s);
    const QVariantMap entries = names.renamingMappings();
    store(folder + u"/plain-0.txt"_s);
    store(folder + u"/plain-1.txt"_s);
    store(kept);
    storeMetadata(gone);
    // Something at the unmapped name of the missing file: it is not its stored copy.
    store(folder + u"/gone:2.txt"_s);

    scanner.scan();
    EXPECT_EQ(client->reported(), (std::multiset<QString>{u"gone:2.txt"_s}));
    EXPECT_TRUE(hasMetadata(kept));
    EXPECT_FALSE(hasMetadata(gone));
    EXPECT_TRUE(hasMetadata(folder + u"/gone:2.txt"_s));
    EXPECT_EQ(names.renamingMappings(), entries) << "a scan made a mapping";
}

// The probe gives the same answers for the first files of a folder, looked for one by one, and
// for those found through the folder's listing.
TEST_F(TLDestinationScannerTest, WhatCountsAsPresentIsTheSameWhetherProbedOrListed)
{
    const QString folder = u"/Users/al/Mixed"_s;
    // Each kind of entry comes twice after the files looked for one by one.
    const int count = TLDestinationScanner::kProbesBeforeListing + 10;
    const QStringList files = catalogueFiles(folder, count);
    ASSERT_TRUE(QDir().mkpath(plan() + folder));
    std::multiset<QString> expectedMissing;
    const auto at = [&](int i) -> QString { return plan() + folder + u'/' + files.at(i); };
    for (int i = 0; i < count; ++i) {
        switch (i % 5) {
        case 0: // a stored copy
            store(folder + u'/' + files.at(i));
            break;
        case 1: // a link in its place counts as a file, as the upload leaves links
            ASSERT_TRUE(QFile::link(u"/nowhere"_s, at(i)));
            break;
        case 2: // a named pipe is an item that is not a folder
            ASSERT_EQ(::mkfifo(QFile::encodeName(at(i)).constData(), 0600), 0);
            break;
        case 3: // a folder of that name is no stored copy
            ASSERT_TRUE(QDir().mkpath(at(i)));
            expectedMissing.insert(files.at(i));
            break;
        case 4: // nothing
            expectedMissing.insert(files.at(i));
            break;
        }
    }
    scanner.scan();
    EXPECT_EQ(client->reported(), expectedMissing);
}

// A folder's listing is looked up by the names' bytes: names that look alike but are other
// bytes (another normalisation, another case, a trailing space) are found only when stored
// under their own bytes, in a folder of enough names to fill many slots of the look-up.
TEST_F(TLDestinationScannerTest, ListedNamesAreFoundByTheirOwnBytesOnly)
{
    const QString folder = u"/Users/al/Names"_s;
    struct Case {
        QString name;
        bool stored;
    };
    const std::vector<Case> cases{
        {u"plain.txt"_s, true},
        {u"Plain.txt"_s, false},                  // another case
        {u"caf\u00e9.txt"_s, true},              // composed
        {u"cafe\u0301.txt"_s, false},            // the same, decomposed
        {u"spaced.txt"_s, true},
        {u"spaced.txt "_s, false},                // the same and a space
        {u"\u96ea \U0001F600.txt"_s, true},      // beyond Latin, and a surrogate pair
        {u"\U0001F601.txt"_s, false},
        {u"with:colon.txt"_s, true},              // stored under its mapped name
    };
    std::vector<TLFileItem> rows;
    std::multiset<QString> expectedMissing;
    for (const Case &c : cases)
        rows.push_back(storedFile(c.name, folder));
    // Enough plain names that the table holds collisions and wraps.
    for (int i = 0; i < 300; ++i)
        rows.push_back(storedFile(u"bulk-"_s + QString::number(i), folder));
    addFolder(folder);
    ASSERT_TRUE(catalogue.insertFSItems(rows, catalogue.filesTable()).ok());
    ASSERT_TRUE(QDir().mkpath(plan() + folder));
    for (const Case &c : cases) {
        if (c.stored)
            store(names.mapFilename(folder + u'/' + c.name, false));
        else
            expectedMissing.insert(c.name);
    }
    for (int i = 0; i < 300; ++i) {
        const QString name = u"bulk-"_s + QString::number(i);
        if (i % 3 == 0)
            expectedMissing.insert(name);
        else
            store(folder + u'/' + name);
    }
    scanner.scan();
    EXPECT_EQ(client->reported(), expectedMissing);
}

TEST_F(TLDestinationScannerTest, ALinkPlantedInPlaceOfAFolderIsNotFollowed)
{
    const QString folder = u"/Users/al/Documents"_s;
    const QStringList files = catalogueFiles(folder, 20);
    catalogueFiles(u"/Users/al/Music"_s, 3);
    for (int i = 0; i < 3; ++i)
        store(u"/Users/al/Music/file-"_s + QString::number(i) + u".txt"_s);
    // The folder's files and metadata files lie elsewhere, and a link takes the folder's place.
    const QString elsewhere = tempPath(u"Elsewhere"_s);
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    for (const QString &name : files) {
        ASSERT_FALSE(writeFile(u"Elsewhere/"_s + name, "outside").isEmpty());
        ASSERT_FALSE(writeFile(u"Elsewhere/.Tolvane "_s + name + u".plist"_s, "outside").isEmpty());
    }
    const QStringList outside = folderEntries(elsewhere);
    ASSERT_TRUE(QFile::link(elsewhere, plan() + folder));

    scanner.scan();
    EXPECT_EQ(client->reported(), std::multiset<QString>(files.cbegin(), files.cend()));
    EXPECT_EQ(folderEntries(elsewhere), outside) << "a removal went through the link";
    EXPECT_EQ(QFileInfo(plan() + folder).symLinkTarget(), elsewhere);
}

// The walk goes down, across and back up a tree whose folders are held on the way: a folder
// missing at the destination, a link in a folder's place or above it, and a folder whose name
// differs from its neighbour's only by an initial U+FEFF each answer for their own files alone.
TEST_F(TLDestinationScannerTest, FoldersFoundOnTheWayAnswerForTheirOwnFilesOnly)
{
    struct Folder {
        QString path;
        bool storedThere; // its files stored at their own paths
    };
    const std::vector<Folder> tree{
        {u"/Users/al/Docs"_s, true},
        {u"/Users/al/Docs/Gone"_s, false},
        {u"/Users/al/Docs/Gone/Deeper"_s, false},
        {u"/Users/al/Docs/Here"_s, true},
        {u"/Users/al/Docs/Here/Linked"_s, false},
        {u"/Users/al/Docs/Here/Linked/Below"_s, false},
        {u"/Users/al/\uFEFFDocs"_s, true},
        {u"/Users/al/Other"_s, true},
    };
    std::multiset<QString> expectedMissing;
    for (const Folder &folder : tree) {
        const QString prefix = folder.path.section(u'/', -1) + u'-';
        for (const QString &name : catalogueFiles(folder.path, 2, prefix)) {
            if (folder.storedThere)
                store(folder.path + u'/' + name);
            else
                expectedMissing.insert(name);
        }
    }
    // A file of the marked folder stored in its unmarked neighbour only.
    const QString markedPrefix = u"\uFEFFDocs-"_s;
    ASSERT_TRUE(QFile::remove(plan() + u"/Users/al/\uFEFFDocs/"_s + markedPrefix + u"1.txt"_s));
    store(u"/Users/al/Docs/"_s + markedPrefix + u"1.txt"_s);
    expectedMissing.insert(markedPrefix + u"1.txt"_s);
    // The linked folder's files, and those of the folder below it, lie elsewhere.
    const QString elsewhere = tempPath(u"Elsewhere"_s);
    ASSERT_TRUE(QDir().mkpath(elsewhere + u"/Below"_s));
    for (const QString &name : {u"Linked-0.txt"_s, u"Linked-1.txt"_s, u"Below/Below-0.txt"_s, u"Below/Below-1.txt"_s}) {
        ASSERT_FALSE(writeFile(u"Elsewhere/"_s + name, "outside").isEmpty());
        const qsizetype slash = name.lastIndexOf(u'/');
        ASSERT_FALSE(writeFile(u"Elsewhere/"_s + name.left(slash + 1) + u".Tolvane "_s + name.mid(slash + 1) + u".plist"_s,
                               "outside")
                         .isEmpty());
    }
    const QStringList outside = folderEntries(elsewhere) + folderEntries(elsewhere + u"/Below"_s);
    ASSERT_TRUE(QFile::link(elsewhere, plan() + u"/Users/al/Docs/Here/Linked"_s));

    scanner.scan();
    EXPECT_EQ(client->reported(), expectedMissing);
    EXPECT_EQ(folderEntries(elsewhere) + folderEntries(elsewhere + u"/Below"_s), outside) << "a removal went through the link";
    EXPECT_EQ(openBelowPlan(), QStringList()) << "a finished scan holds the destination open";

    // Once the missing folders are there, their files are found where they are.
    for (const QString &name : {u"Gone-0.txt"_s, u"Gone-1.txt"_s})
        store(u"/Users/al/Docs/Gone/"_s + name);
    client->batches.clear();
    scanner.scan();
    for (const QString &name : {u"Gone-0.txt"_s, u"Gone-1.txt"_s})
        expectedMissing.erase(name);
    EXPECT_EQ(client->reported(), expectedMissing);
}

TEST_F(TLDestinationScannerTest, AFileOfAFolderTheTreeDoesNotKnowIsSkippedWithALogLine)
{
    catalogueFiles(u"/Users/al/Known"_s, 2);
    // Catalogue rows whose folder the tree has never met (a damaged or foreign catalogue).
    const std::vector<TLFileItem> strays{storedFile(u"stray-1.txt"_s, u"/Users/al/Known/Unknown"_s),
                                         storedFile(u"stray-2.txt"_s, u"/Users/al/Known/Unknown"_s)};
    ASSERT_TRUE(catalogue.insertFSItems(strays, catalogue.filesTable()).ok());
    TLDirectoryItem unknown;
    unknown.setName(u"Unknown"_s);
    unknown.setParentId(TLDirectoryMapping::directoryIdForPath(u"/Users/al/Known"_s));
    unknown.setDirectoryId(TLDirectoryMapping::directoryIdForPath(u"/Users/al/Known/Unknown"_s));
    unknown.setBackupFlags(kPresent);
    ASSERT_TRUE(catalogue.insertFSItems(std::vector<TLDirectoryItem>{unknown}, catalogue.directoriesTable()).ok());

    testsupport::CaptureLogSink log;
    scanner.scan();
    EXPECT_EQ(client->reported(), (std::multiset<QString>{u"file-0.txt"_s, u"file-1.txt"_s}));
    EXPECT_EQ(fileManager.removals.load(), 2);
    int lines = 0;
    for (const QString &text : log.texts(platform::LogLevel::Warn))
        lines += text.startsWith(u"Destination scan skips the files of folder"_s) ? 1 : 0;
    EXPECT_EQ(lines, 1) << "one line per unknown folder";
}

TEST_F(TLDestinationScannerTest, AFailedWalkRaisesAndHandsOverNothingOfItsBatch)
{
    thousandMissing();
    fileManager.onRemove = [](int n) {
        if (n == 450)
            throw std::runtime_error("the destination went away");
    };
    try {
        scanner.scan();
        ADD_FAILURE() << "the scan did not raise";
    } catch (const TLException &e) {
        EXPECT_EQ(e.name(), kTLDestinationScannerException);
        EXPECT_EQ(e.reason(), u"Destination scan failed"_s);
    }
    EXPECT_TRUE(client->batches.empty());
    EXPECT_FALSE(scanner.isScanning());
    EXPECT_FALSE(scanner.isPaused());

    // Without a device or a catalogue there is nothing to scan.
    RecordingClient noDevice(&catalogue, nullptr, *folders, names);
    RecordingClient noCatalogue(nullptr, &device, *folders, names);
    for (RecordingClient *other : {&noDevice, &noCatalogue}) {
        scanner.setClient(other);
        scanner.scan();
        EXPECT_TRUE(other->batches.empty());
        EXPECT_FALSE(scanner.isScanning());
    }
}

namespace {

// A plan as the scan scheduler sees it, with nothing to walk at its source and a destination
// scan to run after the full scan.
class DestinationScanOwner final : public TLFSScannerOwner {
public:
    DestinationScanOwner(QString root, TLBackupDBManager &catalogue, TLGenericDevice &device, TLDirectoryMapping &folders,
                         TLDestinationNameMapping &names)
        : _root(std::move(root)), _catalogue(catalogue), _device(device), _folders(folders), _names(names)
    {
    }
    QString name() const override { return u"plan"_s; }
    QStringList rootDirectories() const override { return {_root}; }
    void scanPaused() override { ++paused; }
    void scanResumed() override {}
    void transferPaused() override {}
    bool needsDestinationScan() override { return true; }
    void deepScanCompleted(bool) override { ++completed; }
    void destinationScannerFoundMissingFiles(std::vector<TLFileItem> &files) override
    {
        std::lock_guard lock(mutex);
        for (const TLFileItem &file : files)
            missing.insert(file.name());
    }
    TLDirectoryMapping *directoryMappingForScan() override { return &_folders; }
    TLBackupDBManager *dbManagerForDestinationScan() override { return &_catalogue; }
    TLGenericDevice *deviceForDestinationScan() override { return &_device; }
    QString destinationPathForScan(const QString &path) override { return _names.mapFilename(path, true); }

    std::atomic<int> paused{0};
    std::atomic<int> completed{0};
    std::mutex mutex;
    std::multiset<QString> missing; // guarded by mutex

private:
    QString _root;
    TLBackupDBManager &_catalogue;
    TLGenericDevice &_device;
    TLDirectoryMapping &_folders;
    TLDestinationNameMapping &_names;
};

} // namespace

// The scheduler runs the plan's destination scan after the full scan's walk; its pause holds the
// scan, its resume walks again, and the plan hears of each missing file once, renamed ones
// looked for under their mapped names.
TEST_F(TLDestinationScannerTest, TheSchedulerRunsThePlansScanThroughAPause)
{
    const std::multiset<QString> missing = thousandMissing();
    ASSERT_TRUE(QDir().mkpath(tempPath(u"Source"_s)));
    DestinationScanOwner owner(tempPath(u"Source"_s), catalogue, device, *folders, names);
    TLFSScanner scheduler(owner);
    scheduler.setDestinationScanner(std::make_unique<TLDestinationScanner>());
    testsupport::ThreadGate atThreeHundred;
    fileManager.onRemove = [&](int n) {
        if (n == 300)
            atThreeHundred.enter();
    };
    // The scheduler's thread runs at the lowest priority: on a busy machine its walk of a thousand
    // files takes seconds.
    scheduler.scheduleFullScan();
    scheduler.start();
    ASSERT_TRUE(atThreeHundred.awaitEntered(1, std::chrono::seconds(60)));
    EXPECT_TRUE(scheduler.pause(false));
    atThreeHundred.open();
    ASSERT_TRUE(testsupport::spinUntil([&] { return scheduler.state() == TLFSScanner::State::Paused; }, 60000));
    {
        std::lock_guard lock(owner.mutex);
        EXPECT_TRUE(owner.missing.empty()) << "a batch went before the pause was resumed";
    }
    EXPECT_TRUE(scheduler.resume());
    ASSERT_TRUE(testsupport::spinUntil([&] { return owner.completed.load() == 1; }, 60000));
    EXPECT_TRUE(scheduler.abort());
    std::lock_guard lock(owner.mutex);
    EXPECT_EQ(owner.missing, missing);
    EXPECT_EQ(fileManager.removals.load(), 1001);
}
