/*
 * Checks how the album provider reads an album data file, answers queries about albums and photos,
 * and follows later changes to the file. The fixture writes a fresh library for each test, and the
 * test gives its path to a provider of its own. The rewriting test also registers a counter for
 * the provider's notifications and waits on it before looking at the new values, because the file
 * is read again in response to its change.
 */
#include "engine/model/photos/TLiPhotoAlbumProvider.h"

#include "engine/model/photos/tests/PhotoLibraryFixture.h"
#include "platform/core/NotificationCenter.h"
#include "platform/plist/PropertyList.h"
#include "testsupport/TempDirTest.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>

using namespace Qt::StringLiterals;

namespace {

// Counts the provider's change notifications and lets a test wait for the next one.
class AlbumChangeCounter {
public:
    // Only notifications sent by this provider are counted. The handler captures this object, so
    // the counter should be declared after the provider: it is then destroyed first and
    // unregisters while the provider still exists.
    explicit AlbumChangeCounter(const TLiPhotoAlbumProvider &provider)
    {
        _token = platform::NotificationCenter::defaultCenter().addObserver(
            this, QString(TLiPhotoAlbumDataChangedNotification), &provider, [this](const platform::Notification &) {
                // The count changes under the mutex that waitFor() holds while it tests its
                // condition, so a notification arriving between that test and the wait cannot be
                // missed.
                std::lock_guard lock(_mutex);
                ++_count;
                _changed.notify_all();
            });
    }
    ~AlbumChangeCounter() { platform::NotificationCenter::defaultCenter().removeObserver(_token); }

    // Waits until at least `count` notifications came; answers the number seen.
    int waitFor(int count)
    {
        // The wait ends after 30 seconds even when too few notifications came, so callers compare
        // the answer. That answer can also be higher than asked for, which is how a surplus
        // notification shows up in a check such as waitFor(1) being 1.
        std::unique_lock lock(_mutex);
        _changed.wait_for(lock, std::chrono::seconds(30), [&] { return _count >= count; });
        return _count;
    }
    int count()
    {
        std::lock_guard lock(_mutex);
        return _count;
    }

private:
    platform::NotificationCenter::Token _token = 0;
    std::mutex _mutex;
    std::condition_variable _changed;
    int _count = 0;
};

} // namespace

// Gives each test a folder with a valid album data file. The pictures named in that file are never
// created, so the answers checked here come from the album data alone.
class TLiPhotoAlbumProviderTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        pictures = tempPath(u"Pictures"_s);
        library = pictures + u"/Photo Library"_s;
        albumFile = library + u"/AlbumData.xml"_s;
        // A fatal failure here keeps the test body from running, so no test goes on without its
        // library.
        ASSERT_TRUE(QDir().mkpath(library));
        ASSERT_TRUE(platform::plist::writeFile(albumFile, photofixture::albumData(pictures)));
    }
    QString pictures;
    QString library;
    QString albumFile;
};

TEST_F(TLiPhotoAlbumProviderTest, ReadsTheAlbumsUpToTheLastListedNumber)
{
    TLiPhotoAlbumProvider provider;
    // Before a path is set the provider answers as an empty library, with -1 standing for a
    // metadata date that is not known.
    EXPECT_EQ(provider.albumsCount(), 0);
    EXPECT_EQ(provider.lastModificationDateOfPhotoMetadataForPath(pictures + u"/x.jpg"_s), -1);

    provider.setAlbumDataPath(albumFile);
    EXPECT_EQ(provider.iPhotoApplicationVersion(), u"6.0.6"_s);
    // The file lists four albums, but 999001 is left out. Three remain, so the valid indexes are 0
    // to 2, and looking up 999001 by its identifier finds nothing either.
    EXPECT_EQ(provider.allAlbumIds(), (QList<qint64>{1, 2, 999000}));
    EXPECT_EQ(provider.albumsCount(), 3);
    EXPECT_FALSE(provider.iPhotoAlbumWithIndex(3));
    EXPECT_FALSE(provider.iPhotoAlbumWithIndex(-1));
    EXPECT_FALSE(provider.iPhotoAlbumForAlbumId(999001));

    const TLiPhotoAlbum holidays = *provider.iPhotoAlbumWithIndex(0);
    EXPECT_EQ(holidays.albumName(), u"Holidays"_s);
    EXPECT_EQ(holidays.comments(), u"About Holidays"_s);
    EXPECT_EQ(holidays.albumType(), QString(TLiPhotoAlbumType_RegularAlbum));
    EXPECT_EQ(holidays.photoCount(), 3);
    // The key list comes through as stored, with 99 in its place; it is the lookup of that photo's
    // information that gives an empty map.
    EXPECT_EQ(holidays.keyList(), (QStringList{u"11"_s, u"99"_s, u"12"_s}));
    EXPECT_TRUE(holidays.fetchDate().isValid());
    // The expected thumbnail is that of photo 11, the first key of the album.
    EXPECT_EQ(holidays.thumbnailPathForAlbum(), pictures + u"/x.jpg.thumb"_s);
    EXPECT_EQ(holidays.imagePathOfPhotoWithKey(u"12"_s), pictures + u"/y.jpg"_s);
    EXPECT_TRUE(holidays.imageInfoOfPhotoWithKey(u"99"_s).isEmpty());
    EXPECT_EQ(provider.iPhotoAlbumForAlbumId(999000)->albumName(), u"Last"_s);
}

