/*
 * Checks how calls are signed, escaped and sent, and how answers are parsed, from plain static
 * functions up to a session talking to a local server. The signing and parsing tests need no
 * network. The others start a server process of their own, set its answers where the content
 * matters, and then inspect the results or the requests it recorded. Every context shares one
 * fixed key and secret, on which the expected signatures depend.
 */
#include "engine/destinations/photosharing/TLFlickrAPICall.h"

#include "engine/destinations/photosharing/TLFlickrSession.h"
#include "engine/destinations/photosharing/tests/PhotoSiteServer.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The expected api_sig values below were computed over this key and secret; changing either means
// recomputing them all.
const QString kApiKey = u"9a6911e5e161a2824c6f147fd2022a17"_s;
const QString kSecret = u"00ac43868c7b1c87"_s;

// Sends the calls to the local server, while the web address stays a placeholder. The server must
// outlive the calls made with the context.
TLFlickrContext callContext(const PhotoSiteServer &server)
{
    TLFlickrContext context(kApiKey, kSecret);
    context.setAPIAddress(server.address());
    context.setWebAddress(u"https://www.example.com"_s);
    // One second keeps the stalled-server test short; it has to stay well below the stall of 8
    // seconds used there.
    context.setLowSpeedSeconds(1);
    return context;
}

} // namespace

TEST(TLFlickrAPICallTest, SignaturesSortThePairsByNameAfterTheSecret)
{
    // Added as api_key, perms, frob; signed as api_key, frob, perms.
    const TLFlickrAPICall::Parameters pairs{{u"api_key"_s, kApiKey}, {u"perms"_s, u"write"_s}, {u"frob"_s, u"1a2b3c4d5e"_s}};
    // The signed text is the secret followed by each name and value without separators, sorted by
    // name, so "frob1a2b3c4d5e" comes before "permswrite" although perms was added first.
    EXPECT_EQ(TLFlickrAPICall::signatureForParameters(pairs, kSecret), u"78b880cb2eb97a034c34c1dfbe294886"_s);
    // A null string hashes as zero bytes, giving the well-known MD5 of empty input.
    EXPECT_EQ(TLFlickrAPICall::MD5sum(QString()), u"d41d8cd98f00b204e9800998ecf8427e"_s);

    const QString login = TLFlickrAPICall::loginURLWithAccessPermission(u"https://www.example.com/services/auth/"_s, u"write"_s,
                                                                        u"1a2b3c4d5e"_s, kApiKey, kSecret);
    // The link keeps the order api_key, perms, frob, yet ends in the same signature as above:
    // sorting affects only the signed text, not the address.
    EXPECT_EQ(login, u"https://www.example.com/services/auth/?api_key="_s + kApiKey
                         + u"&perms=write&frob=1a2b3c4d5e&api_sig=78b880cb2eb97a034c34c1dfbe294886"_s);
}

TEST(TLFlickrAPICallTest, EachValueIsEscapedAloneAndSignedAsItIs)
{
    PhotoSiteServer server;
    // Chosen for characters with a meaning in a query: a raw "&" or "=" would split the pair, "#"
    // would end the query, and "+" could be read back as a space. The accented letters check the
    // UTF-8 step, where U+00E9 becomes the two bytes %C3%A9.
    const QString title = u"Tom & Jerry = 1+1 #2 \u00e9t\u00e9"_s;
    TLFlickrAPICall call(callContext(server));
    call.setMethodName(u"flickr.photosets.create"_s);
    call.addParameter(u"api_key"_s, kApiKey);
    call.addParameter(u"title"_s, title);
    call.addParameter(u"auth_token"_s, u"72157-abc"_s);
    call.setSharedSecret(kSecret);
    EXPECT_TRUE(call.query().startsWith(server.address() + u"/services/rest/?method=flickr.photosets.create&api_key="_s));
    EXPECT_TRUE(call.query().contains(u"&title=Tom%20%26%20Jerry%20%3D%201%2B1%20%232%20%C3%A9t%C3%A9&"_s)) << call.query().toStdString();
    // The answer is ignored, because this test is about the request the server records.
    call.callSynchronous();

    const QList<QJsonObject> requests = server.requests();
    // Has to be an ASSERT: with no recorded request, requests[0] below would be out of range.
    ASSERT_EQ(requests.size(), 1);
    const auto pairs = PhotoSiteServer::pairs(requests[0]);
    const std::vector<std::pair<QString, QString>> expected{{u"method"_s, u"flickr.photosets.create"_s},
                                                            {u"api_key"_s, kApiKey},
                                                            {u"title"_s, title},
                                                            {u"auth_token"_s, u"72157-abc"_s},
                                                            {u"api_sig"_s, u"c16e98cd466f04ac34d7970035cc86c1"_s}};
    // Compares order as well as content: method first, api_sig last, and the title back in its
    // unescaped form after the server has decoded it.
    EXPECT_EQ(pairs, expected);
    EXPECT_EQ(call.valueForParameter(u"title"_s), title);
    EXPECT_TRUE(call.valueForParameter(u"nope"_s).isNull());
}

