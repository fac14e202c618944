// A plan attaching an existing backup: the catalogue rebuilt from a real plan's backup on a
// folder destination, the settings file refused whole when any of its checks fails, and a
// stop during the walk.

#include "daemon/backup/plan/TLBackupPlan.h"
#include "daemon/backup/plan/tests/TLPlanTestBench.h"
#include "daemon/backup/versions/TLFileMetaContent.h"
#include "daemon/catalogue/TLBackupDBManager.h"
#include "daemon/catalogue/TLDirectoryMapping.h"
#include "daemon/catalogue/TLDirectoryMappingDBManager.h"
#include "daemon/catalogue/TLFileItemTable.h"
#include "daemon/catalogue/TLDirectoryItemTable.h"
#include "daemon/catalogue/storage/Database.h"
#include "engine/destinations/TLDeviceDictionary.h"
#include "engine/destinations/TLDeviceFileManagement.h"
#include "engine/model/files/TLDirectoryItem.h"
#include "engine/model/files/TLFSAttributesUtils.h"
#include "engine/model/files/TLFileItem.h"
#include "engine/model/plans/TLPersistentBackupPlanInfo.h"
#include "engine/model/support/NSCommonTolvaneLocations.h"
#include "platform/core/Identifiers.h"
#include "platform/plist/PropertyList.h"
#include "testsupport/CaptureLogSink.h"
#include "testsupport/FakeClock.h"
#include "testsupport/FileHelpers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using ReattachFlags = TLFSAttributesUtils;
constexpr quint32 kMultiple = ReattachFlags::backupFlagsHasMultipleVersionsMask();
constexpr quint32 kEmptyFolder = ReattachFlags::backupFlagsIsEmptyMask();
constexpr QLatin1StringView kTransferSelector{"fileTransferNotification:transferInfo:"};

void writeReattachFile(const QString &path, const QByteArray &contents)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path())) << path.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(contents), contents.size());
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A catalogue row as the comparison sees it: identifiers, name, what the metadata carries and
// the empty-folder and multiple-versions bits.
struct Row {
    quint64 parentId = 0;
    QString name;
    quint64 directoryId = 0;
    quint64 size = 0;
    qint64 modified = 0;
    quint32 bits = 0;
    bool operator==(const Row &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Row &row)
{
    return out << row.name.toStdString() << " parent " << row.parentId << " dir " << row.directoryId << " size "
               << row.size << " mtime " << row.modified << " bits " << row.bits;
}

QMap<QString, Row> rowsOf(TLBackupDBManager &catalogue, const TLFSItemTable &table)
{
    QMap<QString, Row> rows;
    for (const TLFSItemPtr &item : catalogue.getFSItemsFromTableHavingBackupFlags(table, 0, TLBackupDBManager::kNoLimit)) {
        Row row;
        row.parentId = item->parentId();
        row.name = item->name();
        row.bits = item->backupFlags() & (kMultiple | kEmptyFolder);
        if (const auto *file = dynamic_cast<const TLFileItem *>(item.get())) {
            row.size = file->size();
            row.modified = qint64(file->lastModifiedDate());
        }
        if (const auto *folder = dynamic_cast<const TLDirectoryItem *>(item.get()))
            row.directoryId = folder->directoryId();
        rows.insert(QString::number(row.parentId) + u'/' + row.name, row);
    }
    return rows;
}

class TLBackupPlanReattachTest : public plantestbench::OwnMappingPlanBench {
protected:
    void SetUp() override
    {
        OwnMappingPlanBench::SetUp();
        docs = sources + u"/Docs"_s;
        ASSERT_TRUE(QDir().mkpath(docs));
    }

    void TearDown() override
    {
        scanHeld = false;
        if (reattached)
            reattached->halt();
        reattached.reset();
        OwnMappingPlanBench::TearDown();
        freshMapping.reset();
    }

    TLBackupPlan::Environment reattachEnvironment(TLDirectoryMapping *folders)
    {
        TLBackupPlan::Environment environment = ownMappingEnvironment();
        environment.directoryMapping = folders;
        environment.transferTiming.clock = &clock;
        return environment;
    }