// Albums match a path without regard to case, while keyForPath() needs the exact spelling. A
// caller holding a path in another case can thus find the picture in an album and still get no
// key.
TEST_F(TLiPhotoAlbumProviderTest, PathQueriesIgnoreCaseInAlbumsButNotInTheKeyLookUp)
{
    TLiPhotoAlbumProvider provider;
    provider.setAlbumDataPath(albumFile);
    const TLiPhotoAlbum holidays = *provider.iPhotoAlbumForAlbumId(1);
    const TLiPhotoAlbum family = *provider.iPhotoAlbumForAlbumId(2);
    const QString upper = pictures + u"/X.JPG"_s;

    EXPECT_TRUE(holidays.containsImageWithPath(upper, QString(TLiPhotoMediaType_Image)));
    EXPECT_TRUE(holidays.containsImageWithPath(upper, QString(TLiPhotoMediaType_Any)));
    // A matching path is not enough: the photo is an Image, so asking for a Movie fails, while the
    // Any type accepts it.
    EXPECT_FALSE(holidays.containsImageWithPath(upper, QString(TLiPhotoMediaType_Movie)));
    EXPECT_FALSE(holidays.containsImageWithPath(pictures + u"/z.jpg"_s, QString(TLiPhotoMediaType_Any)));
    EXPECT_FALSE(family.containsImageWithPath(pictures + u"/clip.mov"_s, QString(TLiPhotoMediaType_Image)));
    EXPECT_TRUE(family.containsImageWithPath(pictures + u"/clip.mov"_s, QString(TLiPhotoMediaType_Movie)));

    EXPECT_TRUE(provider.keyForPath(upper).isNull());
    EXPECT_EQ(provider.keyForPath(pictures + u"/x.jpg"_s), u"11"_s);
    EXPECT_EQ(provider.keyForPath(pictures + u"/z.jpg"_s), u"14"_s); // a photo in no listed album
}

TEST_F(TLiPhotoAlbumProviderTest, PhotoQueriesAnswerTheEntriesOrTheirAbsence)
{
    TLiPhotoAlbumProvider provider;
    provider.setAlbumDataPath(albumFile);
    const QString x = pictures + u"/x.jpg"_s;
    // Keyword 7 has no name and is dropped, while the order of the others is kept. The change date
    // is the photo's MetaModDateAsTimerInterval, 400, and not its ModDateAsTimerInterval, 300.
    const QVariantMap expected{{u"keywords"_s, QStringList{u"beach"_s, u"family"_s}},
                               {u"caption"_s, u"Sunset"_s},
                               {u"comment"_s, u"From the pier"_s},
                               {u"metadataChangeDate"_s, 400.0}};
    EXPECT_EQ(provider.metadataForPath(x), expected);
    // Photo y has no caption, comment or keywords. The first two are left out of the answer, but
    // the keywords are present as an empty list.
    EXPECT_EQ(provider.metadataForPath(pictures + u"/y.jpg"_s),
              (QVariantMap{{u"keywords"_s, QStringList()}, {u"metadataChangeDate"_s, 600.0}}));
    EXPECT_FALSE(provider.metadataForPath(pictures + u"/none.jpg"_s));
    EXPECT_EQ(provider.lastModificationDateOfPhotoMetadataForPath(x), 400);
    EXPECT_EQ(provider.lastModificationDateOfPhotoMetadataForPath(pictures + u"/none.jpg"_s), -1);

    EXPECT_EQ(provider.imagePathOfPhotoWithKey(u"11"_s), x);
    EXPECT_EQ(provider.originalPathOfPhotoWithKey(u"11"_s), x + u".orig"_s);
    EXPECT_EQ(provider.thumbnailPathOfPhotoWithKey(u"11"_s), x + u".thumb"_s);
    EXPECT_EQ(provider.mediaTypeOfPhotoWithKey(u"13"_s), u"Movie"_s);
    EXPECT_EQ(provider.lastModificationDateOfPhotoWithKey(u"11"_s), 300);
    EXPECT_EQ(provider.metaModificationDateOfPhotoWithKey(u"11"_s), 400);
    EXPECT_EQ(provider.lastModificationDateOfPhotoMetadataWithKey(u"11"_s), 400);
    EXPECT_EQ(provider.fileInfoForPhotoWithKey(u"12"_s).value(u"ImagePath"_s).toString(), pictures + u"/y.jpg"_s);
    // Unknown photos.
    EXPECT_TRUE(provider.imagePathOfPhotoWithKey(u"99"_s).isNull());
    // The defaults for an unknown key differ: these two dates answer 0, while the photo metadata
    // date below answers -1.
    EXPECT_EQ(provider.lastModificationDateOfPhotoWithKey(u"99"_s), 0);
    EXPECT_EQ(provider.metaModificationDateOfPhotoWithKey(u"99"_s), 0);
    EXPECT_EQ(provider.lastModificationDateOfPhotoMetadataWithKey(u"99"_s), -1);
    EXPECT_TRUE(provider.fileInfoForPhotoWithKey(u"99"_s).isEmpty());
}

