#pragma once

#include "engine/destinations/photosharing/TLFlickrAPICall.h"
#include "engine/destinations/photosharing/TLFlickrContext.h"
#include "engine/destinations/photosharing/TLFlickrPhotoInfo.h"
#include "engine/destinations/photosharing/TLFlickrPhotosetInfo.h"
#include "engine/destinations/photosharing/TLFlickrUserInfo.h"

#include <memory>
#include <optional>
#include <vector>

class TLCopyCallbacks;

// The photo-sharing site's operations over one context: authentication, people, photos,
// photosets, account preferences and photo upload. Each call carries "api_key" first and is
// signed with the context's secret; answers are read as TLFlickrAnswer describes. Nothing
// raises: a missing answer or an error answer ("stat" = "fail") gives the operation's failure
// value, and with logError(true) the site's message is logged (never a token).
//
// Uploads are multipart POSTs streamed from disk: the text parameters in order, "api_sig"
// (signed without "method"), then the file under its base name (never its local path) with its
// image content type. The copy delegate hears the progress and may abort it.
//
// Synchronous; one thread uses a session at a time.
class TLFlickrSession {
public:
    explicit TLFlickrSession(const TLFlickrContext &context) : _context(context) {}
    static std::unique_ptr<TLFlickrSession> flickrSessionWithContext(const TLFlickrContext &context)
    {
        return std::make_unique<TLFlickrSession>(context);
    }
    const TLFlickrContext &context() const { return _context; }
    void logError(bool on) { _logError = on; }

    // Authentication.
    QString getFrob();
    QString loginLinkWithAccessPermission(const QString &permission, const QString &frob) const;
    QString newUserLoginLinkWithAccessPermission(const QString &permission, const QString &frob) const;
    // The token; *userInfo is reset, then set when the answer names the user.
    QString getTokenWithFrob(const QString &frob, std::unique_ptr<TLFlickrUserInfo> *userInfo);
    QString getFullTokenWithMiniToken(const QString &miniToken);
    // Nothing without an answer; a record without userID for an answer without a valid token.
    std::unique_ptr<TLFlickrUserInfo> checkToken(const QString &token);

    // People.
    static QString queryForUserInfo(const QString &userID, const TLFlickrContext &context, const QString &token);
    void getUserInfo(const QString &userID, TLFlickrUserInfo &userInfo, const QString &token);

    // Photos.
    void deletePhoto(const TLFlickrPhotoInfo &photo, const QString &token);
    bool setInfoForPhoto(const TLFlickrPhotoInfo &photo, const QString &token);
    std::unique_ptr<TLFlickrPhotoInfo> photoInfoForPhotoWithID(const QString &photoID, const QString &secret, const QString &token);
    void addTag(const QString &tags, const TLFlickrPhotoInfo &photo, const QString &token);

    // Photosets. photosetsOfUser: nothing on an error answer.
    std::optional<std::vector<std::unique_ptr<TLFlickrPhotosetInfo>>> photosetsOfUser(const TLFlickrUserInfo *user,
                                                                                     const QString &token);
    std::unique_ptr<TLFlickrPhotosetInfo> createPhotosetWithPhoto(const TLFlickrPhotoInfo &photo, const QString &title,
                                                                  const QString &description, const QString &token);
    void deletePhotoset(const TLFlickrPhotosetInfo &photoset, const QString &token);
    void addPhoto(const TLFlickrPhotoInfo &photo, const TLFlickrPhotosetInfo &photoset, const QString &token);
    void removePhoto(const TLFlickrPhotoInfo &photo, const TLFlickrPhotosetInfo &photoset, const QString &token);

    // Account preferences.
    QString getDefaultContentTypeWithToken(const QString &token);
    QString getDefaultHiddenWithToken(const QString &token);
    QString getDefaultSafetyLevelWithToken(const QString &token);
    // "_privacy" 1 to 5 as the three visibility values; other values clear them; an error
    // answer leaves them as they were.
    void getDefaultPrivacyWithToken(const QString &token, QString *isPublic, QString *visibleToFriends, QString *visibleToFamily);

    // Upload. Without uploadFile only the tags are set (when uploadMetadata). An upload without
    // a token sends nothing and fails. The photo's photoID is set from the answer.
    bool uploadPhotoAtPath(const QString &path, TLFlickrPhotoInfo &photo, bool uploadFile, bool uploadMetadata,
                           const QString &token);
    bool replacePhotoWithID(const QString &photoID, const QString &path, const QString &token);
    void setCopyDelegate(TLCopyCallbacks *delegate) { _copyDelegate = delegate; }
    TLCopyCallbacks *copyDelegate() const { return _copyDelegate; }
    void setUploadFileSize(quint64 size) { _uploadFileSize = size; }
    quint64 uploadFileSize() const { return _uploadFileSize; }

private:
    // Sends the method with "api_key" first and the parameters; the answer, and its error
    // text (logged when asked) in *error.
    QVariantMap perform(const QString &method, const TLFlickrAPICall::Parameters &parameters, QString *error = nullptr);
    // The first "person" element's attribute, or null on an error answer.
    QString personAttribute(const QString &method, const QString &token, const QString &attribute);
    // Posts the pairs and the file; the answer body, or nothing on a failed transfer.
    std::optional<QByteArray> postFile(const QString &url, const TLFlickrAPICall::Parameters &pairs, const QString &path);
    bool progressAllows(std::int64_t total, std::int64_t sent) const;

    TLFlickrContext _context;
    TLCopyCallbacks *_copyDelegate = nullptr; // not owned
    quint64 _uploadFileSize = 0;
    bool _logError = false;
};
