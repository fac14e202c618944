/*
 * Holds the settings of one backup plan and converts them between memory, a dictionary and a coder
 * stream. The dictionary constructor pairs with toDictionary and looks fields up by key, so order
 * does not matter there. The coder constructor pairs with encodeWithCoder, and those two must list
 * the same fields in the same order. Both reading paths drop filters that could not be built, so
 * the lists they fill hold no null entries. Masking exists in toDictionary alone and changes what
 * is written, never the object itself.
 */
#include "engine/model/TLBackupPlanInfo.h"

#include "engine/destinations/TLDeviceDictionary.h"
#include "engine/model/NSCatArray.h"
#include "engine/model/TLClassRegistry.h"
#include "engine/model/TLFiltersFactory.h"
#include "engine/model/TLFormat.h"
#include "engine/model/TLPropertyListValues.h"
#include "platform/core/Logger.h"

TL_REGISTER_CODING_CLASS(TLBackupPlanInfo)

using namespace TLPropertyListValues;

namespace {

// What a plan's password reads as in a masked form.
const QByteArray kMaskedPassword("*****");

// The value an object field puts into a form: nothing when empty.
QVariant objectForm(const QString &value) { return value.isEmpty() ? QVariant() : QVariant(value); }
// Validity decides here, not the value: a date at the epoch is valid and is kept, while a
// default-constructed QDateTime gives an invalid QVariant.
QVariant objectForm(const QDateTime &value) { return value.isValid() ? QVariant(value) : QVariant(); }
QVariant objectForm(const QVariantMap &value) { return value.isEmpty() ? QVariant() : QVariant(value); }
QVariant objectForm(const QByteArray &value) { return value.isEmpty() ? QVariant() : QVariant(value); }

// Leaves the key out when the value is invalid. Together with objectForm this means an empty name
// adds no entry at all, rather than an entry holding an empty string.
void insertObject(QVariantMap &dictionary, QLatin1StringView key, const QVariant &value)
{
    if (value.isValid())
        dictionary.insert(key, value);
}

// A derivation that fromDictionary cannot read becomes a default-constructed one. The failure is
// not logged or passed on, so the caller cannot tell it from a default that was stored.
TLPasswordKeyDerivation derivationValue(const QVariant &value)
{
    return TLPasswordKeyDerivation::fromDictionary(dictionaryValue(value)).value_or(TLPasswordKeyDerivation());
}

// Turns the coder's sole ownership into shared ownership of const filters. Null entries are
// dropped and the rest keep their order, so three entries with a null in the middle give a list of
// two.
TLBackupFilterList sharedFilters(std::vector<std::unique_ptr<TLBackupFilter>> filters)
{
    TLBackupFilterList out;
    for (std::unique_ptr<TLBackupFilter> &filter : filters) {
        if (filter)
            out.append(std::shared_ptr<const TLBackupFilter>(std::move(filter)));
    }
    return out;
}

} // namespace

TLBackupPlanInfo::TLBackupPlanInfo() = default;

// Looks each field up by its own key, so a missing key hands an invalid QVariant to the matching
// conversion and does not disturb the other fields.
TLBackupPlanInfo::TLBackupPlanInfo(const QVariantMap &d)
    : TLInfoObject(d),
      _name(stringValue(d.value(BACKUPPLANINFO_NAME))),
      _inclusionFilters(filtersWithDictionaries(arrayValue(d.value(BACKUPPLANINFO_INCLUSIONFILTERS)))),
      _exclusionFilters(filtersWithDictionaries(arrayValue(d.value(BACKUPPLANINFO_EXCLUSIONFILTERS)))),
      _creationDate(dateValue(d.value(BACKUPPLANINFO_CREATIONDATE))),
      _deviceInfo(dictionaryValue(d.value(BACKUPPLANINFO_DEVICEINFO))),
      _needsReattach(boolValue(d.value(BACKUPPLANINFO_NEEDSREATTACH))),
      _needsFullScan(boolValue(d.value(BACKUPPLANINFO_NEEDSFULLSCAN))),
      _password(dataValue(d.value(BACKUPPLANINFO_PASSWORD))),
      _passwordKeyDerivation(derivationValue(d.value(TLPASSWORD_KEYDERIVATION))),
      _uid(uint32Value(d.value(BACKUPPLANINFO_UID))),
      _gid(uint32Value(d.value(BACKUPPLANINFO_GID))),
      _productVersion(stringValue(d.value(BACKUPPLANINFO_PRODUCTVERSION))),
      _productCompatibilityVersion(uint32Value(d.value(BACKUPPLANINFO_PRODUCTCOMPATIBILITYVERSION))),
      _otherInfo(dictionaryValue(d.value(BACKUPPLANINFO_OTHERINFO)))
{
}