TEST_F(TLiPhotoAlbumProviderTest, ARewriteOfTheFileIsReadOnceAndAnnouncedOnceAndSiblingsAreNot)
{
    TLiPhotoAlbumProvider provider;
    // The counter is registered before the path is set, so a notification for the first read would
    // be counted too and would let the waits below return early.
    AlbumChangeCounter changes(provider);
    provider.setAlbumDataPath(albumFile);
    const TLiPhotoAlbum before = *provider.iPhotoAlbumForAlbumId(1);

    // A later path changes nothing: neither the file read nor the folder watched.
    const QString otherLibrary = tempPath(u"Other"_s);
    ASSERT_TRUE(QDir().mkpath(otherLibrary));
    // The version "9" marks this library, so a provider that switched to it would be found out by
    // its version.
    ASSERT_TRUE(platform::plist::writeFile(otherLibrary + u"/AlbumData.xml"_s, photofixture::albumData(pictures, u"9"_s)));
    provider.setAlbumDataPath(otherLibrary + u"/AlbumData.xml"_s);
    EXPECT_EQ(provider.albumDataPath(), albumFile);
    EXPECT_EQ(provider.iPhotoApplicationVersion(), u"6.0.6"_s);

    // Other files of the library folder, and the other library, come and go and change.
    QFile sibling(library + u"/AlbumData2.xml"_s);
    // The sibling's name begins like the album file's. Creating, writing, renaming and deleting it
    // all change the watched folder without touching the album file.
    ASSERT_TRUE(sibling.open(QIODevice::WriteOnly));
    sibling.write("x");
    sibling.close();
    ASSERT_TRUE(sibling.rename(library + u"/Thumbs.db"_s));
    ASSERT_TRUE(QFile::remove(library + u"/Thumbs.db"_s));
    ASSERT_TRUE(platform::plist::writeFile(otherLibrary + u"/AlbumData.xml"_s, photofixture::albumData(pictures, u"10"_s)));

    // The file replaced with a new version is read again once and announced once; the events
    // above were handled before it, so they gave no notification of their own.
    QVariantMap data = photofixture::albumData(pictures, u"7.0"_s);
    data.insert(u"List of Albums"_s, QVariantList{photofixture::album(4, "New", {u"12"_s})});
    ASSERT_TRUE(platform::plist::writeFile(albumFile, data));
    // Wait first, then query: until the notification arrives the provider may still answer from
    // the earlier version. A count above 1 would mean that a sibling's change or the first read
    // had been announced as well.
    EXPECT_EQ(changes.waitFor(1), 1);
    EXPECT_EQ(provider.iPhotoApplicationVersion(), u"7.0"_s);
    EXPECT_EQ(provider.allAlbumIds(), QList<qint64>{4});
    EXPECT_EQ(before.albumName(), u"Holidays"_s); // copies handed out stay as they were

    // Written in place too; then a file that cannot be read keeps what was read.
    QFile inPlace(albumFile);
    // Truncating and writing keeps the same file, unlike the replacement above, so this covers the
    // other way in which a change can reach the provider.
    ASSERT_TRUE(inPlace.open(QIODevice::WriteOnly | QIODevice::Truncate));
    inPlace.write(platform::plist::write(photofixture::albumData(pictures, u"8.0"_s)));
    inPlace.close();
    EXPECT_EQ(changes.waitFor(2), 2);
    EXPECT_EQ(provider.iPhotoApplicationVersion(), u"8.0"_s);
    EXPECT_EQ(provider.albumsCount(), 3);

    QFile broken(albumFile);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
    broken.write("<plist><dict><key>");
    broken.close();
    // The answer is not compared, so the test holds whether or not an unreadable file is
    // announced. The wait, 30 seconds at most, gives the provider time to handle the change.
    changes.waitFor(3);
    EXPECT_EQ(provider.iPhotoApplicationVersion(), u"8.0"_s);
    EXPECT_EQ(provider.albumsCount(), 3);
}

TEST_F(TLiPhotoAlbumProviderTest, AMissingFileLeavesTheProviderEmpty)
{
    TLiPhotoAlbumProvider provider;
    provider.setAlbumDataPath(tempPath(u"Nowhere/AlbumData.xml"_s));
    EXPECT_EQ(provider.albumsCount(), 0);
    EXPECT_TRUE(provider.iPhotoApplicationVersion().isNull());
    EXPECT_TRUE(provider.keyForPath(pictures + u"/x.jpg"_s).isNull());
    // The path is kept although neither the file nor its folder exists.
    EXPECT_EQ(provider.albumDataPath(), tempPath(u"Nowhere/AlbumData.xml"_s));
}