    bool advanceUntil(const std::function<bool()> &done) { return plantestbench::advanceClockUntil(clock, done); }

    TLBackupPlanInfo docsInfo(bool secure)
    {
        TLBackupPlanInfo info = planInfo(u"Docs"_s);
        QVariantMap device = info.deviceInfo();
        device.insert(u"keepUpVersions"_s, true);
        device.insert(u"numberOfVersions"_s, 5);
        if (secure) {
            device.insert(u"isSecure"_s, true);
            info.setPassword(password);
        }
        info.setDeviceInfo(device);
        return info;
    }

    // A tree of 40 files in 10 folders (two of them empty, one nested), a file named as a version
    // metadata file, and one file backed up in three versions.
    void makeTree()
    {
        for (int d = 0; d < 8; ++d)
            for (int f = 0; f < 5; ++f)
                writeReattachFile(docs + u"/d%1/sub%2/f%3.txt"_s.arg(d).arg(d % 3).arg(f), QByteArray(10 + f + d, char('a' + d)));
        ASSERT_TRUE(QDir().mkpath(docs + u"/empty"_s));
        ASSERT_TRUE(QDir().mkpath(docs + u"/d1/empty inner"_s));
        writeReattachFile(docs + u"/.Tolvane x.plist"_s, "not metadata");
        writeReattachFile(docs + u"/multi.txt"_s, "one");
    }

    // The original plan backs the tree up (multi.txt in three versions) and is halted; its rows,
    // its stored counters and the destination's listing are kept.
    void backUpTree(bool secure)
    {
        makeTree();
        original = track(TLBackupPlan::create(docsInfo(secure), reattachEnvironment(mapping.get())));
        ASSERT_TRUE(original);
        ASSERT_TRUE(master->storeBackupPlans({original->storedRecord()}));
        ASSERT_TRUE(original->storePersistentInfo());
        ASSERT_TRUE(original->start(true));
        ASSERT_TRUE(testsupport::spinUntil([this] { return original->properties().connected(); }, 20000));
        ASSERT_TRUE(advanceUntil([&] { return original->storedFilesCount() == 42; }));
        for (const QByteArray &next : {QByteArray("two!"), QByteArray("three")}) {
            clock.advance(5s);
            writeReattachFile(docs + u"/multi.txt"_s, next);
            const quint64 before = original->storedFilesSize();
            original->detectedChangesAtPath(docs);
            ASSERT_TRUE(advanceUntil([&] { return original->storedFilesSize() == before + quint64(next.size()); }));
        }
        ASSERT_TRUE(advanceUntil([&] { return original->backupState() == TLBackupPlan::UpToDate; }));
        originalFiles = rowsOf(*original->dbManager(), original->dbManager()->filesTable());
        originalFolders = rowsOf(*original->dbManager(), original->dbManager()->directoriesTable());
        originalCount = original->storedFilesCount();
        originalBytes = original->storedFilesSize();
        instanceId = original->deviceInstanceId();
        original->halt();
        original.reset();
        ASSERT_EQ(originalFiles.size(), 42);
        // Uploads store files only: the empty source folders are made on the destination here, as
        // a destination holding them would show them.
        ASSERT_TRUE(QDir().mkpath(planFolder(u"Docs"_s) + docs + u"/empty"_s));
        ASSERT_TRUE(QDir().mkpath(planFolder(u"Docs"_s) + docs + u"/d1/empty inner"_s));
        listing = testsupport::inodeListing(planFolder(u"Docs"_s));
    }

    // A plan of another installation (its own catalogue, folder tree and identifier) attaching
    // the backup in the destination's plan folder.
    std::shared_ptr<TLBackupPlan> reattachPlan(bool secure, const QByteArray &givenPassword = {})
    {
        EXPECT_TRUE(QDir().mkpath(tempPath(u"Fresh"_s)));
        if (!freshMapping)
            freshMapping = std::make_unique<TLDirectoryMapping>(std::make_unique<TLDirectoryMappingDBManager>(
                tempPath(u"Fresh/DirectoryMapping.db"_s), nullptr, 1000));
        TLBackupPlanInfo info = docsInfo(secure);
        QVariantMap device = info.deviceInfo();
        device.insert(u"instanceId"_s, instanceId);
        info.setDeviceInfo(device);
        info.setNeedsReattach(true);
        if (secure)
            info.setPassword(givenPassword);
        return track(TLBackupPlan::create(info, reattachEnvironment(freshMapping.get())));
    }

