#pragma once

#include "engine/destinations/photosharing/TLFlickrContext.h"
#include "engine/destinations/photosharing/TLFlickrRecord.h"

#include <array>

inline constexpr QLatin1StringView FLICKRUSERINFO_USERID{"UserID"};
inline constexpr QLatin1StringView FLICKRUSERINFO_ISADMIN{"IsAdmin"};
inline constexpr QLatin1StringView FLICKRUSERINFO_ISPRO{"IsPro"};
inline constexpr QLatin1StringView FLICKRUSERINFO_ICONSERVER{"IconServer"};
inline constexpr QLatin1StringView FLICKRUSERINFO_ICONFARM{"IconFarm"};
inline constexpr QLatin1StringView FLICKRUSERINFO_USERNAME{"UserName"};
inline constexpr QLatin1StringView FLICKRUSERINFO_USERFULLNAME{"UserFullName"};
inline constexpr QLatin1StringView FLICKRUSERINFO_MBOXSHALSUM{"MboxShalSum"};
inline constexpr QLatin1StringView FLICKRUSERINFO_LOCATION{"Location"};
inline constexpr QLatin1StringView FLICKRUSERINFO_PHOTOSURL{"PhotosUrl"};
inline constexpr QLatin1StringView FLICKRUSERINFO_PROFILEURL{"ProfileUrl"};

// An account of the photo-sharing site. Text fields, each under its key; see TLFlickrRecord
// for the forms.
class TLFlickrUserInfo : public TLFlickrRecord {
    TL_FLICKR_RECORD(TLFlickrUserInfo, flickrUserInfo)

    // A record filled from a "flickr.people.getInfo" answer (applyResponse); no userID.
    static std::unique_ptr<TLFlickrUserInfo> flickrUserInfoFromResponse(const QVariantMap &answer);
    // Fills the record from the first "person" element of the answer: the four attributes
    // always (absent ones clear the field), the texts of "username", "realname",
    // "mbox_shalsum", "location", "photosurl" and "profileurl" each when present; userID is
    // kept. Without a "person" nothing changes.
    void applyResponse(const QVariantMap &answer);
    // The address of the account's picture: "<icon address>/<icon server>/buddyicons/<userID>.jpg"
    // with the farm put in; the site's default picture ("<web address>/images/buddyicon.gif")
    // when the icon server is "0"; null when the icon server is unknown. Without an icon address
    // in the settings the result is no web address, and nothing is fetched.
    QString buddyIconUrl(const TLFlickrContext &context) const;

    TL_FLICKR_FIELD(userID, setUserID, FLICKRUSERINFO_USERID)
    TL_FLICKR_FIELD(isAdmin, setIsAdmin, FLICKRUSERINFO_ISADMIN)
    TL_FLICKR_FIELD(isPro, setIsPro, FLICKRUSERINFO_ISPRO)
    TL_FLICKR_FIELD(iconServer, setIconServer, FLICKRUSERINFO_ICONSERVER)
    TL_FLICKR_FIELD(iconFarm, setIconFarm, FLICKRUSERINFO_ICONFARM)
    TL_FLICKR_FIELD(userName, setUserName, FLICKRUSERINFO_USERNAME)
    TL_FLICKR_FIELD(userFullName, setUserFullName, FLICKRUSERINFO_USERFULLNAME)
    TL_FLICKR_FIELD(mboxShalSum, setMboxShalSum, FLICKRUSERINFO_MBOXSHALSUM)
    TL_FLICKR_FIELD(location, setLocation, FLICKRUSERINFO_LOCATION)
    TL_FLICKR_FIELD(photosUrl, setPhotosUrl, FLICKRUSERINFO_PHOTOSURL)
    TL_FLICKR_FIELD(profileUrl, setProfileUrl, FLICKRUSERINFO_PROFILEURL)

private:
    static Keys keys()
    {
        static constexpr std::array<QLatin1StringView, 11> list{{FLICKRUSERINFO_USERID, FLICKRUSERINFO_ISADMIN, FLICKRUSERINFO_ISPRO, FLICKRUSERINFO_ICONSERVER, FLICKRUSERINFO_ICONFARM, FLICKRUSERINFO_USERNAME, FLICKRUSERINFO_USERFULLNAME, FLICKRUSERINFO_MBOXSHALSUM, FLICKRUSERINFO_LOCATION, FLICKRUSERINFO_PHOTOSURL, FLICKRUSERINFO_PROFILEURL}};
        return list;
    }
};
