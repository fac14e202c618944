/*
 * Implements the shared storage of the records: values enter by key from a dictionary or coder,
 * and leave the same way.
 */
#include "engine/destinations/photosharing/TLFlickrRecord.h"

#include "engine/model/base/TLPropertyListValues.h"

TLFlickrRecord::TLFlickrRecord(Keys keys, const QVariantMap &dictionary) : TLInfoObject(dictionary), _keys(keys)
{
    // Only listed keys are read; empty values are dropped, so they count as unset.
    for (const QLatin1StringView key : _keys) {
        const QVariant value = dictionary.value(QString(key));
        if (!TLPropertyListValues::isEmptyObject(value))
            _fields.insert(QString(key), value);
    }
}

TLFlickrRecord::TLFlickrRecord(Keys keys, TLCoder &coder) : TLInfoObject(coder), _keys(keys)
{
    for (const QLatin1StringView key : _keys) {
        const QVariant value = coder.decodeSafeField(QString(key));
        if (!TLPropertyListValues::isEmptyObject(value))
            _fields.insert(QString(key), value);
    }
}

void TLFlickrRecord::setField(QLatin1StringView key, const QString &value)
{
    // Tests for null, not empty: "" is stored as a value.
    if (value.isNull())
        _fields.remove(QString(key));
    else
        _fields.insert(QString(key), value);
}

QVariantMap TLFlickrRecord::toDictionary(bool mask) const
{
    QVariantMap dictionary = TLInfoObject::toDictionary(mask);
    // Inserted after the base's entries, so a field wins over an equal key.
    for (auto it = _fields.cbegin(); it != _fields.cend(); ++it)
        dictionary.insert(it.key(), it.value());
    return dictionary;
}

void TLFlickrRecord::encodeWithCoder(TLCoder &coder) const
{
    TLInfoObject::encodeWithCoder(coder);
    // Walks the key list, not the map, so unset fields are written too.
    for (const QLatin1StringView key : _keys)
        coder.encodeField(QString(key), _fields.value(QString(key)));
}