    // Rows of the reattached plan's folders at or below the source folder (those above it are the
    // walk's own and no source's).
    QMap<QString, Row> sourceFolders(const QMap<QString, Row> &rows) const
    {
        QMap<QString, Row> kept;
        const QString root = docs;
        for (auto it = rows.cbegin(); it != rows.cend(); ++it) {
            const QString path = freshMapping ? freshMapping->pathForDirectoryId(it->directoryId) : QString();
            const QString originalPath = mapping->pathForDirectoryId(it->directoryId);
            const QString known = path.isEmpty() ? originalPath : path;
            if (known == root || known.startsWith(root + u'/'))
                kept.insert(it.key(), it.value());
        }
        return kept;
    }

    QString settingsPath() const
    {
        return planFolder(u"Docs"_s) + u'/' + NSCommonTolvaneLocations::tolvanePennantSettingsFileName();
    }

    testsupport::FakeClock clock{QDateTime(QDate(2026, 3, 10), QTime(9, 0), Qt::UTC)};
    const QByteArray password = "correct horse battery";
    QString docs;
    QString instanceId;
    std::shared_ptr<TLBackupPlan> original;
    std::shared_ptr<TLBackupPlan> reattached;
    std::unique_ptr<TLDirectoryMapping> freshMapping;
    QMap<QString, Row> originalFiles;
    QMap<QString, Row> originalFolders;
    quint32 originalCount = 0;
    quint64 originalBytes = 0;
    QStringList listing;
    std::atomic<bool> scanHeld{false};
};

} // namespace

