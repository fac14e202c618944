/*
 * Tests TLFlickrSession as the layer that turns calls into signed requests and answers into
 * records, with a PhotoSiteServer giving prepared answers and recording what arrives. Each test
 * sets an answer, calls the session, and then checks the returned record and often the names and
 * order of the sent pairs. The failure cases matter as much: an error answer, an unreadable answer
 * and an empty but valid one lead to different results that callers tell apart. The upload tests
 * also cover progress reports, the signature and the log.
 */
#include "engine/destinations/photosharing/TLFlickrSession.h"

#include "engine/destinations/photosharing/TLFlickrVocabulary.h"
#include "engine/destinations/photosharing/tests/PhotoSiteServer.h"
#include "engine/model/copy/TLCopyCallbacks.h"
#include "testsupport/CaptureLogSink.h"
#include "testsupport/TempDirTest.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Passed to the calls as account token and searched for in the captured log at the end, so it has
// to be a text that would not turn up there by chance.
const QString kToken = u"72157-secret-token"_s;

// Answers every progress report with a fixed value and remembers the last one.
class SessionProgress : public TLCopyCallbacks {
public:
    // An answer of 0 lets the transfer go on; -1 makes the upload fail, as the test of failing
    // uploads uses it.
    explicit SessionProgress(qint32 answer) : _answer(answer) {}
    qint32 copyProgress(quint64 copied, quint64 total) override
    {
        lastCopied = copied;
        lastTotal = total;
        ++calls;
        return _answer;
    }
    // Hands the same buffer and size back, so the data is sent unchanged.
    void preWrite(const void *in, quint32 size, const void **out, quint32 *outSize) override
    {
        *out = in;
        *outSize = size;
    }
    quint64 lastCopied = 0;
    quint64 lastTotal = 0;
    int calls = 0;

private:
    qint32 _answer;
};

std::shared_ptr<TLFlickrTagInfo> sessionTag(const QString &text)
{
    auto tag = std::make_shared<TLFlickrTagInfo>();
    tag->setText(text);
    return tag;
}

} // namespace

class TLFlickrSessionTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        TLFlickrContext context(u"9a6911e5e161a2824c6f147fd2022a17"_s, u"000005fab4534d05"_s);
        context.setAPIAddress(server.address());
        // Keeps the test with the stalled server short, since the session gives up on a transfer
        // that makes no headway.
        context.setLowSpeedSeconds(2);
        session = std::make_unique<TLFlickrSession>(context);
        // Needed by the checks that look for the server's error messages in the log.
        session->logError(true);
    }
    PhotoSiteServer server;
    std::unique_ptr<TLFlickrSession> session;
};

