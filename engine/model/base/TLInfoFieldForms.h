#pragma once

#include "engine/model/base/TLCoder.h"
#include "engine/model/base/TLException.h"
#include "engine/model/base/TLPropertyListValues.h"

#include <QByteArray>
#include <QDateTime>
#include <QLatin1StringView>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

// The dictionary and coder forms of the object fields of a value class (strings, dates and
// number objects), so a class lists its fields once, in key order, and every form follows
// that list. A class with such fields has a private
//
//     template <class Self, class Visit> static void forEachField(Self &self, Visit &&visit)
//
// calling visit(key, self._field) for each field in key order, and its dictionary, coder and
// reading code each pass one of the functions below to it. Fields follow the value-object
// rules: an empty field (empty string, invalid date, no number) leaves its key out of the
// dictionary and the keyed coder and is the null placeholder in a sequential coder; reading
// takes only a value of the field's kind, anything else gives the empty field.
//
// A "number object" field is a QVariant holding a number of the kind it was given (see
// TLPropertyListValues::numberValue), or invalid when empty.
//
// Header-only functions; thread-safe as far as the objects they are given are.
namespace TLInfoFieldForms {

// Setter check of a number-object field: a number or nothing (invalid or the null
// placeholder); anything else is the caller's error (kTLInvalidParameterException).
inline QVariant checkedNumber(const QVariant &value)
{
    if (TLPropertyListValues::isEmptyObject(value))
        return QVariant();
    const QVariant number = TLPropertyListValues::numberValue(value);
    TL_PARAMETER_ASSERT_TEXT(number.isValid(), "value is a number object");
    return number;
}

// The value a field puts into either form; invalid for an empty field.
inline QVariant formValue(const QString &value) { return value.isEmpty() ? QVariant() : QVariant(value); }
inline QVariant formValue(const QDateTime &value) { return value.isValid() ? QVariant(value) : QVariant(); }
inline QVariant formValue(const QVariant &number) { return number; }
inline QVariant formValue(const QVariantMap &value) { return value.isEmpty() ? QVariant() : QVariant(value); }
inline QVariant formValue(const QVariantList &value) { return value.isEmpty() ? QVariant() : QVariant(value); }
inline QVariant formValue(const QByteArray &value) { return value.isEmpty() ? QVariant() : QVariant(value); }

// Puts a field's form value into a dictionary, leaving the key out for an empty field.
inline void insertFormValue(QVariantMap &dictionary, QLatin1StringView key, const QVariant &value)
{
    if (value.isValid())
        dictionary.insert(key, value);
}

// A field read back from either form.
inline void readValue(const QVariant &value, QString &field) { field = TLPropertyListValues::stringValue(value); }
inline void readValue(const QVariant &value, QDateTime &field) { field = TLPropertyListValues::dateValue(value); }
inline void readValue(const QVariant &value, QVariant &field) { field = TLPropertyListValues::numberValue(value); }

// Visitors for forEachField.
struct DictionaryWriter {
    QVariantMap &dictionary;
    template <class Field>
    void operator()(QLatin1StringView key, const Field &field) const
    {
        const QVariant value = formValue(field);
        if (value.isValid())
            dictionary.insert(key, value);
    }
};

struct DictionaryReader {
    const QVariantMap &dictionary;
    template <class Field>
    void operator()(QLatin1StringView key, Field &field) const
    {
        readValue(dictionary.value(key), field);
    }
};

struct CoderWriter {
    TLCoder &coder;
    template <class Field>
    void operator()(QLatin1StringView key, const Field &field) const
    {
        coder.encodeField(key, formValue(field));
    }
};

struct CoderReader {
    TLCoder &coder;
    template <class Field>
    void operator()(QLatin1StringView key, Field &field) const
    {
        readValue(coder.decodeSafeField(key), field);
    }
};

} // namespace TLInfoFieldForms
