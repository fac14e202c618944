/*
 * Checks how version names and metadata file names are formed, and how the version list of one
 * backed-up file is kept on a real disk. The name tests call static functions and need no folder,
 * while the fixture tests reach a temporary plan folder through a mounted-volume file manager. In
 * those, content() makes a list object bound to the shared manager and upload() runs the whole
 * replacement sequence. Results are then looked at twice, through a list object and directly in
 * the folder, so a list that disagrees with the disk is noticed. Literal expected names are in
 * Paris time, so the process must run in that zone.
 */
#include "daemon/backup/versions/TLFileMetaContent.h"

#include "engine/destinations/TLMountableDeviceFileManager.h"
#include "engine/model/base/TLException.h"
#include "platform/plist/PropertyList.h"
#include "testsupport/FileHelpers.h"
#include "testsupport/TempDirTest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace Qt::StringLiterals;
using testsupport::fileContents;
using testsupport::folderEntries;

namespace {

// The string carries no zone, so it is parsed as local time; setTimeSpec() then relabels the same
// digits as UTC instead of converting them. "13:07:09.750" therefore stays 13:07:09.750, now UTC,
// whatever TZ is.
QDateTime utcAt(const QString &isoWithMillis)
{
    QDateTime date = QDateTime::fromString(isoWithMillis, Qt::ISODateWithMs);
    date.setTimeSpec(Qt::UTC);
    return date;
}

// Gives each record a fresh identifier, so two records with equal dates and sizes can still be
// told apart by id. The dates go in with their fractions; rounding to whole seconds is left to
// addVersion().
TLVersionInfo makeVersion(const QDateTime &modified, quint64 size, const QDateTime &created)
{
    TLVersionInfo version;
    version.generateId();
    version.setOriginalPath(u"/Users/al/report.txt"_s);
    version.setVersionType(0);
    version.setOriginalSize(qulonglong(size));
    version.setActualSize(qulonglong(size));
    version.setLastModifiedDate(modified);
    version.setVersionCreationDate(created);
    return version;
}

// A plan folder "<tmp>/Plan" on a real disk, reached through the mounted-volume file manager,
// with the backed-up file "Users/al/report.txt" below it. The tests run with TZ=Europe/Paris.
class TLFileMetaContentTest : public testsupport::TempDirTest {
protected:
    // The base set-up runs first because tempDir() is used right after it. Paths handed to the
    // manager are relative to the "Plan" folder below it, and the file's folder must exist before
    // a test creates anything in it.
    void SetUp() override
    {
        TempDirTest::SetUp();
        manager.setMountPath(u"/"_s);
        manager.setRootPath(tempDir());
        manager.setDeviceRootPath(u"Plan"_s);
        ASSERT_TRUE(QDir().mkpath(folder()));
    }

    // The absolute path on the disk, for checks that bypass the manager. The manager and the list
    // objects take paths relative to the plan folder instead, such as kFile.
    QString folder() const { return tempPath(u"Plan/Users/al"_s); }

    // A new object starts with an empty list and knows the disk only after read(). Each one points
    // at the fixture's manager, which it does not own, so it must not outlive the test. No folder
    // is set, so items are reached by path.
    TLFileMetaContent content(quint32 maxVersions = 0, bool secure = false)
    {
        TLFileMetaContent meta;
        meta.setDeviceFileManager(&manager);
        meta.setPath(kFile);
        meta.setMaxVersions(maxVersions);
        meta.setIsSecure(secure);
        return meta;
    }

    // What an upload does on the destination: the current copy takes its dated name, the new
    // copy takes the plain name, the list gains the version, loses those beyond the limit, is
    // written, and then the pushed-out copies go.
    TLRedundantVersions upload(TLFileMetaContent &meta, const QByteArray &data, const QDateTime &created)
    {
        // Reading replaces whatever list the object held, so an object used for several uploads
        // goes on from the file and not from its memory. A damaged list is not expected here.
        EXPECT_NE(meta.read(), TLFileMetaContent::ReadResult::KeptAside);
        // This needs the list just read, because the dated name comes from its newest record. It
        // must also come before createFile(), which puts the new data under the plain name the old
        // copy still holds.
        meta.setLastVersionFileName();
        EXPECT_TRUE(manager.createFile(kFile, data));
        // One date serves as both modification and creation date. The size is that of the data
        // really written, so the byte count of dropped versions can be checked against the
        // uploads.
        meta.addVersion(makeVersion(created, quint64(data.size()), created));
        const TLRedundantVersions redundant = meta.removeRedundantVersions();
        meta.write();
        meta.removeVersionFiles(redundant);
        return redundant;
    }

