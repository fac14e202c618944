/*
 * Carries out Flickr operations for one context: each method gathers named parameters, makes a
 * blocking call and turns the answer into a string, a flag or a record. Ordinary calls go through
 * perform(), which adds the API key and shared secret and reports any error message. Uploads and
 * replacements instead go through postFile(), which signs the form itself and reports progress to
 * the copy delegate. The session keeps state during a call, namely the logging switch and the size
 * of the file being sent, so calls on one session must not overlap.
 */
#include "engine/destinations/photosharing/TLFlickrSession.h"

#include "engine/destinations/photosharing/TLFlickrAnswer.h"
#include "engine/destinations/photosharing/TLFlickrVocabulary.h"
#include "engine/destinations/http/TLHTTPTransfer.h"
#include "engine/model/copy/TLCopyCallbacks.h"
#include "platform/core/Logger.h"
#include "platform/core/PathAlgebra.h"

#include <sys/stat.h>

using Parameters = TLFlickrAPICall::Parameters;

namespace {

// Returns null when the child element is missing, whatever the text helper would give for it. The
// setters treat null as unset, so a photoset without a title gets no name instead of an empty one.
QString photosetText(const QVariantMap &element, const char *name)
{
    return TLFlickrAnswer::has(element, QString::fromLatin1(name)) ? TLFlickrAnswer::text(element, QString::fromLatin1(name))
                                                                   : QString();
}

} // namespace

// Common path of the plain API calls. The answer is returned on failure as well, so a caller that
// needs to know the outcome must pass error, which is written on every call and is null on
// success. The API key is added here, so callers must not put it in their parameters.
QVariantMap TLFlickrSession::perform(const QString &method, const Parameters &parameters, QString *error)
{
    TLFlickrAPICall call(_context);
    call.setMethodName(method);
    call.addParameter(QStringLiteral("api_key"), _context.apiKey());
    for (const auto &[name, value] : parameters)
        call.addParameter(name, value);
    // Method, parameters and secret all have to be in place before the blocking call, and the
    // response is read only after it.
    call.setSharedSecret(_context.sharedSecret());
    call.callSynchronous();
    const QVariantMap answer = call.response();
    const QString message = TLFlickrAPICall::errorMessageFromDictionary(answer);
    // Success means a null message, not an empty one. The logged line names the method and the
    // message but none of the parameters, which often include the token.
    if (!message.isNull() && _logError)
        KLOG_ERROR(QStringLiteral("%1 failed with error message : %2").arg(method, message));
    if (error)
        *error = message;
    return answer;
}

// First step of signing in: the frob goes into a login link, and once the user has agreed there,
// getTokenWithFrob() trades it for a token. Null on failure.
QString TLFlickrSession::getFrob()
{
    QString error;
    const QVariantMap answer = perform(QStringLiteral("flickr.auth.getFrob"), {}, &error);
    return error.isNull() ? TLFlickrAnswer::text(answer, QStringLiteral("frob")) : QString();
}

// Differs from newUserLoginLinkWithAccessPermission() only in the base address taken from the
// context; permission, frob, key and secret are passed on in the same way.
QString TLFlickrSession::loginLinkWithAccessPermission(const QString &permission, const QString &frob) const
{
    return TLFlickrAPICall::loginURLWithAccessPermission(_context.loginURL(), permission, frob, _context.apiKey(),
                                                         _context.sharedSecret());
}

QString TLFlickrSession::newUserLoginLinkWithAccessPermission(const QString &permission, const QString &frob) const
{
    return TLFlickrAPICall::loginURLWithAccessPermission(_context.freshLoginURL(), permission, frob, _context.apiKey(),
                                                         _context.sharedSecret());
}

