/*
 * Publishes local files as photos and keeps two mappings in step: path to photo id, and path to
 * albums and dates. The scan calls scannedFileDate() to note a file's new dates and albums;
 * upload() later checks the token, sends what changed, files the photo into photosets and only
 * then copies the new dates over the uploaded ones. A failed upload raises before that last step,
 * so the recorded dates stay as they were. setContext() and setToken() must come before upload(),
 * which otherwise raises.
 */
#include "engine/destinations/photosharing/TLFlickrDeviceFileManager.h"

#include "engine/destinations/photosharing/TLFileMetadata.h"
#include "engine/destinations/photosharing/TLFlickrVocabulary.h"
#include "engine/model/base/TLErrorInfo.h"
#include "engine/model/base/TLException.h"
#include "engine/model/files/TLPathUtils.h"
#include "engine/model/photos/TLiPhotoAlbumProvider.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/PathAlgebra.h"

#include <algorithm>
#include <thread>

namespace {

// Every photo carries this tag after the file's own keywords.
const QString kPublishedTag = QStringLiteral("Steadfile");

} // namespace

TLFlickrDeviceFileManager::TLFlickrDeviceFileManager()
    : _library(&TLiPhotoAlbumProvider::sharediPhotoAlbumProvider()), _index(&TLXattrMetadataIndex::shared())
{
}

TLFlickrDeviceFileManager::~TLFlickrDeviceFileManager()
{
    // The session would otherwise keep a delegate pointer to an object whose destruction has
    // already begun.
    if (_currentSession)
        _currentSession->setCopyDelegate(nullptr);
}

void TLFlickrDeviceFileManager::setContext(const TLFlickrContext &context)
{
    _currentSession = TLFlickrSession::flickrSessionWithContext(context);
    _currentSession->setCopyDelegate(this);
}

void TLFlickrDeviceFileManager::setSources(const TLiPhotoAlbumProvider *library, const TLFileMetadataIndex *index)
{
    _library = library;
    _index = index;
}

qint32 TLFlickrDeviceFileManager::tokenIsValid()
{
    if (!_currentSession)
        return -1;
    const std::unique_ptr<TLFlickrUserInfo> user = _currentSession->checkToken(_token);
    if (!user)
        return -1;
    // A record without a user id is a refusal by the site; a missing record, handled above, only
    // means that no verdict was reached.
    return user->userID().isNull() ? 0 : 1;
}

void TLFlickrDeviceFileManager::clearMapping()
{
    _flickrMapping.clear();
    _iPhotoMapping.clear();
}

// Only the object's address travels to the detached thread, as an opaque sender, because the
// thread may outlive the file manager. It serves to identify the sender, not to reach it.
void TLFlickrDeviceFileManager::sendDisconnectedNotification()
{
    // Observers run on a thread of their own, so the upload can raise without waiting for them.
    std::thread([sender = static_cast<const void *>(this)] {
        platform::NotificationCenter::defaultCenter().post(QString(TLFlickrDeviceFileManagerDisconnectedNotification), sender);
    }).detach();
}

qint32 TLFlickrDeviceFileManager::copyProgress(quint64 bytesCopied, quint64 bytesTotal)
{
    // Without a delegate for the current upload the answer is 0.
    return _copyDelegate ? _copyDelegate->copyProgress(bytesCopied, bytesTotal) : 0;
}

// Hands the data on unchanged: the output points at the caller's own buffer, so nothing is copied
// and there is no second buffer to free.
void TLFlickrDeviceFileManager::preWrite(const void *inBuffer, quint32 inSize, const void **outBuffer, quint32 *outSize)
{
    *outBuffer = inBuffer;
    *outSize = inSize;
}

quint32 TLFlickrDeviceFileManager::versionsCountForPath(const QString &path) const
{
    // The mapping is mutable so that this const question can load it on demand. Without a plist
    // name nothing is loaded and the answer comes from the table in memory.
    if (!_flickrMapping.isLoaded() && !_flickrMapping.plistName().isEmpty())
        _flickrMapping.load();
    return _flickrMapping.photoIdForPath(path).isEmpty() ? 0 : 1;
}