    const QString kFile = u"Users/al/report.txt"_s;
    const QString kMetaName = u".Tolvane report.txt.plist"_s;
    TLMountableDeviceFileManager manager;
};

} // namespace

TEST(TLFileMetaContentNames, VersionNamesInTheDaemonsTimeZone)
{
    // 13:07:09 UTC is 14:07:09 in Paris in March.
    const QDateTime date = utcAt(u"2009-03-05T13:07:09.750"_s);
    // The date goes in before the last dot only, so "archive.tar.gz" keeps "gz" as its extension,
    // and the leading dot of ".bashrc" does not start one. The fraction .750 is dropped, not
    // rounded up, leaving second 09.
    const struct {
        QString name;
        QString expected;
    } cases[] = {
        {u"report.txt"_s, u"report@2009-03-05T14;07;09.txt"_s},
        {u"Makefile"_s, u"Makefile@2009-03-05T14;07;09"_s},
        {u"archive.tar.gz"_s, u"archive.tar@2009-03-05T14;07;09.gz"_s},
        {u".bashrc"_s, u".bashrc@2009-03-05T14;07;09"_s},
        {u"a/b.txt"_s, QString()},
        {u".."_s, QString()},
        {QString(), QString()},
    };
    // A null QString compares equal to an empty one, so the refused rows check that no name comes
    // back; the invalid date below is checked for null itself.
    for (const auto &c : cases)
        EXPECT_EQ(TLFileMetaContent::fileNameWithDate(date, c.name), c.expected) << qPrintable(c.name);
    EXPECT_TRUE(TLFileMetaContent::fileNameWithDate(QDateTime(), u"report.txt"_s).isNull());
}

// Version names give the local time Qt gives, in zones with half-hour and 45-minute offsets,
// half-hour daylight saving, a POSIX rule and none, on both sides of clock changes and far from
// today; a change of TZ is taken at the next name.
TEST(TLFileMetaContentNames, VersionNamesFollowTheLocalTimeZoneAsQtGivesIt)
{
    // TZ belongs to the whole process, so the old value is kept and put back at the end for the
    // tests that expect Paris names.
    const QByteArray savedTz = qgetenv("TZ");
    // The pairs sit on either side of a change: 00:59:59.999 UTC is 01;59;59 in Paris, and a
    // millisecond later it is 03;00;00. In autumn 00:30 and 01:30 UTC both give 02;30;00. The
    // instant just before 1970 shows rounding towards the past: 23:59:59.001 must stay in second
    // 59, where cutting towards zero would give midnight.
    const QList<QDateTime> dates = {
        utcAt(u"2026-03-29T00:59:59.999"_s), utcAt(u"2026-03-29T01:00:00.000"_s), // Paris springs forward
        utcAt(u"2026-10-25T00:30:00.000"_s), utcAt(u"2026-10-25T01:30:00.000"_s), // and falls back
        utcAt(u"2026-04-05T14:59:59.500"_s), utcAt(u"2026-04-05T15:00:00.000"_s), // Lord Howe falls back half an hour
        utcAt(u"1969-12-31T23:59:59.001"_s), utcAt(u"1901-12-13T20:45:52.000"_s), utcAt(u"1850-01-01T12:00:00.000"_s),
        utcAt(u"2038-01-19T03:14:08.000"_s), utcAt(u"2100-02-28T23:30:00.000"_s), utcAt(u"9999-12-30T12:00:00.000"_s),
        utcAt(u"0999-06-01T12:00:00.000"_s),
    };
    for (const char *zone : {"Europe/Paris", "America/St_Johns", "Australia/Lord_Howe", "Asia/Kathmandu", "UTC",
                             "EST5EDT,M3.2.0,M11.1.0"}) {
        qputenv("TZ", zone); // no tzset(): the names notice the change themselves
        for (const QDateTime &date : dates) {
            ::tzset();
            // Qt's own conversion is the reference, so the table needs no hand-written name for
            // each pair of zone and date. The format has no milliseconds, which cuts the fraction
            // just as the version name does.
            const QString expected = u"report@"_s + date.toLocalTime().toString(u"yyyy-MM-dd'T'HH;mm;ss"_s) + u".txt"_s;
            EXPECT_EQ(TLFileMetaContent::fileNameWithDate(date, u"report.txt"_s), expected)
                << zone << " " << qPrintable(date.toString(Qt::ISODateWithMs));
        }
    }
    // A literal name checks the result without Qt's conversion: Kathmandu is 5:45 ahead of UTC, so
    // 13:07:09 becomes 18;52;09.
    qputenv("TZ", "Asia/Kathmandu");
    EXPECT_EQ(TLFileMetaContent::fileNameWithDate(utcAt(u"2009-03-05T13:07:09.000"_s), u"Makefile"_s),
              u"Makefile@2009-03-05T18;52;09"_s);
    qputenv("TZ", savedTz);
    ::tzset();
    EXPECT_EQ(TLFileMetaContent::fileNameWithDate(utcAt(u"2009-03-05T13:07:09.000"_s), u"Makefile"_s),
              u"Makefile@2009-03-05T14;07;09"_s);
}