// Last step of signing in, returning the token or null on failure. The caller may pass null for
// userInfo if only the token matters.
QString TLFlickrSession::getTokenWithFrob(const QString &frob, std::unique_ptr<TLFlickrUserInfo> *userInfo)
{
    // Cleared before the call, so that after a failure the caller does not find the user of an
    // earlier sign-in.
    if (userInfo)
        userInfo->reset();
    QString error;
    const QVariantMap answer = perform(QStringLiteral("flickr.auth.getToken"), {{QStringLiteral("frob"), frob}}, &error);
    if (!error.isNull())
        return QString();
    const QVariantMap auth = TLFlickrAnswer::first(answer, QStringLiteral("auth"));
    // A user record is made only when the answer holds both a token and a user; otherwise userInfo
    // stays null even though the call itself succeeded.
    if (userInfo && TLFlickrAnswer::has(auth, QStringLiteral("token")) && TLFlickrAnswer::has(auth, QStringLiteral("user"))) {
        const QVariantMap user = TLFlickrAnswer::first(auth, QStringLiteral("user"));
        *userInfo = std::make_unique<TLFlickrUserInfo>();
        (*userInfo)->setUserID(TLFlickrAnswer::attribute(user, QStringLiteral("nsid")));
        (*userInfo)->setUserName(TLFlickrAnswer::attribute(user, QStringLiteral("username")));
        (*userInfo)->setUserFullName(TLFlickrAnswer::attribute(user, QStringLiteral("fullname")));
    }
    return TLFlickrAnswer::text(auth, QStringLiteral("token"));
}

QString TLFlickrSession::getFullTokenWithMiniToken(const QString &miniToken)
{
    perform(QStringLiteral("flickr.auth.getFullToken"), {{QStringLiteral("mini_token"), miniToken}});
    return QString();
}

// Returns null only when the answer is empty. A non-empty answer lacking the token or the user
// gives a record whose ID and names are unset, so look at those and not just at the pointer.
std::unique_ptr<TLFlickrUserInfo> TLFlickrSession::checkToken(const QString &token)
{
    const bool logged = _logError;
    _logError = false; // a refused token is an answer here, not a failure
    const QVariantMap answer = perform(QStringLiteral("flickr.auth.checkToken"), {{QStringLiteral("auth_token"), token}});
    // Puts back the earlier setting instead of true, so a session that was already silent stays
    // silent.
    _logError = logged;
    if (answer.isEmpty())
        return nullptr;
    auto user = std::make_unique<TLFlickrUserInfo>();
    const QVariantMap auth = TLFlickrAnswer::first(answer, QStringLiteral("auth"));
    if (TLFlickrAnswer::has(auth, QStringLiteral("token")) && TLFlickrAnswer::has(auth, QStringLiteral("user"))) {
        const QVariantMap found = TLFlickrAnswer::first(auth, QStringLiteral("user"));
        user->setUserID(TLFlickrAnswer::attribute(found, QStringLiteral("nsid")));
        user->setUserName(TLFlickrAnswer::attribute(found, QStringLiteral("username")));
        user->setUserFullName(TLFlickrAnswer::attribute(found, QStringLiteral("fullname")));
    }
    return user;
}

// Works from the context passed in and does not go through perform(), which is why the API key is
// listed among the pairs here.
QString TLFlickrSession::queryForUserInfo(const QString &userID, const TLFlickrContext &context, const QString &token)
{
    const Parameters pairs{{QStringLiteral("api_key"), context.apiKey()},
                           {QStringLiteral("user_id"), userID},
                           {QStringLiteral("auth_token"), token}};
    return TLFlickrAPICall::queryWithMethodName(context.RESTEndPointURL(), QStringLiteral("flickr.people.getInfo"), pairs,
                                                context.sharedSecret());
}

// On failure userInfo keeps what it held before, and the caller is not told; the error only
// reaches the log.
void TLFlickrSession::getUserInfo(const QString &userID, TLFlickrUserInfo &userInfo, const QString &token)
{
    QString error;
    const QVariantMap answer = perform(QStringLiteral("flickr.people.getInfo"),
                                       {{QStringLiteral("user_id"), userID}, {QStringLiteral("auth_token"), token}}, &error);
    if (error.isNull())
        userInfo.applyResponse(answer);
}

