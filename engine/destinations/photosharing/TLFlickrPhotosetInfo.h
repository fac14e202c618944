/*
 * Describes one Flickr photoset purely as text fields, with the base record doing the storing,
 * reading and encoding. TLFlickrSession fills one per listed set, or only the ID for a set it has
 * just created.
 */
#pragma once

#include "engine/destinations/photosharing/TLFlickrRecord.h"

#include <array>

// Stored names, so a change breaks reading of existing data.
inline constexpr QLatin1StringView FLICKRPHOTOSETINFO_PHOTOSETID{"PhotosetID"};
inline constexpr QLatin1StringView FLICKRPHOTOSETINFO_PRIMARY{"Primary"};
inline constexpr QLatin1StringView FLICKRPHOTOSETINFO_SECRET{"Secret"};
inline constexpr QLatin1StringView FLICKRPHOTOSETINFO_SERVER{"Server"};
inline constexpr QLatin1StringView FLICKRPHOTOSETINFO_PHOTOS{"Photos"};
inline constexpr QLatin1StringView FLICKRPHOTOSETINFO_FARM{"Farm"};
inline constexpr QLatin1StringView FLICKRPHOTOSETINFO_NAME{"Name"};
inline constexpr QLatin1StringView FLICKRPHOTOSETINFO_DESCRIPTION{"Description"};

// A photoset (album) of the photo-sharing site. Text fields, each under its key; see TLFlickrRecord for the forms.
class TLFlickrPhotosetInfo : public TLFlickrRecord {
    // Ends in a public section, which makes the field accessors below public too. Its constructors
    // call keys(), which may be private and declared later.
    TL_FLICKR_RECORD(TLFlickrPhotosetInfo, flickrPhotosetInfo)

    TL_FLICKR_FIELD(photosetID, setPhotosetID, FLICKRPHOTOSETINFO_PHOTOSETID)
    TL_FLICKR_FIELD(primary, setPrimary, FLICKRPHOTOSETINFO_PRIMARY)
    TL_FLICKR_FIELD(secret, setSecret, FLICKRPHOTOSETINFO_SECRET)
    TL_FLICKR_FIELD(server, setServer, FLICKRPHOTOSETINFO_SERVER)
    TL_FLICKR_FIELD(photos, setPhotos, FLICKRPHOTOSETINFO_PHOTOS)
    TL_FLICKR_FIELD(farm, setFarm, FLICKRPHOTOSETINFO_FARM)
    TL_FLICKR_FIELD(name, setName, FLICKRPHOTOSETINFO_NAME)
    TL_FLICKR_FIELD(description, setDescription, FLICKRPHOTOSETINFO_DESCRIPTION)

private:
    // The base holds a span over this static list.
    static Keys keys()
    {
        // Adding a field means adding its key here and raising the size, or it is not encoded.
        static constexpr std::array<QLatin1StringView, 8> list{{FLICKRPHOTOSETINFO_PHOTOSETID, FLICKRPHOTOSETINFO_PRIMARY, FLICKRPHOTOSETINFO_SECRET, FLICKRPHOTOSETINFO_SERVER, FLICKRPHOTOSETINFO_PHOTOS, FLICKRPHOTOSETINFO_FARM, FLICKRPHOTOSETINFO_NAME, FLICKRPHOTOSETINFO_DESCRIPTION}};
        return list;
    }
};