TEST(TLFileMetaContentNames, MetadataFileNamesAndHostileListingNames)
{
    // isMeta looks at the form of the name only, while filePath also needs a plain name inside it.
    // ".Tolvane ...plist" has the right form, but taking off the prefix and ".plist" leaves "..",
    // so it is a metadata name with no usable file path.
    const struct {
        QString metaPath;
        bool isMeta;
        QString filePath; // null: refused
    } cases[] = {
        {u"Users/al/.Tolvane report.txt.plist"_s, true, u"Users/al/report.txt"_s},
        {u".Tolvane Makefile.plist"_s, true, u"Makefile"_s},
        {u"Users/.Tolvane ...plist"_s, true, QString()},  // would name ".."
        {u"Users/.Tolvane ..plist"_s, true, QString()},   // would name "."
        {u"Users/.Tolvane .plist"_s, true, QString()},    // would name ""
        {u"Users/Tolvane a.plist"_s, false, QString()},   // no leading "."
        {u"Users/.Tolvane a.txt"_s, false, QString()},    // not "plist"
        {u"Users/.Tolvane a.plist.damaged-20261217T091500Z"_s, false, QString()},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(TLFileMetaContent::isMetaContentFile(c.metaPath), c.isMeta) << qPrintable(c.metaPath);
        EXPECT_EQ(TLFileMetaContent::filePathFromMetaContentPath(c.metaPath), c.filePath) << qPrintable(c.metaPath);
        // Only accepted names can be turned back; for them the two conversions must be exact
        // inverses, folder included.
        if (!c.filePath.isNull()) {
            EXPECT_EQ(TLFileMetaContent::metaContentPathFromFilePath(c.filePath), c.metaPath);
        }
    }
    // The current copy's own name is checked before any rename or removal uses it.
    for (const QString &bad : {u"Users/.."_s, u"Users/."_s, u""_s}) {
        // No file manager is set, so the refusal must come from the path alone, before anything is
        // reached on the destination.
        TLFileMetaContent meta;
        EXPECT_THROW(meta.setPath(bad), TLException) << qPrintable(bad);
    }
}