// The outcome is not reported to the caller; a failure shows up only in the log, if logging is on.
void TLFlickrSession::deletePhoto(const TLFlickrPhotoInfo &photo, const QString &token)
{
    perform(QStringLiteral("flickr.photos.delete"), {{QStringLiteral("photo_id"), photo.photoID()}, {QStringLiteral("auth_token"), token}});
}

// Sends the tags and no other field. A photo without tags counts as done with no call made, so
// tags already on the site stay as they are.
bool TLFlickrSession::setInfoForPhoto(const TLFlickrPhotoInfo &photo, const QString &token)
{
    if (photo.tags().empty())
        return true;
    QString error;
    perform(QStringLiteral("flickr.photos.setTags"),
            {{QStringLiteral("auth_token"), token}, {QStringLiteral("photo_id"), photo.photoID()}, {QStringLiteral("tags"), photo.tagsText()}},
            &error);
    return error.isNull();
}

// Gives null both when the call fails and when the answer holds no photo element.
std::unique_ptr<TLFlickrPhotoInfo> TLFlickrSession::photoInfoForPhotoWithID(const QString &photoID, const QString &secret,
                                                                            const QString &token)
{
    Parameters pairs{{QStringLiteral("photo_id"), photoID}};
    // Only a null secret is left out; an empty one is still sent.
    if (!secret.isNull())
        pairs.emplace_back(QStringLiteral("secret"), secret);
    pairs.emplace_back(QStringLiteral("auth_token"), token);
    QString error;
    const QVariantMap answer = perform(QStringLiteral("flickr.photos.getInfo"), pairs, &error);
    return error.isNull() ? TLFlickrPhotoInfo::flickrPhotoInfoFromResponse(answer) : nullptr;
}

void TLFlickrSession::addTag(const QString &tags, const TLFlickrPhotoInfo &photo, const QString &token)
{
    perform(QStringLiteral("flickr.photos.addTags"),
            {{QStringLiteral("photo_id"), photo.photoID()}, {QStringLiteral("tags"), tags}, {QStringLiteral("auth_token"), token}});
}

// An empty optional means that the call failed, while an empty vector means that it worked and
// listed no photosets. Callers should keep the two apart.
std::optional<std::vector<std::unique_ptr<TLFlickrPhotosetInfo>>> TLFlickrSession::photosetsOfUser(const TLFlickrUserInfo *user,
                                                                                                   const QString &token)
{
    Parameters pairs;
    // Without a user the parameter is left out, and the site lists the sets of the account the
    // token belongs to.
    if (user)
        pairs.emplace_back(QStringLiteral("user_id"), user->userID());
    pairs.emplace_back(QStringLiteral("auth_token"), token);
    QString error;
    const QVariantMap answer = perform(QStringLiteral("flickr.photosets.getList"), pairs, &error);
    if (!error.isNull())
        return std::nullopt;
    std::vector<std::unique_ptr<TLFlickrPhotosetInfo>> photosets;
    const QVariantMap list = TLFlickrAnswer::first(answer, QStringLiteral("photosets"));
    for (const QVariantMap &element : TLFlickrAnswer::all(list, QStringLiteral("photoset"))) {
        auto photoset = std::make_unique<TLFlickrPhotosetInfo>();
        // In the answer these six values are attributes of the element, whereas title and
        // description are child elements and are read separately below. The table pairs each
        // attribute with the record key it is stored under.
        const std::pair<const char *, QLatin1StringView> attributes[] = {
            {"id", FLICKRPHOTOSETINFO_PHOTOSETID}, {"primary", FLICKRPHOTOSETINFO_PRIMARY}, {"secret", FLICKRPHOTOSETINFO_SECRET},
            {"server", FLICKRPHOTOSETINFO_SERVER}, {"photos", FLICKRPHOTOSETINFO_PHOTOS},   {"farm", FLICKRPHOTOSETINFO_FARM}};
        for (const auto &[name, key] : attributes)
            photoset->setField(key, TLFlickrAnswer::attribute(element, QString::fromLatin1(name)));
        photoset->setName(photosetText(element, "title"));
        photoset->setDescription(photosetText(element, "description"));
        photosets.push_back(std::move(photoset));
    }
    return photosets;
}

