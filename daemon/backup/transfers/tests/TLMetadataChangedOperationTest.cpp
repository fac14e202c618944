// The metadata update on a real destination folder: what it adds to a file's version list, what
// it leaves alone when the list cannot be had, and, through the real transfer thread, where it
// finds a file stored under a mapped name.
#include "daemon/backup/transfers/TLMetadataChangedOperation.h"

#include "daemon/backup/plan/TLDestinationNameMapping.h"
#include "daemon/backup/transfers/TLTransferManager.h"
#include "daemon/backup/transfers/TLTransferOperationFactory.h"
#include "daemon/backup/transfers/TLTransferProgressGate.h"
#include "daemon/backup/transfers/TLTransferRequest.h"
#include "daemon/backup/transfers/tests/TLTransferTestOwner.h"
#include "daemon/backup/versions/TLFileMetaContent.h"
#include "daemon/catalogue/TLDirectoryMappingDBManager.h"
#include "engine/destinations/TLMountableDeviceFileManager.h"
#include "engine/model/files/TLFSAttributesUtils.h"
#include "platform/plist/PropertyList.h"
#include "testsupport/FakeClock.h"
#include "testsupport/FileHelpers.h"
#include "testsupport/TempDirTest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using testsupport::fileContents;
using testsupport::folderEntries;

namespace {

// The one message that every unusable list below must give, from a missing file to binary junk, so
// a change to the operation's wording has to be repeated here.
constexpr QLatin1StringView kNoVersion{"Cannot add metadata version because there is no existing version"};

// Builds a version created the given number of seconds after a fixed 09:00 UTC, so 60 gives
// 09:01:00. Its single metadata record is told apart by its owner UID, which the tests use as a
// label when they check which records survived and in what order.
TLVersionInfo storedVersion(qint64 createdSecondsAfter, quint32 ownerUID)
{
    const QDateTime created = QDateTime(QDate(2026, 3, 5), QTime(9, 0, 0), Qt::UTC).addSecs(createdSecondsAfter);
    TLVersionInfo version;
    version.generateId();
    version.setOriginalPath(u"/Users/al/report.txt"_s);
    version.setVersionType(0);
    version.setActualSize(qulonglong(10));
    version.setOriginalSize(qulonglong(10));
    version.setLastModifiedDate(created);
    version.setVersionCreationDate(created);
    TLFileMetadataInfo record;
    record.generateId();
    record.setOwnerUID(ownerUID);
    version.setMetadata({record});
    return version;
}

// A plan folder "<tmp>/Plan" on a real disk, reached through the mounted-volume file manager.
class TLMetadataChangedOperationTest : public testsupport::TempDirTest {
protected:
    // The base set-up goes first because the root path below comes from tempDir(). With that root
    // and the device root "Plan", the destination "Users/al/report.txt" lies at
    // "<tmp>/Plan/Users/al/report.txt". Just the folder is made: no copy of the file is stored, so
    // the tests see the version list alone.
    void SetUp() override
    {
        TempDirTest::SetUp();
        manager.setMountPath(u"/"_s);
        manager.setRootPath(tempDir());
        manager.setDeviceRootPath(u"Plan"_s);
        manager.setMaxFilePathLength(1024);
        ASSERT_TRUE(QDir().mkpath(tempPath(u"Plan/Users/al"_s)));
    }

    // The version list of the file stored at dest, written as an upload leaves it.
    void storeVersions(const QList<TLVersionInfo> &versions, const QString &dest = kDest)
    {
        // Goes through the class that storedVersions() reads with, so that the tests need not know
        // the list's layout. Versions are added in the order given, and the last one is the
        // newest, the one an update adds to.
        TLFileMetaContent meta;
        meta.setDeviceFileManager(&manager);
        meta.setPath(dest);
        for (const TLVersionInfo &version : versions)
            meta.addVersion(version);
        meta.write();
    }
    QList<TLVersionInfo> storedVersions(const QString &dest = kDest)
    {
        TLFileMetaContent meta;
        meta.setDeviceFileManager(&manager);
        meta.setPath(dest);
        // A non-fatal check, since an ASSERT can't be used in a function that returns a value.
        // When the read fails, the test is marked failed and still goes on with whatever
        // versions() holds, which is why callers assert the size before they index.
        EXPECT_EQ(meta.read(), TLFileMetaContent::ReadResult::Read);
        return meta.versions();
    }

