/*
 * Drives a TLFlickrDeviceFileManager against a PhotoSiteServer that gives prepared answers per
 * method or path and records the requests, so the checks can read back what was sent and in which
 * order. The fixture joins the manager to a photo library, a fixed metadata index and the server.
 * Several tests stage dates or album ids in the manager's iPhotoMapping, directly or through
 * scannedFileDate, then call upload and compare requests, recorded dates and mapped photos. A
 * prepared answer stays in force until another is set for the same method, so the order of answer
 * and upload calls matters.
 */
#include "engine/destinations/photosharing/TLFlickrDeviceFileManager.h"

#include "engine/destinations/photosharing/TLFileMetadata.h"
#include "engine/destinations/photosharing/tests/PhotoSiteServer.h"
#include "engine/model/base/TLErrorInfo.h"
#include "engine/model/base/TLException.h"
#include "engine/model/photos/TLiPhotoAlbumProvider.h"
#include "engine/model/photos/tests/PhotoLibraryFixture.h"
#include "platform/core/NotificationCenter.h"
#include "platform/plist/PropertyList.h"
#include "testsupport/TempDirTest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>

#include <sys/xattr.h>

using namespace Qt::StringLiterals;

namespace {

const QString kAccountToken = u"72157-account"_s;
// With this answer to flickr.auth.checkToken the manager's tokenIsValid gives 1; the refused and
// unreadable answers used further down give 0 and -1.
const QString kValidToken = uR"(<rsp stat="ok"><auth><token>t</token><user nsid="1@N01" username="ann" fullname="Ann"/></auth></rsp>)"_s;

// The metadata index of the tests: the same item for every file.
class FixedMetadataIndex : public TLFileMetadataIndex {
public:
    std::optional<Item> itemForPath(const QString &) const override { return item; }
    std::optional<Item> item;
};

// Counts the disconnect notifications of one file manager, wherever they are posted.
class DisconnectCounter {
public:
    // Registers for this sender only, so notifications of another file manager are not counted.
    // The callback captures this, which is why the destructor has to remove the observer.
    explicit DisconnectCounter(const void *sender)
    {
        _token = platform::NotificationCenter::defaultCenter().addObserver(
            this, QString(TLFlickrDeviceFileManagerDisconnectedNotification), sender, [this](const platform::Notification &) {
                // The notification may arrive on another thread than the test's, so _count changes
                // only under the mutex that waitFor holds while reading it.
                std::lock_guard lock(_mutex);
                ++_count;
                _posted.notify_all();
            });
    }
    ~DisconnectCounter() { platform::NotificationCenter::defaultCenter().removeObserver(_token); }
    // Waits until at least count notifications have come or 30 seconds have passed, and returns
    // the number really seen. A caller comparing it for equality therefore notices a missing one
    // as well as a surplus one.
    int waitFor(int count)
    {
        std::unique_lock lock(_mutex);
        _posted.wait_for(lock, std::chrono::seconds(30), [&] { return _count >= count; });
        return _count;
    }

private:
    platform::NotificationCenter::Token _token = 0;
    std::mutex _mutex;
    std::condition_variable _posted;
    int _count = 0;
};

// Lists the requests in order of arrival. API calls carry "method" as their first pair and are
// listed by its value; an upload has no such pair and is listed by its path, "/services/upload/".
QStringList requestedMethods(const PhotoSiteServer &server)
{
    QStringList methods;
    for (const QJsonObject &request : server.requests()) {
        const auto pairs = PhotoSiteServer::pairs(request);
        methods.append(!pairs.empty() && pairs[0].first == u"method"_s ? pairs[0].second : request.value(u"path"_s).toString());
    }
    return methods;
}

// Gives the value of the first pair with this name. An absent field gives a null QString, which
// compares equal to an empty one.
QString fieldOf(const QJsonObject &request, const QString &name)
{
    for (const auto &[key, value] : PhotoSiteServer::pairs(request)) {
        if (key == name)
            return value;
    }
    return QString();
}

} // namespace

class TLFlickrDeviceFileManagerTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        // A failed fatal assertion in SetUp keeps gtest from running the test body, so no test
        // works on a library without its album data.
        ASSERT_TRUE(platform::plist::writeFile(tempPath(u"AlbumData.xml"_s), photofixture::albumData(tempPath(u"Pictures"_s))));
        library.setAlbumDataPath(tempPath(u"AlbumData.xml"_s));
        index.item = TLFileMetadataIndex::Item{u"Title"_s, u"image/jpeg"_s, {u"sea"_s, u"sun"_s}, u"A comment"_s, {}};
        TLFlickrContext context(u"key"_s, u"secret"_s);
        context.setAPIAddress(server.address());
        context.setLowSpeedSeconds(2);
        manager.setContext(context);
        manager.setSources(&library, &index);
        manager.setToken(kAccountToken);
        // Both mappings get the same plist name. Later checks reopen each of them under it: the
        // photo ids in one test, the dates in another.
        manager.setFlickrMappingPlistName(u"plan-1.plist"_s);
        manager.setiPhotoMappingPlistName(u"plan-1.plist"_s);
        // Has to be non-public for the friend flag to be seen in a request, since a public photo
        // is sent without is_friend and is_family.
        manager.setIsPublic(u"0"_s);
        manager.setVisibleToFriends(u"1"_s);
        manager.setVisibleToFamily(u"0"_s);
        manager.setContentType(u"1"_s);
        manager.setHidden(u"1"_s);
        manager.setSafetyLevel(u"2"_s);
        server.answer(u"flickr.auth.checkToken"_s, kValidToken);
        // ispro "1" lets albums and folders name the photosets; the photoset test switches to "0"
        // to get the free account's behaviour.
        server.answer(u"flickr.people.getInfo"_s, uR"(<rsp stat="ok"><person nsid="1@N01" ispro="1"/></rsp>)"_s);
        server.answer(u"/services/upload/"_s, uR"(<rsp stat="ok"><photoid>101</photoid></rsp>)"_s);
        picture = writeFile(u"Pictures/x.jpg"_s, QByteArray(5000, 'x'));
    }
    PhotoSiteServer server;
    TLiPhotoAlbumProvider library;
    FixedMetadataIndex index;
    // Declared after the server, library and index, so it is destroyed before the objects whose
    // addresses or pointers it was given.
    TLFlickrDeviceFileManager manager;
    QString picture;
};

