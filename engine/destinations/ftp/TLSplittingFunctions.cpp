/*
 * Splits a text through QString::split once the empty text and the empty separator have been
 * answered.
 */
#include "engine/destinations/ftp/TLSplittingFunctions.h"

QStringList TLSplittingFunctions::splitString(const QString &text, const QString &separator)
{
    if (text.isEmpty())
        return {};
    if (separator.isEmpty())
        return {text};
    return text.split(separator, Qt::SkipEmptyParts);
}
