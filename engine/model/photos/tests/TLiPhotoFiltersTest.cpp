/*
 * Checks the three photo filters: the library filter with one child per album, the album filter,
 * and the filter that covers all albums. Helpers build stored dictionaries and backup items for a
 * single library written once per process. The tests then ask the filters about pictures and
 * folders while switching their active, inclusion and AND settings, and send them through their
 * stored forms. Pictures are described by path only and have no files on disk.
 */
#include "engine/model/photos/TLiPhotoAlbumFilter.h"
#include "engine/model/photos/TLiPhotoAllAlbumsFilter.h"
#include "engine/model/photos/TLiPhotoFilter.h"

#include "engine/model/base/TLCoder.h"
#include "engine/model/base/TLException.h"
#include "engine/model/filters/TLFilterHomeFolder.h"
#include "engine/model/filters/TLFiltersFactory.h"
#include "engine/model/photos/TLiPhotoAlbumProvider.h"
#include "engine/model/photos/tests/PhotoLibraryFixture.h"
#include "platform/plist/PropertyList.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The process's album reader takes the first path it is given, so every test here shares one
// library: <root>/Pictures holds the pictures and <root>/Pictures/Photo Library the album data.
const QString &photoRoot()
{
    // The initialiser runs on the first call only, so the album file exists before a test can use
    // the path. The folder object is static as well, because QTemporaryDir deletes its folder on
    // destruction.
    static const QString root = [] {
        // Removed when the process ends.
        static QTemporaryDir dir(QDir::tempPath() + u"/kestrove-photos-XXXXXX"_s);
        QDir().mkpath(dir.path() + u"/Pictures/Photo Library"_s);
        platform::plist::writeFile(dir.path() + u"/Pictures/Photo Library/AlbumData.xml"_s,
                                   photofixture::albumData(dir.path() + u"/Pictures"_s));
        return dir.path();
    }();
    return root;
}

// Relative to photoRoot(): the filters join the two with a slash to reach the album file.
const QString kRelPath = u"Pictures/Photo Library/AlbumData.xml"_s;

TLBackupFilterItem picture(const QString &name)
{
    TLBackupFilterItem item;
    item.setParent(photoRoot() + u"/Pictures"_s);
    item.setName(name);
    return item;
}

TLBackupFilterItem photoFolder(const QString &path)
{
    TLBackupFilterItem item;
    const qsizetype slash = path.lastIndexOf(u'/');
    // A folder directly under the root has its only slash at position 0, and left(0) would give an
    // empty parent, so "/" is used. For "/a/b" the slash is at 2, giving parent "/a" and name "b".
    item.setParent(slash == 0 ? u"/"_s : path.left(slash));
    item.setName(path.mid(slash + 1));
    item.setIsFile(false);
    return item;
}

// A photo-library filter of the shared library, read as a stored one is.
QVariantMap libraryDictionary(QLatin1StringView classId, bool inclusion = true)
{
    // No children are stored here, so a library filter built from this dictionary makes them from
    // the album data.
    return {{TLBackupFilter_ClassId, QString(classId)},
            {TLBackupFilter_IsInclusion, inclusion},
            {TLBackupFilter_IsActive, true},
            {TLBackupFilter_iPhotoRootDirectory, photoRoot()},
            {TLBackupFilter_iPhotoAlbumsDataRelPath, kRelPath}};
}

std::unique_ptr<TLiPhotoFilter> libraryFilter(bool inclusion = true)
{
    return std::make_unique<TLiPhotoFilter>(libraryDictionary(kTLiPhotoFilterClassId, inclusion));
}

} // namespace

