/*
 * Judges files by extension, type or creator code, with one shared test, passes(), behind every
 * answer. acceptsItem first asks whether the file's folder belongs to a package and, if so, tests
 * the package's name instead of the file's; mayScanFolder tests the folder's own name and does not
 * look for an enclosing package. The extensions are held twice, as the list that is stored and as
 * a set for lookup, and setExtensions keeps the two in step.
 */
#include "engine/model/filters/TLFileCategoryFilter.h"

#include "engine/model/base/TLCoder.h"
#include "engine/model/base/TLPropertyListValues.h"
#include "engine/model/files/TLPackageUtils.h"
#include "engine/model/filters/TLFiltersFactory.h"
#include "platform/core/PathAlgebra.h"

TL_REGISTER_FILTER_CLASS(TLFileCategoryFilter)

namespace {

// The extension of a name as the path algebra reads it: nothing for a leading dot alone.
QStringView extensionOf(QStringView name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    // No dot gives -1 and a leading dot alone gives 0, so "README" and ".profile" both have no
    // extension. In "a.tar.gz" the last dot is at 5 and the result is "gz". The view points into
    // the caller's name and must not outlive it.
    return dot <= 0 ? QStringView() : name.mid(dot + 1);
}

std::optional<QStringList> readStrings(const QVariant &value)
{
    // An empty value becomes nullopt, so toDictionary later leaves the key out.
    if (TLPropertyListValues::isEmptyObject(value))
        return std::nullopt;
    return TLPropertyListValues::stringArrayValue(value);
}

} // namespace

TLFileCategoryFilter::TLFileCategoryFilter() = default;

TLFileCategoryFilter::TLFileCategoryFilter(const QVariantMap &dictionary) : TLBackupFilter(dictionary)
{
    using namespace TLPropertyListValues;
    // Set through the setter because passes() reads _extensionSet, not _extensions; assigning the
    // member alone would leave the filter matching no extension.
    setExtensions(readStrings(dictionary.value(TLBackupFilter_Extensions)));
    _fileTypes = readFileTypes(dictionary.value(TLBackupFilter_FileTypes));
    _creatorCode = uint32Value(dictionary.value(TLBackupFilter_CreatorCode));
    _includeBundles = boolValue(dictionary.value(TLBackupFilter_IncludeBundles));
}

TLFileCategoryFilter::TLFileCategoryFilter(TLCoder &coder) : TLBackupFilter(coder)
{
    using namespace TLPropertyListValues;
    setExtensions(readStrings(coder.decodeSafeField(TLBackupFilter_Extensions)));
    _fileTypes = readFileTypes(coder.decodeSafeField(TLBackupFilter_FileTypes));
    _creatorCode = uint32Value(coder.decodeSafeField(TLBackupFilter_CreatorCode));
    _includeBundles = boolValue(coder.decodeSafeField(TLBackupFilter_IncludeBundles));
}

std::optional<QList<quint32>> TLFileCategoryFilter::readFileTypes(const QVariant &value)
{
    if (TLPropertyListValues::isEmptyObject(value))
        return std::nullopt;
    QList<quint32> types;
    for (const QVariant &type : TLPropertyListValues::arrayValue(value))
        types.append(TLPropertyListValues::uint32Value(type));
    return types;
}

QVariant TLFileCategoryFilter::fileTypesValue() const
{
    // encodeWithCoder passes this invalid value on for an unset list, while toDictionary checks
    // first and omits the key.
    if (!_fileTypes)
        return QVariant();
    QVariantList list;
    for (const quint32 type : *_fileTypes)
        list.append(uint(type));
    return list;
}

QString TLFileCategoryFilter::className() const
{
    return QStringLiteral("TLFileCategoryFilter");
}

void TLFileCategoryFilter::encodeWithCoder(TLCoder &coder) const
{
    TLBackupFilter::encodeWithCoder(coder);
    coder.encodeField(TLBackupFilter_Extensions, _extensions ? QVariant(*_extensions) : QVariant());
    coder.encodeField(TLBackupFilter_FileTypes, fileTypesValue());
    coder.encodeField(TLBackupFilter_CreatorCode, uint(_creatorCode));
    coder.encodeField(TLBackupFilter_IncludeBundles, _includeBundles);
}

