#pragma once

#include "engine/model/base/TLCoder.h"
#include "engine/model/base/TLCoding.h"

#include <QLatin1StringView>
#include <QString>
#include <QVariantMap>

#include <memory>

// Dictionary keys of the base class.
inline constexpr QLatin1StringView INFOOBJECT_ID{"id"};
inline constexpr QLatin1StringView INFOOBJECT_ACTION{"action"}; // exported; no class uses it

// Base of the engine's value objects: plan definitions, live plan state, transfer progress,
// versions, disk space, settings, errors. Each has three external forms, built the same way
// in every class:
//
//  - dictionary form, toDictionary(mask) and the `T(const QVariantMap &)` constructor: keys are
//    the exported constants of the class; values are property-list values, scalars as numbers
//    of their width and signedness, booleans as bool; an empty object field leaves its key
//    out, a scalar is always written; reading, a missing key gives the empty value, 0 or
//    false, and unknown keys are ignored (TLPropertyListValues reads by kind). Nested value
//    objects are written as their dictionaries, with the masking flag passed down.
//  - masking: toDictionary(true) replaces secrets (each class says which); description() is
//    the text of the masked dictionary, so logs never show a secret.
//  - coder form (TLCoder): the base's identifier first, then each field in key order; nested
//    objects as their own coder forms; nothing masked. Objects always travel by copy: there
//    is no by-reference form.
//
// A subclass overrides className(), toDictionary() (starting from its superclass's
// dictionary), encodeWithCoder() (superclass first), and copy() when it has fields, and has
// the two reading constructors; it registers with TL_REGISTER_CODING_CLASS.
//
// Copies: the C++ copy constructor duplicates every field (plain value semantics). copy() is
// the class's own copy rule, which for some classes leaves the identifier out; each class
// says what it carries.
//
// Not thread-safe: one object is used by one thread at a time; other threads get copies.
class TLInfoObject : public TLCoding {
public:
    // Empty identifier; nothing is generated.
    TLInfoObject();
    // The identifier from "id".
    explicit TLInfoObject(const QVariantMap &dictionary);
    // The identifier from the coder ("id" when keyed, the first field when sequential).
    explicit TLInfoObject(TLCoder &coder);
    ~TLInfoObject() override;
    TLInfoObject(const TLInfoObject &) = default;
    TLInfoObject &operator=(const TLInfoObject &) = default;

    QString className() const override;
    void encodeWithCoder(TLCoder &coder) const override;

    // A new dictionary holding "id" when the identifier is set; subclasses add their keys.
    virtual QVariantMap toDictionary(bool mask) const;
    // The text of toDictionary(true).
    QString description() const;
    // The class's copy rule; for the base, a new object with the same identifier.
    virtual std::unique_ptr<TLInfoObject> copy() const;
    // copy() typed as the static type of `object` (which must be its class or a base of it).
    template <class T>
    static std::unique_ptr<T> copyOf(const T &object)
    {
        return std::unique_ptr<T>(static_cast<T *>(object.copy().release()));
    }

    // The object's coder form (TLCoder::encode).
    QVariant coderForm(TLCoder::Kind kind) const { return TLCoder::encode(*this, kind); }

    // Sets the identifier to a fresh GUID (36 upper-case hexadecimal characters with hyphens).
    void generateId();
    const QString &id() const { return _id; }
    void setId(const QString &id) { _id = id; }

private:
    QString _id;
};