TEST(TLFlickrAPICallTest, AnswersBecomeDictionariesAndErrorsAreRead)
{
    const QByteArray xml = R"(<?xml version="1.0" encoding="utf-8" ?>
<rsp stat="ok">
  <photosets cancreate="1">
    <photoset id="5" primary="2483" secret="abc" server="8" photos="4" farm="1"><title>Test &amp; more</title><description>foo</description></photoset>
    <photoset id="4" primary="1234" secret="832659" server="3" photos="12" farm="1"><title>My Set</title></photoset>
  </photosets>
</rsp>)";
    // In the dictionary an attribute is stored under "_" plus its name, an element's own text
    // under "_" alone, and child elements as a list under their name.
    const auto answer = TLFlickrAPICall::dictionaryFromXML(xml);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->value(u"_stat"_s), u"ok"_s);
    const QVariantList photosets = answer->value(u"photosets"_s).toList();
    // A single child is still a list of one, so readers take the first item and need no special
    // case for elements that may repeat.
    ASSERT_EQ(photosets.size(), 1);
    const QVariantMap list = photosets[0].toMap();
    EXPECT_EQ(list.value(u"_cancreate"_s), u"1"_s);
    const QVariantList sets = list.value(u"photoset"_s).toList();
    ASSERT_EQ(sets.size(), 2);
    EXPECT_EQ(sets[0].toMap().value(u"_id"_s), u"5"_s);
    EXPECT_EQ(sets[1].toMap().value(u"_id"_s), u"4"_s);
    EXPECT_EQ(sets[0].toMap().value(u"title"_s).toList()[0].toMap().value(u"_"_s), u"Test & more"_s);

    struct Case {
        const char *xml;
        const char *error; // null: none
    };
    // A message needs both stat="fail" and an err element. The second row lacks the element; the
    // third and fourth have one, but an unknown or absent stat, and so give null.
    const Case cases[] = {
        {R"(<rsp stat="fail"><err code="98" msg="Invalid auth token"/></rsp>)", "Invalid auth token"},
        {R"(<rsp stat="fail"/>)", nullptr},
        {R"(<rsp stat="maybe"><err code="1" msg="x"/></rsp>)", nullptr},
        {R"(<rsp><err code="1" msg="x"/></rsp>)", nullptr},
        {R"(<rsp stat="ok"/>)", nullptr},
    };
    for (const Case &c : cases) {
        const QString error = TLFlickrAPICall::errorMessageFromDictionary(TLFlickrAPICall::dictionaryFromXML(c.xml).value_or(QVariantMap()));
        EXPECT_EQ(error, c.error ? QString::fromUtf8(c.error) : QString()) << c.xml;
        // Needed beside the comparison above, because QString treats a null and an empty string as
        // equal; only isNull shows that no message was found.
        EXPECT_EQ(error.isNull(), c.error == nullptr) << c.xml;
    }
    EXPECT_TRUE(TLFlickrAPICall::errorMessageFromDictionary({}).isNull());

    // Not XML, cut short, or with a document type: no answer at all.
    for (const char *bad : {"", "not xml", "<rsp stat=\"ok\"><frob>1</rsp>", "<rsp stat=\"ok\"></rsp><second/>",
                            "<?xml version=\"1.0\"?><!DOCTYPE rsp [<!ENTITY e \"x\">]><rsp stat=\"ok\"><frob>&e;</frob></rsp>"})
        EXPECT_FALSE(TLFlickrAPICall::dictionaryFromXML(bad)) << bad;
}

TEST(TLFlickrAPICallTest, EntitiesAreNeverExpandedAndAStalledServerIsLeft)
{
    // Three document types are tried: an entity naming a local file, one naming an address on this
    // server, and nested entities where c would grow to 10 x 10 x 10 = 1000 characters. Each
    // answer must be refused whole, giving a null frob rather than a partial one.
    PhotoSiteServer server;
    TLFlickrSession session(callContext(server));
    QFile secret(QDir::tempPath() + u"/kestrove-entity-secret.txt"_s);
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("TOP-SECRET-CONTENT");
    // Closing writes the buffered text to disk, so the file really has content when the first
    // payload points at it.
    secret.close();
    const QString payloads[] = {
        u"<?xml version=\"1.0\"?><!DOCTYPE rsp [<!ENTITY e SYSTEM \"file://"_s + secret.fileName()
            + u"\">]><rsp stat=\"ok\"><frob>&e;</frob></rsp>"_s,
        u"<?xml version=\"1.0\"?><!DOCTYPE rsp [<!ENTITY e SYSTEM \""_s + server.address()
            + u"/fetched\">]><rsp stat=\"ok\"><frob>&e;</frob></rsp>"_s,
        u"<!DOCTYPE rsp [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
        u"<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]><rsp stat=\"ok\"><frob>&c;</frob></rsp>"_s,
    };
    for (const QString &payload : payloads) {
        server.answer(u"flickr.auth.getFrob"_s, payload);
        EXPECT_TRUE(session.getFrob().isNull()) << payload.toStdString();
    }
    // Removed only after the loop, since the first payload needs an existing file to be a real
    // test.
    QFile::remove(secret.fileName());
    // Had the parser followed the second payload's entity, the server would have recorded a
    // request for this path.
    for (const QJsonObject &request : server.requests())
        EXPECT_NE(request.value(u"path"_s).toString(), u"/fetched"_s);

    // The same session and server now give a frob, which shows that the nulls above came from the
    // document types and not from a broken connection.
    server.answer(u"flickr.auth.getFrob"_s, u"<rsp stat=\"ok\"><frob>746563215463214621</frob></rsp>"_s);
    EXPECT_EQ(session.getFrob(), u"746563215463214621"_s);

    // A server that answers nothing within the low-speed time is given up.
    server.answer(u"flickr.auth.getFrob"_s, u"<rsp stat=\"ok\"><frob>late</frob></rsp>"_s, 200, 8);
    // The server holds this valid answer back for 8 seconds against a limit of 1, so a session
    // that waited would return "late" instead of null.
    EXPECT_TRUE(session.getFrob().isNull());
}