TEST(TLiPhotoFiltersTest, ALibraryFilterGetsOneInactiveChildPerAlbumOnce)
{
    auto filter = libraryFilter();
    EXPECT_EQ(filter->albumsDataFullPath(), photoRoot() + u"/"_s + kRelPath);
    ASSERT_EQ(filter->children().size(), 3u);
    const QStringList names{u"Holidays"_s, u"Family"_s, u"Last"_s};
    const QList<qint64> ids{1, 2, 999000};
    // Children come in the order of the albums in the file, so one index serves the children, the
    // names and the identifiers.
    for (std::size_t i = 0; i < 3; ++i) {
        const auto &child = dynamic_cast<const TLiPhotoAlbumFilter &>(*filter->children()[i]);
        EXPECT_EQ(child.iPhotoAlbumId(), ids[qsizetype(i)]);
        EXPECT_EQ(child.name(), names[qsizetype(i)]);
        EXPECT_EQ(child.longDescription(), u"About "_s + names[qsizetype(i)]);
        EXPECT_FALSE(child.isActive());
        EXPECT_TRUE(child.isInclusion() && child.isEditable() && child.isVisible());
        EXPECT_EQ(child.parent(), filter.get());
    }

    // A stored filter keeps its children and the user's choices; setting the path adds none.
    filter->children()[1]->setIsActive(true);
    // Family is active when the filter is stored. Removing the first stored child, Holidays,
    // leaves Family at index 0 and Last at index 1 in the filter read back.
    QVariantMap stored = filter->toDictionary(false);
    QVariantList children = stored.value(TLBackupFilter_Children).toList();
    children.removeFirst();
    stored.insert(TLBackupFilter_Children, children);
    auto read = TLFiltersFactory::sharedInstance().instanceFromDictionary(stored);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->children().size(), 2u);
    EXPECT_TRUE(read->children()[0]->isActive());
    // The album file still lists three albums, yet the two stored children remain as they are: a
    // filter that already has children is not filled again by setting its path.
    dynamic_cast<TLiPhotoFilter &>(*read).setAlbumsDataRelPath(kRelPath);
    EXPECT_EQ(read->children().size(), 2u);

    // Refreshing puts the missing album back at the end and drops children of vanished albums.
    auto &library = dynamic_cast<TLiPhotoFilter &>(*read);
    // No album 77 exists in the library, so the children before the refresh are 2, 999000 and 77.
    // Refreshing drops 77 and appends the missing 1, giving 2, 999000, 1.
    library.addChild(std::make_unique<TLiPhotoAlbumFilter>(TLiPhotoAlbum(photofixture::album(77, "Gone", {}))));
    library.refreshAlbumsList();
    QList<qint64> refreshed;
    for (const auto &child : library.children())
        refreshed.append(dynamic_cast<const TLiPhotoAlbumFilter &>(*child).iPhotoAlbumId());
    EXPECT_EQ(refreshed, (QList<qint64>{2, 999000, 1}));
    // Family is still active, so the refresh kept the user's choice for an album that still
    // exists.
    EXPECT_TRUE(library.children()[0]->isActive());
}

