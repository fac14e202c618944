/*
 * Checks the record classes on their own, without a server: how they turn into dictionaries, take
 * their fields from a parsed answer, survive encoding and copying, and build the account picture's
 * address. A dictionary is the common form for comparing records, so a field missing from
 * toDictionary would also escape the encoding checks here.
 */
#include "engine/destinations/photosharing/TLFlickrPhotoInfo.h"
#include "engine/destinations/photosharing/TLFlickrPhotosetInfo.h"

#include "engine/model/base/TLCoder.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(TLFlickrRecordsTest, DictionariesHoldOnlyWhatIsSet)
{
    TLFlickrDateInfo dates;
    dates.setTaken(u"2004-11-19 12:51:19"_s);
    EXPECT_EQ(dates.toDictionary(false), (QVariantMap{{u"Taken"_s, u"2004-11-19 12:51:19"_s}}));

    TLFlickrPhotoInfo photo;
    const QVariantMap empty = photo.toDictionary(false);
    EXPECT_FALSE(empty.contains(u"Owner"_s));
    // Single values are left out while unset, but the two lists are present even when empty, so a
    // reader finds Notes and Tags in a fresh photo's dictionary.
    EXPECT_EQ(empty.value(u"Notes"_s), QVariantList());
    EXPECT_EQ(empty.value(u"Tags"_s), QVariantList());

    TLFlickrUserInfo user = *TLFlickrUserInfo::flickrUserInfoFromResponse({{u"_stat"_s, u"ok"_s}});
    EXPECT_EQ(user.toDictionary(false), QVariantMap());
}

TEST(TLFlickrRecordsTest, AccountAnswersFillTheirOwnFields)
{
    // The shape of a parsed answer: an attribute is a key with a leading underscore, a child
    // element is a list of maps, and an element's text is under "_".
    const QVariantMap person{{u"_nsid"_s, u"1@N01"_s},
                             {u"_isadmin"_s, u"0"_s},
                             {u"_ispro"_s, u"1"_s},
                             {u"_iconserver"_s, u"122"_s},
                             {u"username"_s, QVariantList{QVariantMap{{u"_"_s, u"bees"_s}}}},
                             {u"photosurl"_s, QVariantList{QVariantMap{{u"_"_s, u"https://p.example.com/bees/"_s}}}},
                             {u"profileurl"_s, QVariantList{QVariantMap{{u"_"_s, u"https://p.example.com/people/bees/"_s}}}}};
    TLFlickrUserInfo user;
    user.setUserID(u"kept"_s);
    user.setIconFarm(u"9"_s);
    user.applyResponse({{u"person"_s, QVariantList{person}}});
    // applyResponse leaves the user id alone although the answer carries an _nsid. The icon farm,
    // in contrast, loses its earlier "9" because the answer has none.
    EXPECT_EQ(user.userID(), u"kept"_s);
    EXPECT_EQ(user.isPro(), u"1"_s);
    EXPECT_TRUE(user.iconFarm().isNull()); // set even when absent
    EXPECT_EQ(user.userName(), u"bees"_s);
    EXPECT_EQ(user.photosUrl(), u"https://p.example.com/bees/"_s);
    EXPECT_EQ(user.profileUrl(), u"https://p.example.com/people/bees/"_s);
    EXPECT_TRUE(user.location().isNull());
}

TEST(TLFlickrRecordsTest, APhotoRecordTravelsWithItsNestedRecords)
{
    TLFlickrPhotoInfo photo;
    photo.setPhotoID(u"2733"_s);
    photo.setTitle(u"Castle"_s);
    auto owner = std::make_shared<TLFlickrUserInfo>();
    owner->setUserID(u"1@N01"_s);
    photo.setOwner(owner);
    auto visibility = std::make_shared<TLFlickrVisibilityInfo>();
    visibility->setIsPublic(u"0"_s);
    photo.setVisibility(visibility);
    auto tag = std::make_shared<TLFlickrTagInfo>();
    tag->setText(u"sea"_s);
    photo.addtag(tag);
    auto note = std::make_shared<TLFlickrNoteInfo>();
    note->setText(u"here"_s);
    photo.addNote(note);
    photo.addUrl(u"https://p.example.com/2733"_s);
    const QVariantMap dictionary = photo.toDictionary(false);
    EXPECT_EQ(dictionary.value(u"Owner"_s).toMap(), (QVariantMap{{u"UserID"_s, u"1@N01"_s}}));
    // Building a record from a dictionary and turning it back must lose nothing, nested owner,
    // visibility, tags and notes included.
    EXPECT_EQ(TLFlickrPhotoInfo(dictionary).toDictionary(false), dictionary);
    // Both coder formats must give back the same record, so a new field has to work in keyed and
    // in sequential form.
    for (const auto kind : {TLCoder::Kind::Keyed, TLCoder::Kind::Sequential}) {
        QString error;
        auto decoded = TLCoder::decodeAs<TLFlickrPhotoInfo>(TLCoder::encode(photo, kind), &error);
        ASSERT_TRUE(decoded) << error.toStdString();
        EXPECT_EQ(decoded->toDictionary(false), dictionary);
    }
    // A copy shares the nested records and has lists of its own.
    auto copy = TLInfoObject::copyOf(photo);
    // Pointer equality: changing the owner through the copy would change it for the original too,
    // whereas adding an address to the copy leaves the original with one.
    EXPECT_EQ(copy->owner().get(), owner.get());
    copy->addUrl(u"other"_s);
    EXPECT_EQ(photo.urls().size(), 1);
}

// The account picture's address: from the icon farm and server, the site's default picture for
// server "0", none for an unknown server.
TEST(TLFlickrRecordsTest, TheAccountPictureAddressFollowsTheIconServer)
{
    TLFlickrContext context(u"k"_s, u"s"_s);
    context.setWebAddress(u"https://www.example.com"_s);
    context.setIconAddress(u"https://farm{farm}.icons.example.com"_s);
    struct Case {
        const char *server;
        const char *farm;
        QString address;
    };
    const Case cases[] = {
        {"122", "1", u"https://farm1.icons.example.com/122/buddyicons/12@N01.jpg"_s},
        {"0", "0", u"https://www.example.com/images/buddyicon.gif"_s},
        {"", "1", QString()},
    };
    for (const Case &c : cases) {
        TLFlickrUserInfo user;
        user.setUserID(u"12@N01"_s);
        user.setIconServer(QString::fromLatin1(c.server));
        user.setIconFarm(QString::fromLatin1(c.farm));
        EXPECT_EQ(user.buddyIconUrl(context), c.address) << c.server;
    }
}
