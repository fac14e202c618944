/*
 * Builds a plan definition from a dictionary or a coder, and writes it back to either. Filters
 * come in by two routes: filter dictionaries go through the factory in filtersWithDictionaries,
 * decoded filter objects through sharedFilters. Both routes, like the list setters, leave out null
 * pointers, so the stored lists hold none and later code can use each element directly. The coder
 * form has a call for every field in a fixed order, while the dictionary form leaves out empty
 * values and can mask secrets.
 */
#include "engine/model/plans/TLBackupPlanInfo.h"

#include "engine/destinations/TLDeviceDictionary.h"
#include "engine/model/base/NSCatArray.h"
#include "engine/model/base/TLClassRegistry.h"
#include "platform/core/TLFormat.h"
#include "engine/model/base/TLInfoFieldForms.h"
#include "engine/model/base/TLPropertyListValues.h"
#include "engine/model/filters/TLFiltersFactory.h"
#include "platform/core/Logger.h"

TL_REGISTER_CODING_CLASS(TLBackupPlanInfo)

using namespace TLPropertyListValues;
using TLInfoFieldForms::formValue;
using TLInfoFieldForms::insertFormValue;

namespace {

// What a plan's password reads as in a masked form.
const QByteArray kMaskedPassword("*****");

} // namespace

TLBackupPlanInfo::TLBackupPlanInfo() = default;

// Values are looked up by key, so the order here carries no meaning for the stored form; it
// follows the order in which the header declares the members. An exception from either filter list
// ends the construction.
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
      _passwordKeyDerivation(TLPasswordKeyDerivation::fromValue(d.value(TLPASSWORD_KEYDERIVATION))),
      _uid(uint32Value(d.value(BACKUPPLANINFO_UID))),
      _gid(uint32Value(d.value(BACKUPPLANINFO_GID))),
      _productVersion(stringValue(d.value(BACKUPPLANINFO_PRODUCTVERSION))),
      _productCompatibilityVersion(uint32Value(d.value(BACKUPPLANINFO_PRODUCTCOMPATIBILITYVERSION))),
      _otherInfo(dictionaryValue(d.value(BACKUPPLANINFO_OTHERINFO)))
{
}

TLBackupPlanInfo::TLBackupPlanInfo(TLCoder &coder) : TLInfoObject(coder)
{
    // Fields are read in the coder's order, which is the key order.
    _name = stringValue(coder.decodeSafeField(BACKUPPLANINFO_NAME));
    _creationDate = dateValue(coder.decodeSafeField(BACKUPPLANINFO_CREATIONDATE));
    _uid = uint32Value(coder.decodeSafeField(BACKUPPLANINFO_UID));
    _gid = uint32Value(coder.decodeSafeField(BACKUPPLANINFO_GID));
    _deviceInfo = dictionaryValue(coder.decodeSafeField(BACKUPPLANINFO_DEVICEINFO));
    // The coder hands back filter objects it has already built, so the factory is not involved.
    // sharedFilters takes them over and makes them read-only.
    _inclusionFilters = sharedFilters(coder.decodeCodableArrayField<TLBackupFilter>(BACKUPPLANINFO_INCLUSIONFILTERS));
    _exclusionFilters = sharedFilters(coder.decodeCodableArrayField<TLBackupFilter>(BACKUPPLANINFO_EXCLUSIONFILTERS));
    _password = dataValue(coder.decodeSafeField(BACKUPPLANINFO_PASSWORD));
    _passwordKeyDerivation = TLPasswordKeyDerivation::fromValue(coder.decodeSafeField(TLPASSWORD_KEYDERIVATION));
    _needsReattach = boolValue(coder.decodeSafeField(BACKUPPLANINFO_NEEDSREATTACH));
    _needsFullScan = boolValue(coder.decodeSafeField(BACKUPPLANINFO_NEEDSFULLSCAN));
    _productVersion = stringValue(coder.decodeSafeField(BACKUPPLANINFO_PRODUCTVERSION));
    _productCompatibilityVersion = uint32Value(coder.decodeSafeField(BACKUPPLANINFO_PRODUCTCOMPATIBILITYVERSION));
    _otherInfo = dictionaryValue(coder.decodeSafeField(BACKUPPLANINFO_OTHERINFO));
}

