#pragma once

#include <QString>
#include <QVariantMap>

// Reading the site's answers in their dictionary form: an element is a dictionary whose
// attributes are under "_" + name, whose text is under "_" and whose child elements are lists
// under their names, in document order. Pure functions; thread-safe.
namespace TLFlickrAnswer {

// The first child element named `name`; empty when there is none.
QVariantMap first(const QVariantMap &element, const QString &name);
bool has(const QVariantMap &element, const QString &name);
// The text of the first child element named `name`; null when there is none.
QString text(const QVariantMap &element, const QString &name);
// An attribute's value; null when missing.
QString attribute(const QVariantMap &element, const QString &name);
// Every child element named `name`, in document order.
QList<QVariantMap> all(const QVariantMap &element, const QString &name);

} // namespace TLFlickrAnswer
