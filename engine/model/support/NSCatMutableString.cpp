/*
 * Both functions change the caller's string in place and answer the same reference, so calls can
 * be chained.
 */
#include "engine/model/support/NSCatMutableString.h"

#include "engine/model/support/NSTolvaneURLEncoding.h"

namespace NSCatMutableString {

QString &appendURLQueryProperty(QString &receiver, const QString &name, const QString &value)
{
    if (name.isNull() || value.isNull())
        return receiver;
    // Starting from "x?", adding a=1 and then b=2 gives "x?a=1" and then "x?a=1&b=2".
    if (!receiver.isEmpty() && !receiver.endsWith(u'?'))
        receiver.append(u'&');
    receiver += NSTolvaneURLEncoding::URLEncode(name) % u'=' % NSTolvaneURLEncoding::URLEncode(value);
    return receiver;
}

QString &appendProperty(QString &receiver, const QString &name, const QString &value, bool newLine)
{
    if (name.isNull() || value.isNull())
        return receiver;
    receiver += name % QStringLiteral(": ") % value;
    if (newLine)
        receiver.append(u'\n');
    return receiver;
}

} // namespace NSCatMutableString
