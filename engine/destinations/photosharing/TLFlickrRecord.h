#pragma once

#include "engine/model/base/TLInfoObject.h"

#include <QVariant>

#include <span>

// Base of the photo-sharing site's records: a fixed list of text fields, each stored under its
// dictionary key. The dictionary form is the base's plus every field that has a value; the
// coder form is the base's part, then every field in list order (a stored null reads as no
// value). A field read with another type is kept as it came. Not thread-safe (see
// TLInfoObject).
class TLFlickrRecord : public TLInfoObject {
public:
    QVariantMap toDictionary(bool mask) const override;
    void encodeWithCoder(TLCoder &coder) const override;

    // The value under a key of the record's list; null when unset.
    QString field(QLatin1StringView key) const { return _fields.value(QString(key)).toString(); }
    // An empty QString (null) clears the field.
    void setField(QLatin1StringView key, const QString &value);

protected:
    using Keys = std::span<const QLatin1StringView>;
    explicit TLFlickrRecord(Keys keys) : _keys(keys) {}
    TLFlickrRecord(Keys keys, const QVariantMap &dictionary);
    TLFlickrRecord(Keys keys, TLCoder &coder);

private:
    Keys _keys;
    QVariantMap _fields; // key -> value, only fields that have one
};

// Declares the members every record class shares: its class constructors, its copy and its
// class name; the fields are declared by the class with TL_FLICKR_FIELD.
#define TL_FLICKR_RECORD(Class, factory)                                                           \
public:                                                                                            \
    Class() : TLFlickrRecord(keys()) {}                                                            \
    explicit Class(const QVariantMap &dictionary) : TLFlickrRecord(keys(), dictionary) {}          \
    explicit Class(TLCoder &coder) : TLFlickrRecord(keys(), coder) {}                              \
    static std::unique_ptr<Class> factory() { return std::make_unique<Class>(); }                  \
    static std::unique_ptr<Class> factory##WithDictionary(const QVariantMap &dictionary)           \
    {                                                                                              \
        return std::make_unique<Class>(dictionary);                                                \
    }                                                                                              \
    QString className() const override { return QStringLiteral(#Class); }                          \
    std::unique_ptr<TLInfoObject> copy() const override { return std::make_unique<Class>(*this); }

// A getter and a setter of one text field stored under `key`.
#define TL_FLICKR_FIELD(getter, setter, key)                                                       \
    QString getter() const { return field(key); }                                                  \
    void setter(const QString &value) { setField(key, value); }