    // The request the transfer thread makes for a metadata change of the source; the new
    // record carries ownerUID.
    TLTransferRequest request(quint32 ownerUID, const QString &dest = kDest)
    {
        // The limit of 10 versions is well above the two that a test stores at most, so a version
        // missing afterwards can't be put down to the limit.
        TLTransferRequest r;
        r.operation = TLTransferRequest::UpdateMetadata;
        r.sourcePath = kSource;
        r.destinationPath = dest;
        r.fileManager = &manager;
        r.versionLimit = 10;
        r.metadataInfo.generateId();
        r.metadataInfo.setOwnerUID(ownerUID);
        return r;
    }
    // Made by the daemon's factory, as the transfer thread makes it, and run.
    TLTransferOperationPtr run(const TLTransferRequest &r)
    {
        // Going through the factory also checks that an UpdateMetadata request is turned into this
        // operation class. The finished operation is handed back so that the caller can look at
        // its state, error and version count.
        TLTransferOperationPtr operation = TLTransferOperationFactory::daemonFactory().makeOperation(r);
        EXPECT_NE(dynamic_cast<TLMetadataChangedOperation *>(operation.get()), nullptr);
        operation->execute();
        return operation;
    }

    static QList<quint32> ownersOf(const TLVersionInfo &version)
    {
        // Keeps the records in their stored order, so a comparison with a list of UIDs checks both
        // which records are there and that newer ones come after older ones.
        QList<quint32> owners;
        for (const TLFileMetadataInfo &record : version.metadata())
            owners << record.ownerUID().toUInt();
        return owners;
    }

    // What a failure must be filed under. It differs from kDest by its leading slash, so an error
    // carrying the destination path instead would be noticed.
    inline static const QString kSource = u"/Users/al/report.txt"_s;
    inline static const QString kDest = u"Users/al/report.txt"_s;
    // The list's name is made from the file's own name: ".Tolvane " before it and ".plist" after
    // it, in the same folder.
    inline static const QString kMeta = u".Tolvane report.txt.plist"_s;
    TLMountableDeviceFileManager manager;
};

} // namespace

TEST_F(TLMetadataChangedOperationTest, TheNewestVersionGetsTheRecordAndKeepsItsHundredMostRecent)
{
    // Two versions a minute apart, with one record each: 500 marks the older, 501 the newest. An
    // update that picked the wrong version would show up as 1000 next to 500.
    storeVersions({storedVersion(0, 500), storedVersion(60, 501)});

    TLTransferOperationPtr first = run(request(1000));
    ASSERT_EQ(first->state(), TLTransferStateSucceeded);
    EXPECT_FALSE(first->errInfo());
    EXPECT_EQ(first->versionsCount(), 2u) << "the catalogue marks the file as having several versions";
    QList<TLVersionInfo> versions = storedVersions();
    ASSERT_EQ(versions.size(), 2);
    EXPECT_EQ(ownersOf(versions.at(0)), (QList<quint32>{500})) << "the older version keeps its list";
    EXPECT_EQ(ownersOf(versions.at(1)), (QList<quint32>{501, 1000}));

    // 100 more: the newest version holds its 100 most recent records, the older one is untouched.
    for (quint32 uid = 1001; uid <= 1100; ++uid)
        ASSERT_EQ(run(request(uid))->state(), TLTransferStateSucceeded) << uid;
    // Read again from the disk, since the first list was taken before the 100 further updates.
    versions = storedVersions();
    ASSERT_EQ(versions.size(), 2);
    EXPECT_EQ(ownersOf(versions.at(0)), (QList<quint32>{500}));
    // The newest version has been given 102 records by now: 501, 1000, and 1001 to 1100. Dropping
    // the two oldest leaves 1001 to 1100, which is exactly 100, so the first and last entries pin
    // down which end was cut.
    const QList<quint32> newest = ownersOf(versions.at(1));
    ASSERT_EQ(newest.size(), kTLMaxVersionMetadataRecords);
    EXPECT_EQ(newest.first(), 1001u) << "the record before it and the upload's own went first";
    EXPECT_EQ(newest.last(), 1100u);
    // After 101 updates the folder holds the list and nothing else, so no temporary file was left
    // by any of the rewrites.
    EXPECT_EQ(folderEntries(tempPath(u"Plan/Users/al"_s)), QStringList{kMeta});
}

