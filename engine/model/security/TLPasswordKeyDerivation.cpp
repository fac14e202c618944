/*
 * Creates, checks, reads and writes the record that fixes how a plan's cipher key is derived.
 * isValid() guards both directions: fromDictionary() hands out no record that fails it, and
 * toDictionary() gives an empty map for one. fromValue() turns a refused dictionary into a default
 * record instead of an empty optional, so its callers have to ask isValid() themselves.
 */
#include "engine/model/security/TLPasswordKeyDerivation.h"

#include "engine/model/base/TLPropertyListValues.h"
#include "platform/core/Identifiers.h"

TLPasswordKeyDerivation::TLPasswordKeyDerivation(const QByteArray &salt, quint32 iterations)
    : _salt(salt), _iterations(iterations)
{
}

TLPasswordKeyDerivation TLPasswordKeyDerivation::newDerivation()
{
    return TLPasswordKeyDerivation(platform::secureRandomBytes(kSaltLength), kDefaultIterations);
}

bool TLPasswordKeyDerivation::isValid() const
{
    // Both ends of each range are allowed: 1000 iterations with a 16-byte salt pass, 999 do not. A
    // default record, with no salt and a count of 0, fails.
    return _salt.size() >= kSaltLength && _salt.size() <= kMaxSaltLength && _iterations >= kMinIterations
        && _iterations <= kMaxIterations;
}

std::optional<TLPasswordKeyDerivation> TLPasswordKeyDerivation::fromDictionary(const QVariantMap &dictionary)
{
    const QVariant algorithm = dictionary.value(TLPASSWORDKEYDERIVATION_ALGORITHM);
    const QVariant iterations = dictionary.value(TLPASSWORDKEYDERIVATION_ITERATIONS);
    const QVariant salt = dictionary.value(TLPASSWORDKEYDERIVATION_SALT);
    if (algorithm.typeId() != QMetaType::QString || algorithm.toString() != kTLPasswordKeyDerivationPBKDF2SHA256)
        return std::nullopt;
    if (salt.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    // Property-list readers answer integers as signed or unsigned 64-bit; any integer kind is
    // taken, and the range check below decides.
    qulonglong count = 0;
    switch (iterations.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
        if (iterations.toLongLong() < 0)
            return std::nullopt;
        count = static_cast<qulonglong>(iterations.toLongLong());
        break;
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        count = iterations.toULongLong();
        break;
    default:
        return std::nullopt;
    }
    // Compared at 64 bits, before the cast below narrows the count: 4294968296 (2^32 + 1000) would
    // otherwise become 1000 and pass isValid().
    if (count > kMaxIterations)
        return std::nullopt;
    TLPasswordKeyDerivation read(salt.toByteArray(), static_cast<quint32>(count));
    if (!read.isValid())
        return std::nullopt;
    return read;
}

QVariantMap TLPasswordKeyDerivation::toDictionary() const
{
    if (!isValid())
        return {};
    // The types matter as much as the values: fromDictionary() refuses an algorithm that is not a
    // QString and a salt that is not a QByteArray.
    return {
        {TLPASSWORDKEYDERIVATION_ALGORITHM, QString(kTLPasswordKeyDerivationPBKDF2SHA256)},
        {TLPASSWORDKEYDERIVATION_ITERATIONS, QVariant::fromValue(_iterations)},
        {TLPASSWORDKEYDERIVATION_SALT, _salt},
    };
}

TLPasswordKeyDerivation TLPasswordKeyDerivation::fromValue(const QVariant &value)
{
    return fromDictionary(TLPropertyListValues::dictionaryValue(value)).value_or(TLPasswordKeyDerivation());
}