// The returned record carries only the new ID; title, description and primary photo are not copied
// into it. Null means that the call failed or the answer had no photoset.
std::unique_ptr<TLFlickrPhotosetInfo> TLFlickrSession::createPhotosetWithPhoto(const TLFlickrPhotoInfo &photo, const QString &title,
                                                                               const QString &description, const QString &token)
{
    Parameters pairs{{QStringLiteral("title"), title}};
    // A null description is left out, an empty one is sent.
    if (!description.isNull())
        pairs.emplace_back(QStringLiteral("description"), description);
    pairs.emplace_back(QStringLiteral("primary_photo_id"), photo.photoID());
    pairs.emplace_back(QStringLiteral("auth_token"), token);
    QString error;
    const QVariantMap answer = perform(QStringLiteral("flickr.photosets.create"), pairs, &error);
    if (!error.isNull() || !TLFlickrAnswer::has(answer, QStringLiteral("photoset")))
        return nullptr;
    auto photoset = std::make_unique<TLFlickrPhotosetInfo>();
    photoset->setPhotosetID(TLFlickrAnswer::attribute(TLFlickrAnswer::first(answer, QStringLiteral("photoset")), QStringLiteral("id")));
    return photoset;
}

void TLFlickrSession::deletePhotoset(const TLFlickrPhotosetInfo &photoset, const QString &token)
{
    perform(QStringLiteral("flickr.photosets.delete"),
            {{QStringLiteral("photoset_id"), photoset.photosetID()}, {QStringLiteral("auth_token"), token}});
}

// Both records need their IDs set, since nothing else is read from them. As with removePhoto(),
// failure is visible only in the log.
void TLFlickrSession::addPhoto(const TLFlickrPhotoInfo &photo, const TLFlickrPhotosetInfo &photoset, const QString &token)
{
    perform(QStringLiteral("flickr.photosets.addPhoto"), {{QStringLiteral("photoset_id"), photoset.photosetID()},
                                                          {QStringLiteral("photo_id"), photo.photoID()},
                                                          {QStringLiteral("auth_token"), token}});
}

void TLFlickrSession::removePhoto(const TLFlickrPhotoInfo &photo, const TLFlickrPhotosetInfo &photoset, const QString &token)
{
    perform(QStringLiteral("flickr.photosets.removePhoto"), {{QStringLiteral("photoset_id"), photoset.photosetID()},
                                                             {QStringLiteral("photo_id"), photo.photoID()},
                                                             {QStringLiteral("auth_token"), token}});
}

// Shared by the three preference getters below, whose answers all carry the setting as an
// attribute of a "person" element. The value comes back as the site's own text, null if the call
// failed.
QString TLFlickrSession::personAttribute(const QString &method, const QString &token, const QString &attribute)
{
    QString error;
    const QVariantMap answer = perform(method, {{QStringLiteral("auth_token"), token}}, &error);
    if (!error.isNull())
        return QString();
    return TLFlickrAnswer::attribute(TLFlickrAnswer::first(answer, QStringLiteral("person")), attribute);
}

QString TLFlickrSession::getDefaultContentTypeWithToken(const QString &token)
{
    return personAttribute(QStringLiteral("flickr.prefs.getContentType"), token, QStringLiteral("content_type"));
}

QString TLFlickrSession::getDefaultHiddenWithToken(const QString &token)
{
    return personAttribute(QStringLiteral("flickr.prefs.getHidden"), token, QStringLiteral("hidden"));
}

QString TLFlickrSession::getDefaultSafetyLevelWithToken(const QString &token)
{
    return personAttribute(QStringLiteral("flickr.prefs.getSafetyLevel"), token, QStringLiteral("safety_level"));
}