// The fields are assigned in the body because an initializer list runs in the order the members
// are declared, which need not be the stream order. The base class part is read first, as
// encodeWithCoder writes it first. A new field has to be added at the same position in both.
TLBackupPlanInfo::TLBackupPlanInfo(TLCoder &coder) : TLInfoObject(coder)
{
    // Fields are read in the coder's order, which is the key order.
    _name = stringValue(coder.decodeSafeField(BACKUPPLANINFO_NAME));
    _creationDate = dateValue(coder.decodeSafeField(BACKUPPLANINFO_CREATIONDATE));
    _uid = uint32Value(coder.decodeSafeField(BACKUPPLANINFO_UID));
    _gid = uint32Value(coder.decodeSafeField(BACKUPPLANINFO_GID));
    _deviceInfo = dictionaryValue(coder.decodeSafeField(BACKUPPLANINFO_DEVICEINFO));
    _inclusionFilters = sharedFilters(coder.decodeCodableArrayField<TLBackupFilter>(BACKUPPLANINFO_INCLUSIONFILTERS));
    _exclusionFilters = sharedFilters(coder.decodeCodableArrayField<TLBackupFilter>(BACKUPPLANINFO_EXCLUSIONFILTERS));
    _password = dataValue(coder.decodeSafeField(BACKUPPLANINFO_PASSWORD));
    _passwordKeyDerivation = derivationValue(coder.decodeSafeField(TLPASSWORD_KEYDERIVATION));
    _needsReattach = boolValue(coder.decodeSafeField(BACKUPPLANINFO_NEEDSREATTACH));
    _needsFullScan = boolValue(coder.decodeSafeField(BACKUPPLANINFO_NEEDSFULLSCAN));
    _productVersion = stringValue(coder.decodeSafeField(BACKUPPLANINFO_PRODUCTVERSION));
    _productCompatibilityVersion = uint32Value(coder.decodeSafeField(BACKUPPLANINFO_PRODUCTCOMPATIBILITYVERSION));
    _otherInfo = dictionaryValue(coder.decodeSafeField(BACKUPPLANINFO_OTHERINFO));
}

// Builds the filters through the shared factory and keeps the order of the array. A bad entry
// costs only itself: a known filter, a plain string and a dictionary of an unknown class give a
// list of one filter and two warnings.
TLBackupFilterList TLBackupPlanInfo::filtersWithDictionaries(const QVariantList &dictionaries)
{
    const TLFiltersFactory &factory = TLFiltersFactory::sharedInstance();
    TLBackupFilterList filters;
    for (const QVariant &element : dictionaries) {
        // Tested before toMap, which would turn another type into an empty dictionary and so
        // report the wrong reason in the warning below.
        if (element.typeId() != QMetaType::QVariantMap) {
            KLOG_WARN(QStringLiteral("Filter entry that is not a dictionary skipped"));
            continue;
        }
        const QVariantMap dictionary = element.toMap();
        std::unique_ptr<TLBackupFilter> filter = factory.instanceFromDictionary(dictionary);
        if (!filter) {
            KLOG_WARN(TLFormat::format(QStringLiteral("Filter of unknown class %@ skipped"),
                                       dictionary.value(TLBackupFilter_ClassId)));
            continue;
        }
        filters.append(std::shared_ptr<const TLBackupFilter>(std::move(filter)));
    }
    return filters;
}

QString TLBackupPlanInfo::className() const
{
    return QStringLiteral("TLBackupPlanInfo");
}