TEST_F(TLFlickrSessionTest, AuthenticationAnswersBecomeTokensAndUsers)
{
    server.answer(u"flickr.auth.getToken"_s, uR"(<rsp stat="ok"><auth><token>45-76598454353455</token><perms>write</perms>
<user nsid="12037949754@N01" username="Bees" fullname="Cal H" /></auth></rsp>)"_s);
    // Starts with an object in place, so that the checks show both effects on the caller's
    // pointer: filled after a good answer, reset to null after an error.
    std::unique_ptr<TLFlickrUserInfo> user = std::make_unique<TLFlickrUserInfo>();
    EXPECT_EQ(session->getTokenWithFrob(u"frob-1"_s, &user), u"45-76598454353455"_s);
    ASSERT_TRUE(user);
    EXPECT_EQ(user->userID(), u"12037949754@N01"_s);
    EXPECT_EQ(user->userName(), u"Bees"_s);
    EXPECT_EQ(user->userFullName(), u"Cal H"_s);

    server.answer(u"flickr.auth.getToken"_s, uR"(<rsp stat="fail"><err code="108" msg="Invalid frob"/></rsp>)"_s);
    EXPECT_TRUE(session->getTokenWithFrob(u"frob-2"_s, &user).isNull());
    EXPECT_FALSE(user);

    // checkToken: a user for a valid token, one without userID for a refused token, nothing
    // without an answer.
    server.answer(u"flickr.auth.checkToken"_s, uR"(<rsp stat="ok"><auth><token>t</token><user nsid="1@N01" username="a" fullname="A"/></auth></rsp>)"_s);
    EXPECT_EQ(session->checkToken(kToken)->userID(), u"1@N01"_s);
    server.answer(u"flickr.auth.checkToken"_s, uR"(<rsp stat="fail"><err code="98" msg="Invalid auth token"/></rsp>)"_s);
    // A refusal is an answer, so a user object comes back, only without an id. A null pointer is
    // kept for the case where nothing readable came. The file manager's tests get 0 and -1 from
    // tokenIsValid for the same two cases.
    auto refused = session->checkToken(kToken);
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->userID().isNull());
    server.answer(u"flickr.auth.checkToken"_s, u"garbage"_s);
    EXPECT_FALSE(session->checkToken(kToken));

    const auto requests = server.requests();
    // Two token exchanges and three token checks; the failed ones are recorded too.
    ASSERT_EQ(requests.size(), 5);
    const auto first = PhotoSiteServer::pairs(requests[0]);
    // method, api_key, frob and api_sig. No auth_token is sent, as this call is the one that
    // obtains it, and the signature comes last.
    ASSERT_EQ(first.size(), 4u);
    EXPECT_EQ(first[1], std::make_pair(u"api_key"_s, u"9a6911e5e161a2824c6f147fd2022a17"_s));
    EXPECT_EQ(first[2], std::make_pair(u"frob"_s, u"frob-1"_s));
    EXPECT_EQ(first[3].first, u"api_sig"_s);
}