// Splits the site's single privacy code into three separate values, each written only if its
// pointer is given. A failed call leaves the targets untouched, whereas a code outside the table
// sets them to null. Code "3", for example, gives private, invisible to friends and visible to
// family.
void TLFlickrSession::getDefaultPrivacyWithToken(const QString &token, QString *isPublic, QString *visibleToFriends,
                                                 QString *visibleToFamily)
{
    QString error;
    const QVariantMap answer = perform(QStringLiteral("flickr.prefs.getPrivacy"), {{QStringLiteral("auth_token"), token}}, &error);
    if (!error.isNull())
        return;
    const QString privacy = TLFlickrAnswer::attribute(TLFlickrAnswer::first(answer, QStringLiteral("person")), QStringLiteral("privacy"));
    struct Row {
        const char *privacy;
        QLatin1StringView isPublic;
        QLatin1StringView friends;
        QLatin1StringView family;
    };
    // The public row has no friend or family value, which matches the upload, where those two are
    // sent only for a private photo.
    static constexpr Row rows[] = {
        {"1", TLFlickrPermissions_Public, {}, {}},
        {"2", TLFlickrPermissions_Private, TLFlickrPermissions_VisibleToFriends, TLFlickrPermissions_InvisibleToFamily},
        {"3", TLFlickrPermissions_Private, TLFlickrPermissions_InvisibleToFriends, TLFlickrPermissions_VisibleToFamily},
        {"4", TLFlickrPermissions_Private, TLFlickrPermissions_VisibleToFriends, TLFlickrPermissions_VisibleToFamily},
        {"5", TLFlickrPermissions_Private, TLFlickrPermissions_InvisibleToFriends, TLFlickrPermissions_InvisibleToFamily}};
    QString values[3];
    for (const Row &row : rows) {
        if (privacy == QLatin1StringView(row.privacy)) {
            // An empty table cell becomes a null string, which the record setters take as unset.
            values[0] = row.isPublic.isNull() ? QString() : QString(row.isPublic);
            values[1] = row.friends.isNull() ? QString() : QString(row.friends);
            values[2] = row.family.isNull() ? QString() : QString(row.family);
        }
    }
    if (isPublic)
        *isPublic = values[0];
    if (visibleToFriends)
        *visibleToFriends = values[1];
    if (visibleToFamily)
        *visibleToFamily = values[2];
}

// Called during a transfer; false asks it to stop, which happens when the delegate answers -1.
// With no delegate the transfer goes on.
bool TLFlickrSession::progressAllows(std::int64_t total, std::int64_t sent) const
{
    if (!_copyDelegate)
        return true;
    // The transfer counts the whole form, text parts included, while the delegate expects bytes of
    // the file, so the share sent is scaled to the file size. With a total of 1200, 600 sent and a
    // file of 1000 bytes, it reports 500. The test for a positive total avoids dividing by zero
    // before the size is known.
    const quint64 bytesSent = total > 0 ? quint64(double(sent) / double(total) * double(_uploadFileSize)) : 0;
    return _copyDelegate->copyProgress(bytesSent, _uploadFileSize) != -1;
}

// Sends the pairs, their signature and the file as one form. The result is empty if a part cannot
// be added or the transfer fails. A returned body is raw and may itself hold an error message from
// the site.
std::optional<QByteArray> TLFlickrSession::postFile(const QString &url, const Parameters &pairs, const QString &path)
{
    TLHTTPTransfer transfer;
    for (const auto &[name, value] : pairs) {
        if (!transfer.addTextPart(name, value))
            return std::nullopt;
    }
    // The signature covers exactly the pairs given, so every parameter must be in the list before
    // this call. The signature itself and the photo part are not among the signed values.
    if (!transfer.addTextPart(QStringLiteral("api_sig"), TLFlickrAPICall::signatureForParameters(pairs, _context.sharedSecret()))
        || !transfer.addFilePart(QStringLiteral("photo"), path, platform::path::lastPathComponent(path),
                                 TLFlickrAPICall::httpPostContentTypeForFile(path)))
        return std::nullopt;
    struct stat status {};
    // Has to be set before the transfer starts, because progressAllows() reads it from the
    // callback. If the size cannot be read it is 0, and progress is then reported as 0 of 0.
    _uploadFileSize = ::lstat(path.toUtf8().constData(), &status) == 0 ? quint64(status.st_size) : 0;
    const std::optional<QByteArray> body = transfer.post(url, _context.lowSpeedSeconds(), [this](std::int64_t total, std::int64_t sent) {
        return progressAllows(total, sent);
    });
    if (!body && _logError)
        KLOG_ERROR(QStringLiteral("upload of %1 failed: %2").arg(path, transfer.errorText()));
    return body;
}