TEST_F(TLFlickrDeviceFileManagerTest, AFileIsPublishedWithItsMetadataAndMappedToItsPhoto)
{
    const QString plain = writeFile(u"Documents/scan.png"_s, "p");
    // These dates are only staged. The upload turns them into the recorded dates, which is why 5
    // and 7 are read back from the getters without "New" afterwards.
    manager.iPhotoMapping().setNewModifiedFileDate(5, plain);
    manager.iPhotoMapping().setNewModifiedMetadataDate(7, plain);
    EXPECT_EQ(manager.versionsCountForPath(plain), 0u);
    // The second argument does not become the title: the request carries "Title" from the metadata
    // index.
    manager.upload(plain, u"ignored"_s, nullptr);
    // The token is checked and the account looked up before any file data goes out.
    EXPECT_EQ(requestedMethods(server),
              (QStringList{u"flickr.auth.checkToken"_s, u"flickr.people.getInfo"_s, u"/services/upload/"_s}));
    const QJsonObject upload = server.requests().back();
    EXPECT_EQ(fieldOf(upload, u"title"_s), u"Title"_s);
    EXPECT_EQ(fieldOf(upload, u"description"_s), u"A comment"_s);
    // The item's keywords are joined with spaces and one further tag is appended to them.
    EXPECT_EQ(fieldOf(upload, u"tags"_s), u"sea sun Steadfile"_s);
    EXPECT_EQ(fieldOf(upload, u"is_public"_s), u"0"_s);
    EXPECT_EQ(fieldOf(upload, u"is_friend"_s), u"1"_s);
    EXPECT_EQ(fieldOf(upload, u"safety_level"_s), u"2"_s);
    EXPECT_EQ(manager.versionsCountForPath(plain), 1u);
    EXPECT_EQ(manager.iPhotoMapping().modifiedFileDateForPath(plain), 5);
    EXPECT_EQ(manager.iPhotoMapping().modifiedMetadataDateForPath(plain), 7);

    // Unchanged since: no upload. A new file date: uploaded again, the older photo deleted.
    manager.upload(plain, QString(), nullptr);
    EXPECT_EQ(requestedMethods(server).count(u"/services/upload/"_s), 1);
    manager.iPhotoMapping().setNewModifiedFileDate(6, plain);
    server.answer(u"/services/upload/"_s, uR"(<rsp stat="ok"><photoid>102</photoid></rsp>)"_s);
    manager.upload(plain, QString(), nullptr);
    // Only the last two requests are compared, so account calls before them do not matter. The
    // delete follows the upload, so the old photo 101 goes only once its replacement 102 exists.
    EXPECT_EQ(requestedMethods(server).mid(requestedMethods(server).size() - 2),
              (QStringList{u"/services/upload/"_s, u"flickr.photos.delete"_s}));
    EXPECT_EQ(fieldOf(server.requests().back(), u"photo_id"_s), u"101"_s);

    // The mapping is on disk: a new file manager knows the photo.
    TLFlickrDeviceFileManager reread;
    reread.setFlickrMappingPlistName(u"plan-1.plist"_s);
    EXPECT_EQ(reread.versionsCountForPath(plain), 1u);

    // A metadata change alone sets the tags on the existing photo.
    manager.iPhotoMapping().setNewModifiedMetadataDate(8, plain);
    manager.upload(plain, QString(), nullptr);
    EXPECT_EQ(requestedMethods(server).last(), u"flickr.photos.setTags"_s);
    EXPECT_EQ(fieldOf(server.requests().back(), u"photo_id"_s), u"102"_s);
    EXPECT_EQ(manager.iPhotoMapping().modifiedMetadataDateForPath(plain), 8);
}

TEST_F(TLFlickrDeviceFileManagerTest, WithoutAConfirmedAccountNothingCountsAsUploaded)
{
    DisconnectCounter disconnects(&manager);
    // Expects the upload of picture to raise the manager's own exception with the file's path in
    // its error info. The lambda returns void, so a failing ASSERT_TRUE leaves only the lambda and
    // the test goes on.
    auto raisesForTheFile = [&](const char *what) {
        try {
            manager.upload(picture, QString(), nullptr);
            ADD_FAILURE() << "no exception: " << what;
        } catch (const TLException &e) {
            EXPECT_EQ(e.name(), kTLFlickrDeviceFileManagerException) << what;
            EXPECT_EQ(e.reason(), u"Unable to copy file to destination - upload interrupted"_s);
            ASSERT_TRUE(e.errorInfo());
            EXPECT_EQ(e.errorInfo()->path(), picture);
        }
    };
    manager.setToken(QString());
    raisesForTheFile("no token");
    // Without a token the manager raises before it contacts the server at all.
    EXPECT_TRUE(server.requests().isEmpty());
    manager.setToken(kAccountToken);

    server.answer(u"flickr.auth.checkToken"_s, uR"(<rsp stat="fail"><err code="98" msg="Invalid auth token"/></rsp>)"_s);
    raisesForTheFile("refused token");
    // One notification for the two failures so far: a token the server refuses posts it, a missing
    // one does not.
    EXPECT_EQ(disconnects.waitFor(1), 1);
    EXPECT_EQ(manager.tokenIsValid(), 0);
    server.answer(u"flickr.auth.checkToken"_s, u"not xml"_s);
    raisesForTheFile("no answer");
    EXPECT_EQ(disconnects.waitFor(2), 2);
    EXPECT_EQ(manager.tokenIsValid(), -1);
    EXPECT_EQ(requestedMethods(server).count(u"/services/upload/"_s), 0);

    // A failed upload with a token still valid raises without a notification.
    server.answer(u"flickr.auth.checkToken"_s, kValidToken);
    // No upload lies between the new answer and this call, so tokenIsValid asks the server afresh
    // instead of repeating the earlier -1.
    EXPECT_EQ(manager.tokenIsValid(), 1);
    server.answer(u"/services/upload/"_s, uR"(<rsp stat="fail"><err code="5" msg="Filetype was not recognised"/></rsp>)"_s);
    raisesForTheFile("failed upload");
    // The photo is mapped only after a successful upload, so a failed one still counts as not
    // uploaded.
    EXPECT_EQ(manager.versionsCountForPath(picture), 0u);
    EXPECT_EQ(disconnects.waitFor(2), 2);
}

