/*
 * Describes the dates of a photo as a record of four text fields, whose key constants serve both
 * the accessors and the key list that the base record works from.
 */
#pragma once

#include "engine/destinations/photosharing/TLFlickrRecord.h"

#include <array>

inline constexpr QLatin1StringView FLICKRDATEINFO_POSTED{"Posted"};
inline constexpr QLatin1StringView FLICKRDATEINFO_TAKEN{"Taken"};
inline constexpr QLatin1StringView FLICKRDATEINFO_TAKENGRANULARITY{"TakenGranularity"};
inline constexpr QLatin1StringView FLICKRDATEINFO_LASTUPDATE{"LastUpdate"};

// The dates of a photo on the photo-sharing site. Text fields, each under its key; see TLFlickrRecord for the forms.
class TLFlickrDateInfo : public TLFlickrRecord {
    TL_FLICKR_RECORD(TLFlickrDateInfo, flickrDateInfo)

    TL_FLICKR_FIELD(posted, setPosted, FLICKRDATEINFO_POSTED)
    TL_FLICKR_FIELD(taken, setTaken, FLICKRDATEINFO_TAKEN)
    TL_FLICKR_FIELD(takenGranularity, setTakenGranularity, FLICKRDATEINFO_TAKENGRANULARITY)
    TL_FLICKR_FIELD(lastUpdate, setLastUpdate, FLICKRDATEINFO_LASTUPDATE)

private:
    static Keys keys()
    {
        // A new field needs its key here too, with the array size raised: an initializer too many
        // does not compile, while a size too large leaves an empty key at the end.
        static constexpr std::array<QLatin1StringView, 4> list{{FLICKRDATEINFO_POSTED, FLICKRDATEINFO_TAKEN, FLICKRDATEINFO_TAKENGRANULARITY, FLICKRDATEINFO_LASTUPDATE}};
        return list;
    }
};
