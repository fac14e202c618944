/*
 * Implements the neutral base of the filters: it stores the common fields, converts them to and
 * from dictionaries and coders, and has no opinion on any item. Subclasses override the virtual
 * answers and can turn their own test results into answers with mapTwoValued and mapThreeValued,
 * which apply the inclusion flag. The dictionary form goes by key, while the coder form also
 * depends on field order, so encoding and decoding must change together. The tally counters are
 * atomics kept apart from the other fields and are written to neither form.
 */
#include "engine/model/filters/TLBackupFilter.h"

#include "engine/model/base/TLCoder.h"
#include "engine/model/base/TLException.h"
#include "platform/core/TLPropertyListDescription.h"
#include "engine/model/base/TLPropertyListValues.h"
#include "engine/model/filters/TLFiltersFactory.h"
#include "engine/model/support/NSTolvaneStringUtils.h"
#include "platform/core/CaseInsensitive.h"

TL_REGISTER_FILTER_CLASS(TLBackupFilter)

TLBackupFilter::TLBackupFilter() : _instanceId(NSTolvaneStringUtils::generateGUID()) {}

// No GUID is made here, so a dictionary without an identifier gives a filter that equals only
// itself. The flags read from the dictionary replace the member defaults of true; the parent and
// the tally keep their initial null and zero.
TLBackupFilter::TLBackupFilter(const QVariantMap &dictionary)
{
    using namespace TLPropertyListValues;
    _instanceId = stringValue(dictionary.value(TLBackupFilter_InstanceId));
    _name = stringValue(dictionary.value(TLBackupFilter_Name));
    _isActive = boolValue(dictionary.value(TLBackupFilter_IsActive));
    _isInclusion = boolValue(dictionary.value(TLBackupFilter_IsInclusion));
    _isEditable = boolValue(dictionary.value(TLBackupFilter_IsEditable));
    _longDescription = stringValue(dictionary.value(TLBackupFilter_LongDescription));
    _iconData = dataValue(dictionary.value(TLBackupFilter_IconData));
    _isVisible = boolValue(dictionary.value(TLBackupFilter_IsVisible));
}

// The reads must follow the order of encodeWithCoder, because a sequential coder matches fields by
// position. Note that isVisible comes last, after the icon data, and not beside the other flags.
TLBackupFilter::TLBackupFilter(TLCoder &coder)
{
    using namespace TLPropertyListValues;
    _instanceId = stringValue(coder.decodeSafeField(TLBackupFilter_InstanceId));
    _name = stringValue(coder.decodeSafeField(TLBackupFilter_Name));
    _isActive = boolValue(coder.decodeSafeField(TLBackupFilter_IsActive));
    _isInclusion = boolValue(coder.decodeSafeField(TLBackupFilter_IsInclusion));
    _isEditable = boolValue(coder.decodeSafeField(TLBackupFilter_IsEditable));
    _longDescription = stringValue(coder.decodeSafeField(TLBackupFilter_LongDescription));
    _iconData = dataValue(coder.decodeSafeField(TLBackupFilter_IconData));
    _isVisible = boolValue(coder.decodeSafeField(TLBackupFilter_IsVisible));
}

// Written out because atomics cannot be copied. The two counters are loaded separately, so a copy
// taken while a tally is running may pair a count with a size from a slightly different moment.
// The parent is not listed and stays null.
TLBackupFilter::TLBackupFilter(const TLBackupFilter &other)
    : TLCoding(other),
      _instanceId(other._instanceId),
      _name(other._name),
      _isActive(other._isActive),
      _isInclusion(other._isInclusion),
      _isEditable(other._isEditable),
      _isVisible(other._isVisible),
      _longDescription(other._longDescription),
      _iconData(other._iconData),
      _noOfFiles(other._noOfFiles.load(std::memory_order_relaxed)),
      _totalSize(other._totalSize.load(std::memory_order_relaxed))
{
}

TLBackupFilter::~TLBackupFilter() = default;

std::unique_ptr<TLBackupFilter> TLBackupFilter::backupFilterWithDictionary(const QVariantMap &dictionary)
{
    return std::make_unique<TLBackupFilter>(dictionary);
}

QString TLBackupFilter::className() const
{
    return QStringLiteral("TLBackupFilter");
}

// Every field is written, even a null string, so that positions stay fixed; toDictionary can omit
// such fields because it works by key. A subclass must write its own fields after these, since the
// base constructor also reads first when decoding.
void TLBackupFilter::encodeWithCoder(TLCoder &coder) const
{
    coder.encodeField(TLBackupFilter_InstanceId, _instanceId);
    coder.encodeField(TLBackupFilter_Name, _name);
    coder.encodeField(TLBackupFilter_IsActive, _isActive);
    coder.encodeField(TLBackupFilter_IsInclusion, _isInclusion);
    coder.encodeField(TLBackupFilter_IsEditable, _isEditable);
    coder.encodeField(TLBackupFilter_LongDescription, _longDescription);
    coder.encodeField(TLBackupFilter_IconData, _iconData);
    coder.encodeField(TLBackupFilter_IsVisible, _isVisible);
}