std::optional<double> TLFlickrDeviceFileManager::scannedFileDate(const QString &path, double fileModifiedDate, double now)
{
    QList<qint64> albumIds;
    for (const TLiPhotoAlbum &album : _library->allAlbums()) {
        // No selection at all lets every album count, whereas a selection that is present but
        // empty matches none.
        if ((!_selectediPhotoAlbumIds || _selectediPhotoAlbumIds->contains(album.albumId()))
            && album.containsImageWithPath(path, QString(TLiPhotoMediaType_Image)))
            albumIds.append(album.albumId());
    }
    const double metadataDate = _library->lastModificationDateOfPhotoMetadataForPath(path);
    // The new dates must be in the mapping before fileWasModifiedAtPath() is asked below;
    // recordUpload() later takes them from there as the uploaded ones.
    _iPhotoMapping.setNewModifiedFileDate(fileModifiedDate, path);
    _iPhotoMapping.setNewModifiedMetadataDate(metadataDate, path);
    double date = now;
    if (_iPhotoMapping.sameAlbumIds(albumIds, path)) {
        if (!_iPhotoMapping.fileWasModifiedAtPath(path)) {
            _iPhotoMapping.store();
            return std::nullopt;
        }
        // With a file date of 100 and a metadata date of 250, the catalogue gets 250; had the
        // albums changed as well, this branch would be skipped and the date would stay at now.
        date = std::max(fileModifiedDate, metadataDate);
    } else {
        _iPhotoMapping.setNewAlbumIds(albumIds, path);
    }
    _iPhotoMapping.store();
    return date;
}

// Must never return: upload() uses the session and the checked user record right after the tests
// that end here.
void TLFlickrDeviceFileManager::failUpload(const QString &source) const
{
    const QString message = QStringLiteral("Unable to copy file to destination - upload interrupted");
    TLException::raiseErrInfoReason(kTLFlickrDeviceFileManagerException, TLErrorInfo::errorInfoWithPath(source, message), message);
}

// Asks the site again, so that a transfer that failed under a valid token is not announced as a
// lost account. Without an answer the cached user is dropped, and on a refusal its id is cleared;
// either way the next upload with a confirmed token fetches the account details anew.
void TLFlickrDeviceFileManager::announceIfDisconnected()
{
    const std::unique_ptr<TLFlickrUserInfo> user = _currentSession->checkToken(_token);
    if (!user)
        _flickrUserInfo.reset();
    else if (user->userID().isNull() && _flickrUserInfo)
        _flickrUserInfo->setUserID(QString());
    if (!user || user->userID().isNull())
        sendDisconnectedNotification();
}

// Sources are tried in order: the library albums that hold the file, then the first selected
// folder above it, then the fixed name. An account known not to be Pro gets the fixed name at
// once; while no user record is cached, the albums and folders still apply.
QList<QVariantMap> TLFlickrDeviceFileManager::photosetNamesAndDescriptionsForFileAtPath(const QString &path) const
{
    if (!_createPhotoset)
        return {};
    auto named = [](const QString &name, const QString &description = QString()) {
        QVariantMap photoset{{QString(FLICKRPHOTOSETINFO_NAME), name}};
        if (!description.isEmpty())
            photoset.insert(QString(FLICKRPHOTOSETINFO_DESCRIPTION), description);
        return photoset;
    };
    const QList<QVariantMap> fixed = _photosetName.isEmpty() ? QList<QVariantMap>() : QList<QVariantMap>{named(_photosetName)};
    if (_flickrUserInfo && _flickrUserInfo->isPro() == TLFlickrUserInfoIsProUser_No)
        return fixed;
    if (_iPhotoGleansetSelected && _library) {
        QList<QVariantMap> albums;
        for (const qint64 albumId : _selectediPhotoAlbumIds.value_or(_library->allAlbumIds())) {
            const std::optional<TLiPhotoAlbum> album = _library->iPhotoAlbumForAlbumId(albumId);
            if (album && album->containsImageWithPath(path, QString(TLiPhotoMediaType_Image)))
                albums.append(named(album->albumName(), album->comments()));
        }
        if (!albums.isEmpty())
            return albums;
    }
    for (const QString &folder : _selectedFolders) {
        if (!TLPathUtils::pathIsParentOfPath(folder, path))
            continue;
        const QStringList folderComponents = platform::path::pathComponents(folder);
        const QStringList fileComponents = platform::path::pathComponents(path);
        const qsizetype n = folderComponents.size();
        const qsizetype m = fileComponents.size();
        if (m <= n)
            break; // the folder itself
        // For the folder /Pics, the file /Pics/a.jpg has one component more than the folder, and
        // index m - 2 is the folder's own name, "Pics". For /Pics/Rome/Day1/a.jpg, index n is the
        // first level below the folder, "Rome", so deeper levels share that photoset.
        return {named(m == n + 1 ? fileComponents[m - 2] : fileComponents[n])};
    }
    return fixed;
}

