/*
 * Checks the upload mapping in three ways: storing and loading its entries, comparing recorded
 * albums and dates with new ones, and handling bad names, unreadable files and failed stores.
 * Setters change only the table in memory, so the tests call store() and then read with a second
 * mapping object to see what reached the disk. The comparison tests never store anything.
 */
#include "engine/model/photos/TLiPhotoMapping.h"

#include "engine/model/base/TLException.h"
#include "engine/model/support/NSCommonTolvaneLocations.h"
#include "testsupport/FileHelpers.h"
#include "testsupport/TempDirTest.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

class TLiPhotoMappingTest : public testsupport::TempDirTest {};

TEST_F(TLiPhotoMappingTest, StoresAndLoadsEveryEntry)
{
    const QString a = u"/home/ann/Pictures/a.jpg"_s;
    const QString b = u"/home/ann/Pictures/b.jpg"_s;
    {
        TLiPhotoMapping mapping(u"flickr-1.plist"_s);
        // No file exists yet, but a missing file still counts as loaded, with an empty table.
        EXPECT_TRUE(mapping.isLoaded());
        // Every list and date has a value of its own, so two keys mixed up while storing or
        // loading would be noticed.
        mapping.setAlbumIds(QList<qint64>{3, 5, 7}, a);
        mapping.setNewAlbumIds(QList<qint64>{3, 9}, a);
        mapping.setAlbumIds(std::nullopt, b); // ignored
        mapping.setModifiedDate(10.5, a);
        mapping.setNewModifiedDate(11, a);
        mapping.setModifiedFileDate(12, a);
        mapping.setNewModifiedFileDate(13, a);
        mapping.setModifiedMetadataDate(14, a);
        mapping.setNewModifiedMetadataDate(15, a);
        mapping.setMetadata({{u"caption"_s, u"Sunset"_s}}, a);
        EXPECT_TRUE(mapping.store());
    }
    const QString file = NSCommonTolvaneLocations::tolvanePennantiPhotoFolder() + u"/flickr-1.plist"_s;
    EXPECT_TRUE(QFile::exists(file));
    // The mapping file must be the only entry, which shows that store() leaves no temporary file
    // behind.
    EXPECT_EQ(testsupport::folderEntries(NSCommonTolvaneLocations::tolvanePennantiPhotoFolder()), QStringList{u"flickr-1.plist"_s});

    TLiPhotoMapping loaded;
    EXPECT_FALSE(loaded.isLoaded());
    // Nothing is loaded yet, so setting the name reads the file at once.
    loaded.setPlistName(u"flickr-1.plist"_s);
    EXPECT_EQ(loaded.albumIdsForPath(a), (QList<qint64>{3, 5, 7}));
    EXPECT_EQ(loaded.newAlbumIdsForPath(a), (QList<qint64>{3, 9}));
    EXPECT_EQ(loaded.modifiedDateForPath(a), 10.5);
    EXPECT_EQ(loaded.newModifiedDateForPath(a), 11);
    EXPECT_EQ(loaded.modifiedFileDateForPath(a), 12);
    EXPECT_EQ(loaded.newModifiedFileDateForPath(a), 13);
    EXPECT_EQ(loaded.modifiedMetadataDateForPath(a), 14);
    EXPECT_EQ(loaded.newModifiedMetadataDateForPath(a), 15);
    EXPECT_EQ(loaded.metadataForPath(a), (QVariantMap{{u"caption"_s, u"Sunset"_s}}));
    // The absent list given for b was ignored and made no entry, so each query for b answers as
    // for an unknown path.
    EXPECT_FALSE(loaded.albumIdsForPath(b));
    EXPECT_FALSE(loaded.metadataForPath(b));
    EXPECT_EQ(loaded.modifiedFileDateForPath(b), -1);

    // The new identifiers 3 and 9 replace the recorded 3, 5 and 7 as a whole; the lists are not
    // merged.
    loaded.refreshAlbumIdsForPath(a);
    EXPECT_EQ(loaded.albumIdsForPath(a), (QList<qint64>{3, 9}));

    // Clearing removes the file only.
    loaded.clear();
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_EQ(loaded.modifiedDateForPath(a), 10.5);
    // Loading again finds no file and replaces the table with an empty one, so the date that
    // survived clear() is now gone.
    loaded.load();
    EXPECT_EQ(loaded.modifiedDateForPath(a), -1);
}