// The backup of a real plan, reattached by a plan with a fresh catalogue and folder tree: the
// rebuilt deleted rows are the original rows, the following full scan takes the sources back as
// they were without rewriting anything on the destination. For a secure plan too, whose versions
// say they are enciphered.
TEST_F(TLBackupPlanReattachTest, AReattachedBackupRebuildsTheOriginalRowsAndRewritesNothing)
{
    for (const bool secure : {false, true}) {
        SCOPED_TRACE(secure ? "secure" : "plain");
        if (secure) {
            // A second round on a clean destination and sources.
            QDir(destination).removeRecursively();
            QDir(docs).removeRecursively();
            ASSERT_TRUE(QDir().mkpath(destination));
            reattached->halt();
            reattached.reset();
            freshMapping.reset();
            QDir(tempPath(u"Fresh"_s)).removeRecursively();
        }
        backUpTree(secure);
        if (HasFatalFailure())
            return;
        TLFileMetaContent versions;
        reattached = reattachPlan(secure, password);
        ASSERT_TRUE(reattached);
        // The full scan after the reattach waits until the rebuilt rows are compared.
        scanHeld = true;
        reattached->fsScanner().setWorkTaken(
            [this](TLFSScanner::WorkKind, const QStringList &) { scanGate.enter([this] { return !scanHeld.load(); }); });
        ASSERT_TRUE(master->storeBackupPlans({reattached->storedRecord()}));
        ASSERT_TRUE(reattached->storePersistentInfo());
        EXPECT_EQ(testsupport::inodeListing(planFolder(u"Docs"_s)), listing) << "registering writes nothing";
        sent.clear();
        ASSERT_TRUE(reattached->start(true));
        ASSERT_TRUE(testsupport::spinUntil([&] { return !reattached->reattachRunning(); }, 60000));
        EXPECT_FALSE(reattached->needsReattach());
        EXPECT_FALSE(reattached->reattachInProgress());
        EXPECT_EQ(reattached->storedFilesCount(), originalCount);
        EXPECT_EQ(reattached->storedFilesSize(), originalBytes);

        // The comparison sees the bits it is about: one file in several versions, two empty folders.
        const auto withBit = [](const QMap<QString, Row> &rows, quint32 bit) {
            return std::count_if(rows.cbegin(), rows.cend(), [bit](const Row &row) { return (row.bits & bit) != 0; });
        };
        EXPECT_EQ(withBit(originalFiles, kMultiple), 1);
        EXPECT_EQ(withBit(sourceFolders(originalFolders), kEmptyFolder), 2);
        const QMap<QString, Row> rebuiltFiles = rowsOf(*reattached->dbManager(), reattached->dbManager()->deletedFilesTable());
        EXPECT_EQ(rebuiltFiles, originalFiles);
        const QMap<QString, Row> rebuiltFolders =
            sourceFolders(rowsOf(*reattached->dbManager(), reattached->dbManager()->deletedDirectoriesTable()));
        EXPECT_EQ(rebuiltFolders, sourceFolders(originalFolders));

        if (secure) {
            versions.setDeviceFileManager(reattached->device()->deviceFileManager());
            versions.setPath(docs + u"/multi.txt"_s);
            ASSERT_EQ(versions.read(), TLFileMetaContent::ReadResult::Read);
            ASSERT_EQ(versions.versions().size(), 3);
            for (const TLVersionInfo &version : versions.versions())
                EXPECT_TRUE(version.encrypted().toBool());
            EXPECT_NE(fileBytes(planFolder(u"Docs"_s) + docs + u"/multi.txt"_s), QByteArray("three"));
        }

        // The full scan that follows finds every source as it was: nothing to send again.
        scanHeld = false;
        ASSERT_TRUE(advanceUntil([&] {
            return !reattached->needsFullScan() && reattached->scanState() == 0
                   && reattached->backupState() == TLBackupPlan::UpToDate;
        }));
        EXPECT_EQ(rowsOf(*reattached->dbManager(), reattached->dbManager()->filesTable()), originalFiles);
        EXPECT_EQ(reattached->storedFilesCount(), originalCount);
        EXPECT_EQ(reattached->storedFilesSize(), originalBytes);
        // The counters taken from the destination hold the rebuilt files already: the run that
        // finds them stored never counts them again, not even until the count repair.
        quint32 largest = 0;
        int reports = 0;
        for (const QLatin1StringView selector : {plantestbench::kPropertiesSelector, kTransferSelector})
            for (const plantestbench::NotificationLog::Sent &report : sent.withSelector(selector))
                if (report.userInfo.value(u"param1"_s) == reattached->id()) {
                    ++reports;
                    largest = std::max(largest, report.userInfo.value(u"param2"_s).toMap().value(u"StoredFilesCount"_s).toUInt());
                }
        EXPECT_GT(reports, 0);
        EXPECT_EQ(largest, originalCount) << "the stored count a client was told";
        EXPECT_EQ(testsupport::inodeListing(planFolder(u"Docs"_s)).filter(u".TolvaneBackupPlanSettings"_s).size(), 1);
        QStringList after = testsupport::inodeListing(planFolder(u"Docs"_s));
        QStringList before = listing;
        const auto withoutSettings = [](QStringList lines) {
            lines.removeIf([](const QString &line) { return line.contains(u".TolvaneBackupPlanSettings"_s); });
            return lines;
        };
        EXPECT_EQ(withoutSettings(after), withoutSettings(before)) << "no destination file is rewritten";
        const QByteArray settings = fileBytes(settingsPath());
        EXPECT_FALSE(settings.contains(password));
    }
}