TEST_F(TLFileMetaContentTest, VersionListRoundTripsThroughTheFile)
{
    TLFileMetaContent meta = content(3);
    EXPECT_EQ(meta.read(), TLFileMetaContent::ReadResult::NoFile);
    EXPECT_FALSE(meta.hasVersions());

    // The fractions are there to be lost: .400, .900 and .999 must all round down. addVersion()
    // takes its argument by value, so `first` keeps its fractions and its id, which is used for
    // lookups further down.
    TLVersionInfo first = makeVersion(utcAt(u"2026-01-02T10:00:00.400"_s), 10, utcAt(u"2026-01-02T11:00:00.900"_s));
    first.setAccessDate(utcAt(u"2026-01-02T09:00:00.999"_s));
    meta.addVersion(first);
    meta.addVersion(makeVersion(utcAt(u"2026-01-03T10:00:00"_s), 20, utcAt(u"2026-01-03T11:00:00"_s)));
    TLFileMetadataInfo record;
    record.generateId();
    record.setPOSIXPermissions(0644u);
    record.setOwnerUID(501u);
    // The record goes to the newest version, the second one, which is where it is looked for after
    // the file is read back.
    meta.addMetadata(record);
    meta.write();

    const QString metaPath = folder() + u'/' + kMetaName;
    EXPECT_TRUE(fileContents(metaPath).startsWith("<?xml")) << "an XML property list";
    // A second object makes sure the compared list came from the file and not from memory.
    TLFileMetaContent again = content(3);
    ASSERT_EQ(again.read(), TLFileMetaContent::ReadResult::Read);
    ASSERT_EQ(again.versions().size(), 2);
    for (qsizetype i = 0; i < 2; ++i)
        EXPECT_EQ(again.versions().at(i).toDictionary(false), meta.versions().at(i).toDictionary(false)) << i;
    // Dates were whole seconds before the round trip already, so both sides agree.
    EXPECT_EQ(again.versions().first().accessDate(), utcAt(u"2026-01-02T09:00:00"_s));
    EXPECT_EQ(again.versions().first().versionCreationDate(), utcAt(u"2026-01-02T11:00:00"_s));
    EXPECT_EQ(again.lastVersion()->metadata().size(), 1);
    EXPECT_TRUE(again.isLastVersion(meta.versions().last().id()));
    EXPECT_EQ(again.fileNameForVersionId(meta.versions().last().id()), u"report.txt"_s);
    // 11:00:00 UTC in January is 12:00:00 in Paris. No copy of the file exists in this test, so
    // these names come from the list alone.
    EXPECT_EQ(again.fileNameForVersionId(first.id()), u"report@2026-01-02T12;00;00.txt"_s);
    EXPECT_TRUE(again.fileNameForVersionId(u"no such id"_s).isNull());
    // A version made current again answers the plain name, the other one its dated name.
    again.makeLastVersion(first.id());
    EXPECT_TRUE(again.isLastVersion(first.id()));
    EXPECT_EQ(again.fileNameForVersionId(first.id()), u"report.txt"_s);
    EXPECT_EQ(again.fileNameForVersionId(meta.versions().last().id()), u"report@2026-01-03T12;00;00.txt"_s);

    // An empty array is a valid, empty list.
    ASSERT_TRUE(platform::plist::writeFile(metaPath, QVariantList()));
    // The object still holds two versions, so an empty list afterwards shows that read() replaces
    // the list. The answer is Read and not NoFile, because the file is there.
    EXPECT_EQ(again.read(), TLFileMetaContent::ReadResult::Read);
    EXPECT_FALSE(again.hasVersions());
}

TEST_F(TLFileMetaContentTest, SameVersionComparesWholeSecondsAndSize)
{
    const QDateTime stored = utcAt(u"2026-05-01T08:00:12.700"_s);
    // The stored 12.700 is kept as second 12. A candidate at 12.100 also rounds to 12 and matches,
    // though it is 600 ms away, while 13.000 is only 300 ms away and does not.
    const struct {
        const char *what;
        QDateTime modified;
        quint64 size;
        bool same;
    } cases[] = {
        {"same second, other fraction", utcAt(u"2026-05-01T08:00:12.100"_s), 100, true},
        {"same instant", stored, 100, true},
        {"next second", utcAt(u"2026-05-01T08:00:13.000"_s), 100, false},
        {"same second, other size", utcAt(u"2026-05-01T08:00:12.700"_s), 101, false},
    };
    TLFileMetaContent meta = content(1);
    // With no newest version there is nothing to match, so a first upload is never taken for
    // unchanged.
    EXPECT_FALSE(meta.isSameAsLastVersion(makeVersion(stored, 100, stored))) << "no versions yet";
    meta.addVersion(makeVersion(stored, 100, stored));
    meta.write();
    // Compared after the file was read back, as a re-upload after a crash would.
    TLFileMetaContent reread = content(1);
    ASSERT_EQ(reread.read(), TLFileMetaContent::ReadResult::Read);
    for (const auto &c : cases)
        EXPECT_EQ(reread.isSameAsLastVersion(makeVersion(c.modified, c.size, c.modified)), c.same) << c.what;
}