// Uploads the file with its details, or only updates the details of a photo already on the site.
// On upload the new ID is written into photo, which later calls such as addPhoto() need.
bool TLFlickrSession::uploadPhotoAtPath(const QString &path, TLFlickrPhotoInfo &photo, bool uploadFile, bool uploadMetadata,
                                        const QString &token)
{
    // Without a file, uploadMetadata decides between sending the tags and doing nothing, and
    // nothing counts as success. With a file that flag is not consulted, and the details always
    // travel with it.
    if (!uploadFile)
        return uploadMetadata ? setInfoForPhoto(photo, token) : true;
    // Checked before any part is built, so no file is sent without an account. This message is
    // logged even when _logError is off.
    if (token.isEmpty()) {
        KLOG_ERROR(QStringLiteral("upload of %1 refused: no photo-sharing account is signed in").arg(path));
        return false;
    }
    Parameters pairs{{QStringLiteral("api_key"), _context.apiKey()}, {QStringLiteral("auth_token"), token}};
    // Skips null values, so an unset field is absent from both the form and its signature.
    auto add = [&](const char *name, const QString &value) {
        if (!value.isNull())
            pairs.emplace_back(QString::fromLatin1(name), value);
    };
    add("title", photo.title());
    add("description", photo.description());
    if (!photo.tags().empty())
        add("tags", photo.tagsText());
    if (const auto &visibility = photo.visibility()) {
        add("is_public", visibility->isPublic());
        // Friend and family access only narrow down a private photo, so they are left out for any
        // other value.
        if (visibility->isPublic() == TLFlickrPermissions_Private) {
            add("is_friend", visibility->isFriend());
            add("is_family", visibility->isFamily());
        }
    }
    add("safety_level", photo.safetyLevel());
    add("content_type", photo.contentType());
    add("hidden", photo.isHidden());

    const std::optional<QByteArray> body = postFile(_context.flickrUploadURL(), pairs, path);
    if (!body)
        return false;
    // A body that cannot be parsed becomes an empty answer, and the checks below then run on that.
    const QVariantMap answer = TLFlickrAPICall::dictionaryFromXML(*body).value_or(QVariantMap());
    // Stored before the error check, so an ID in the answer is kept whatever the method returns.
    if (TLFlickrAnswer::has(answer, QStringLiteral("photoid")))
        photo.setPhotoID(TLFlickrAnswer::text(answer, QStringLiteral("photoid")));
    const QString message = TLFlickrAPICall::errorMessageFromDictionary(answer);
    if (message.isNull())
        return true;
    if (_logError)
        KLOG_ERROR(QStringLiteral("upload failed with error message : %1").arg(message));
    return false;
}

// Swaps the image file of an existing photo; title, tags and other details are not sent.
bool TLFlickrSession::replacePhotoWithID(const QString &photoID, const QString &path, const QString &token)
{
    // Unlike the upload, this refuses an empty token without logging.
    if (token.isEmpty())
        return false;
    // With "async" at "0" the site is asked to finish the replacement before it answers. All four
    // pairs are covered by the signature that postFile() adds.
    const Parameters pairs{{QStringLiteral("api_key"), _context.apiKey()},
                           {QStringLiteral("photo_id"), photoID},
                           {QStringLiteral("async"), QStringLiteral("0")},
                           {QStringLiteral("auth_token"), token}};
    return postFile(_context.flickrReplaceURL(), pairs, path).has_value();
}