TEST_F(TLFlickrDeviceFileManagerTest, PhotosetsFollowTheAccountAlbumsAndFolders)
{
    const QString pictures = tempPath(u"Pictures"_s);
    // Flattens each photoset to "Name|Description", so one comparison covers names, descriptions
    // and order. The fixed photoset has no description and gives "Backups|".
    auto names = [&](const QString &path) {
        QStringList out;
        for (const QVariantMap &photoset : manager.photosetNamesAndDescriptionsForFileAtPath(path))
            out.append(photoset.value(u"Name"_s).toString() + u"|"_s + photoset.value(u"Description"_s).toString());
        return out;
    };
    manager.setPhotosetName(u"Backups"_s);
    EXPECT_TRUE(names(picture).isEmpty()); // no photosets wanted
    manager.setCreatePhotoset(true);
    EXPECT_EQ(names(picture), QStringList{u"Backups|"_s});

    // Album naming: y.jpg is in Holidays and Family; x.jpg in Holidays and Last.
    manager.setiPhotoGleansetSelected(true);
    EXPECT_EQ(names(pictures + u"/y.jpg"_s), (QStringList{u"Holidays|About Holidays"_s, u"Family|About Family"_s}));
    manager.setSelectediPhotoAlbumIds(QList<qint64>{999000, 2});
    // x.jpg is in albums 1 and 999000. Of the chosen ids only 999000 applies, so Holidays drops
    // out and Last remains. The upper-case path shows that the library lookup ignores case.
    EXPECT_EQ(names(pictures + u"/X.JPG"_s), QStringList{u"Last|About Last"_s});
    EXPECT_EQ(names(pictures + u"/clip.mov"_s), QStringList{u"Backups|"_s}); // a movie is in no album as a picture

    // Folder naming, after albums.
    manager.setSelectedFolders({tempPath(u"Elsewhere"_s), pictures});
    // A file directly in a selected folder takes that folder's name. One deeper down takes the
    // first folder below it, so Trip/Day1/b.jpg gives Trip and not Day1. A file outside the
    // selected folders falls back to the fixed name.
    EXPECT_EQ(names(pictures + u"/a.jpg"_s), QStringList{u"Pictures|"_s});
    EXPECT_EQ(names(pictures + u"/Trip/Day1/b.jpg"_s), QStringList{u"Trip|"_s});
    EXPECT_EQ(names(tempPath(u"Other/c.jpg"_s)), QStringList{u"Backups|"_s});

    // A free account gets the fixed photoset only.
    server.answer(u"flickr.people.getInfo"_s, uR"(<rsp stat="ok"><person nsid="1@N01" ispro="0"/></rsp>)"_s);
    manager.iPhotoMapping().setNewModifiedFileDate(1, pictures + u"/y.jpg"_s);
    writeFile(u"Pictures/y.jpg"_s, "y");
    // The upload makes the manager look up the account and find ispro "0". Album and folder naming
    // are still switched on but no longer have an effect.
    manager.upload(pictures + u"/y.jpg"_s, QString(), nullptr);
    EXPECT_EQ(names(pictures + u"/y.jpg"_s), QStringList{u"Backups|"_s});
}