TEST_F(TLFileMetaContentTest, VersionsMadeInOneSecondGetDistinctNames)
{
    TLFileMetaContent meta = content(5);
    // All three uploads ask for the same second, so addVersion() gives them 10:00:00, 10:00:01 and
    // 10:00:02. Without that, moving "two" aside in the third upload would aim at the dated name
    // "one" already has.
    const QDateTime created = utcAt(u"2026-06-01T10:00:00.250"_s);
    for (const QByteArray &data : {QByteArray("one"), QByteArray("two"), QByteArray("three")})
        upload(meta, data, created);

    QSet<QString> names;
    for (const TLVersionInfo &version : meta.versions())
        names.insert(TLFileMetaContent::fileNameWithDate(version.versionCreationDate(), u"report.txt"_s));
    // The set merges equal names, so a size of three means that all differ. The current copy's
    // future dated name counts too, since the next upload will use it.
    EXPECT_EQ(names.size(), 3);
    // Every copy survived under its own name.
    EXPECT_EQ(fileContents(folder() + u'/' + meta.fileNameForVersionId(meta.versions().at(0).id())), "one");
    EXPECT_EQ(fileContents(folder() + u'/' + meta.fileNameForVersionId(meta.versions().at(1).id())), "two");
    EXPECT_EQ(fileContents(folder() + u"/report.txt"_s), "three");
    // Two dated copies, the current copy and the metadata file.
    EXPECT_EQ(folderEntries(folder()).size(), 4);

    // The autumn clock change makes 00:30 and 01:30 UTC the same local time; the later
    // version moves on a second instead of taking the earlier one's name.
    TLFileMetaContent autumn = content(5);
    autumn.addVersion(makeVersion(utcAt(u"2026-10-25T00:30:00"_s), 1, utcAt(u"2026-10-25T00:30:00"_s)));
    autumn.addVersion(makeVersion(utcAt(u"2026-10-25T01:30:00"_s), 1, utcAt(u"2026-10-25T01:30:00"_s)));
    // Both instants read 02;30;00 in Paris, so comparing the UTC dates would miss the clash; the
    // check has to be made on the names.
    EXPECT_EQ(autumn.versions().last().versionCreationDate(), utcAt(u"2026-10-25T01:30:01"_s));
}

TEST_F(TLFileMetaContentTest, VersionLimitDropsTheOldestAndNamesTheirCopies)
{
    // Upload i writes "v", the number and i times "x", so v1x has 3 bytes and v2xx has 4. With
    // limit 1, the third upload leaves v2xx and v3xxx and drops v1x, hence 3 bytes. The limit
    // counts older versions only: limit 0 still keeps the current copy.
    const struct {
        quint32 limit;
        int uploads;
        QStringList remainingData; // oldest first; the last is the current copy
        quint64 bytes;             // of the versions the last upload pushed out
    } cases[] = {
        {1, 3, {u"v2xx"_s, u"v3xxx"_s}, 3},
        {0, 2, {u"v2xx"_s}, 3},
        {2, 4, {u"v2xx"_s, u"v3xxx"_s, u"v4xxxx"_s}, 3},
        {2, 2, {u"v1x"_s, u"v2xx"_s}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "limit " << c.limit << ", uploads " << c.uploads);
        // The cases share one temporary folder, so each starts by emptying it; otherwise the list
        // and copies of the case before would be read as its own.
        QDir(folder()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder()));
        TLFileMetaContent meta = content(c.limit);
        TLRedundantVersions last;
        for (int i = 1; i <= c.uploads; ++i) {
            const QByteArray data = "v" + QByteArray::number(i) + QByteArray(i, 'x');
            TLFileMetaContent fresh = content(c.limit); // each upload reads the file anew
            // The uploads lie a minute apart, so no creation date has to be moved on and only the
            // limit is tested.
            last = upload(fresh, data, utcAt(u"2026-07-01T10:00:00"_s).addSecs(60 * i));
            meta = fresh;
        }
        EXPECT_EQ(last.bytes, c.bytes);
        // Stops the test on a mismatch, because the loop below uses the same index in both lists.
        ASSERT_EQ(meta.versions().size(), c.remainingData.size());
        QStringList expectedEntries{kMetaName};
        for (qsizetype i = 0; i < meta.versions().size(); ++i) {
            const QString name = meta.fileNameForVersionId(meta.versions().at(i).id());
            expectedEntries.append(name);
            EXPECT_EQ(fileContents(folder() + u'/' + name), c.remainingData.at(i).toUtf8());
        }
        expectedEntries.sort();
        EXPECT_EQ(folderEntries(folder()), expectedEntries) << "the dropped copies are gone";
        // Dropped copies are reported as paths from the destination's root and under dated names.
        // Even with limit 0 the old copy has been renamed before it is dropped, so the plain name,
        // by then the new copy, must not be among them.
        for (const QString &removed : last.paths)
            EXPECT_TRUE(removed.startsWith(u"Users/al/report@"_s)) << qPrintable(removed);
    }
}

