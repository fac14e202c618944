/*
 * Converts a photo record to and from dictionaries and coder fields, and builds one from the
 * site's answer. Plain text fields pass through the base record by its key list, while nested
 * records, lists and URLs are handled here. The two constructors, toDictionary() and
 * encodeWithCoder() use the same keys for them, so a new nested field must be added to all four or
 * it is lost in one of the forms.
 */
#include "engine/destinations/photosharing/TLFlickrPhotoInfo.h"

#include "engine/destinations/photosharing/TLFlickrAnswer.h"
#include "engine/destinations/photosharing/TLFlickrPhotosetInfo.h"
#include "engine/model/base/TLClassRegistry.h"
#include "engine/model/base/TLPropertyListValues.h"

TL_REGISTER_CODING_CLASS(TLFlickrDateInfo)
TL_REGISTER_CODING_CLASS(TLFlickrNoteInfo)
TL_REGISTER_CODING_CLASS(TLFlickrTagInfo)
TL_REGISTER_CODING_CLASS(TLFlickrVisibilityInfo)
TL_REGISTER_CODING_CLASS(TLFlickrUserInfo)
TL_REGISTER_CODING_CLASS(TLFlickrPhotosetInfo)
TL_REGISTER_CODING_CLASS(TLFlickrPhotoInfo)

namespace {

// Gives null for anything but a dictionary, so a missing field stays unset instead of turning into
// an empty record.
template <class T>
std::shared_ptr<T> nestedRecord(const QVariant &value)
{
    if (value.metaType().id() != QMetaType::QVariantMap)
        return nullptr;
    return std::make_shared<T>(value.toMap());
}

// Hands the mask on, so nested records are written under the same choice as the photo itself.
// Entries must not be null, as each one is dereferenced.
template <class T>
QVariantList recordDictionaries(const std::vector<std::shared_ptr<T>> &records, bool mask)
{
    QVariantList list;
    for (const auto &record : records)
        list.append(record->toDictionary(mask));
    return list;
}

// Takes over ownership; an empty pointer stays empty, which leaves a field that was not decoded
// unset.
template <class T>
std::shared_ptr<T> sharedRecord(std::unique_ptr<T> record)
{
    return std::shared_ptr<T>(std::move(record));
}

} // namespace

TLFlickrPhotoInfo::TLFlickrPhotoInfo(const QVariantMap &dictionary) : TLFlickrRecord(keys(), dictionary)
{
    using namespace TLPropertyListValues;
    _owner = nestedRecord<TLFlickrUserInfo>(dictionary.value(FLICKRPHOTOINFO_OWNER));
    _visibility = nestedRecord<TLFlickrVisibilityInfo>(dictionary.value(FLICKRPHOTOINFO_VISIBILITY));
    _dates = nestedRecord<TLFlickrDateInfo>(dictionary.value(FLICKRPHOTOINFO_DATES));
    // Each entry of the list yields a record, so count and order stay as in the dictionary.
    for (const QVariant &note : arrayValue(dictionary.value(FLICKRPHOTOINFO_NOTES)))
        _notes.push_back(std::make_shared<TLFlickrNoteInfo>(dictionaryValue(note)));
    for (const QVariant &tag : arrayValue(dictionary.value(FLICKRPHOTOINFO_TAGS)))
        _tags.push_back(std::make_shared<TLFlickrTagInfo>(dictionaryValue(tag)));
    _urls = stringArrayValue(dictionary.value(FLICKRPHOTOINFO_URLS));
}

// Reads each key with the counterpart of the call that encodeWithCoder() writes it with; change
// the two together.
TLFlickrPhotoInfo::TLFlickrPhotoInfo(TLCoder &coder) : TLFlickrRecord(keys(), coder)
{
    _owner = sharedRecord(coder.decodeCodableField<TLFlickrUserInfo>(FLICKRPHOTOINFO_OWNER));
    _visibility = sharedRecord(coder.decodeCodableField<TLFlickrVisibilityInfo>(FLICKRPHOTOINFO_VISIBILITY));
    _dates = sharedRecord(coder.decodeCodableField<TLFlickrDateInfo>(FLICKRPHOTOINFO_DATES));
    for (auto &note : coder.decodeCodableArrayField<TLFlickrNoteInfo>(FLICKRPHOTOINFO_NOTES))
        _notes.push_back(std::move(note));
    for (auto &tag : coder.decodeCodableArrayField<TLFlickrTagInfo>(FLICKRPHOTOINFO_TAGS))
        _tags.push_back(std::move(tag));
    _urls = TLPropertyListValues::stringArrayValue(coder.decodeSafeField(FLICKRPHOTOINFO_URLS));
}

