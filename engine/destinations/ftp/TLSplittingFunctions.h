#pragma once

#include <QString>
#include <QStringList>

// Cutting a text into pieces, as the FTP session cuts a listing into lines.
namespace TLSplittingFunctions {

// The pieces of text between successive occurrences of separator, in order, without the empty
// ones: "a\n\nb\n" split at "\n" gives ("a", "b"); a text without the separator gives itself,
// an empty text nothing. An empty separator gives the text whole.
QStringList splitString(const QString &text, const QString &separator);

} // namespace TLSplittingFunctions