// A settings file failing any check is refused with its reason: the plan is not registered and
// the destination, the master database and the catalogue folder stay as they were.
TEST_F(TLBackupPlanReattachTest, ATamperedSettingsFileIsRefusedWithItsReasonAndChangesNothing)
{
    // A secure plan's folder with a settings file as a plan writes it.
    TLBackupPlanInfo info = docsInfo(true);
    instanceId = info.deviceInfo().value(u"instanceId"_s).toString();
    std::weak_ptr<TLBackupPlan> writerGone;
    {
        auto writer = track(TLBackupPlan::create(info, reattachEnvironment(mapping.get())));
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->storePersistentInfo());
        ASSERT_TRUE(writer->start(true));
        ASSERT_TRUE(testsupport::spinUntil([&] { return writer->properties().connected(); }, 20000));
        ASSERT_TRUE(testsupport::spinUntil([&] { return QFile::exists(settingsPath()) && !fileBytes(settingsPath()).isEmpty(); }));
        writer->halt();
        writerGone = writer;
    }
    // The halt waits the bench's short bound for the writer's lowest-priority threads; one may
    // still hold the plan, whose catalogue (and its -wal and -shm files) goes with its last holder.
    // Each case compares the catalogue folder with its state before, so the writer is gone first.
    ASSERT_TRUE(testsupport::spinUntil([&] { return writerGone.expired(); }, 60000));
    QString error;
    const QVariantMap clean = platform::plist::readFile(settingsPath(), &error).toMap();
    ASSERT_FALSE(clean.isEmpty()) << qPrintable(error);
    ASSERT_TRUE(clean.contains(u"Password"_s));

    const auto changed = [&](const QString &key, const QVariant &value) {
        QVariantMap settings = clean;
        settings.insert(key, value);
        return platform::plist::write(settings, platform::plist::Format::Xml, &error);
    };
    QVariantMap foreignDevice = clean.value(u"DeviceInfo"_s).toMap();
    foreignDevice.insert(u"instanceId"_s, platform::newGuid());
    foreignDevice.insert(u"password"_s, u"clear-credential"_s);
    QVariantMap badDerivation = clean.value(u"PasswordKeyDerivation"_s).toMap();
    badDerivation.insert(badDerivation.firstKey(), u"nonsense"_s);

    struct Case {
        const char *what;
        QByteArray content;
        QByteArray password;
        QString reason;
    };
    const QList<Case> cases{
        {"name length too long", changed(u"MaxFilenameLength"_s, 5000), password, u"MaxFilenameLength"_s},
        {"name length zero", changed(u"MaxFilenameLength"_s, 0), password, u"MaxFilenameLength"_s},
        {"too many invalid characters", changed(u"InvalidFilenameCharacters"_s, QString(65, u'x')), password,
         u"InvalidFilenameCharacters"_s},
        {"snapshot not a date", changed(u"Snapshots"_s, QVariantList{u"yesterday"_s}), password, u"Snapshots"_s},
        {"derivation broken", changed(u"PasswordKeyDerivation"_s, badDerivation), password, u"PasswordKeyDerivation"_s},
        {"mapping escapes", changed(u"RenamingMappings"_s, QVariantMap{{docs + u"/a"_s, u"/../../etc"_s}}), password,
         u"RenamingMappings"_s},
        {"mapping onto the settings file",
         changed(u"RenamingMappings"_s,
                 QVariantMap{{docs + u"/a"_s, QString(docs + u'/' + NSCommonTolvaneLocations::tolvanePennantSettingsFileName())}}),
         password, u"RenamingMappings"_s},
        {"mapping onto a metadata name",
         changed(u"RenamingMappings"_s, QVariantMap{{docs + u"/a"_s, QString(docs + u"/.Tolvane a.plist"_s)}}), password,
         u"RenamingMappings"_s},
        {"foreign instance with a clear credential", changed(u"DeviceInfo"_s, foreignDevice), password,
         u"another destination instance"_s},
        {"wrong password", changed(u"Name"_s, u"Docs"_s), "wrong", u"password"_s},
        {"no password", changed(u"Name"_s, u"Docs"_s), QByteArray(), u"password"_s},
        {"not a property list", QByteArray("this is no property list"), password, u"not a property list"_s},
        {"20 MiB", QByteArray(20 * 1024 * 1024, ' '), password, u"larger than"_s},
    };
    const QString masterFile = tempPath(u"Master/MasterDB.db"_s);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.content.isEmpty());
        writeReattachFile(settingsPath(), c.content);
        const QStringList destinationBefore = testsupport::inodeListing(destination);
        const QByteArray masterBefore = fileBytes(masterFile);
        const QStringList cataloguesBefore = QDir(catalogues).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        testsupport::CaptureLogSink log;

        auto plan = reattachPlan(true, c.password);
        ASSERT_TRUE(plan);
        EXPECT_FALSE(plan->storePersistentInfo());
        const QStringList errors = log.texts(platform::LogLevel::Error);
        EXPECT_FALSE(errors.filter(c.reason).isEmpty()) << errors.join(u'\n').toStdString();
        EXPECT_EQ(testsupport::inodeListing(destination), destinationBefore);
        EXPECT_EQ(fileBytes(masterFile), masterBefore);
        EXPECT_EQ(QDir(catalogues).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), cataloguesBefore);
        EXPECT_FALSE(log.contains(QString::fromUtf8(password)));
        EXPECT_FALSE(log.contains(u"clear-credential"_s));
    }

    // The clean file with the right password is taken.
    writeReattachFile(settingsPath(), changed(u"Name"_s, u"Docs"_s));
    auto plan = reattachPlan(true, password);
    ASSERT_TRUE(plan);
    EXPECT_TRUE(plan->storePersistentInfo());
}

