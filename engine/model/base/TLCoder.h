#pragma once

#include "engine/model/base/TLCoding.h"

#include <QLatin1StringView>
#include <QString>
#include <QVariant>

#include <memory>
#include <type_traits>
#include <vector>

// The coder forms in which value objects and filters travel between processes (by copy) and
// are rebuilt on the other side.
//
//   keyed:      a QVariantMap {"$class": <class name>, <key>: <value>, ...}
//   sequential: a QVariantList [<class name>, <value>, <value>, ...] in the class's field order
//
// Values are property-list values (QString, QDateTime in UTC, QByteArray, QVariantList,
// QVariantMap) and numbers that keep their QVariant kind (bool, int, uint, qlonglong,
// qulonglong, double). A nested object is written as its own coder form of the same kind.
// An empty object field (see TLPropertyListValues::isEmptyObject) is left out of a keyed form
// and written as the null placeholder in a sequential one, which keeps the positions; both
// read back as an empty field through the safe decoders.
//
// A class writes its fields in encodeWithCoder(), superclass first, usually with
// encodeField(key, value), which uses the key in a keyed coder and the next position in a
// sequential one; it reads them back in its `T(TLCoder &)` constructor with
// decodeSafeField(key) in the same order. The safe decoders (decodeSafeObject,
// decodeSafeObjectForKey) are the coder's null-tolerant extension and are members here.
//
// A coder is used by one thread for one object. Errors: decoding a malformed form (not a map
// or list, no class name, an unregistered class, a sequential form that ends early, a nested
// object of an unexpected class) throws TLException named "TLCoderException" from inside a
// constructor; TLCoder::decode() catches it and answers nullptr with the reason, so a caller
// never sees a half-built object.
class TLCoder {
public:
    enum class Kind { Keyed, Sequential };

    static constexpr QLatin1StringView kClassKey{"$class"};
    static constexpr QLatin1StringView kExceptionName{"TLCoderException"};

    // The coder form of `object`.
    static QVariant encode(const TLCoding &object, Kind kind);
    // Rebuilds an object from its coder form through TLClassRegistry; nullptr with *error set
    // when the form cannot be decoded.
    static std::unique_ptr<TLCoding> decode(const QVariant &form, QString *error = nullptr);
    // As decode(), and the object must be a T (or derive from it).
    template <class T>
    static std::unique_ptr<T> decodeAs(const QVariant &form, QString *error = nullptr)
    {
        std::unique_ptr<TLCoding> object = decode(form, error);
        if (!object)
            return nullptr;
        if (T *typed = dynamic_cast<T *>(object.get())) {
            object.release();
            return std::unique_ptr<T>(typed);
        }
        if (error)
            *error = wrongClassText(form);
        return nullptr;
    }
    // The class name a form is tagged with; null when the value is no coder form.
    static QString classNameOfForm(const QVariant &form);

    // The value that stands for "no object" in a sequential form.
    static QVariant nullPlaceholder();
    static bool isNullPlaceholder(const QVariant &value);

    Kind kind() const { return _kind; }
    bool allowsKeyedCoding() const { return _kind == Kind::Keyed; }
    QString className() const { return _className; }

    // --- Writing
    // The next position of a sequential form; in a keyed form the keys "$0", "$1", ... in
    // order, for classes whose fields go without keys even under a keyed coder.
    void encodeObject(const QVariant &value);
    // A keyed form only (in a sequential one the key is ignored and the value appended).
    void encodeObjectForKey(const QVariant &value, const QString &key);
    // The usual field: under `key` when keyed, at the next position when sequential.
    void encodeField(const QString &key, const QVariant &value);
    // A nested object in its own coder form; nullptr is an empty field.
    void encodeCodableField(const QString &key, const TLCoding *object);
    // A list of nested objects; each element is a pointer-like (raw, unique or shared
    // pointer, null elements skipped) or a TLCoding value.
    template <class Range>
    void encodeCodableArrayField(const QString &key, const Range &objects)
    {
        QVariantList forms;
        for (const auto &element : objects) {
            if (const TLCoding *object = asCodingPointer(element))
                forms.append(encode(*object, _kind));
        }
        encodeField(key, forms);
    }
    // The finished form.
    QVariant form() const;

    // --- Reading
    // The next value (or "$n" key), as stored: the null placeholder comes back as it is.
    QVariant decodeObject();
    QVariant decodeObjectForKey(const QString &key);
    // The same, with the null placeholder read as an invalid QVariant (an empty field).
    QVariant decodeSafeObject();
    QVariant decodeSafeObjectForKey(const QString &key);
    // The usual field: by key when keyed, the next position when sequential.
    QVariant decodeSafeField(const QString &key);
    // A nested object; nullptr for an empty field. Throws (see above) when the field holds
    // something that is not a T's coder form.
    template <class T>
    std::unique_ptr<T> decodeCodableField(const QString &key)
    {
        std::unique_ptr<TLCoding> object = decodeNested(decodeSafeField(key));
        if (!object)
            return nullptr;
        if (T *typed = dynamic_cast<T *>(object.get())) {
            object.release();
            return std::unique_ptr<T>(typed);
        }
        failWrongClass(key, object->className());
    }
    // A list of nested objects; an empty field gives an empty list.
    template <class T>
    std::vector<std::unique_ptr<T>> decodeCodableArrayField(const QString &key)
    {
        std::vector<std::unique_ptr<T>> out;
        const QVariant field = decodeSafeField(key);
        for (const QVariant &form : nestedForms(key, field)) {
            std::unique_ptr<TLCoding> object = decodeNested(form);
            if (!object)
                continue;
            T *typed = dynamic_cast<T *>(object.get());
            if (!typed)
                failWrongClass(key, object->className());
            object.release();
            out.emplace_back(typed);
        }
        return out;
    }

private:
    TLCoder(Kind kind, const QString &className);  // for writing
    explicit TLCoder(const QVariant &form);         // for reading; throws on a malformed form

    static const TLCoding *asCodingPointer(const TLCoding &object) { return &object; }
    template <class P>
        requires(!std::is_base_of_v<TLCoding, P>)
    static const TLCoding *asCodingPointer(const P &pointer)
    {
        return pointer ? &*pointer : nullptr;
    }
    static QString wrongClassText(const QVariant &form);
    // Decodes a nested form; nullptr for an empty value; throws when it cannot.
    static std::unique_ptr<TLCoding> decodeNested(const QVariant &form);
    QVariantList nestedForms(const QString &key, const QVariant &field) const;
    [[noreturn]] void failWrongClass(const QString &key, const QString &foundClass) const;
    [[noreturn]] void fail(const QString &reason) const;

    Kind _kind;
    QString _className;
    QVariantMap _map;        // the keyed form
    QVariantList _list;      // the sequential form, class name first
    qsizetype _next = 1;     // next position to read in _list
    int _unkeyedWritten = 0; // "$n" keys written so far
    int _unkeyedRead = 0;    // "$n" keys read so far
};