// Whatever the metadata file holds, or when there is none, a list the update cannot use fails it,
// and the file stays byte for byte where it was: never replaced by a list of the new record
// alone, never moved aside (that is the next upload's business).
TEST_F(TLMetadataChangedOperationTest, AListThatCannotBeUsedFailsTheUpdateAndStaysAsItWas)
{
    // 100000 arrays opened and none closed. A reader that called itself once for each level would
    // need as many stack frames, so the case asks for a clean failure instead of a crash.
    QByteArray deep = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    for (int i = 0; i < 100000; ++i)
        deep += "<array>";
    // The fixed seed makes the junk the same in each run, so a failure can be repeated. The
    // generator fills 32-bit words, hence 4096 / 4 = 1024 of them.
    QByteArray junk(4096, '\0');
    QRandomGenerator(25).fillRange(reinterpret_cast<quint32 *>(junk.data()), junk.size() / 4);
    // Each entity repeats the one before it ten times: a is 10 characters, b 100, c 1000 and d
    // 10000. The entity x names a local file, whose text would end up in the id if external
    // entities were resolved.
    const QByteArray entities =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
        "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
        "<!ENTITY x SYSTEM \"file:///etc/passwd\">]>\n<plist version=\"1.0\"><array><dict><key>id</key><string>&d;&x;</string>"
        "</dict></array></plist>\n";
    // A missing file and a well-formed but empty list are separate cases: neither has a version to
    // add to, but they reach that answer by different ways.
    const struct {
        const char *what;
        std::optional<QByteArray> content; // none: no metadata file
    } cases[] = {
        {"no metadata file", std::nullopt},
        {"an empty list", platform::plist::write(QVariantList())},
        {"deep nesting", deep},
        {"entities", entities},
        {"binary junk", junk},
        {"binary property list header with junk", QByteArray("bplist00") + junk},
        {"a dictionary at the root", platform::plist::write(QVariantMap{{u"id"_s, u"x"_s}})},
        {"a version that is not a dictionary", platform::plist::write(QVariantList{u"version"_s})},
    };
    const QString metaFile = tempPath(u"Plan/Users/al/"_s + kMeta);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous case left, so that the case without content really starts with
        // no file. A failed removal on the first round doesn't matter, as nothing is there yet.
        QFile::remove(metaFile);
        if (c.content) {
            // The file object ends with this block, which closes it and flushes the bytes before
            // the update reads them.
            QFile out(metaFile);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            ASSERT_EQ(out.write(*c.content), c.content->size());
        }
        // Taken after the case's file is in place, so the comparison below catches a list that was
        // moved aside, a leftover temporary file, and a list newly made where there was none.
        const QStringList entriesBefore = folderEntries(tempPath(u"Plan/Users/al"_s));

        TLTransferOperationPtr operation = run(request(1000));
        EXPECT_EQ(operation->state(), TLTransferStateFailed);
        // Fatal, because the two checks after it read through errInfo().
        ASSERT_TRUE(operation->errInfo());
        EXPECT_EQ(operation->errInfo()->message(), kNoVersion);
        EXPECT_EQ(operation->errInfo()->path(), kSource) << "failures are filed under the source path";
        EXPECT_EQ(folderEntries(tempPath(u"Plan/Users/al"_s)), entriesBefore);
        if (c.content) {
            EXPECT_EQ(fileContents(metaFile), *c.content);
        }
    }
}