QVariantMap TLFileCategoryFilter::toDictionary(bool mask) const
{
    QVariantMap dictionary = TLBackupFilter::toDictionary(mask);
    if (_extensions)
        dictionary.insert(TLBackupFilter_Extensions, *_extensions);
    if (_fileTypes)
        dictionary.insert(TLBackupFilter_FileTypes, fileTypesValue());
    dictionary.insert(TLBackupFilter_CreatorCode, uint(_creatorCode));
    dictionary.insert(TLBackupFilter_IncludeBundles, _includeBundles);
    return dictionary;
}

std::unique_ptr<TLBackupFilter> TLFileCategoryFilter::copy() const
{
    return std::make_unique<TLFileCategoryFilter>(*this);
}

void TLFileCategoryFilter::setExtensions(const std::optional<QStringList> &extensions)
{
    _extensions = extensions;
    // Cleared even when the new list is unset, otherwise the old extensions would go on matching.
    _extensionSet.clear();
    if (_extensions)
        _extensionSet = QSet<QString>(_extensions->begin(), _extensions->end());
}

// Any one of three tests is enough, tried in the order extension, file type, creator. With "jpg"
// in the set, "photo.JPG" passes on its extension whatever its type; a name without a listed
// extension still goes on to the other two.
bool TLFileCategoryFilter::passes(QStringView name, quint32 fileType, quint32 creatorCode) const
{
    if (!_extensionSet.isEmpty()) {
        const QStringView extension = extensionOf(name);
        if (!extension.isEmpty() && _extensionSet.contains(extension.toString().toLower()))
            return true;
    }
    if (_fileTypes && _fileTypes->contains(fileType))
        return true;
    // A creator code of 0 means the test is off. Without that check, a filter with no creator set
    // would pass every item whose creator is 0, such as folders.
    return _creatorCode != 0 && _creatorCode == creatorCode;
}

bool TLFileCategoryFilter::respectsFilter(const TLBackupFilterItem &filterItem) const
{
    return passes(filterItem.name(), filterItem.fileType(), filterItem.creatorCode());
}

TLFilterAnswer TLFileCategoryFilter::acceptsItem(const TLBackupFilterItem &filterItem) const
{
    checkIsFile(filterItem);
    // The lookup gets the file's folder, not the file; an empty result means the file is judged by
    // its own name, type and creator.
    const QString package = TLPackageUtils::packagePathForPath(filterItem.parent());
    if (package.isEmpty())
        return mapTwoValued(respectsFilter(filterItem));
    // The package stands in for the file: a folder item without type or creator.
    const QStringView name = QStringView(package).mid(package.lastIndexOf(u'/') + 1);
    // For the package "/Apps/Tool.app" the last slash is at 5, so the name is "Tool.app" and the
    // extension "app". The file's own type and creator play no part.
    return mapTwoValued(passes(name, 0, 0));
}

TLFilterAnswer TLFileCategoryFilter::mayScanFolder(const TLBackupFilterItem &filterItem, bool) const
{
    checkIsFolder(filterItem);
    if (isInclusion()) {
        // Matching files can lie in any folder, so each one is opened without testing its name.
        if (!_includeBundles)
            return kTLFilterInclude;
        // With "app" listed, "Tool.app" is opened, but "Contents" inside it gets no opinion, since
        // only the folder's own name counts here.
        return respectsFilter(filterItem) ? kTLFilterInclude : kTLFilterNoOpinion;
    }
    return _includeBundles && respectsFilter(filterItem) ? kTLFilterExclude : kTLFilterNoOpinion;
}

QStringList TLFileCategoryFilter::rootDirectories() const
{
    if (!isInclusion())
        return {};
    // The category is not tied to a place, so the scan has to start at the root.
    return {QStringLiteral("/")};
}