TEST(TLiPhotoFiltersTest, OnlyActiveAlbumsSelectAndOnlyPictures)
{
    auto filter = libraryFilter();
    // Albums: 1 holds x and y, 2 holds y and a movie, 999000 holds x.
    for (const auto &child : filter->children())
        EXPECT_EQ(child->acceptsItem(picture(u"clip.mov"_s)), kTLFilterNoOpinion);
    // With no active child the library filter decides by its AND setting alone. It excludes x.jpg
    // although two albums hold it, and as an AND filter it includes z.jpg, which no listed album
    // holds.
    EXPECT_EQ(filter->acceptsItem(picture(u"x.jpg"_s)), kTLFilterExclude); // no active album: 0
    filter->setIsAndFilter(true);
    EXPECT_EQ(filter->acceptsItem(picture(u"z.jpg"_s)), kTLFilterInclude); // an AND one: 1
    filter->setIsAndFilter(false);

    filter->children()[1]->setIsActive(true); // Family
    EXPECT_EQ(filter->acceptsItem(picture(u"Y.JPG"_s)), kTLFilterInclude);
    // Once one album is active, a picture outside it gets no opinion instead of the exclusion seen
    // above.
    EXPECT_EQ(filter->acceptsItem(picture(u"x.jpg"_s)), kTLFilterNoOpinion);
    // Family holds this movie and is active, but album filters select images only.
    EXPECT_EQ(filter->acceptsItem(picture(u"clip.mov"_s)), kTLFilterNoOpinion);
    filter->children()[0]->setIsActive(true); // Holidays too
    EXPECT_EQ(filter->acceptsItem(picture(u"x.jpg"_s)), kTLFilterInclude);

    // An album filter of an album that is gone holds nothing.
    TLiPhotoAlbumFilter gone;
    // Album 999001 is in the file and holds z.jpg, but the reader leaves it out, so the filter
    // finds no album and has no opinion on the picture.
    gone.setiPhotoAlbumId(999001);
    EXPECT_FALSE(gone.iPhotoAlbum());
    EXPECT_EQ(gone.acceptsItem(picture(u"z.jpg"_s)), kTLFilterNoOpinion);
    // The folder questions depend on the library filter above the album filter; without that
    // parent there is no library folder to compare with or to offer as a root.
    EXPECT_EQ(gone.mayScanFolder(photoFolder(photoRoot()), false), kTLFilterNoOpinion); // no parent
    EXPECT_TRUE(gone.rootDirectories().isEmpty());
    // acceptsItem() is for files; passing a folder is a caller's error and throws.
    EXPECT_THROW(gone.acceptsItem(photoFolder(photoRoot())), TLException);
}

TEST(TLiPhotoFiltersTest, AllAlbumsSelectsEveryAlbumPictureAndAnExclusionLeavesThemOut)
{
    TLiPhotoAllAlbumsFilter all(libraryDictionary(kTLiPhotoAllAlbumsFilterClassId));
    EXPECT_EQ(all.acceptsItem(picture(u"X.jpg"_s)), kTLFilterInclude);
    EXPECT_EQ(all.acceptsItem(picture(u"y.jpg"_s)), kTLFilterInclude);
    EXPECT_EQ(all.acceptsItem(picture(u"z.jpg"_s)), kTLFilterNoOpinion);    // only in a hidden album
    EXPECT_EQ(all.acceptsItem(picture(u"clip.mov"_s)), kTLFilterNoOpinion); // a movie
    // As an exclusion it turns only its own matches around: album pictures are excluded, while
    // z.jpg still gets no opinion.
    all.setIsInclusion(false);
    EXPECT_EQ(all.acceptsItem(picture(u"x.jpg"_s)), kTLFilterExclude);
    EXPECT_EQ(all.acceptsItem(picture(u"z.jpg"_s)), kTLFilterNoOpinion);
}