// A plan without the reattach mark whose folder holds another destination instance's settings is
// refused before anything is written.
TEST_F(TLBackupPlanReattachTest, ANewPlanIsRefusedAFolderHoldingAnotherPlansSettings)
{
    TLPersistentBackupPlanInfo other;
    other.setName(u"Docs"_s);
    other.setDeviceInfo({{u"instanceId"_s, platform::newGuid()}});
    ASSERT_TRUE(QDir().mkpath(planFolder(u"Docs"_s)));
    {
        auto probe = track(TLBackupPlan::create(planInfo(u"Docs"_s), reattachEnvironment(mapping.get())));
        ASSERT_TRUE(probe);
        probe->device()->connect();
        ASSERT_TRUE(other.store(*probe->device()->deviceFileManager(), u"/"_s));
    }
    const QStringList before = testsupport::inodeListing(destination);
    auto plan = track(TLBackupPlan::create(planInfo(u"Docs"_s), reattachEnvironment(mapping.get())));
    ASSERT_TRUE(plan);
    testsupport::CaptureLogSink log;
    EXPECT_FALSE(plan->storePersistentInfo());
    EXPECT_FALSE(log.texts(platform::LogLevel::Error).filter(u"another backup plan"_s).isEmpty());
    EXPECT_EQ(testsupport::inodeListing(destination), before);
}

namespace {

// Version metadata of 20,000 files in 100 folders in the writer's plan folder, written as uploads
// write them.
void writeMetadataTree(TLBackupPlan &writer, const QString &docs, const QDateTime &date)
{
    ASSERT_TRUE(writer.storePersistentInfo());
    TLDeviceFileManagement *files = writer.device()->deviceFileManager();
    ASSERT_TRUE(files);
    for (int d = 0; d < 100; ++d) {
        const QString folder = docs + u"/d%1"_s.arg(d);
        ASSERT_TRUE(files->createRecursiveDirectoryAtPath(folder));
        for (int f = 0; f < 200; ++f) {
            TLFileMetaContent content;
            content.setDeviceFileManager(files);
            content.setPath(folder + u"/f%1"_s.arg(f));
            TLVersionInfo version;
            version.setOriginalPath(folder + u"/f%1"_s.arg(f));
            version.setOriginalSize(QVariant(qulonglong(f)));
            version.setLastModifiedDate(date);
            content.addVersion(version);
            content.write();
        }
    }
}

qint64 deletedRows(const QString &catalogue, const QString &table)
{
    catalogue::storage::Database raw;
    EXPECT_TRUE(raw.open(catalogue).ok());
    const auto rows = raw.query(u"SELECT COUNT(*) FROM "_s + table);
    qint64 count = -1;
    if (rows.ok())
        for (const auto &row : rows.value())
            count = row.value(0).toLongLong();
    return count;
}

} // namespace

