#pragma once

#include "engine/destinations/photosharing/TLFlickrRecord.h"

#include <array>

inline constexpr QLatin1StringView FLICKRTAGINFO_TAGID{"TagID"};
inline constexpr QLatin1StringView FLICKRTAGINFO_AUTHORID{"AuthorID"};
inline constexpr QLatin1StringView FLICKRTAGINFO_TEXT{"Text"};

// A tag of a photo of the photo-sharing site. Text fields, each under its key; see TLFlickrRecord for the forms.
class TLFlickrTagInfo : public TLFlickrRecord {
    TL_FLICKR_RECORD(TLFlickrTagInfo, flickrTagInfo)

    TL_FLICKR_FIELD(tagID, setTagID, FLICKRTAGINFO_TAGID)
    TL_FLICKR_FIELD(authorID, setAuthorID, FLICKRTAGINFO_AUTHORID)
    TL_FLICKR_FIELD(text, setText, FLICKRTAGINFO_TEXT)

private:
    static Keys keys()
    {
        static constexpr std::array<QLatin1StringView, 3> list{{FLICKRTAGINFO_TAGID, FLICKRTAGINFO_AUTHORID, FLICKRTAGINFO_TEXT}};
        return list;
    }
};