TEST_F(TLFlickrSessionTest, PhotoAndPhotosetAnswersBecomeRecords)
{
    server.answer(u"flickr.photosets.getList"_s, uR"(<rsp stat="ok"><photosets>
<photoset id="5" primary="2483" secret="abc123" server="8" photos="4" farm="1"><title>Holidays</title><description>Sea</description></photoset>
<photoset id="4" primary="1234" secret="832659" server="3" photos="12" farm="2"><title>Family</title></photoset>
</photosets></rsp>)"_s);
    TLFlickrUserInfo owner;
    owner.setUserID(u"1@N01"_s);
    const auto photosets = session->photosetsOfUser(&owner, kToken);
    ASSERT_TRUE(photosets);
    ASSERT_EQ(photosets->size(), 2u);
    EXPECT_EQ((*photosets)[0]->photosetID(), u"5"_s);
    EXPECT_EQ((*photosets)[0]->name(), u"Holidays"_s);
    EXPECT_EQ((*photosets)[0]->description(), u"Sea"_s);
    EXPECT_EQ((*photosets)[1]->farm(), u"2"_s);
    // A missing element gives a null text, so "no description" can be told from an empty one.
    EXPECT_TRUE((*photosets)[1]->description().isNull());
    server.answer(u"flickr.photosets.getList"_s, uR"(<rsp stat="fail"><err code="1" msg="User not found"/></rsp>)"_s);
    // An error gives a result that tests false, while an account without photosets gives an empty
    // list, as the next answer shows. The owner may be null in both calls.
    EXPECT_FALSE(session->photosetsOfUser(nullptr, kToken));
    server.answer(u"flickr.photosets.getList"_s, uR"(<rsp stat="ok"><photosets/></rsp>)"_s);
    EXPECT_TRUE(session->photosetsOfUser(nullptr, kToken)->empty());

    server.answer(u"flickr.photos.getInfo"_s, uR"(<rsp stat="ok">
<photo id="2733" secret="123456" server="12" isfavorite="0" license="3" rotation="90" originalsecret="1bc09ce34a" originalformat="png">
  <owner nsid="12037949754@N01" username="Bees" realname="Cal Henderson" location="Bedford, UK" />
  <title>orford_castle_taster</title>
  <description>hello!</description>
  <visibility ispublic="1" isfriend="0" isfamily="0" />
  <dates posted="1100897479" taken="2004-11-19 12:51:19" takengranularity="0" lastupdate="1093022469" />
  <permissions permcomment="3" permaddmeta="2" />
  <editability cancomment="1" canaddmeta="1" />
  <comments>1</comments>
  <notes><note id="313" author="12037949754@N01" authorname="Bees" x="10" y="10" w="50" h="50">foo</note></notes>
  <tags><tag id="1234" author="12037949754@N01" raw="woo yay">wooyay</tag><tag id="1235" author="12037949754@N01" raw="hoopla">hoopla</tag></tags>
  <urls><url type="photopage">https://photos.example.com/bees/2733/</url></urls>
</photo></rsp>)"_s);
    const auto photo = session->photoInfoForPhotoWithID(u"2733"_s, QString(), kToken);
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->photoID(), u"2733"_s);
    EXPECT_EQ(photo->originalFormat(), u"png"_s);
    // Here the full name comes from the attribute "realname"; in the token answers it comes from
    // "fullname".
    EXPECT_EQ(photo->owner()->userFullName(), u"Cal Henderson"_s);
    EXPECT_EQ(photo->title(), u"orford_castle_taster"_s);
    EXPECT_EQ(photo->comments(), u"1"_s);
    EXPECT_EQ(photo->visibility()->isPublic(), u"1"_s);
    EXPECT_EQ(photo->dates()->taken(), u"2004-11-19 12:51:19"_s);
    EXPECT_EQ(photo->permissionsAddMeta(), u"2"_s);
    EXPECT_EQ(photo->editCanComment(), u"1"_s);
    ASSERT_EQ(photo->notes().size(), 1u);
    EXPECT_EQ(photo->notes()[0]->text(), u"foo"_s);
    EXPECT_EQ(photo->notes()[0]->width(), u"50"_s);
    // Built from the raw attribute and not from the element's text: the first tag gives "woo yay",
    // not "wooyay". The tags are joined with spaces.
    EXPECT_EQ(photo->tagsText(), u"woo yay hoopla"_s);
    EXPECT_EQ(photo->urls(), QStringList{u"https://photos.example.com/bees/2733/"_s});
    // The secret is sent only when given.
    const auto sent = PhotoSiteServer::pairs(server.requests().back());
    EXPECT_TRUE(std::none_of(sent.begin(), sent.end(), [](const auto &p) { return p.first == u"secret"_s; }));

    server.answer(u"flickr.photosets.create"_s, uR"(<rsp stat="ok"><photoset id="1234" url="x"/></rsp>)"_s);
    // The null description is left out of the request altogether, as the list of names below
    // shows. The photo's id goes in as primary_photo_id.
    const auto created = session->createPhotosetWithPhoto(*photo, u"New & shiny"_s, QString(), kToken);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->photosetID(), u"1234"_s);
    const auto createPairs = PhotoSiteServer::pairs(server.requests().back());
    QStringList names;
    for (const auto &[name, value] : createPairs)
        names.append(name);
    EXPECT_EQ(names, (QStringList{u"method"_s, u"api_key"_s, u"title"_s, u"primary_photo_id"_s, u"auth_token"_s, u"api_sig"_s}));
    // The ampersand arrives intact, so the session escapes the value in transit and callers pass
    // plain text.
    EXPECT_EQ(createPairs[2].second, u"New & shiny"_s);
}