QVariantMap TLFlickrPhotoInfo::toDictionary(bool mask) const
{
    QVariantMap dictionary = TLFlickrRecord::toDictionary(mask);
    if (_owner)
        dictionary.insert(FLICKRPHOTOINFO_OWNER, _owner->toDictionary(mask));
    if (_visibility)
        dictionary.insert(FLICKRPHOTOINFO_VISIBILITY, _visibility->toDictionary(mask));
    if (_dates)
        dictionary.insert(FLICKRPHOTOINFO_DATES, _dates->toDictionary(mask));
    // Lists are inserted even when empty, whereas an unset single record above leaves no key. The
    // dictionary constructor restores both: an empty list and a null pointer.
    dictionary.insert(FLICKRPHOTOINFO_NOTES, recordDictionaries(_notes, mask));
    dictionary.insert(FLICKRPHOTOINFO_TAGS, recordDictionaries(_tags, mask));
    dictionary.insert(FLICKRPHOTOINFO_URLS, _urls);
    return dictionary;
}

void TLFlickrPhotoInfo::encodeWithCoder(TLCoder &coder) const
{
    TLFlickrRecord::encodeWithCoder(coder);
    // Unlike in toDictionary(), an unset record is still handed to the coder, as a null pointer.
    coder.encodeCodableField(FLICKRPHOTOINFO_OWNER, _owner.get());
    coder.encodeCodableField(FLICKRPHOTOINFO_VISIBILITY, _visibility.get());
    coder.encodeCodableField(FLICKRPHOTOINFO_DATES, _dates.get());
    coder.encodeCodableArrayField(FLICKRPHOTOINFO_NOTES, _notes);
    coder.encodeCodableArrayField(FLICKRPHOTOINFO_TAGS, _tags);
    coder.encodeField(FLICKRPHOTOINFO_URLS, _urls);
}

// Keeps the order in which the tags were added: "Rome" and then "sea" give "Rome sea". Without
// tags the text is empty.
QString TLFlickrPhotoInfo::tagsText() const
{
    QStringList texts;
    for (const auto &tag : _tags)
        texts.append(tag->text());
    return texts.join(QLatin1Char(' '));
}

