/*
 * Answers for files and folders by evaluating one parsed condition, after swapping an item that
 * lies in a bundle for an item describing that bundle. The constructors that take input hand the
 * format text to setQualifier, so the text and its parsed form change together. Both answer
 * methods check the item's kind, ask holdsFor and let mapTwoValued turn the result into an answer.
 * Encoding writes the text, and reading it back parses it again.
 */
#include "engine/model/presets/TLQualifierFilter.h"

#include "engine/model/base/TLCoder.h"
#include "engine/model/base/TLException.h"
#include "engine/model/base/TLPropertyListValues.h"
#include "engine/model/files/TLPathUtils.h"
#include "engine/model/filters/TLFiltersFactory.h"
#include "engine/model/presets/GRQualifier.h"
#include "platform/core/PathAlgebra.h"

TL_REGISTER_FILTER_CLASS(TLQualifierFilter)

TLQualifierFilter::TLQualifierFilter() = default;

TLQualifierFilter::TLQualifierFilter(const QString &format)
{
    setQualifier(format);
}

TLQualifierFilter::TLQualifierFilter(const QVariantMap &dictionary) : TLBackupFilter(dictionary)
{
    setQualifier(TLPropertyListValues::stringValue(dictionary.value(TLBackupFilter_Qualifier)));
}

TLQualifierFilter::TLQualifierFilter(TLCoder &coder) : TLBackupFilter(coder)
{
    setQualifier(TLPropertyListValues::stringValue(coder.decodeSafeField(TLBackupFilter_Qualifier)));
}

TLQualifierFilter::~TLQualifierFilter() = default;

QString TLQualifierFilter::className() const
{
    return QStringLiteral("TLQualifierFilter");
}

void TLQualifierFilter::encodeWithCoder(TLCoder &coder) const
{
    TLBackupFilter::encodeWithCoder(coder);
    coder.encodeField(TLBackupFilter_Qualifier, _qualifierFormat);
}

QVariantMap TLQualifierFilter::toDictionary(bool mask) const
{
    QVariantMap dictionary = TLBackupFilter::toDictionary(mask);
    if (!_qualifierFormat.isNull())
        dictionary.insert(TLBackupFilter_Qualifier, _qualifierFormat);
    return dictionary;
}

std::unique_ptr<TLBackupFilter> TLQualifierFilter::copy() const
{
    return std::make_unique<TLQualifierFilter>(*this);
}

void TLQualifierFilter::setQualifier(const QString &format)
{
    TL_PARAMETER_ASSERT_TEXT(!format.isEmpty(), "qualifier != nil");
    // Parsing raises on a malformed format before either field is assigned, so the previous text
    // and parsed form stay paired.
    _qualifier = GRQualifier::qualifierWithQualifierFormat(format);
    _qualifierFormat = format;
}

bool TLQualifierFilter::holdsFor(const TLBackupFilterItem &filterItem) const
{
    if (!_qualifier)
        return false;
    // A file is searched from its parent, so an extension in its own name cannot make it a bundle,
    // while a folder's own name counts. For the file /Apps/Some.app/Contents/run the search starts
    // at /Apps/Some.app/Contents and finds /Apps/Some.app, so the qualifier sees the name Some.app
    // with the parent /Apps.
    const QString &inside = filterItem.isFile() ? filterItem.parent() : filterItem.fullPath();
    const QString bundle = inside.isEmpty() ? QString() : TLPathUtils::bundlePathForPath(inside);
    if (bundle.isEmpty())
        return _qualifier->evaluateWithObject(filterItem);
    TLBackupFilterItem bundleItem;
    bundleItem.setIsFile(false);
    bundleItem.setParent(platform::path::stringByDeletingLastPathComponent(bundle));
    bundleItem.setName(platform::path::lastPathComponent(bundle));
    bundleItem.setUid(filterItem.uid());
    bundleItem.setGid(filterItem.gid());
    bundleItem.setPOSIXpermissions(0777);
    return _qualifier->evaluateWithObject(bundleItem);
}

TLFilterAnswer TLQualifierFilter::acceptsItem(const TLBackupFilterItem &filterItem) const
{
    checkIsFile(filterItem);
    return mapTwoValued(holdsFor(filterItem));
}

TLFilterAnswer TLQualifierFilter::mayScanFolder(const TLBackupFilterItem &filterItem, bool) const
{
    checkIsFolder(filterItem);
    return mapTwoValued(holdsFor(filterItem));
}