TEST_F(TLFlickrSessionTest, PrivacyPreferencesFollowTheTable)
{
    struct Case {
        const char *privacy;
        const char *isPublic;
        const char *friends;
        const char *family;
    };
    // Each row is the account's setting followed by the expected public, friends and family flags;
    // nullptr stands for a null text. Setting 2 gives "0", "1", "0". Setting 1 gives public "1"
    // and leaves the other two null, not "0". The unknown 9 gives three nulls.
    const Case cases[] = {{"1", "1", nullptr, nullptr}, {"2", "0", "1", "0"}, {"3", "0", "0", "1"},
                          {"4", "0", "1", "1"},         {"5", "0", "0", "0"}, {"9", nullptr, nullptr, nullptr}};
    auto text = [](const char *value) { return value ? QString::fromUtf8(value) : QString(); };
    for (const Case &c : cases) {
        server.answer(u"flickr.prefs.getPrivacy"_s, u"<rsp stat=\"ok\"><person nsid=\"1\" privacy=\"%1\"/></rsp>"_s.arg(QString::fromUtf8(c.privacy)));
        // The filler "x" shows that a null result is really written and not just left over from an
        // untouched variable.
        QString isPublic = u"x"_s, friends = u"x"_s, family = u"x"_s;
        session->getDefaultPrivacyWithToken(kToken, &isPublic, &friends, &family);
        EXPECT_EQ(isPublic, text(c.isPublic)) << c.privacy;
        EXPECT_EQ(friends, text(c.friends)) << c.privacy;
        EXPECT_EQ(family, text(c.family)) << c.privacy;
        // QString treats null and empty as equal in ==, so the null case needs a check of its own.
        EXPECT_EQ(isPublic.isNull(), c.isPublic == nullptr) << c.privacy;
    }
    server.answer(u"flickr.prefs.getPrivacy"_s, uR"(<rsp stat="fail"><err code="1" msg="no"/></rsp>)"_s);
    QString isPublic = u"kept"_s;
    // After an error answer the caller's values stay as they were, unlike the unknown setting
    // above, which sets them to null. Outputs the caller does not want may be null pointers.
    session->getDefaultPrivacyWithToken(kToken, &isPublic, nullptr, nullptr);
    EXPECT_EQ(isPublic, u"kept"_s);

    server.answer(u"flickr.prefs.getContentType"_s, uR"(<rsp stat="ok"><person nsid="1" content_type="2"/></rsp>)"_s);
    EXPECT_EQ(session->getDefaultContentTypeWithToken(kToken), QString(TLFlickrContentType_Screenshot));
    server.answer(u"flickr.prefs.getSafetyLevel"_s, uR"(<rsp stat="ok"><person nsid="1" safety_level="3"/></rsp>)"_s);
    EXPECT_EQ(session->getDefaultSafetyLevelWithToken(kToken), QString(TLFlickrSafetyLevel_Restricted));
    server.answer(u"flickr.prefs.getHidden"_s, uR"(<rsp stat="fail"><err code="1" msg="no"/></rsp>)"_s);
    // An error answer gives a null text, which callers can tell from a real setting.
    EXPECT_TRUE(session->getDefaultHiddenWithToken(kToken).isNull());
}