TEST_F(TLFlickrDeviceFileManagerTest, PhotosAreFiledIntoExistingSetsOrNewOnesInAlbumOrder)
{
    const QString y = writeFile(u"Pictures/y.jpg"_s, QByteArray(3000, 'y'));
    manager.setCreatePhotoset(true);
    manager.setiPhotoGleansetSelected(true);
    // The account already has Family but not Holidays, and y.jpg belongs to both, so one upload
    // passes through both the adding and the creating path.
    server.answer(u"flickr.photosets.getList"_s,
                  uR"(<rsp stat="ok"><photosets><photoset id="77"><title>Family</title></photoset></photosets></rsp>)"_s);
    manager.upload(y, QString(), nullptr);
    const QStringList methods = requestedMethods(server);
    // The first two requests, token check and account lookup, are skipped. The list of sets is
    // fetched once and serves both albums, Holidays first.
    EXPECT_EQ(methods.mid(2), (QStringList{u"/services/upload/"_s, u"flickr.photosets.getList"_s, u"flickr.photosets.create"_s,
                                           u"flickr.photosets.addPhoto"_s}));
    const QList<QJsonObject> requests = server.requests();
    EXPECT_EQ(fieldOf(requests[4], u"title"_s), u"Holidays"_s);
    EXPECT_EQ(fieldOf(requests[4], u"description"_s), u"About Holidays"_s);
    // The uploaded photo goes in as the new set's primary photo, so Holidays needs no addPhoto
    // request of its own.
    EXPECT_EQ(fieldOf(requests[4], u"primary_photo_id"_s), u"101"_s);
    EXPECT_EQ(fieldOf(requests[5], u"photoset_id"_s), u"77"_s);
    EXPECT_EQ(fieldOf(requests[5], u"photo_id"_s), u"101"_s);

    // Not changed since: no upload, still filed by its mapped photo.
    manager.iPhotoMapping().setNewModifiedFileDate(-1, y);
    manager.iPhotoMapping().setModifiedFileDate(3, y);
    manager.iPhotoMapping().setModifiedMetadataDate(3, y);
    manager.upload(y, QString(), nullptr);
    EXPECT_EQ(requestedMethods(server).count(u"/services/upload/"_s), 1);
    EXPECT_EQ(requestedMethods(server).last(), u"flickr.photosets.addPhoto"_s);
}

TEST_F(TLFlickrDeviceFileManagerTest, MappingsAndMetadata)
{
    TLFlickrMapping mapping(u"ids.plist"_s);
    // Adding an Originals path also enters the id under the matching Modified path. They are two
    // entries: removing the Originals one below leaves the other in place.
    mapping.addPhotoId(u"9"_s, u"/home/a/Library/Originals/2026/x.jpg"_s);
    EXPECT_EQ(mapping.photoIdForPath(u"/home/a/Library/Modified/2026/x.jpg"_s), u"9"_s);
    mapping.removePath(u"/home/a/Library/Originals/2026/x.jpg"_s);
    EXPECT_TRUE(mapping.photoIdForPath(u"/home/a/Library/Originals/2026/x.jpg"_s).isNull());
    EXPECT_EQ(mapping.photoIdForPath(u"/home/a/Library/Modified/2026/x.jpg"_s), u"9"_s);
    ASSERT_TRUE(mapping.store());
    EXPECT_EQ(TLFlickrMapping(u"ids.plist"_s).photoIdForPath(u"/home/a/Library/Modified/2026/x.jpg"_s), u"9"_s);
    // clear also empties the stored mapping without a call to store, as the fresh object on the
    // next line shows.
    mapping.clear();
    EXPECT_TRUE(TLFlickrMapping(u"ids.plist"_s).photoIdForPath(u"/home/a/Library/Modified/2026/x.jpg"_s).isNull());
    EXPECT_THROW(TLFlickrMapping(u"../ids.plist"_s), TLException);

    // A picture of the library takes the library's metadata; another file the extended attributes.
    const TLFileMetadata fromLibrary(tempPath(u"Pictures/x.jpg"_s), library, TLXattrMetadataIndex::shared());
    EXPECT_EQ(fromLibrary.title(), u"Sunset"_s);
    EXPECT_EQ(fromLibrary.keywords(), (QStringList{u"beach"_s, u"family"_s}));
    EXPECT_EQ(fromLibrary.comment(), u"From the pier"_s);
    EXPECT_TRUE(fromLibrary.contentType().isNull());
    const QString document = writeFile(u"Documents/notes.txt"_s, "hello");
    const QByteArray local = document.toUtf8();
    ASSERT_EQ(::setxattr(local.constData(), "user.xdg.comment", "Meeting notes", 13, 0), 0);
    // The value is split at commas, trimmed, and empty pieces are dropped: "work, 2026,,x" gives
    // work, 2026 and x. The size 13 is the text's length without a terminating zero.
    ASSERT_EQ(::setxattr(local.constData(), "user.xdg.tags", "work, 2026,,x", 13, 0), 0);
    const TLFileMetadata fromIndex(document, library, TLXattrMetadataIndex::shared());
    EXPECT_EQ(fromIndex.comment(), u"Meeting notes"_s);
    EXPECT_EQ(fromIndex.keywords(), (QStringList{u"work"_s, u"2026"_s, u"x"_s}));
    EXPECT_EQ(fromIndex.contentType(), u"text/plain"_s);
    EXPECT_TRUE(fromIndex.title().isNull());
    // A file that does not exist gives empty metadata and raises nothing.
    const TLFileMetadata missing(tempPath(u"none"_s), library, TLXattrMetadataIndex::shared());
    EXPECT_TRUE(missing.keywords().isEmpty() && missing.comment().isNull());
}