TEST_F(TLiPhotoMappingTest, AlbumAndChangeChecks)
{
    TLiPhotoMapping mapping(u"checks.plist"_s);
    const QString p = u"/p.jpg"_s;
    EXPECT_FALSE(mapping.sameAlbumIds({3, 5}, p)); // nothing recorded
    mapping.setAlbumIds(QList<qint64>{3, 5, 7}, p);
    EXPECT_TRUE(mapping.sameAlbumIds({3, 5}, p));
    // An empty list has nothing that could be missing, so it matches any recorded list; without a
    // record even a matching request fails, as checked first.
    EXPECT_TRUE(mapping.sameAlbumIds({}, p));
    mapping.setAlbumIds(QList<qint64>{3}, p);
    EXPECT_FALSE(mapping.sameAlbumIds({3, 5}, p));

    struct Case {
        const char *what;
        std::optional<double> file, newFile, metadata, newMetadata;
        bool fileModified, metadataModified;
    };
    // A recorded -1 reads the same as a missing date, so the file counts as changed even though
    // the new date is -1 too. Otherwise only a later date counts: 5 to 7 is a change, while 5 to 5
    // and 5 to 4 are not.
    const Case cases[] = {
        {"nothing recorded", {}, {}, {}, {}, true, true},
        {"recorded -1 and new -1", -1.0, -1.0, 5.0, 5.0, true, false},
        {"unchanged", 5.0, 5.0, 6.0, 6.0, false, false},
        {"file newer", 5.0, 7.0, 6.0, 6.0, true, false},
        {"metadata newer", 5.0, 5.0, 6.0, 8.0, false, true},
        {"new dates older", 5.0, 4.0, 6.0, 1.0, false, false},
    };
    for (const Case &c : cases) {
        TLiPhotoMapping fresh;
        if (c.file)
            fresh.setModifiedFileDate(*c.file, p);
        if (c.newFile)
            fresh.setNewModifiedFileDate(*c.newFile, p);
        if (c.metadata)
            fresh.setModifiedMetadataDate(*c.metadata, p);
        if (c.newMetadata)
            fresh.setNewModifiedMetadataDate(*c.newMetadata, p);
        // Both flags start as the opposite of what is expected, so a flag that the call leaves
        // unwritten fails the checks below.
        bool file = !c.fileModified;
        bool metadata = !c.metadataModified;
        EXPECT_EQ(fresh.fileWasModifiedAtPath(p, &file, &metadata), c.fileModified || c.metadataModified) << c.what;
        EXPECT_EQ(file, c.fileModified) << c.what;
        EXPECT_EQ(metadata, c.metadataModified) << c.what;
    }
}

TEST_F(TLiPhotoMappingTest, NamesArePlainFileNamesAndBadFilesLoadEmpty)
{
    // The literal operator receives the length, so "a\0b" keeps its NUL and is tested as a name of
    // three characters.
    for (const QString &bad : {QString(), u"."_s, u".."_s, u"../escape.plist"_s, u"/etc/passwd"_s, u"a/b"_s, u"a\0b"_s}) {
        EXPECT_FALSE(TLiPhotoMapping::isPlainFileName(bad)) << bad.toStdString();
        EXPECT_THROW(TLiPhotoMapping{bad}, TLException) << bad.toStdString();
        TLiPhotoMapping named;
        EXPECT_THROW(named.setPlistName(bad), TLException);
        // The rejected name is not kept, so the object still has no name after the exception.
        EXPECT_TRUE(named.plistName().isNull());
    }
    // Only the exact names "." and ".." are refused; a longer name may begin with dots.
    EXPECT_TRUE(TLiPhotoMapping::isPlainFileName(u"..plist"_s));

    // An unreadable file loads as an empty table and is replaced whole by the next store.
    const QString folder = NSCommonTolvaneLocations::tolvanePennantiPhotoFolder();
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile broken(folder + u"/broken.plist"_s);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("<plist><dict><key>half");
    broken.close();
    TLiPhotoMapping mapping(u"broken.plist"_s);
    EXPECT_TRUE(mapping.isLoaded());
    EXPECT_EQ(mapping.modifiedDateForPath(u"/x"_s), -1);
    mapping.setModifiedDate(3, u"/x"_s);
    ASSERT_TRUE(mapping.store());
    EXPECT_EQ(TLiPhotoMapping(u"broken.plist"_s).modifiedDateForPath(u"/x"_s), 3);

    // A store that cannot write leaves the old file as it was.
    ASSERT_EQ(::chmod(folder.toUtf8().constData(), 0500), 0);
    // The folder is now read-only, so the new file that store() needs cannot be created in it.
    mapping.setModifiedDate(4, u"/x"_s);
    // The result is kept so that the folder's mode can be restored before any check is made.
    const bool stored = mapping.store();
    ::chmod(folder.toUtf8().constData(), 0700);
    if (geteuid() != 0) { // root writes through the mode
        EXPECT_FALSE(stored);
    }
    // The table in memory holds 4 either way. A fresh mapping shows the file: still 3 after a
    // failed store, or 4 when running as root let it succeed.
    EXPECT_EQ(TLiPhotoMapping(u"broken.plist"_s).modifiedDateForPath(u"/x"_s), stored ? 4 : 3);
}
