/*
 * Implements a rule that compares a file's size with a threshold given as number text and a unit.
 * Both reading constructors pass the two texts through setFileSizeAndSizeUnit(), which derives the
 * number and then the threshold in bytes; acceptsItem() later tests against that cached threshold
 * through respectsFilter(). Only the entered texts and the direction flag are written out, so a
 * reloaded filter derives its threshold again.
 */
#include "engine/model/filters/TLFileSizeFilter.h"

#include "engine/model/base/TLCoder.h"
#include "engine/model/base/TLPropertyListValues.h"
#include "engine/model/filters/TLFiltersFactory.h"

#include <charconv>
#include <cmath>

TL_REGISTER_FILTER_CLASS(TLFileSizeFilter)

namespace {

// The leading decimal number of the text, 0 when there is none (or it is not finite).
double leadingNumber(const QString &text)
{
    const QByteArray bytes = text.trimmed().toLatin1();
    const char *begin = bytes.constData();
    const char *end = begin + bytes.size();
    // std::from_chars accepts a leading minus but no plus, so the plus is stepped over to let "+5"
    // read as 5.
    if (begin != end && *begin == '+')
        ++begin;
    // Keeps words such as "inf" and "nan" from being parsed as numbers. "-inf" passes this check
    // because of its minus, and the isfinite() test below turns it into 0.
    if (begin == end || !(std::isdigit(static_cast<unsigned char>(*begin)) || *begin == '.' || *begin == '-'))
        return 0.0;
    double value = 0.0;
    // Parsing stops at the first character that does not fit: "1.5 GB" gives 1.5, "1,5" gives 1
    // and "1e3" gives 1000. A number beyond the range of double sets an error code and reads as 0.
    const auto result = std::from_chars(begin, end, value, std::chars_format::general);
    if (result.ec != std::errc() || !std::isfinite(value))
        return 0.0;
    return value;
}

} // namespace

TLFileSizeFilter::TLFileSizeFilter() = default;

TLFileSizeFilter::TLFileSizeFilter(const QVariantMap &dictionary) : TLBackupFilter(dictionary)
{
    using namespace TLPropertyListValues;
    setFileSizeAndSizeUnit(stringValue(dictionary.value(TLBackupFilter_FileSize)),
                           stringValue(dictionary.value(TLBackupFilter_SizeUnit)));
    _sizeIsLess = boolValue(dictionary.value(TLBackupFilter_SizeIsLess));
}

TLFileSizeFilter::TLFileSizeFilter(TLCoder &coder) : TLBackupFilter(coder)
{
    using namespace TLPropertyListValues;
    const QString fileSize = stringValue(coder.decodeSafeField(TLBackupFilter_FileSize));
    const QString sizeUnit = stringValue(coder.decodeSafeField(TLBackupFilter_SizeUnit));
    setFileSizeAndSizeUnit(fileSize, sizeUnit);
    _sizeIsLess = boolValue(coder.decodeSafeField(TLBackupFilter_SizeIsLess));
}

QString TLFileSizeFilter::className() const
{
    return QStringLiteral("TLFileSizeFilter");
}

void TLFileSizeFilter::encodeWithCoder(TLCoder &coder) const
{
    TLBackupFilter::encodeWithCoder(coder);
    coder.encodeField(TLBackupFilter_FileSize, _fileSize);
    coder.encodeField(TLBackupFilter_SizeUnit, _sizeUnit);
    coder.encodeField(TLBackupFilter_SizeIsLess, _sizeIsLess);
}

QVariantMap TLFileSizeFilter::toDictionary(bool mask) const
{
    QVariantMap dictionary = TLBackupFilter::toDictionary(mask);
    // Only a null text leaves its key out; an empty but non-null one is still stored.
    if (!_fileSize.isNull())
        dictionary.insert(TLBackupFilter_FileSize, _fileSize);
    if (!_sizeUnit.isNull())
        dictionary.insert(TLBackupFilter_SizeUnit, _sizeUnit);
    dictionary.insert(TLBackupFilter_SizeIsLess, _sizeIsLess);
    return dictionary;
}

std::unique_ptr<TLBackupFilter> TLFileSizeFilter::copy() const
{
    return std::make_unique<TLFileSizeFilter>(*this);
}

void TLFileSizeFilter::setFileSizeAndSizeUnit(const QString &fileSize, const QString &sizeUnit)
{
    _fileSize = fileSize;
    _sizeUnit = sizeUnit;
    // The unit and the number must both be set before calculateSizeInBytes() reads them. "1.5"
    // with "MB" becomes 1.5 * 1024 * 1024 = 1572864 bytes.
    _fileSizeValue = leadingNumber(fileSize);
    _sizeInBytes = calculateSizeInBytes();
}

double TLFileSizeFilter::calculateSizeInBytes() const
{
    if (_sizeUnit == TLFileSizeFilter_SizeUnit_KB)
        return _fileSizeValue * 1024.0;
    if (_sizeUnit == TLFileSizeFilter_SizeUnit_MB)
        return _fileSizeValue * 1024.0 * 1024.0;
    if (_sizeUnit == TLFileSizeFilter_SizeUnit_GB)
        return _fileSizeValue * 1024.0 * 1024.0 * 1024.0;
    // Units compare with case, so "mb" also ends here and disables the test.
    return -1.0;
}

bool TLFileSizeFilter::respectsFilter(const TLBackupFilterItem &filterItem) const
{
    // Catches the -1 of an unknown unit as well as a negative number, in both directions. A
    // threshold of 0 stays valid: "larger" then matches every non-empty file and "smaller" matches
    // none.
    if (std::isnan(_sizeInBytes) || _sizeInBytes < 0.0)
        return false;
    const double size = static_cast<double>(filterItem.fileSize());
    return _sizeIsLess ? size < _sizeInBytes : size > _sizeInBytes;
}

TLFilterAnswer TLFileSizeFilter::acceptsItem(const TLBackupFilterItem &filterItem) const
{
    checkIsFile(filterItem);
    return mapTwoValued(respectsFilter(filterItem));
}

TLFilterAnswer TLFileSizeFilter::mayScanFolder(const TLBackupFilterItem &filterItem, bool) const
{
    checkIsFolder(filterItem);
    return isInclusion() ? kTLFilterInclude : kTLFilterNoOpinion;
}

QStringList TLFileSizeFilter::rootDirectories() const
{
    if (!isInclusion())
        return {};
    return {QStringLiteral("/")};
}