TEST_F(TLFileMetaContentTest, DeleteVersionFilesRemovesEveryCopyAndTheListOnly)
{
    TLFileMetaContent meta = content(3);
    // Three uploads fit within the limit of three older versions, so nothing is dropped and there
    // are two dated copies, the current copy and the list to remove.
    for (int i = 0; i < 3; ++i)
        upload(meta, "data" + QByteArray::number(i), utcAt(u"2026-08-01T10:00:00"_s).addDays(i));
    // This name begins with the full name of the backed-up file but is not in the list, so it must
    // survive the removal.
    ASSERT_TRUE(manager.createFile(u"Users/al/report.txt.bak"_s, "neighbour"));
    meta.deleteVersionFiles();
    EXPECT_EQ(folderEntries(folder()), QStringList{u"report.txt.bak"_s});
}

TEST_F(TLFileMetaContentTest, DamagedMetadataFileIsKeptAsideAndReadingStartsAnew)
{
    const QString metaPath = folder() + u'/' + kMetaName;
    // The optional "-n" matters here: several cases can run within one second, and a second
    // damaged file must not take the name of the first.
    const QRegularExpression keptName(
        u"^Users/al/\\.Tolvane report\\.txt\\.plist\\.damaged-\\d{8}T\\d{6}Z(-\\d+)?$"_s);
    // The first two inputs do not parse, the next two are valid property lists of the wrong shape,
    // and the last is one byte beyond the reader's limit. All must end the same way.
    const struct {
        const char *what;
        QByteArray bytes;
        qint64 sparseSize; // > 0: a file of that size instead
    } cases[] = {
        {"not a property list", "garbage <plist", 0},
        {"truncated XML", platform::plist::write(QVariantList{QVariantMap{{u"id"_s, u"x"_s}}}).left(60), 0},
        {"root is a dictionary", platform::plist::write(QVariantMap{{u"id"_s, u"x"_s}}), 0},
        {"a version is a string", platform::plist::write(QVariantList{u"x"_s}), 0},
        {"larger than the reader takes", {}, platform::plist::kMaxInputBytes + 1},
    };
    // Counts the damaged files so far; the folder is not emptied between cases, so all of them
    // must add up.
    int kept = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QFile file(metaPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        if (c.sparseSize > 0)
            ASSERT_TRUE(file.resize(c.sparseSize));
        else
            file.write(c.bytes);
        file.close();

        TLFileMetaContent meta = content(1);
        // Puts a version in the list first, so that finding it empty after read() proves it was
        // cleared.
        meta.addVersion(makeVersion(utcAt(u"2026-01-01T00:00:00"_s), 1, utcAt(u"2026-01-01T00:00:00"_s)));
        ASSERT_EQ(meta.read(), TLFileMetaContent::ReadResult::KeptAside);
        ++kept;
        EXPECT_FALSE(meta.hasVersions());
        EXPECT_TRUE(keptName.match(meta.keptAsidePath()).hasMatch()) << qPrintable(meta.keptAsidePath());
        const QString keptFile = tempPath(u"Plan/"_s + meta.keptAsidePath());
        // For the oversized file only the length is compared, which avoids loading it into memory.
        if (c.sparseSize > 0)
            EXPECT_EQ(QFileInfo(keptFile).size(), c.sparseSize);
        else
            EXPECT_EQ(fileContents(keptFile), c.bytes);
        EXPECT_FALSE(QFile::exists(metaPath));

        // The caller starts a new list, which makes a new file.
        meta.addVersion(makeVersion(utcAt(u"2026-02-01T00:00:00"_s), 1, utcAt(u"2026-02-01T00:00:00"_s)));
        meta.write();
        TLFileMetaContent again = content(1);
        EXPECT_EQ(again.read(), TLFileMetaContent::ReadResult::Read);
        EXPECT_EQ(again.versions().size(), 1);
        EXPECT_TRUE(again.keptAsidePath().isEmpty());
        // Removes the new list so that only the kept files remain to be counted and the next case
        // can plant its own damaged file.
        ASSERT_TRUE(QFile::remove(metaPath));
        // Every damaged file is still there, each under a name of its own.
        EXPECT_EQ(folderEntries(folder()).size(), kept);
    }
}