TEST_F(TLMetadataChangedOperationTest, ALinkInPlaceOfTheListIsNeitherFollowedNorReplaced)
{
    // The target is a complete, readable list, so an update that followed the link would succeed.
    // The failure asked for below can therefore be laid to the link and not to the content.
    const QString elsewhere = tempPath(u"elsewhere.plist"_s);
    TLFileMetaContent outside;
    outside.setDeviceFileManager(&manager);
    outside.setPath(u"elsewhere"_s); // "<tmp>/Plan/.Tolvane elsewhere.plist"
    outside.addVersion(storedVersion(0, 500));
    outside.write();
    // The list had to be written inside the plan folder, where the file manager works, and is then
    // moved out of it to serve as the link's target.
    ASSERT_TRUE(QFile::rename(tempPath(u"Plan/.Tolvane elsewhere.plist"_s), elsewhere));
    const QByteArray outsideBytes = fileContents(elsewhere);
    const QString metaFile = tempPath(u"Plan/Users/al/"_s + kMeta);
    ASSERT_TRUE(QFile::link(elsewhere, metaFile));

    TLTransferOperationPtr operation = run(request(1000));
    EXPECT_EQ(operation->state(), TLTransferStateFailed);
    // The link still pointing to its target shows that it was not replaced by a regular file, and
    // the unchanged bytes show that nothing was written through it.
    EXPECT_EQ(QFileInfo(metaFile).symLinkTarget(), elsewhere);
    EXPECT_EQ(fileContents(elsewhere), outsideBytes);
}

namespace {

// The transfer thread over a real catalogue, the daemon's operations and the mounted-volume
// file manager, and a plan's name mapping that refuses ":" in names.
class MappingTransferOwner final : public transfertest::RecordingTransferOwner {
public:
    // The name mapping starts with no renamings and turns down names holding ":" or longer than
    // 255, so "a:b.txt" can't keep its name at the destination.
    MappingTransferOwner(TLBackupDBManager *catalogue, TLDirectoryMapping &mapping)
        : RecordingTransferOwner(catalogue, mapping), names([](const QString &) { return QStringList(); })
    {
        TLDestinationNameMapping::Limits limits;
        limits.maxFilenameLength = 255;
        limits.invalidFilenameCharacters = u":"_s;
        names.setLimits(limits);
    }
    QString mapFilename(const QString &path, bool checkOnlyMapping) override
    {
        // Called so that the base class sees the request; its answer is dropped, and the path
        // returned comes from the real mapping. checkOnlyMapping is handed on unchanged, since the
        // test depends on lookups that leave the mapping as it was.
        RecordingTransferOwner::mapFilename(path, checkOnlyMapping);
        return names.mapFilename(path, checkOnlyMapping);
    }
    TLDestinationNameMapping names;
};

} // namespace

