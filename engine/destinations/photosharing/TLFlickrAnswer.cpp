/*
 * Reads children, texts and attributes out of nested dictionaries; a name without a child gives an
 * empty list, an empty dictionary or a null string, so lookups can be chained without checks in
 * between.
 */
#include "engine/destinations/photosharing/TLFlickrAnswer.h"

#include "engine/model/base/TLPropertyListValues.h"

namespace TLFlickrAnswer {

QList<QVariantMap> all(const QVariantMap &element, const QString &name)
{
    QList<QVariantMap> out;
    for (const QVariant &child : TLPropertyListValues::arrayValue(element.value(name)))
        out.append(TLPropertyListValues::dictionaryValue(child));
    return out;
}

QVariantMap first(const QVariantMap &element, const QString &name)
{
    const QVariantList children = TLPropertyListValues::arrayValue(element.value(name));
    return children.isEmpty() ? QVariantMap() : TLPropertyListValues::dictionaryValue(children.first());
}

bool has(const QVariantMap &element, const QString &name)
{
    return !TLPropertyListValues::arrayValue(element.value(name)).isEmpty();
}

QString text(const QVariantMap &element, const QString &name)
{
    // Null is kept for a missing child: a child whose own text reads as null gives an empty,
    // non-null string instead, so callers can tell the two apart.
    if (!has(element, name))
        return QString();
    const QString value = TLPropertyListValues::stringValue(first(element, name).value(QStringLiteral("_")));
    return value.isNull() ? QStringLiteral("") : value;
}

QString attribute(const QVariantMap &element, const QString &name)
{
    // The attribute "id", for example, is looked up as "_id".
    return TLPropertyListValues::stringValue(element.value(QLatin1Char('_') + name));
}

} // namespace TLFlickrAnswer
