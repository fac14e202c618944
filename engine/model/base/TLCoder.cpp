/*
 * Turns objects into tagged maps or lists and back. Encoding tags a new coder with the object's
 * class name, lets the object write its fields, and takes the finished form; decoding reads the
 * tag, finds the factory in the registry and lets it construct the object from the coder. Nested
 * objects take the same path recursively, and a decoding failure inside one is thrown up to the
 * outermost decode(), which turns it into nullptr and a reason. Sequential forms and unkeyed
 * fields are matched by position alone, so reads must follow the order of the writes.
 */
#include "engine/model/base/TLCoder.h"

#include "engine/model/base/TLClassRegistry.h"
#include "engine/model/base/TLException.h"
#include "engine/model/base/TLPropertyListValues.h"

namespace {

QString unkeyedKey(int index)
{
    return u'$' + QString::number(index);
}

} // namespace

QVariant TLCoder::nullPlaceholder()
{
    return QVariant::fromValue(nullptr);
}

bool TLCoder::isNullPlaceholder(const QVariant &value)
{
    return value.typeId() == QMetaType::Nullptr;
}

QString TLCoder::classNameOfForm(const QVariant &form)
{
    if (form.typeId() == QMetaType::QVariantMap)
        return TLPropertyListValues::stringValue(form.toMap().value(kClassKey));
    if (form.typeId() == QMetaType::QVariantList) {
        const QVariantList list = form.toList();
        return list.isEmpty() ? QString() : TLPropertyListValues::stringValue(list.first());
    }
    return QString();
}

TLCoder::TLCoder(Kind kind, const QString &className) : _kind(kind), _className(className)
{
    if (kind == Kind::Keyed)
        _map.insert(kClassKey, className);
    else
        _list.append(className);
}

// Anything but a map starts out as Sequential, and the body then rejects what is not a list
// either; classNameOfForm() answers null for such values, so the initialisers can run before the
// check.
TLCoder::TLCoder(const QVariant &form)
    : _kind(form.typeId() == QMetaType::QVariantMap ? Kind::Keyed : Kind::Sequential), _className(classNameOfForm(form))
{
    if (form.typeId() != QMetaType::QVariantMap && form.typeId() != QMetaType::QVariantList)
        fail(QStringLiteral("a coder form is a map or a list, not %1").arg(QString::fromLatin1(form.typeName())));
    if (_className.isEmpty())
        fail(QStringLiteral("the coder form names no class"));
    if (_kind == Kind::Keyed)
        _map = form.toMap();
    else
        _list = form.toList();
}

QVariant TLCoder::encode(const TLCoding &object, Kind kind)
{
    TLCoder coder(kind, object.className());
    object.encodeWithCoder(coder);
    return coder.form();
}

std::unique_ptr<TLCoding> TLCoder::decode(const QVariant &form, QString *error)
{
    try {
        std::unique_ptr<TLCoding> object = decodeNested(form);
        // decodeNested() answers nullptr for an empty value, which is a legitimate empty field
        // inside an object but an error at the top level.
        if (!object)
            throw TLException(kExceptionName, QStringLiteral("an empty value is no coder form"));
        return object;
    } catch (const TLException &e) {
        if (error)
            *error = e.reason();
    } catch (const std::exception &e) {
        if (error)
            *error = QString::fromUtf8(e.what());
    }
    return nullptr;
}

std::unique_ptr<TLCoding> TLCoder::decodeNested(const QVariant &form)
{
    if (TLPropertyListValues::isEmptyObject(form))
        return nullptr;
    TLCoder coder(form);
    const TLClassRegistry::Factory factory = TLClassRegistry::instance().factoryFor(coder.className());
    if (!factory)
        coder.fail(QStringLiteral("no class named %1 is registered").arg(coder.className()));
    return factory(coder);
}

QString TLCoder::wrongClassText(const QVariant &form)
{
    return QStringLiteral("the coder form holds an object of the unexpected class %1").arg(classNameOfForm(form));
}

QVariantList TLCoder::nestedForms(const QString &key, const QVariant &field) const
{
    if (TLPropertyListValues::isEmptyObject(field))
        return {};
    if (field.typeId() != QMetaType::QVariantList)
        fail(QStringLiteral("field %1 of %2 holds no list of objects").arg(key, _className));
    return field.toList();
}

void TLCoder::failWrongClass(const QString &key, const QString &foundClass) const
{
    fail(QStringLiteral("field %1 of %2 holds an object of the unexpected class %3").arg(key, _className, foundClass));
}

void TLCoder::fail(const QString &reason) const
{
    throw TLException(kExceptionName, reason);
}

QVariant TLCoder::form() const
{
    return _kind == Kind::Keyed ? QVariant(_map) : QVariant(_list);
}

void TLCoder::encodeObject(const QVariant &value)
{
    // The counter advances even for an empty value, whose key is then left out: writing A, empty,
    // B stores $0 and $2, and reading $1 yields an invalid value, so B is still read third.
    if (_kind == Kind::Keyed)
        encodeObjectForKey(value, unkeyedKey(_unkeyedWritten++));
    else
        _list.append(TLPropertyListValues::isEmptyObject(value) ? nullPlaceholder() : value);
}

void TLCoder::encodeObjectForKey(const QVariant &value, const QString &key)
{
    if (_kind == Kind::Sequential) {
        encodeObject(value);
        return;
    }
    // Removing the key also drops a value written under it earlier, so the last write decides.
    if (TLPropertyListValues::isEmptyObject(value))
        _map.remove(key);
    else
        _map.insert(key, value);
}

void TLCoder::encodeField(const QString &key, const QVariant &value)
{
    if (_kind == Kind::Keyed)
        encodeObjectForKey(value, key);
    else
        encodeObject(value);
}

void TLCoder::encodeCodableField(const QString &key, const TLCoding *object)
{
    encodeField(key, object ? encode(*object, _kind) : QVariant());
}

QVariant TLCoder::decodeObject()
{
    if (_kind == Kind::Keyed)
        return decodeObjectForKey(unkeyedKey(_unkeyedRead++));
    // Position 0 is the class name, so reading starts at 1: a list of two entries has one field,
    // and a second read finds _next at 2 and throws.
    if (_next >= _list.size())
        fail(QStringLiteral("the coder form of %1 ends before field %2").arg(_className).arg(_next));
    return _list.at(_next++);
}

QVariant TLCoder::decodeObjectForKey(const QString &key)
{
    if (_kind == Kind::Sequential)
        return decodeObject();
    // A missing key reads as an invalid value, so a keyed form may lack fields where a sequential
    // one throws.
    return _map.value(key);
}

QVariant TLCoder::decodeSafeObject()
{
    const QVariant value = decodeObject();
    return isNullPlaceholder(value) ? QVariant() : value;
}

QVariant TLCoder::decodeSafeObjectForKey(const QString &key)
{
    const QVariant value = decodeObjectForKey(key);
    return isNullPlaceholder(value) ? QVariant() : value;
}

QVariant TLCoder::decodeSafeField(const QString &key)
{
    return _kind == Kind::Keyed ? decodeSafeObjectForKey(key) : decodeSafeObject();
}
