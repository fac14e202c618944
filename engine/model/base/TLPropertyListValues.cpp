/*
 * Reads loosely typed QVariants into fixed C++ types. Each reader looks at the stored type id
 * first and falls back to an empty value, so QVariant's own conversions, such as the text "12" to
 * a number, do not take place. The numeric readers share one classification into signed, unsigned
 * and floating, which decides the 64-bit or double route a value takes before it is narrowed.
 */
#include "engine/model/base/TLPropertyListValues.h"

#include <cmath>
#include <limits>

namespace TLPropertyListValues {

namespace {

enum class NumberKind { None, Signed, Unsigned, Floating };

// Bool counts as signed, so true reads as 1. Strings are None even when they hold digits.
NumberKind numberKind(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
        return NumberKind::Signed;
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::ULong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return NumberKind::Unsigned;
    case QMetaType::Double:
    case QMetaType::Float:
        return NumberKind::Floating;
    default:
        return NumberKind::None;
    }
}

// A floating value converted without undefined behaviour: NaN reads 0, the rest is clamped.
template <class T>
T fromDouble(double d)
{
    if (std::isnan(d))
        return 0;
    // For an unsigned target the minimum is 0, so every negative value ends here as 0.
    if (d <= static_cast<double>(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    // The comparison must include equality: the largest 64-bit integers have no exact double and
    // round up to 2^63 or 2^64, which the cast below could not represent. For int32, 3e9 gives
    // 2147483647, while 3.9 passes through and is cut to 3.
    if (d >= static_cast<double>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return static_cast<T>(d);
}

// Integers wrap where floating values clamp: a stored 4294967301 read as int32 gives 5, but the
// double 4294967301.0 gives 2147483647.
template <class T>
T integerValue(const QVariant &value)
{
    switch (numberKind(value)) {
    case NumberKind::Signed: return static_cast<T>(value.toLongLong());
    case NumberKind::Unsigned: return static_cast<T>(value.toULongLong());
    case NumberKind::Floating: return fromDouble<T>(value.toDouble());
    case NumberKind::None: break;
    }
    return 0;
}

} // namespace

QString stringValue(const QVariant &value)
{
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

QDateTime dateValue(const QVariant &value)
{
    if (value.typeId() != QMetaType::QDateTime)
        return QDateTime();
    const QDateTime date = value.toDateTime();
    // Same instant, expressed in UTC, whatever zone the stored date had.
    return date.isValid() ? date.toUTC() : QDateTime();
}

QByteArray dataValue(const QVariant &value)
{
    return value.typeId() == QMetaType::QByteArray ? value.toByteArray() : QByteArray();
}

QVariantMap dictionaryValue(const QVariant &value)
{
    return value.typeId() == QMetaType::QVariantMap ? value.toMap() : QVariantMap();
}

QVariantList arrayValue(const QVariant &value)
{
    if (value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList)
        return value.toList();
    return {};
}

QStringList stringArrayValue(const QVariant &value)
{
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList();
    QStringList out;
    // A value that is no list gives an empty array, so the loop does not run. The list "a", true,
    // 7, {} comes out as "a", "1", "7" and an empty string.
    for (const QVariant &element : arrayValue(value)) {
        if (element.typeId() == QMetaType::QString)
            out.append(element.toString());
        else if (numberKind(element) != NumberKind::None)
            out.append(element.typeId() == QMetaType::Bool ? QString::number(element.toBool() ? 1 : 0) : element.toString());
        else
            out.append(QString());
    }
    return out;
}

bool boolValue(const QVariant &value)
{
    // Floating values are compared directly, since truncation would turn 0.5 into 0 and so into
    // false. NaN differs from 0.0 and reads as true.
    if (numberKind(value) == NumberKind::Floating)
        return value.toDouble() != 0.0;
    // The widest integer type is used so that no set bits are cut off: 4294967296 would narrow to
    // 0 in 32 bits.
    return integerValue<std::uint64_t>(value) != 0;
}

std::int32_t int32Value(const QVariant &value) { return integerValue<std::int32_t>(value); }
std::uint32_t uint32Value(const QVariant &value) { return integerValue<std::uint32_t>(value); }
std::int64_t int64Value(const QVariant &value) { return integerValue<std::int64_t>(value); }
std::uint64_t uint64Value(const QVariant &value) { return integerValue<std::uint64_t>(value); }

double doubleValue(const QVariant &value)
{
    switch (numberKind(value)) {
    case NumberKind::Signed: return static_cast<double>(value.toLongLong());
    // Kept apart from the signed case so that values above the signed 64-bit maximum stay
    // positive.
    case NumberKind::Unsigned: return static_cast<double>(value.toULongLong());
    case NumberKind::Floating: return value.toDouble();
    case NumberKind::None: break;
    }
    return 0.0;
}

// Unlike the readers above, this keeps the kind of number: a bool stays a bool and an unsigned
// value stays unsigned.
QVariant numberValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return value;
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
        return QVariant(static_cast<int>(value.toLongLong()));
    case QMetaType::UShort:
    case QMetaType::UChar:
        return QVariant(static_cast<uint>(value.toULongLong()));
    // The width of long depends on the platform; qlonglong has 64 bits on each.
    case QMetaType::Long:
        return QVariant(value.toLongLong());
    case QMetaType::ULong:
        return QVariant(value.toULongLong());
    case QMetaType::Float:
        return QVariant(value.toDouble());
    default:
        return QVariant();
    }
}

bool isEmptyObject(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return true;
    case QMetaType::QString:
        // Null is tested, not empty: a non-null "" is an object. TLInfoFieldForms::checkedNumber()
        // therefore takes a null string as "no number" but raises for "".
        return value.toString().isNull();
    case QMetaType::QByteArray:
        return value.toByteArray().isNull();
    case QMetaType::QDateTime:
        return !value.toDateTime().isValid();
    default:
        return false;
    }
}

} // namespace TLPropertyListValues
