/*
 * Holds the data of one Flickr photo so that it can be filled from an API answer, stored and sent
 * back. Simple values live in the base record's key-to-value map, the owner, visibility and dates
 * behind shared pointers, and the notes, tags and URLs in lists that the public methods can only
 * extend. TLFlickrSession gets one from a "flickr.photos.getInfo" answer; its upload reads the
 * text fields, tags and visibility to build the form and writes the new photo ID back. An unset
 * text field reads as a null QString and an unset nested record as a null pointer, so readers must
 * test before use.
 */
#pragma once

#include "engine/destinations/photosharing/TLFlickrDateInfo.h"
#include "engine/destinations/photosharing/TLFlickrNoteInfo.h"
#include "engine/destinations/photosharing/TLFlickrRecord.h"
#include "engine/destinations/photosharing/TLFlickrTagInfo.h"
#include "engine/destinations/photosharing/TLFlickrUserInfo.h"
#include "engine/destinations/photosharing/TLFlickrVisibilityInfo.h"

#include <QStringList>

#include <array>
#include <memory>
#include <vector>

// These strings are the names under which values are stored in both the dictionary and the coder
// form. Changing one means that data stored under the old name is no longer found, and the field
// then reads as unset.
inline constexpr QLatin1StringView FLICKRPHOTOINFO_PHOTOID{"PhotoID"};
inline constexpr QLatin1StringView FLICKRPHOTOINFO_SECRET{"Secret"};
inline constexpr QLatin1StringView FLICKRPHOTOINFO_SERVER{"Server"};
inline constexpr QLatin1StringView FLICKRPHOTOINFO_ISFAVORITE{"IsFavorite"};
inline constexpr QLatin1StringView FLICKRPHOTOINFO_LICENSE{"License"};
inline constexpr QLatin1StringView FLICKRPHOTOINFO_ROTATION{"Rotation"};
inline constexpr QLatin1StringView FLICKRPHOTOINFO_ORIGINALSECRET{"OriginalSecret"};
inline constexpr QLatin1StringView FLICKRPHOTOINFO_ORIGINALFORMAT{"OriginalFormat"};
inline constexpr QLatin1StringView FLICKRPHOTOINFO_TITLE{"Title"};
inline constexpr QLatin1StringView FLICKRPHOTOINFO_DESCRIPTION{"Description"};
inline constexpr QLatin1StringView FLICKRPHOTOINFO_PERMISSIONSCOMMENT{"PermissionsComment"};
inline constexpr QLatin1StringView FLICKRPHOTOINFO_PERMISSIONSADDMETA{"PermissionsAddMeta"};
inline constexpr QLatin1StringView FLICKRPHOTOINFO_EDITCANCOMMENT{"EditCanComment"};
inline constexpr QLatin1StringView FLICKRPHOTOINFO_EDITCANADDMETA{"EditCanAddMeta"};
inline constexpr QLatin1StringView FLICKRPHOTOINFO_COMMENTS{"Comments"};
inline constexpr QLatin1StringView FLICKRPHOTOINFO_SAFETYLEVEL{"SafetyLevel"};
inline constexpr QLatin1StringView FLICKRPHOTOINFO_ISHIDDEN{"IsHidden"};
inline constexpr QLatin1StringView FLICKRPHOTOINFO_CONTENTTYPE{"ContentType"};
// From here on the keys name nested records and lists, not text. They are left out of keys(),
// because the base class would otherwise read their dictionaries and lists into its text field
// map.
inline constexpr QLatin1StringView FLICKRPHOTOINFO_OWNER{"Owner"};
inline constexpr QLatin1StringView FLICKRPHOTOINFO_VISIBILITY{"Visibility"};
inline constexpr QLatin1StringView FLICKRPHOTOINFO_DATES{"Dates"};
inline constexpr QLatin1StringView FLICKRPHOTOINFO_NOTES{"Notes"};
inline constexpr QLatin1StringView FLICKRPHOTOINFO_TAGS{"Tags"};
inline constexpr QLatin1StringView FLICKRPHOTOINFO_URLS{"Urls"};