std::unique_ptr<TLFlickrPhotoInfo> TLFlickrDeviceFileManager::photoRecordForFile(const QString &source) const
{
    const TLFileMetadata metadata(source, *_library, *_index);
    auto photo = std::make_unique<TLFlickrPhotoInfo>();
    photo->setTitle(metadata.title());
    photo->setDescription(metadata.comment());
    QStringList keywords = metadata.keywords();
    keywords.append(kPublishedTag);
    for (const QString &keyword : keywords) {
        auto tag = std::make_shared<TLFlickrTagInfo>();
        tag->setText(keyword);
        photo->addtag(std::move(tag));
    }
    photo->setContentType(_contentType);
    photo->setIsHidden(_hidden);
    photo->setSafetyLevel(_safetyLevel);
    auto visibility = std::make_shared<TLFlickrVisibilityInfo>();
    visibility->setIsPublic(_isPublic);
    visibility->setIsFriend(_visibleToFriends);
    visibility->setIsFamily(_visibleToFamily);
    photo->setVisibility(std::move(visibility));
    const QString mapped = _flickrMapping.photoIdForPath(source);
    // An id mapped by an earlier upload ties the record to the photo already on the site; an empty
    // entry becomes a null id, just as for a path that was never mapped.
    photo->setPhotoID(mapped.isEmpty() ? QString() : mapped);
    return photo;
}

void TLFlickrDeviceFileManager::fileIntoPhotosets(const QString &source, const TLFlickrPhotoInfo &photo)
{
    const QList<QVariantMap> wanted = photosetNamesAndDescriptionsForFileAtPath(source);
    // A photo without an id cannot be named in a photoset call, so the list of sets is not even
    // fetched for it.
    if (wanted.isEmpty() || photo.photoID().isEmpty())
        return;
    const auto fetched = _currentSession->photosetsOfUser(nullptr, _token);
    for (const QVariantMap &photoset : wanted) {
        const QString name = photoset.value(QString(FLICKRPHOTOSETINFO_NAME)).toString();
        // Points into the fetched list, which outlives the loop. Names are compared exactly, and
        // the first set with the wanted name takes the photo.
        const TLFlickrPhotosetInfo *existing = nullptr;
        if (fetched) {
            for (const auto &candidate : *fetched) {
                if (candidate->name() == name) {
                    existing = candidate.get();
                    break;
                }
            }
        }
        if (existing)
            _currentSession->addPhoto(photo, *existing, _token);
        else
            _currentSession->createPhotosetWithPhoto(photo, name, photoset.value(QString(FLICKRPHOTOSETINFO_DESCRIPTION)).toString(),
                                                     _token);
    }
}