// Runs the whole path: the thread takes the files from the catalogue, asks the owner for their
// mapped place and runs the update there. One file has a list at its mapped name and the other has
// none, so one pass shows both success and failure.
TEST_F(TLMetadataChangedOperationTest, TheThreadUpdatesARenamedFileAtItsMappedPlaceAndMakesNoMapping)
{
    using namespace std::chrono_literals;
    ASSERT_TRUE(QDir().mkpath(tempPath(u"Mapping"_s)));
    TLDirectoryMapping folders(std::make_unique<TLDirectoryMappingDBManager>(tempPath(u"Mapping/DirectoryMapping.db"_s),
                                                                             nullptr, 1000));
    const QString sourceFolder = u"/Users/al"_s;
    // Registers the source folder, whose id the catalogue items below carry as their parent.
    ASSERT_TRUE(folders.addDirectoryAncestors(sourceFolder));
    TLBackupDBManager catalogue;
    TLBackupPlanProperties properties;
    ASSERT_TRUE(catalogue.open(tempPath(u"Catalogues/plan.db"_s), properties, true).ok());
    MappingTransferOwner owner(&catalogue, folders);
    owner.destination.fileManager = &manager;

    // "a:b.txt" was uploaded under its mapped name; "c:d.txt" never was.
    const QString renamed = owner.names.mapFilename(sourceFolder + u"/a:b.txt"_s, false);
    ASSERT_EQ(renamed, u"/Users/al/a_b.txt"_s);
    storeVersions({storedVersion(0, 500)}, renamed);
    // Taken after "a:b.txt" got its mapping and before the thread runs, so a mapping made for
    // "c:d.txt" would show up as a difference.
    const QVariantMap mappingsBefore = owner.names.renamingMappings();

    // Both items are marked as present at the destination, although for "c:d.txt" nothing is
    // stored there. The catalogue alone therefore can't tell the two apart.
    const quint32 metadataPending = TLFSAttributesUtils::backupFlagsIsPendingMask()
                                    | TLFSAttributesUtils::backupFlagsIsPresentAtDestinationMask() | 0x30;
    std::vector<TLFileItem> files;
    for (const QString &name : {u"a:b.txt"_s, u"c:d.txt"_s}) {
        TLFileItem item;
        item.setName(name);
        item.setParentId(TLDirectoryMapping::directoryIdForPath(sourceFolder));
        item.setBackupFlags(metadataPending);
        item.setOwnerUID(1234);
        files.push_back(item);
    }
    ASSERT_TRUE(catalogue.insertFSItems(files, catalogue.filesTable()).ok());

    testsupport::FakeClock clock;
    TLTransferProgressGate gate{clock};
    TLTransferManager transfers(owner, TLTransferManager::Timing{transfertest::kEventBound, &clock}, gate);
    // Two files pending with no bytes to copy, and none failed, which matches the two items just
    // inserted.
    transfers.setPending({2, 0, 0, 0});
    transfers.start();
    // Each poll also moves the fake clock on by a second, because waits measured by that clock
    // would otherwise not end.
    ASSERT_TRUE(transfertest::eventually([&] {
        clock.advance(1s);
        return owner.log.count("batchCompleted") > 0;
    }));
    // Stops the thread before the checks, so that another pass doesn't alter the list or the logs
    // while they are read.
    transfers.abort();

    const QList<TLVersionInfo> versions = storedVersions(renamed);
    ASSERT_EQ(versions.size(), 1);
    EXPECT_EQ(ownersOf(versions.at(0)), (QList<quint32>{500, 1234}));
    EXPECT_EQ(owner.names.renamingMappings(), mappingsBefore) << "a metadata update made a mapping";
    // Compares the two counts with each other, not with a number, because how many passes ran
    // depends on how far the clock was moved.
    EXPECT_EQ(owner.mappings.count("passBegin"), owner.mappings.count("passEnd"));
    EXPECT_EQ(folderEntries(tempPath(u"Plan/Users/al"_s)), QStringList{u".Tolvane a_b.txt.plist"_s})
        << "nothing was written under an unmapped name";
    EXPECT_EQ(owner.log.count("backupsFailed:a:b.txt|"), 0);
    // The owner here does not mark failures in the catalogue, as the plan does: the clock may
    // have brought a second pass that tried the file again.
    EXPECT_GE(owner.log.count("backupsFailed:c:d.txt|"), 1) << "the file never stored has no version to add to";
}