TEST_F(TLFlickrSessionTest, UploadsSendTheFieldsInOrderAndTheFileUnderItsBaseName)
{
    const QString path = writeFile(u"Pictures/Summer/IMG 1.JPG"_s, QByteArray(200000, 'j'));
    server.answer(u"/services/upload/"_s, uR"(<rsp stat="ok"><photoid>1234</photoid></rsp>)"_s);
    TLFlickrPhotoInfo photo;
    photo.setTitle(u"Beach & sun"_s);
    photo.setDescription(u"Day one"_s);
    photo.addtag(sessionTag(u"sea"_s));
    // Tags are joined with spaces on sending, so a tag of two words has to bring its own quotes to
    // stay one tag.
    photo.addtag(sessionTag(u"\"two words\""_s));
    auto visibility = std::make_shared<TLFlickrVisibilityInfo>();
    visibility->setIsPublic(QString(TLFlickrPermissions_Private));
    visibility->setIsFriend(u"1"_s);
    visibility->setIsFamily(u"0"_s);
    photo.setVisibility(visibility);
    photo.setSafetyLevel(u"1"_s);
    photo.setContentType(u"1"_s);
    photo.setIsHidden(u"2"_s);
    SessionProgress progress(0);
    session->setCopyDelegate(&progress);
    // The first flag asks for the file to be sent, the second says that there are tags to set. The
    // photo is not const for the session: the new id is written into it.
    ASSERT_TRUE(session->uploadPhotoAtPath(path, photo, true, true, kToken));
    EXPECT_EQ(photo.photoID(), u"1234"_s);
    EXPECT_GT(progress.calls, 0);
    // Progress counts the photo's bytes alone: the total is the file's 200000, without the text
    // fields and the form around them.
    EXPECT_EQ(progress.lastTotal, 200000u);
    EXPECT_EQ(progress.lastCopied, 200000u);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].value(u"path"_s).toString(), u"/services/upload/"_s);
    const QJsonArray parts = requests[0].value(u"parts"_s).toArray();
    // The pairs come in the order of sending, which the positions used below rely on: tags at 4,
    // the signature at 11, the file last at 12.
    const auto pairs = PhotoSiteServer::pairs(requests[0]);
    QStringList names;
    for (const auto &[name, value] : pairs)
        names.append(name);
    EXPECT_EQ(names, (QStringList{u"api_key"_s, u"auth_token"_s, u"title"_s, u"description"_s, u"tags"_s, u"is_public"_s,
                                  u"is_friend"_s, u"is_family"_s, u"safety_level"_s, u"content_type"_s, u"hidden"_s,
                                  u"api_sig"_s, u"photo"_s}));
    EXPECT_EQ(pairs[4].second, u"sea \"two words\""_s);
    // The signature covers the text fields alone, without "method".
    const TLFlickrAPICall::Parameters signedPairs(pairs.begin(), pairs.begin() + 11);
    EXPECT_EQ(pairs[11].second, TLFlickrAPICall::signatureForParameters(signedPairs, u"000005fab4534d05"_s));
    const QJsonObject file = parts.last().toObject();
    // Only the last part of the path is sent, so the local folders Pictures and Summer do not
    // reach the site. The upper-case extension still gives image/jpeg.
    EXPECT_EQ(file.value(u"filename"_s).toString(), u"IMG 1.JPG"_s);
    EXPECT_EQ(file.value(u"content_type"_s).toString(), u"image/jpeg"_s);
    EXPECT_EQ(file.value(u"size"_s).toInt(), 200000);

    // A public photo sends neither friends nor family.
    visibility->setIsPublic(QString(TLFlickrPermissions_Public));
    ASSERT_TRUE(session->uploadPhotoAtPath(path, photo, true, false, kToken));
    names.clear();
    for (const auto &[name, value] : PhotoSiteServer::pairs(server.requests().back()))
        names.append(name);
    EXPECT_FALSE(names.contains(u"is_friend"_s) || names.contains(u"is_family"_s));
    EXPECT_TRUE(names.contains(u"is_public"_s));
}

TEST_F(TLFlickrSessionTest, ContentTypesFollowTheExtension)
{
    // Letter case in the extension does not matter. A null type means the extension is unknown or
    // absent, and such a file is still uploaded.
    const std::pair<const char *, const char *> cases[] = {
        {"a.jpg", "image/jpeg"}, {"a.JPEG", "image/jpeg"}, {"a.png", "image/png"}, {"a.Gif", "image/gif"},
        {"a.tif", "image/tiff"}, {"a.TIFF", "image/tiff"}, {"a.heic", nullptr},     {"noextension", nullptr}};
    server.answer(u"/services/upload/"_s, uR"(<rsp stat="ok"><photoid>1</photoid></rsp>)"_s);
    for (const auto &[name, type] : cases) {
        EXPECT_EQ(TLFlickrAPICall::httpPostContentTypeForFile(QString::fromUtf8(name)), type ? QString::fromUtf8(type) : QString());
        TLFlickrPhotoInfo photo;
        ASSERT_TRUE(session->uploadPhotoAtPath(writeFile(QString::fromUtf8(name), "x"), photo, true, false, kToken));
        // The file is the last part of the form, after the text fields.
        const QJsonObject file = server.requests().back().value(u"parts"_s).toArray().last().toObject();
        // Without a type of its own the transfer labels the file as plain bytes.
        EXPECT_EQ(file.value(u"content_type"_s).toString(), type ? QString::fromUtf8(type) : u"application/octet-stream"_s) << name;
    }
}