TEST_F(TLFileMetaContentTest, EncryptedFollowsThePlan)
{
    for (const bool secure : {false, true}) {
        SCOPED_TRACE(secure ? "secure plan" : "plain plan");
        TLFileMetaContent meta = content(1, secure);
        TLVersionInfo version = makeVersion(utcAt(u"2026-01-01T00:00:00"_s), 1, utcAt(u"2026-01-01T00:00:00"_s));
        // The record is given the opposite of the plan's setting, so a value merely passed through
        // would fail in both rounds.
        version.setEncrypted(!secure); // the plan decides, not the record handed in
        meta.addVersion(version);
        meta.write();
        // Reads the raw property list instead of going through TLVersionInfo, so the type stored
        // in the file can be checked as well: a real boolean, not a number or a string.
        const QVariantList list = platform::plist::readFile(folder() + u'/' + kMetaName).toList();
        ASSERT_EQ(list.size(), 1);
        const QVariant encrypted = list.first().toMap().value(u"encrypted"_s);
        EXPECT_EQ(encrypted.typeId(), QMetaType::Bool);
        EXPECT_EQ(encrypted.toBool(), secure);
    }
}

TEST_F(TLFileMetaContentTest, MetadataRecordsStopAtOneHundredAndNeedAVersion)
{
    TLFileMetaContent meta = content(1);
    TLFileMetadataInfo record;
    EXPECT_THROW(meta.addMetadata(record), TLException);
    meta.addVersion(makeVersion(utcAt(u"2026-01-01T00:00:00"_s), 1, utcAt(u"2026-01-01T00:00:00"_s)));
    // Adds owners 0 to 100, which is 101 records. The last one pushes out owner 0, so 1 to 100
    // remain, oldest first.
    for (uint i = 0; i < 101; ++i) {
        record.setOwnerUID(i);
        meta.addMetadata(record);
    }
    ASSERT_EQ(meta.lastVersion()->metadata().size(), kTLMaxVersionMetadataRecords);
    EXPECT_EQ(meta.lastVersion()->metadata().first().ownerUID().toUInt(), 1u);
    EXPECT_EQ(meta.lastVersion()->metadata().last().ownerUID().toUInt(), 100u);
}

TEST_F(TLFileMetaContentTest, AMetadataNameThatIsNoFileFailsTheReadAndIsLeftAlone)
{
    // A link planted under the metadata file's name is neither followed nor moved.
    const QString metaPath = folder() + u'/' + kMetaName;
    // The target is a valid empty list outside the plan folder. Following the link would therefore
    // succeed and answer Read, so the exception shows that the link itself was refused.
    const QString target = tempPath(u"elsewhere.plist"_s);
    ASSERT_TRUE(platform::plist::writeFile(target, QVariantList()));
    ASSERT_TRUE(QFile::link(target, metaPath));
    TLFileMetaContent meta = content(1);
    EXPECT_THROW(meta.read(), TLException);
    EXPECT_FALSE(meta.hasVersions());
    EXPECT_EQ(QFileInfo(metaPath).symLinkTarget(), target);
    // A single entry means that nothing was put aside under a ".damaged-" name either; only a
    // regular file that does not parse is treated that way.
    EXPECT_EQ(folderEntries(folder()), QStringList{kMetaName});
}