// Passes the fields in the order in which the coder constructor reads them. Empty objects are
// still passed, as invalid values, instead of being skipped as in toDictionary. There is no mask
// here: the password is written as it is held.
void TLBackupPlanInfo::encodeWithCoder(TLCoder &coder) const
{
    TLInfoObject::encodeWithCoder(coder);
    coder.encodeField(BACKUPPLANINFO_NAME, objectForm(_name));
    coder.encodeField(BACKUPPLANINFO_CREATIONDATE, objectForm(_creationDate));
    coder.encodeField(BACKUPPLANINFO_UID, _uid);
    coder.encodeField(BACKUPPLANINFO_GID, _gid);
    coder.encodeField(BACKUPPLANINFO_DEVICEINFO, objectForm(_deviceInfo));
    // The filter lists go to the coder even when they are empty, so the sequence of fields is the
    // same for all plans.
    coder.encodeCodableArrayField(BACKUPPLANINFO_INCLUSIONFILTERS, _inclusionFilters);
    coder.encodeCodableArrayField(BACKUPPLANINFO_EXCLUSIONFILTERS, _exclusionFilters);
    coder.encodeField(BACKUPPLANINFO_PASSWORD, objectForm(_password));
    coder.encodeField(TLPASSWORD_KEYDERIVATION, objectForm(_passwordKeyDerivation.toDictionary()));
    coder.encodeField(BACKUPPLANINFO_NEEDSREATTACH, _needsReattach);
    coder.encodeField(BACKUPPLANINFO_NEEDSFULLSCAN, _needsFullScan);
    coder.encodeField(BACKUPPLANINFO_PRODUCTVERSION, objectForm(_productVersion));
    coder.encodeField(BACKUPPLANINFO_PRODUCTCOMPATIBILITYVERSION, _productCompatibilityVersion);
    coder.encodeField(BACKUPPLANINFO_OTHERINFO, objectForm(_otherInfo));
}

// Builds on the base class dictionary and adds the fields of the plan. A masked result is for
// display: reading it back through the dictionary constructor would make the five asterisks the
// plan's password.
QVariantMap TLBackupPlanInfo::toDictionary(bool mask) const
{
    QVariantMap d = TLInfoObject::toDictionary(mask);
    insertObject(d, BACKUPPLANINFO_NAME, objectForm(_name));
    insertObject(d, BACKUPPLANINFO_CREATIONDATE, objectForm(_creationDate));
    // Numbers and flags are inserted without a test, so 0 and false appear in the result, unlike
    // empty strings, dates and dictionaries.
    d.insert(BACKUPPLANINFO_UID, _uid);
    d.insert(BACKUPPLANINFO_GID, _gid);
    insertObject(d, BACKUPPLANINFO_DEVICEINFO, objectForm(mask ? TLDeviceDictionary::masked(_deviceInfo) : _deviceInfo));
    // An empty list adds no key. Both lists pass the mask on, so that the filters can apply it to
    // their own dictionaries.
    if (!_inclusionFilters.isEmpty())
        d.insert(BACKUPPLANINFO_INCLUSIONFILTERS, NSCatArray::toDictionary(_inclusionFilters, mask));
    if (!_exclusionFilters.isEmpty())
        d.insert(BACKUPPLANINFO_EXCLUSIONFILTERS, NSCatArray::toDictionary(_exclusionFilters, mask));
    // An empty password adds no key even when masked, so the masked form still shows whether a
    // password is set. The mask has a fixed length and says nothing about the length of the
    // password.
    if (!_password.isEmpty())
        d.insert(BACKUPPLANINFO_PASSWORD, mask ? kMaskedPassword : _password);
    insertObject(d, TLPASSWORD_KEYDERIVATION, objectForm(_passwordKeyDerivation.toDictionary()));
    d.insert(BACKUPPLANINFO_NEEDSREATTACH, _needsReattach);
    d.insert(BACKUPPLANINFO_NEEDSFULLSCAN, _needsFullScan);
    insertObject(d, BACKUPPLANINFO_PRODUCTVERSION, objectForm(_productVersion));
    d.insert(BACKUPPLANINFO_PRODUCTCOMPATIBILITYVERSION, _productCompatibilityVersion);
    insertObject(d, BACKUPPLANINFO_OTHERINFO, objectForm(_otherInfo));
    return d;
}

// The copy gets its own lists, but their entries point to the same filters as the original's. That
// sharing holds up because the filters are const.
std::unique_ptr<TLInfoObject> TLBackupPlanInfo::copy() const
{
    return std::make_unique<TLBackupPlanInfo>(*this);
}

// Returns a new list with the non-null filters in their old order. The filters themselves are
// shared with the argument, not cloned.
TLBackupFilterList TLBackupPlanInfo::withoutNulls(const TLBackupFilterList &filters)
{
    TLBackupFilterList kept;
    for (const std::shared_ptr<const TLBackupFilter> &filter : filters) {
        if (filter)
            kept.append(filter);
    }
    return kept;
}