// A photo of the photo-sharing site: text fields (see TLFlickrRecord), its owner, visibility
// and dates as nested records, and its notes, tags and URLs in order. Dictionary form: the
// text fields, "Owner", "Visibility" and "Dates" as the nested records' dictionaries when set,
// "Notes" and "Tags" as lists of their dictionaries and "Urls" as a list of strings (the three
// lists always). Coder form: the text fields, then the nested records and the three lists.
// A copy shares the nested records, notes and tags with the original (the lists are new).
class TLFlickrPhotoInfo : public TLFlickrRecord {
public:
    // The constructors are written out here because those of TL_FLICKR_RECORD only pass the key
    // list to the base and have empty bodies, which would lose the nested records and lists. A
    // default record starts with null pointers and empty lists.
    TLFlickrPhotoInfo() : TLFlickrRecord(keys()) {}
    explicit TLFlickrPhotoInfo(const QVariantMap &dictionary);
    explicit TLFlickrPhotoInfo(TLCoder &coder);
    static std::unique_ptr<TLFlickrPhotoInfo> flickrPhotoInfo() { return std::make_unique<TLFlickrPhotoInfo>(); }
    static std::unique_ptr<TLFlickrPhotoInfo> flickrPhotoInfoWithDictionary(const QVariantMap &dictionary)
    {
        return std::make_unique<TLFlickrPhotoInfo>(dictionary);
    }
    // A record read from the first "photo" element of a "flickr.photos.getInfo" answer;
    // nothing without one.
    static std::unique_ptr<TLFlickrPhotoInfo> flickrPhotoInfoFromResponse(const QVariantMap &answer);

    QString className() const override { return QStringLiteral("TLFlickrPhotoInfo"); }
    // Uses the implicit copy constructor, so the pointers are copied but not what they point to.
    // Adding a tag to the copy leaves the original's list alone, while changing an existing tag
    // record through the copy shows in both.
    std::unique_ptr<TLInfoObject> copy() const override { return std::make_unique<TLFlickrPhotoInfo>(*this); }
    QVariantMap toDictionary(bool mask) const override;
    void encodeWithCoder(TLCoder &coder) const override;

    // Every one of these values is text, flags and numbers included. A getter returns null for an
    // unset field, and the upload relies on that to leave the parameter out; passing null to a
    // setter clears the field, while an empty but non-null string is kept as a value.
    TL_FLICKR_FIELD(photoID, setPhotoID, FLICKRPHOTOINFO_PHOTOID)
    TL_FLICKR_FIELD(secret, setSecret, FLICKRPHOTOINFO_SECRET)
    TL_FLICKR_FIELD(server, setServer, FLICKRPHOTOINFO_SERVER)
    TL_FLICKR_FIELD(isFavorite, setIsFavorite, FLICKRPHOTOINFO_ISFAVORITE)
    TL_FLICKR_FIELD(license, setLicense, FLICKRPHOTOINFO_LICENSE)
    TL_FLICKR_FIELD(rotation, setRotation, FLICKRPHOTOINFO_ROTATION)
    TL_FLICKR_FIELD(originalSecret, setOriginalSecret, FLICKRPHOTOINFO_ORIGINALSECRET)
    TL_FLICKR_FIELD(originalFormat, setOriginalFormat, FLICKRPHOTOINFO_ORIGINALFORMAT)
    TL_FLICKR_FIELD(title, setTitle, FLICKRPHOTOINFO_TITLE)
    TL_FLICKR_FIELD(description, setDescription, FLICKRPHOTOINFO_DESCRIPTION)
    TL_FLICKR_FIELD(permissionsComment, setPermissionsComment, FLICKRPHOTOINFO_PERMISSIONSCOMMENT)
    TL_FLICKR_FIELD(permissionsAddMeta, setPermissionsAddMeta, FLICKRPHOTOINFO_PERMISSIONSADDMETA)
    TL_FLICKR_FIELD(editCanComment, setEditCanComment, FLICKRPHOTOINFO_EDITCANCOMMENT)
    TL_FLICKR_FIELD(editCanAddMeta, setEditCanAddMeta, FLICKRPHOTOINFO_EDITCANADDMETA)
    TL_FLICKR_FIELD(comments, setComments, FLICKRPHOTOINFO_COMMENTS)
    TL_FLICKR_FIELD(safetyLevel, setSafetyLevel, FLICKRPHOTOINFO_SAFETYLEVEL)
    TL_FLICKR_FIELD(isHidden, setIsHidden, FLICKRPHOTOINFO_ISHIDDEN)
    TL_FLICKR_FIELD(contentType, setContentType, FLICKRPHOTOINFO_CONTENTTYPE)