void TLFlickrDeviceFileManager::recordUpload(const QString &source, const TLFlickrPhotoInfo &photo)
{
    bool fileModified = false;
    bool metadataModified = false;
    // When neither date changed, as after a change of albums alone, there is nothing to record.
    if (!_iPhotoMapping.fileWasModifiedAtPath(source, &fileModified, &metadataModified))
        return;
    if (fileModified) {
        const QString older = _flickrMapping.photoIdForPath(source);
        // A differing id means the new version became a photo of its own. With 11 mapped and 12
        // just uploaded, photo 11 is deleted from the site and the path is then mapped to 12; with
        // equal ids nothing is deleted.
        if (!older.isEmpty() && older != photo.photoID()) {
            TLFlickrPhotoInfo replaced;
            replaced.setPhotoID(older);
            _currentSession->deletePhoto(replaced, _token);
            _flickrMapping.removePath(source);
        }
        if (!photo.photoID().isEmpty())
            _flickrMapping.addPhotoId(photo.photoID(), source);
        // The ids are written here, ahead of the dates, which upload() stores last. If the run
        // stops in between, the dates on disk are still the old ones while the photo is already
        // known.
        _flickrMapping.store();
        _iPhotoMapping.setModifiedFileDate(_iPhotoMapping.newModifiedFileDateForPath(source), source);
    }
    if (metadataModified)
        _iPhotoMapping.setModifiedMetadataDate(_iPhotoMapping.newModifiedMetadataDateForPath(source), source);
    _iPhotoMapping.setModifiedDate(_iPhotoMapping.newModifiedDateForPath(source), source);
}

void TLFlickrDeviceFileManager::upload(const QString &localSource, const QString &, TLCopyCallbacks *delegate)
{
    if (!_flickrMapping.isLoaded() && !_flickrMapping.plistName().isEmpty())
        _flickrMapping.load();
    if (!_iPhotoMapping.isLoaded())
        _iPhotoMapping.load();
    // Without an account nothing can be published; the file must not count as backed up.
    if (!_currentSession || _token.isEmpty())
        failUpload(localSource);

    std::unique_ptr<TLFlickrUserInfo> checked = _currentSession->checkToken(_token);
    if (!checked) {
        _flickrUserInfo.reset();
        sendDisconnectedNotification();
        failUpload(localSource);
    }
    if (checked->userID().isNull()) {
        // Clearing the id is enough to make the next confirmed upload fetch the account again,
        // since the test below looks for a null id.
        if (_flickrUserInfo)
            _flickrUserInfo->setUserID(QString());
        sendDisconnectedNotification();
        failUpload(localSource);
    }
    // Account details are fetched once and kept while the token stays confirmed; the choice of
    // photosets reads the Pro status from them.
    if (!_flickrUserInfo || _flickrUserInfo->userID().isNull()) {
        _flickrUserInfo = std::move(checked);
        _currentSession->getUserInfo(_flickrUserInfo->userID(), *_flickrUserInfo, _token);
    }

    // Built even when nothing needs sending, because filing into photosets uses the mapped photo
    // id: a file whose albums alone changed is not sent again but still reaches its new sets.
    const std::unique_ptr<TLFlickrPhotoInfo> photo = photoRecordForFile(localSource);
    _copyDelegate = delegate;
    bool fileModified = false;
    bool metadataModified = false;
    if (_iPhotoMapping.fileWasModifiedAtPath(localSource, &fileModified, &metadataModified)) {
        _currentSession->setCopyDelegate(this);
        const bool sent = _currentSession->uploadPhotoAtPath(localSource, *photo, fileModified, metadataModified, _token);
        // Reset before failUpload() can raise, so that the caller's delegate is not kept beyond
        // this call.
        _copyDelegate = nullptr;
        if (!sent) {
            announceIfDisconnected();
            failUpload(localSource);
        }
    }
    _copyDelegate = nullptr;
    // Reached after a successful send or when none was needed, so the photo record carries
    // whatever id is known by now.
    fileIntoPhotosets(localSource, *photo);
    _iPhotoMapping.refreshAlbumIdsForPath(localSource);
    recordUpload(localSource, *photo);
    _iPhotoMapping.store();
}