// A stop during the walk of a large backup returns once the walk has stopped; no rebuilt row is
// written afterwards. A walk the daemon's end cut short starts again from nothing when the plan
// comes back, and completes.
TEST_F(TLBackupPlanReattachTest, StoppingAReattachEndsTheWalkAndWritesNothingAfter)
{
    TLBackupPlanInfo info = docsInfo(false);
    {
        auto writer = track(TLBackupPlan::create(info, reattachEnvironment(mapping.get())));
        ASSERT_TRUE(writer);
        writeMetadataTree(*writer, docs, clock.now());
    }
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(QDir().mkpath(tempPath(u"Fresh"_s)));
    freshMapping = std::make_unique<TLDirectoryMapping>(
        std::make_unique<TLDirectoryMappingDBManager>(tempPath(u"Fresh/DirectoryMapping.db"_s), nullptr, 1000));
    info.setId(platform::newGuid());
    info.setNeedsReattach(true);
    const QString catalogue = QDir(catalogues).filePath(info.id() + u".db"_s);

    // The daemon ends past the first batch of rows.
    auto plan = track(TLBackupPlan::create(info, reattachEnvironment(freshMapping.get())));
    ASSERT_TRUE(plan);
    ASSERT_TRUE(master->storeBackupPlans({plan->storedRecord()}));
    ASSERT_TRUE(plan->storePersistentInfo());
    ASSERT_TRUE(plan->start(true));
    // The walk runs on a niced thread: on a busy machine its 20,000 entries take minutes. The
    // bounds are how long the waits may take, not what the test checks.
    ASSERT_TRUE(testsupport::spinUntil([&] { return plan->scannedFiles() >= 6000; }, 180000));
    plan->halt();
    EXPECT_FALSE(plan->reattachRunning()) << "halt returns once the walk ended";
    const TLStoredBackupPlan record = plan->storedRecord();
    EXPECT_TRUE(record.needsReattach());
    plan.reset();
    const qint64 leftByTheEnd = deletedRows(catalogue, u"DeletedFiles"_s);
    EXPECT_GE(leftByTheEnd, 5000);
    EXPECT_LT(leftByTheEnd, 20000);

    // Back: the walk starts again and completes; then it is stopped during another one.
    TLStoredBackupPlan again = record;
    again.setDevice(std::shared_ptr<TLGenericDevice>(factory.instanceFromDictionary(info.deviceInfo())));
    plan = track(TLBackupPlan::createFromStored(again, reattachEnvironment(freshMapping.get())));
    ASSERT_TRUE(plan);
    plan->fsScanner().setWorkTaken(
        [this](TLFSScanner::WorkKind, const QStringList &) { scanGate.enter([this] { return !scanHeld.load(); }); });
    scanHeld = true;
    ASSERT_TRUE(plan->start(false));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !plan->needsReattach(); }, 240000));
    EXPECT_EQ(deletedRows(catalogue, u"DeletedFiles"_s), 20000);
    scanHeld = false;
    plan->halt();
    plan.reset();

    info.setId(platform::newGuid());
    const QString second = QDir(catalogues).filePath(info.id() + u".db"_s);
    plan = track(TLBackupPlan::create(info, reattachEnvironment(freshMapping.get())));
    ASSERT_TRUE(plan);
    ASSERT_TRUE(plan->storePersistentInfo());
    ASSERT_TRUE(plan->start(true));
    ASSERT_TRUE(testsupport::spinUntil([&] { return plan->scannedFiles() >= 100; }, 60000));
    ASSERT_TRUE(plan->reattachRunning());
    plan->stop();
    EXPECT_FALSE(plan->reattachRunning()) << "stop returns once the walk ended";
    EXPECT_TRUE(plan->needsReattach());
    const qint64 rowsAtStop = deletedRows(second, u"DeletedFiles"_s) + deletedRows(second, u"DeletedDirectories"_s);
    EXPECT_LT(rowsAtStop, 20000 + 101);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(deletedRows(second, u"DeletedFiles"_s) + deletedRows(second, u"DeletedDirectories"_s), rowsAtStop);
}
