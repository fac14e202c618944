/*
 * Describes a note on a photo as a record of eight text fields: its id, its author, its place and
 * size, and its words. Numbers such as the position stay text, so whoever calculates with them
 * must convert them first. The key constants serve both the accessors and the key list for the
 * base record.
 */
#pragma once

#include "engine/destinations/photosharing/TLFlickrRecord.h"

#include <array>

inline constexpr QLatin1StringView FLICKRNOTEINFO_NOTEID{"NoteID"};
inline constexpr QLatin1StringView FLICKRNOTEINFO_AUTHORID{"AuthorID"};
inline constexpr QLatin1StringView FLICKRNOTEINFO_AUTHORNAME{"AuthorName"};
inline constexpr QLatin1StringView FLICKRNOTEINFO_XPOS{"XPos"};
inline constexpr QLatin1StringView FLICKRNOTEINFO_YPOS{"YPos"};
inline constexpr QLatin1StringView FLICKRNOTEINFO_WIDTH{"Width"};
inline constexpr QLatin1StringView FLICKRNOTEINFO_HEIGHT{"Height"};
inline constexpr QLatin1StringView FLICKRNOTEINFO_TEXT{"Text"};

// A note placed on a photo of the photo-sharing site. Text fields, each under its key; see TLFlickrRecord for the forms.
class TLFlickrNoteInfo : public TLFlickrRecord {
    TL_FLICKR_RECORD(TLFlickrNoteInfo, flickrNoteInfo)

    TL_FLICKR_FIELD(noteID, setNoteID, FLICKRNOTEINFO_NOTEID)
    TL_FLICKR_FIELD(authorID, setAuthorID, FLICKRNOTEINFO_AUTHORID)
    TL_FLICKR_FIELD(authorName, setAuthorName, FLICKRNOTEINFO_AUTHORNAME)
    TL_FLICKR_FIELD(xPos, setXPos, FLICKRNOTEINFO_XPOS)
    TL_FLICKR_FIELD(yPos, setYPos, FLICKRNOTEINFO_YPOS)
    TL_FLICKR_FIELD(width, setWidth, FLICKRNOTEINFO_WIDTH)
    TL_FLICKR_FIELD(height, setHeight, FLICKRNOTEINFO_HEIGHT)
    TL_FLICKR_FIELD(text, setText, FLICKRNOTEINFO_TEXT)

private:
    static Keys keys()
    {
        // Keep this list in step with the fields above and the size in step with the list: too
        // small a size does not compile, and too large a one adds an empty key.
        static constexpr std::array<QLatin1StringView, 8> list{{FLICKRNOTEINFO_NOTEID, FLICKRNOTEINFO_AUTHORID, FLICKRNOTEINFO_AUTHORNAME, FLICKRNOTEINFO_XPOS, FLICKRNOTEINFO_YPOS, FLICKRNOTEINFO_WIDTH, FLICKRNOTEINFO_HEIGHT, FLICKRNOTEINFO_TEXT}};
        return list;
    }
};
