#pragma once

#include "engine/destinations/photosharing/TLFlickrRecord.h"

#include <array>

inline constexpr QLatin1StringView FLICKRVISIBILITYINFO_ISPUBLIC{"IsPublic"};
inline constexpr QLatin1StringView FLICKRVISIBILITYINFO_ISFRIEND{"IsFriend"};
inline constexpr QLatin1StringView FLICKRVISIBILITYINFO_ISFAMILY{"IsFamily"};

// Who sees a photo of the photo-sharing site ("1" or "0" each; TLFlickrPermissions_*). Text fields, each under its key; see TLFlickrRecord for the forms.
class TLFlickrVisibilityInfo : public TLFlickrRecord {
    TL_FLICKR_RECORD(TLFlickrVisibilityInfo, flickrVisibilityInfo)

    TL_FLICKR_FIELD(isPublic, setIsPublic, FLICKRVISIBILITYINFO_ISPUBLIC)
    TL_FLICKR_FIELD(isFriend, setIsFriend, FLICKRVISIBILITYINFO_ISFRIEND)
    TL_FLICKR_FIELD(isFamily, setIsFamily, FLICKRVISIBILITYINFO_ISFAMILY)

private:
    static Keys keys()
    {
        static constexpr std::array<QLatin1StringView, 3> list{{FLICKRVISIBILITYINFO_ISPUBLIC, FLICKRVISIBILITYINFO_ISFRIEND, FLICKRVISIBILITYINFO_ISFAMILY}};
        return list;
    }
};