std::unique_ptr<TLFlickrPhotoInfo> TLFlickrPhotoInfo::flickrPhotoInfoFromResponse(const QVariantMap &answer)
{
    using namespace TLFlickrAnswer;
    // Only the photo element is required. Anything missing inside it leaves a null text, an unset
    // record or an empty list.
    if (!has(answer, QStringLiteral("photo")))
        return nullptr;
    const QVariantMap photo = first(answer, QStringLiteral("photo"));
    auto info = std::make_unique<TLFlickrPhotoInfo>();
    // Pairs the attribute names of the answer with the field keys of the record. These fields are
    // set in any case, to null when the attribute is missing.
    const std::pair<const char *, QLatin1StringView> attributes[] = {
        {"id", FLICKRPHOTOINFO_PHOTOID},        {"secret", FLICKRPHOTOINFO_SECRET},
        {"server", FLICKRPHOTOINFO_SERVER},     {"isfavorite", FLICKRPHOTOINFO_ISFAVORITE},
        {"license", FLICKRPHOTOINFO_LICENSE},   {"rotation", FLICKRPHOTOINFO_ROTATION},
        {"originalsecret", FLICKRPHOTOINFO_ORIGINALSECRET}, {"originalformat", FLICKRPHOTOINFO_ORIGINALFORMAT}};
    for (const auto &[name, key] : attributes)
        info->setField(key, attribute(photo, QString::fromLatin1(name)));
    // The record is made only when the element exists, so a null owner means that the answer named
    // none. Names differ between the two sides: "nsid" becomes the user id and "realname" the full
    // name.
    if (has(photo, QStringLiteral("owner"))) {
        const QVariantMap owner = first(photo, QStringLiteral("owner"));
        auto user = std::make_shared<TLFlickrUserInfo>();
        user->setUserID(attribute(owner, QStringLiteral("nsid")));
        user->setUserName(attribute(owner, QStringLiteral("username")));
        user->setUserFullName(attribute(owner, QStringLiteral("realname")));
        user->setLocation(attribute(owner, QStringLiteral("location")));
        info->setOwner(std::move(user));
    }
    const std::pair<const char *, QLatin1StringView> texts[] = {
        {"title", FLICKRPHOTOINFO_TITLE}, {"description", FLICKRPHOTOINFO_DESCRIPTION}, {"comments", FLICKRPHOTOINFO_COMMENTS}};
    for (const auto &[name, key] : texts) {
        // Tested first so that a missing element leaves the field untouched, while one that is
        // present but empty sets an empty text.
        if (has(photo, QString::fromLatin1(name)))
            info->setField(key, text(photo, QString::fromLatin1(name)));
    }
    // As with the owner, no element means no record, which keeps unknown visibility apart from
    // flags that were sent.
    if (has(photo, QStringLiteral("visibility"))) {
        const QVariantMap visibility = first(photo, QStringLiteral("visibility"));
        auto record = std::make_shared<TLFlickrVisibilityInfo>();
        record->setIsPublic(attribute(visibility, QStringLiteral("ispublic")));
        record->setIsFriend(attribute(visibility, QStringLiteral("isfriend")));
        record->setIsFamily(attribute(visibility, QStringLiteral("isfamily")));
        info->setVisibility(std::move(record));
    }
    if (has(photo, QStringLiteral("dates"))) {
        const QVariantMap dates = first(photo, QStringLiteral("dates"));
        auto record = std::make_shared<TLFlickrDateInfo>();
        record->setPosted(attribute(dates, QStringLiteral("posted")));
        record->setTaken(attribute(dates, QStringLiteral("taken")));
        record->setTakenGranularity(attribute(dates, QStringLiteral("takengranularity")));
        record->setLastUpdate(attribute(dates, QStringLiteral("lastupdate")));
        info->setDates(std::move(record));
    }
    // Needs no test for presence: first() gives an empty dictionary for a missing element, and
    // each attribute read from that is null. The same holds for the editability below.
    const QVariantMap permissions = first(photo, QStringLiteral("permissions"));
    info->setPermissionsComment(attribute(permissions, QStringLiteral("permcomment")));
    info->setPermissionsAddMeta(attribute(permissions, QStringLiteral("permaddmeta")));
    const QVariantMap editability = first(photo, QStringLiteral("editability"));
    info->setEditCanComment(attribute(editability, QStringLiteral("cancomment")));
    info->setEditCanAddMeta(attribute(editability, QStringLiteral("canaddmeta")));
    // Notes, tags and URLs sit one level down, each in its own element under the list element.
    for (const QVariantMap &note : all(first(photo, QStringLiteral("notes")), QStringLiteral("note"))) {
        auto record = std::make_shared<TLFlickrNoteInfo>();
        record->setNoteID(attribute(note, QStringLiteral("id")));
        record->setAuthorID(attribute(note, QStringLiteral("author")));
        record->setAuthorName(attribute(note, QStringLiteral("authorname")));
        record->setXPos(attribute(note, QStringLiteral("x")));
        record->setYPos(attribute(note, QStringLiteral("y")));
        record->setWidth(attribute(note, QStringLiteral("w")));
        record->setHeight(attribute(note, QStringLiteral("h")));
        // The words are the note element's own text, under "_"; text() would look for a child
        // element instead.
        record->setText(TLPropertyListValues::stringValue(note.value(QStringLiteral("_"))));
        info->addNote(std::move(record));
    }
    for (const QVariantMap &tag : all(first(photo, QStringLiteral("tags")), QStringLiteral("tag"))) {
        auto record = std::make_shared<TLFlickrTagInfo>();
        record->setTagID(attribute(tag, QStringLiteral("id")));
        record->setAuthorID(attribute(tag, QStringLiteral("author")));
        // Taken from the "raw" attribute, not from the element's own text as for notes and URLs.
        record->setText(attribute(tag, QStringLiteral("raw")));
        info->addtag(std::move(record));
    }
    // Keeps just the address text of each element; its attributes are not read.
    for (const QVariantMap &url : all(first(photo, QStringLiteral("urls")), QStringLiteral("url")))
        info->addUrl(TLPropertyListValues::stringValue(url.value(QStringLiteral("_"))));
    return info;
}
