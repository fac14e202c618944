#pragma once

#include "engine/destinations/TLUploadOnlyFileManager.h"
#include "engine/destinations/photosharing/TLFlickrMapping.h"
#include "engine/destinations/photosharing/TLFlickrSession.h"
#include "engine/model/photos/TLiPhotoMapping.h"

#include <QLatin1StringView>
#include <QList>
#include <QVariantList>

#include <memory>
#include <optional>

inline constexpr QLatin1StringView kTLFlickrDeviceFileManagerException{"TLFlickrDeviceFileManagerException"};
// Posted (on a thread of its own, with the file manager as sender) when the account's token is
// no longer confirmed by the site.
inline constexpr QLatin1StringView TLFlickrDeviceFileManagerDisconnectedNotification{"flickrDeviceFileManagerDisconnected"};

class TLFileMetadataIndex;
class TLiPhotoAlbumProvider;

// The file manager of a photo-sharing destination: every file backed up is published as a
// photo of the account (title, description and tags from its metadata, the account's chosen
// visibility, safety level, content type and hidden state, plus the tag "Steadfile"), replaces
// the photo of its earlier version, and is filed into photosets named after the photo-library
// albums or the selected folders that hold it, or one fixed photoset. Upload only: the rest of
// the destination protocol answers as a destination that takes everything and keeps one
// version of what it mapped.
//
// Each upload checks the token first. An upload without a session or token, a token the site
// does not confirm (the disconnect notification is then posted from another thread) and a
// failed upload raise kTLFlickrDeviceFileManagerException for the file; photoset calls that
// fail leave the photo outside the set. The photo-library mapping (shared with the plan's scan
// thread, which records each picture's albums and dates) says what changed since the last
// upload: a changed file is sent again, a file whose metadata alone changed gets its tags set.
//
// Used by the plan's transfer thread; the photo-library mapping locks itself.
class TLFlickrDeviceFileManager : public TLUploadOnlyFileManager, public TLCopyCallbacks {
public:
    TLFlickrDeviceFileManager();
    ~TLFlickrDeviceFileManager() override;

    // Replaces the session with one over the context, with this file manager as its delegate.
    void setContext(const TLFlickrContext &context);
    void setToken(const QString &token) { _token = token; }
    const QString &token() const { return _token; }
    void setContentType(const QString &value) { _contentType = value; }
    void setHidden(const QString &value) { _hidden = value; }
    void setIsPublic(const QString &value) { _isPublic = value; }
    void setVisibleToFriends(const QString &value) { _visibleToFriends = value; }
    void setVisibleToFamily(const QString &value) { _visibleToFamily = value; }
    void setSafetyLevel(const QString &value) { _safetyLevel = value; }
    void setCreatePhotoset(bool value) { _createPhotoset = value; }
    void setPhotosetName(const QString &value) { _photosetName = value; }
    void setiPhotoGleansetSelected(bool value) { _iPhotoGleansetSelected = value; }
    // Nothing: every album counts.
    void setSelectediPhotoAlbumIds(const std::optional<QList<qint64>> &ids) { _selectediPhotoAlbumIds = ids; }
    void setSelectedFolders(const QStringList &folders) { _selectedFolders = folders; }
    void setFlickrMappingPlistName(const QString &name) { _flickrMapping.setPlistName(name); }
    QString flickrMappingPlisName() const { return _flickrMapping.plistName(); }
    void setiPhotoMappingPlistName(const QString &name) { _iPhotoMapping.setPlistName(name); }
    QString iPhotoMappingPlisName() const { return _iPhotoMapping.plistName(); }
    TLiPhotoMapping &iPhotoMapping() { return _iPhotoMapping; }
    // Where albums and the index's metadata come from (the shared album reader and the
    // extended attributes by default); not owned.
    void setSources(const TLiPhotoAlbumProvider *library, const TLFileMetadataIndex *index);

    const std::optional<QList<qint64>> &selectediPhotoAlbumIds() const { return _selectediPhotoAlbumIds; }

    // The scan's judgement of one file of the plan (its full path, its modification date and
    // now, as seconds since 1 January 2001): records the albums (among the chosen ones) that
    // hold it as a picture, its file date and its photo-library metadata date as the new ones
    // of the photo-library mapping, and stores the mapping. Nothing when its albums and dates
    // are as at its last upload (nothing to send); otherwise the modification date the catalogue
    // should keep: the later of the two dates when only they changed, now when its albums did.
    std::optional<double> scannedFileDate(const QString &path, double fileModifiedDate, double now);

    // 1 when the site confirms the token, 0 when it refuses it, -1 without an answer.
    qint32 tokenIsValid();
    // Removes both mapping files.
    void clearMapping();
    void sendDisconnectedNotification();
    // The photosets (name and description dictionaries, TLFlickrPhotosetInfo keys) the file
    // goes into; empty for none.
    QList<QVariantMap> photosetNamesAndDescriptionsForFileAtPath(const QString &path) const;

    // TLCopyCallbacks: the session's progress, passed to the upload's delegate.
    qint32 copyProgress(quint64 bytesCopied, quint64 bytesTotal) override;
    void preWrite(const void *inBuffer, quint32 inSize, const void **outBuffer, quint32 *outSize) override;    // The destination protocol, beyond an upload-only destination's answers.
    bool versionsFromFileManager() const override { return true; }
    // 1 when a photo is mapped to the path (the mapping is loaded by the first question).
    quint32 versionsCountForPath(const QString &path) const override;
    void upload(const QString &localSource, const QString &path, TLCopyCallbacks *delegate) override;



private:
    [[noreturn]] void failUpload(const QString &source) const;
    // Checks the token again after a failure and announces a lost account.
    void announceIfDisconnected();
    std::unique_ptr<TLFlickrPhotoInfo> photoRecordForFile(const QString &source) const;
    void fileIntoPhotosets(const QString &source, const TLFlickrPhotoInfo &photo);
    void recordUpload(const QString &source, const TLFlickrPhotoInfo &photo);

    QString _token;
    QString _contentType;
    QString _hidden;
    QString _isPublic;
    QString _visibleToFriends;
    QString _visibleToFamily;
    QString _safetyLevel;
    bool _createPhotoset = false;
    QString _photosetName;
    bool _iPhotoGleansetSelected = false;
    std::optional<QList<qint64>> _selectediPhotoAlbumIds;
    QStringList _selectedFolders;
    std::unique_ptr<TLFlickrSession> _currentSession;
    TLCopyCallbacks *_copyDelegate = nullptr; // not owned; the current upload's
    mutable TLFlickrMapping _flickrMapping;
    std::unique_ptr<TLFlickrUserInfo> _flickrUserInfo;
    TLiPhotoMapping _iPhotoMapping;
    const TLiPhotoAlbumProvider *_library;
    const TLFileMetadataIndex *_index;
};