    const std::shared_ptr<TLFlickrUserInfo> &owner() const { return _owner; }
    void setOwner(std::shared_ptr<TLFlickrUserInfo> owner) { _owner = std::move(owner); }
    // May be null. The upload then sends no visibility parameters at all, and otherwise takes the
    // friend and family values only from a private photo.
    const std::shared_ptr<TLFlickrVisibilityInfo> &visibility() const { return _visibility; }
    void setVisibility(std::shared_ptr<TLFlickrVisibilityInfo> visibility) { _visibility = std::move(visibility); }
    const std::shared_ptr<TLFlickrDateInfo> &dates() const { return _dates; }
    void setDates(std::shared_ptr<TLFlickrDateInfo> dates) { _dates = std::move(dates); }
    const std::vector<std::shared_ptr<TLFlickrNoteInfo>> &notes() const { return _notes; }
    // Appends without looking for duplicates, so the order of the calls is the order of the list.
    void addNote(std::shared_ptr<TLFlickrNoteInfo> note) { _notes.push_back(std::move(note)); }
    const std::vector<std::shared_ptr<TLFlickrTagInfo>> &tags() const { return _tags; }
    // Whether this list is empty decides if tags are sent at all: the session tests tags() before
    // it asks for tagsText().
    void addtag(std::shared_ptr<TLFlickrTagInfo> tag) { _tags.push_back(std::move(tag)); }
    const QStringList &urls() const { return _urls; }
    void addUrl(const QString &url) { _urls.append(url); }
    // The tag texts in order, joined by single spaces.
    QString tagsText() const;

private:
    // The base keeps only a span over this list, not a copy, so the list must outlive every
    // record. That is why it is static inside the function.
    static Keys keys()
    {
        // The order is the order in which the coder form is written and read. A new text field
        // needs its key here and the array size raised with it; a key left out can still be set
        // and reaches the dictionary form, but it is neither read back nor encoded.
        static constexpr std::array<QLatin1StringView, 18> list{{FLICKRPHOTOINFO_PHOTOID, FLICKRPHOTOINFO_SECRET, FLICKRPHOTOINFO_SERVER, FLICKRPHOTOINFO_ISFAVORITE, FLICKRPHOTOINFO_LICENSE, FLICKRPHOTOINFO_ROTATION, FLICKRPHOTOINFO_ORIGINALSECRET, FLICKRPHOTOINFO_ORIGINALFORMAT, FLICKRPHOTOINFO_TITLE, FLICKRPHOTOINFO_DESCRIPTION, FLICKRPHOTOINFO_PERMISSIONSCOMMENT, FLICKRPHOTOINFO_PERMISSIONSADDMETA, FLICKRPHOTOINFO_EDITCANCOMMENT, FLICKRPHOTOINFO_EDITCANADDMETA, FLICKRPHOTOINFO_COMMENTS, FLICKRPHOTOINFO_SAFETYLEVEL, FLICKRPHOTOINFO_ISHIDDEN, FLICKRPHOTOINFO_CONTENTTYPE}};
        return list;
    }

    // These pointers are shared with copies of the record. Setting a new one replaces it in this
    // record only.
    std::shared_ptr<TLFlickrUserInfo> _owner;
    std::shared_ptr<TLFlickrVisibilityInfo> _visibility;
    std::shared_ptr<TLFlickrDateInfo> _dates;
    std::vector<std::shared_ptr<TLFlickrNoteInfo>> _notes;
    std::vector<std::shared_ptr<TLFlickrTagInfo>> _tags;
    QStringList _urls;
};