TEST_F(TLFlickrSessionTest, UploadsThatCannotSucceedFailAndSendWhatTheyMust)
{
    const QString path = writeFile(u"b.jpg"_s, QByteArray(300000, 'b'));
    TLFlickrPhotoInfo photo;
    // Set up before the first call, so the check for the token at the end covers the log of the
    // whole test.
    testsupport::CaptureLogSink logs;

    // Nothing to send, or only tags when there are none: success without a request.
    EXPECT_TRUE(session->uploadPhotoAtPath(path, photo, false, false, kToken));
    EXPECT_TRUE(session->uploadPhotoAtPath(path, photo, false, true, kToken));
    // A photo with nothing set has nothing to change, so this succeeds without a request as well.
    EXPECT_TRUE(session->setInfoForPhoto(photo, kToken));
    // No account signed in: nothing is sent.
    EXPECT_FALSE(session->uploadPhotoAtPath(path, photo, true, true, QString()));
    EXPECT_FALSE(session->replacePhotoWithID(u"1"_s, path, QString()));
    // Covers the five calls above together: neither the ones that succeed nor the ones that fail
    // have contacted the server.
    EXPECT_TRUE(server.requests().isEmpty());

    // An error answer, an HTTP failure, an abort by the progress delegate, a stalled server.
    server.answer(u"/services/upload/"_s, uR"(<rsp stat="fail"><err code="3" msg="General upload failure"/></rsp>)"_s);
    EXPECT_FALSE(session->uploadPhotoAtPath(path, photo, true, false, kToken));
    EXPECT_TRUE(logs.contains(u"upload failed with error message : General upload failure"_s));
    server.answer(u"/services/upload/"_s, u"busy"_s, 503);
    // The HTTP status alone makes this a failure. The body is no XML either, but with status 200
    // such an answer counts as sent, as shown further down.
    EXPECT_FALSE(session->uploadPhotoAtPath(path, photo, true, false, kToken));
    server.answer(u"/services/upload/"_s, uR"(<rsp stat="ok"><photoid>77</photoid></rsp>)"_s);
    // The server would accept this upload, so the failure comes from the progress delegate's -1
    // alone.
    SessionProgress refusing(-1);
    session->setCopyDelegate(&refusing);
    EXPECT_FALSE(session->uploadPhotoAtPath(path, photo, true, false, kToken));
    EXPECT_GT(refusing.calls, 0);
    // Has to be cleared before the next uploads, which the refusing delegate would otherwise abort
    // too.
    session->setCopyDelegate(nullptr);
    // The answer itself would be a success, but it is held back by 10, beyond the 2 low-speed
    // seconds set in SetUp, so the session gives up first.
    server.answer(u"/services/upload/"_s, uR"(<rsp stat="ok"><photoid>77</photoid></rsp>)"_s, 200, 10);
    EXPECT_FALSE(session->uploadPhotoAtPath(path, photo, true, false, kToken));
    // Two of the failed uploads had an answer with id 77 prepared; neither may leave it in the
    // photo, or the photo would count as uploaded.
    EXPECT_TRUE(photo.photoID().isNull());

    // Answers that are not XML still count as sent; replacing sends its four fields.
    server.answer(u"/services/upload/"_s, u"OK"_s);
    EXPECT_TRUE(session->uploadPhotoAtPath(path, photo, true, false, kToken));
    server.answer(u"/services/replace/"_s, u"<rsp stat=\"ok\"/>"_s);
    EXPECT_TRUE(session->replacePhotoWithID(u"77"_s, path, kToken));
    QStringList names;
    for (const auto &[name, value] : PhotoSiteServer::pairs(server.requests().back()))
        names.append(name);
    // Title, tags and visibility are not sent when a photo is replaced. As with an upload, the
    // signature follows the text fields and the file comes last.
    EXPECT_EQ(names, (QStringList{u"api_key"_s, u"photo_id"_s, u"async"_s, u"auth_token"_s, u"api_sig"_s, u"photo"_s}));

    // The token never reaches the log.
    server.answer(u"flickr.photos.delete"_s, uR"(<rsp stat="fail"><err code="98" msg="Invalid auth token"/></rsp>)"_s);
    session->deletePhoto(photo, kToken);
    // The message is put together from the method name and the msg text of the error answer. The
    // request carried the token, which makes this a case where it could slip into the log.
    EXPECT_TRUE(logs.contains(u"flickr.photos.delete failed with error message : Invalid auth token"_s));
    EXPECT_FALSE(logs.contains(kToken));
}
