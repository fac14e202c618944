/*
 * Holds the identifier that the engine's value objects share and carries it through the
 * dictionary, coder and copy forms. An empty identifier is left out of the dictionary but still
 * handed to the coder as an invalid value.
 */
#include "engine/model/base/TLInfoObject.h"

#include "engine/model/base/TLClassRegistry.h"
#include "platform/core/TLPropertyListDescription.h"
#include "engine/model/base/TLPropertyListValues.h"
#include "engine/model/support/NSTolvaneStringUtils.h"

TL_REGISTER_CODING_CLASS(TLInfoObject)

TLInfoObject::TLInfoObject() = default;

TLInfoObject::TLInfoObject(const QVariantMap &dictionary)
    : _id(TLPropertyListValues::stringValue(dictionary.value(INFOOBJECT_ID)))
{
}

TLInfoObject::TLInfoObject(TLCoder &coder) : _id(TLPropertyListValues::stringValue(coder.decodeSafeField(INFOOBJECT_ID)))
{
}

TLInfoObject::~TLInfoObject() = default;

QString TLInfoObject::className() const
{
    return QStringLiteral("TLInfoObject");
}

void TLInfoObject::encodeWithCoder(TLCoder &coder) const
{
    // The call is made even for an empty identifier, so a sequential coder keeps its field
    // positions.
    coder.encodeField(INFOOBJECT_ID, _id.isEmpty() ? QVariant() : QVariant(_id));
}

QVariantMap TLInfoObject::toDictionary(bool) const
{
    QVariantMap dictionary;
    if (!_id.isEmpty())
        dictionary.insert(INFOOBJECT_ID, _id);
    return dictionary;
}

QString TLInfoObject::description() const
{
    return TLPropertyListDescription::text(toDictionary(true));
}

std::unique_ptr<TLInfoObject> TLInfoObject::copy() const
{
    // Makes a plain TLInfoObject, so a subclass must override this before copyOf() is used on it:
    // the cast there is unchecked.
    auto object = std::make_unique<TLInfoObject>();
    object->_id = _id;
    return object;
}

void TLInfoObject::generateId()
{
    _id = NSTolvaneStringUtils::generateGUID();
}