QVariantMap TLBackupFilter::toDictionary(bool) const
{
    QVariantMap dictionary;
    // A virtual call, so a subclass gets its own identifier written without overriding this step.
    const QString id = filterClassId();
    if (!id.isNull())
        dictionary.insert(TLBackupFilter_ClassId, id);
    // Only null is omitted; an empty string is still written.
    if (!_instanceId.isNull())
        dictionary.insert(TLBackupFilter_InstanceId, _instanceId);
    if (!_name.isNull())
        dictionary.insert(TLBackupFilter_Name, _name);
    // The flags are written whatever their value, because a missing flag reads back as false and
    // not as the member default of true.
    dictionary.insert(TLBackupFilter_IsActive, _isActive);
    dictionary.insert(TLBackupFilter_IsInclusion, _isInclusion);
    dictionary.insert(TLBackupFilter_IsEditable, _isEditable);
    if (!_longDescription.isNull())
        dictionary.insert(TLBackupFilter_LongDescription, _longDescription);
    if (!_iconData.isNull())
        dictionary.insert(TLBackupFilter_IconData, _iconData);
    dictionary.insert(TLBackupFilter_IsVisible, _isVisible);
    return dictionary;
}

QString TLBackupFilter::description() const
{
    // toDictionary is virtual, so the text also shows the keys a subclass adds.
    return TLPropertyListDescription::text(toDictionary(true));
}

std::unique_ptr<TLBackupFilter> TLBackupFilter::copy() const
{
    // The copy constructor is protected, so make_unique could not call it. This creates a plain
    // base object, so each subclass needs its own override to keep its type.
    return std::unique_ptr<TLBackupFilter>(new TLBackupFilter(*this));
}

TLFilterAnswer TLBackupFilter::acceptsItem(const TLBackupFilterItem &filterItem) const
{
    // Checked even though the answer ignores the item, so a caller that mixes up files and folders
    // fails here just as it would with a subclass that makes the check.
    checkIsFile(filterItem);
    return kTLFilterNoOpinion;
}

TLFilterAnswer TLBackupFilter::mayScanFolder(const TLBackupFilterItem &filterItem, bool) const
{
    checkIsFolder(filterItem);
    return kTLFilterNoOpinion;
}

QStringList TLBackupFilter::rootDirectories() const
{
    return {};
}

void TLBackupFilter::expandTildeInPath() {}

// The two stores are independent: a reader may briefly see a zero count with the old size, and an
// amount added during the reset may survive in one counter. Stop the tally jobs first if the
// totals must match.
void TLBackupFilter::fileTallyReset()
{
    _noOfFiles.store(0, std::memory_order_relaxed);
    _totalSize.store(0, std::memory_order_relaxed);
}

TLFilterAnswer TLBackupFilter::fileTallyAcceptsItem(const TLBackupFilterItem &filterItem)
{
    // Dispatches to the subclass's answer and leaves this filter's counters alone; adding to them
    // is the caller's job.
    return acceptsItem(filterItem);
}

const std::vector<std::unique_ptr<TLBackupFilter>> &TLBackupFilter::children() const
{
    // The function returns a reference, so the empty list must outlive the call. One constant
    // instance serves every filter that does not override this.
    static const std::vector<std::unique_ptr<TLBackupFilter>> none;
    return none;
}

bool TLBackupFilter::isEqual(const TLBackupFilter &other) const
{
    if (&other == this)
        return true;
    // Empty identifiers are ruled out first, otherwise two filters without one would match each
    // other. No other field counts: a copy still equals its original after being renamed.
    return !_instanceId.isEmpty() && !other._instanceId.isEmpty()
           && platform::caseInsensitiveEquals(_instanceId, other._instanceId);
}

// A failed test is never turned around: an exclusion that does not match answers -1, not include.
TLFilterAnswer TLBackupFilter::mapTwoValued(bool holds) const
{
    if (!holds)
        return kTLFilterNoOpinion;
    return _isInclusion ? kTLFilterInclude : kTLFilterExclude;
}

// An exclusion can therefore answer include: a place test of 0 becomes 1, and 1 becomes 0. No
// opinion has no opposite and passes through unchanged.
TLFilterAnswer TLBackupFilter::mapThreeValued(TLFilterAnswer test) const
{
    if (_isInclusion || test == kTLFilterNoOpinion)
        return test;
    return test == kTLFilterInclude ? kTLFilterExclude : kTLFilterInclude;
}

void TLBackupFilter::checkIsFile(const TLBackupFilterItem &filterItem)
{
    TL_PARAMETER_ASSERT_TEXT(filterItem.isFile(), "[filterItem isFile] == YES");
}

void TLBackupFilter::checkIsFolder(const TLBackupFilterItem &filterItem)
{
    TL_PARAMETER_ASSERT_TEXT(!filterItem.isFile(), "[filterItem isFile] == NO");
}