// Turns each usable element into a filter and keeps their relative order. Given a dictionary of a
// known class, a string and a dictionary of an unknown class, it returns one filter and logs two
// warnings. An exception from the factory is not caught here, so the caller then gets no list at
// all, not a partial one.
TLBackupFilterList TLBackupPlanInfo::filtersWithDictionaries(const QVariantList &dictionaries)
{
    const TLFiltersFactory &factory = TLFiltersFactory::sharedInstance();
    TLBackupFilterList filters;
    for (const QVariant &element : dictionaries) {
        // The type is tested before toMap() because toMap() turns a string or a number into an
        // empty map, which would hide the real cause from the log.
        if (element.typeId() != QMetaType::QVariantMap) {
            KLOG_WARN(QStringLiteral("Filter entry that is not a dictionary skipped"));
            continue;
        }
        const QVariantMap dictionary = element.toMap();
        std::unique_ptr<TLBackupFilter> filter = factory.instanceFromDictionary(dictionary);
        // The warning names just the class entry, not the rest of the filter's dictionary.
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

void TLBackupPlanInfo::encodeWithCoder(TLCoder &coder) const
{
    // The base class writes first, just as its constructor reads first. A new field needs the same
    // position here and in the coder constructor, or a sequential coder would hand each later
    // field the wrong value.
    TLInfoObject::encodeWithCoder(coder);
    coder.encodeField(BACKUPPLANINFO_NAME, formValue(_name));
    coder.encodeField(BACKUPPLANINFO_CREATIONDATE, formValue(_creationDate));
    coder.encodeField(BACKUPPLANINFO_UID, _uid);
    coder.encodeField(BACKUPPLANINFO_GID, _gid);
    coder.encodeField(BACKUPPLANINFO_DEVICEINFO, formValue(_deviceInfo));
    // Empty filter lists are passed on as well, unlike in toDictionary, so the sequence of fields
    // does not depend on the content.
    coder.encodeCodableArrayField(BACKUPPLANINFO_INCLUSIONFILTERS, _inclusionFilters);
    coder.encodeCodableArrayField(BACKUPPLANINFO_EXCLUSIONFILTERS, _exclusionFilters);
    coder.encodeField(BACKUPPLANINFO_PASSWORD, formValue(_password));
    coder.encodeField(TLPASSWORD_KEYDERIVATION, formValue(_passwordKeyDerivation.toDictionary()));
    coder.encodeField(BACKUPPLANINFO_NEEDSREATTACH, _needsReattach);
    coder.encodeField(BACKUPPLANINFO_NEEDSFULLSCAN, _needsFullScan);
    coder.encodeField(BACKUPPLANINFO_PRODUCTVERSION, formValue(_productVersion));
    coder.encodeField(BACKUPPLANINFO_PRODUCTCOMPATIBILITYVERSION, _productCompatibilityVersion);
    coder.encodeField(BACKUPPLANINFO_OTHERINFO, formValue(_otherInfo));
}

QVariantMap TLBackupPlanInfo::toDictionary(bool mask) const
{
    QVariantMap d = TLInfoObject::toDictionary(mask);
    insertFormValue(d, BACKUPPLANINFO_NAME, formValue(_name));
    insertFormValue(d, BACKUPPLANINFO_CREATIONDATE, formValue(_creationDate));
    d.insert(BACKUPPLANINFO_UID, _uid);
    d.insert(BACKUPPLANINFO_GID, _gid);
    insertFormValue(d, BACKUPPLANINFO_DEVICEINFO, formValue(mask ? TLDeviceDictionary::masked(_deviceInfo) : _deviceInfo));
    // Leaving out an empty list loses nothing, since a missing key reads back as an empty list.
    // The plan list of TLBackupDestinationInfo works differently: there a missing key and an empty
    // list have separate meanings.
    if (!_inclusionFilters.isEmpty())
        d.insert(BACKUPPLANINFO_INCLUSIONFILTERS, NSCatArray::toDictionary(_inclusionFilters, mask));
    if (!_exclusionFilters.isEmpty())
        d.insert(BACKUPPLANINFO_EXCLUSIONFILTERS, NSCatArray::toDictionary(_exclusionFilters, mask));
    // The emptiness test comes before the masking, so a masked form still shows whether a password
    // is set. The mask is five characters whatever the password's length. A masked form is for
    // display: reading it back would make those five characters the password.
    if (!_password.isEmpty())
        d.insert(BACKUPPLANINFO_PASSWORD, mask ? kMaskedPassword : _password);
    insertFormValue(d, TLPASSWORD_KEYDERIVATION, formValue(_passwordKeyDerivation.toDictionary()));
    d.insert(BACKUPPLANINFO_NEEDSREATTACH, _needsReattach);
    d.insert(BACKUPPLANINFO_NEEDSFULLSCAN, _needsFullScan);
    insertFormValue(d, BACKUPPLANINFO_PRODUCTVERSION, formValue(_productVersion));
    d.insert(BACKUPPLANINFO_PRODUCTCOMPATIBILITYVERSION, _productCompatibilityVersion);
    insertFormValue(d, BACKUPPLANINFO_OTHERINFO, formValue(_otherInfo));
    return d;
}

std::unique_ptr<TLInfoObject> TLBackupPlanInfo::copy() const
{
    // The identifier stays with the copy, in contrast to TLBackupDestinationInfo::copy().
    return std::make_unique<TLBackupPlanInfo>(*this);
}

// Takes the vector by value, so the caller gives up its filters and each one moves into a shared
// pointer without being cloned. Positions may shift: a filter, a null and another filter become a
// list of two.
TLBackupFilterList TLBackupPlanInfo::sharedFilters(std::vector<std::unique_ptr<TLBackupFilter>> filters)
{
    TLBackupFilterList out;
    for (std::unique_ptr<TLBackupFilter> &filter : filters) {
        if (filter)
            out.append(std::shared_ptr<const TLBackupFilter>(std::move(filter)));
    }
    return out;
}

// The counterpart of sharedFilters for filters that are already shared, used by the two list
// setters. It copies the pointers, so the result refers to the same filter objects as the
// argument.
TLBackupFilterList TLBackupPlanInfo::withoutNulls(const TLBackupFilterList &filters)
{
    TLBackupFilterList kept;
    for (const std::shared_ptr<const TLBackupFilter> &filter : filters) {
        if (filter)
            kept.append(filter);
    }
    return kept;
}