TEST_F(TLFlickrDeviceFileManagerTest, TheScanSendsAPictureAgainOnlyWhenItsAlbumsOrDatesChanged)
{
    const QString x = tempPath(u"Pictures/x.jpg"_s); // in Holidays and Last, metadata date 400
    const QString z = tempPath(u"Pictures/z.jpg"_s); // only in a hidden album, metadata date 1000
    // First seen: its albums are new, so it is sent with the scan's time.
    EXPECT_EQ(manager.scannedFileDate(x, 100, 5000), 5000);
    EXPECT_EQ(manager.iPhotoMapping().newAlbumIdsForPath(x), (QList<qint64>{1, 999000}));
    EXPECT_EQ(manager.iPhotoMapping().newModifiedFileDateForPath(x), 100);
    EXPECT_EQ(manager.iPhotoMapping().newModifiedMetadataDateForPath(x), 400);

    // After its upload nothing changed: not sent; the mapping on disk says so too.
    manager.upload(x, QString(), nullptr);
    EXPECT_EQ(manager.iPhotoMapping().albumIdsForPath(x), (QList<qint64>{1, 999000}));
    EXPECT_FALSE(manager.scannedFileDate(x, 100, 6000));
    TLiPhotoMapping stored(u"plan-1.plist"_s);
    EXPECT_EQ(stored.modifiedFileDateForPath(x), 100);

    // A later file date: sent, dated by the later of its two dates.
    EXPECT_EQ(manager.scannedFileDate(x, 450, 7000), 450);
    // Only the chosen albums count: leaving album 999000 out is a change of albums.
    manager.upload(x, QString(), nullptr);
    manager.setSelectediPhotoAlbumIds(QList<qint64>{1});
    EXPECT_FALSE(manager.scannedFileDate(x, 450, 8000)); // its recorded albums still hold the chosen one
    manager.setSelectediPhotoAlbumIds(QList<qint64>{2});
    EXPECT_FALSE(manager.scannedFileDate(x, 450, 9000)); // taken out of albums counts as the same
    // A picture of no listed album, and a file the library does not know (no metadata date).
    EXPECT_EQ(manager.scannedFileDate(z, 10, 9500), 9500);
    EXPECT_EQ(manager.iPhotoMapping().newModifiedMetadataDateForPath(z), 1000);
    const QString document = tempPath(u"Documents/d.jpg"_s);
    EXPECT_EQ(manager.scannedFileDate(document, 10, 9600), 9600);
    // -1 stands for "no metadata date", as opposed to the 1000 the library gave for z.jpg.
    EXPECT_EQ(manager.iPhotoMapping().newModifiedMetadataDateForPath(document), -1);
}
