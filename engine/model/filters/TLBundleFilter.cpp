/*
 * Closes folders to a scan by their extension, and moves the extension list to and from
 * dictionaries and coders. Files get no opinion, so the contents of a listed folder stay out only
 * because mayScanFolder closes the folder above them. The list is optional: an unset list, like an
 * inclusion, ends in no opinion before the folder's name is looked at.
 */
#include "engine/model/filters/TLBundleFilter.h"

#include "engine/model/base/TLCoder.h"
#include "engine/model/base/TLPropertyListValues.h"
#include "engine/model/filters/TLFiltersFactory.h"
#include "platform/core/PathAlgebra.h"

TL_REGISTER_FILTER_CLASS(TLBundleFilter)

TLBundleFilter::TLBundleFilter() = default;

TLBundleFilter::TLBundleFilter(const QVariantMap &dictionary) : TLBackupFilter(dictionary)
{
    const QVariant value = dictionary.value(kTLBundleFilterExtensionsKeyName);
    // An empty value leaves the list unset, so toDictionary writes no key for it.
    if (TLPropertyListValues::isEmptyObject(value))
        return;
    QStringList extensions;
    // mayScanFolder looks up a lower-cased extension, so "APP" has to be held as "app" to match a
    // folder "Tool.App".
    for (const QString &extension : TLPropertyListValues::stringArrayValue(value))
        extensions.append(extension.toLower());
    _extensions = extensions;
}

TLBundleFilter::TLBundleFilter(TLCoder &coder) : TLBackupFilter(coder)
{
    const QVariant value = coder.decodeSafeField(kTLBundleFilterExtensionsKeyName);
    if (!TLPropertyListValues::isEmptyObject(value))
        _extensions = TLPropertyListValues::stringArrayValue(value);
}

QString TLBundleFilter::className() const
{
    return QStringLiteral("TLBundleFilter");
}

void TLBundleFilter::encodeWithCoder(TLCoder &coder) const
{
    TLBackupFilter::encodeWithCoder(coder);
    // The field is encoded even when the list is unset, with an invalid QVariant in its place.
    coder.encodeField(kTLBundleFilterExtensionsKeyName, _extensions ? QVariant(*_extensions) : QVariant());
}

QVariantMap TLBundleFilter::toDictionary(bool mask) const
{
    QVariantMap dictionary = TLBackupFilter::toDictionary(mask);
    if (_extensions)
        dictionary.insert(kTLBundleFilterExtensionsKeyName, *_extensions);
    return dictionary;
}

std::unique_ptr<TLBackupFilter> TLBundleFilter::copy() const
{
    return std::make_unique<TLBundleFilter>(*this);
}

TLFilterAnswer TLBundleFilter::acceptsItem(const TLBackupFilterItem &filterItem) const
{
    checkIsFile(filterItem);
    return kTLFilterNoOpinion;
}

TLFilterAnswer TLBundleFilter::mayScanFolder(const TLBackupFilterItem &filterItem, bool) const
{
    checkIsFolder(filterItem);
    if (isInclusion() || !_extensions)
        return kTLFilterNoOpinion;
    const QString extension = platform::path::pathExtension(filterItem.name()).toLower();
    // The empty check keeps folders without an extension open even if the list holds an empty
    // string.
    return !extension.isEmpty() && _extensions->contains(extension) ? kTLFilterExclude : kTLFilterNoOpinion;
}