TEST(TLiPhotoFiltersTest, FoldersFollowTheLibraryFolder)
{
    const QString library = photoRoot() + u"/Pictures/Photo Library"_s;
    struct Case {
        const char *what;
        QString folder;
        bool shallow;
        TLFilterAnswer inclusion;
        TLFilterAnswer exclusion;
    };
    // Inside the library the answer follows the inclusion setting, whatever the case of the path
    // or the shallow flag. An ancestor is included only for a deep scan by an inclusion, since the
    // library has to be reached through it; an exclusion has no opinion there, so the rest of
    // Pictures is not shut out.
    const Case cases[] = {
        {"the library", library, false, kTLFilterInclude, kTLFilterExclude},
        {"inside, other case", photoRoot() + u"/pictures/PHOTO LIBRARY/Originals"_s, true, kTLFilterInclude, kTLFilterExclude},
        {"an ancestor on the way down", photoRoot() + u"/Pictures"_s, false, kTLFilterInclude, kTLFilterNoOpinion},
        {"an ancestor on its own", photoRoot() + u"/Pictures"_s, true, kTLFilterNoOpinion, kTLFilterNoOpinion},
        {"beside", photoRoot() + u"/Documents"_s, false, kTLFilterNoOpinion, kTLFilterNoOpinion},
    };
    auto group = libraryFilter();
    TLiPhotoAllAlbumsFilter all(libraryDictionary(kTLiPhotoAllAlbumsFilterClassId));
    for (const Case &c : cases) {
        for (const bool inclusion : {true, false}) {
            group->setIsInclusion(inclusion);
            all.setIsInclusion(inclusion);
            const TLFilterAnswer expected = inclusion ? c.inclusion : c.exclusion;
            EXPECT_EQ(group->mayScanFolder(photoFolder(c.folder), c.shallow), expected) << c.what << inclusion;
            EXPECT_EQ(all.mayScanFolder(photoFolder(c.folder), c.shallow), expected) << c.what << inclusion;
            // The child is inactive and its own inclusion setting is never changed here, yet its
            // expected answer switches with the group's: for folders an album filter follows its
            // parent.
            EXPECT_EQ(group->children()[0]->mayScanFolder(photoFolder(c.folder), c.shallow), expected) << c.what;
        }
    }
    group->setIsInclusion(true);
    EXPECT_EQ(group->rootDirectories(), QStringList{library});
    // Each album shares the library's folder as its root, so the child offers the same single
    // directory as the group.
    EXPECT_EQ(group->children()[2]->rootDirectories(), QStringList{library});
    group->setIsInclusion(false);
    // An exclusion has nothing of its own to scan and therefore offers no roots.
    EXPECT_TRUE(group->rootDirectories().isEmpty());
}

TEST(TLiPhotoFiltersTest, StoredFormsKeepTheLibraryAndExpandingRootsItAtHome)
{
    auto filter = libraryFilter();
    filter->children()[0]->setIsActive(true);
    TLiPhotoAllAlbumsFilter all(libraryDictionary(kTLiPhotoAllAlbumsFilterClassId));
    // The pointers are borrowed from the filters above, which outlive the loop. The third is a
    // child, so it is stored and read back without its parent.
    const std::vector<const TLBackupFilter *> filters{filter.get(), &all, filter->children()[0].get()};
    for (const TLBackupFilter *original : filters) {
        const QVariantMap dictionary = original->toDictionary(false);
        auto read = TLFiltersFactory::sharedInstance().instanceFromDictionary(dictionary);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->toDictionary(false), dictionary);
        // Both encodings must give back a filter with the same dictionary and also the same answer
        // for x.jpg, so that state missing from the dictionary would still show.
        for (const auto kind : {TLCoder::Kind::Keyed, TLCoder::Kind::Sequential}) {
            QString error;
            auto decoded = TLCoder::decodeAs<TLBackupFilter>(TLCoder::encode(*original, kind), &error);
            ASSERT_TRUE(decoded) << error.toStdString();
            EXPECT_EQ(decoded->toDictionary(false), dictionary);
            EXPECT_EQ(decoded->acceptsItem(picture(u"x.jpg"_s)), original->acceptsItem(picture(u"x.jpg"_s)));
        }
    }
    EXPECT_EQ(filter->toDictionary(false).value(TLBackupFilter_iPhotoRootDirectory), photoRoot());
    EXPECT_EQ(filter->children()[0]->toDictionary(false).value(TLBackupFilter_iPhotoAlbumId), 1);

    // Without a stored root the filter is rooted at the current user's home folder.
    QVariantMap noRoot = libraryDictionary(kTLiPhotoFilterClassId);
    noRoot.remove(TLBackupFilter_iPhotoRootDirectory);
    TLiPhotoFilter homeRooted(noRoot);
    EXPECT_EQ(homeRooted.rootDirectory(), TLFilterHomeFolder::currentUserHomeFolder());
    // The stored root is an absolute temporary folder, yet expanding replaces it with the home
    // folder. The relative path is kept, so the full album path moves along with the root.
    filter->expandTildeInPath();
    EXPECT_EQ(filter->rootDirectory(), homeRooted.rootDirectory());
    EXPECT_EQ(filter->albumsDataFullPath(), homeRooted.rootDirectory() + u"/"_s + kRelPath);
}
