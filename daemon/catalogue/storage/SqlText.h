#pragma once

#include <QChar>
#include <QString>

// Pieces of statement text. Values never go into statement text: they are bound. Only table,
// column and index names do, and only once they pass isValidIdentifier(); they are then written
// with quoteIdentifier() so that a name that happens to be an SQL keyword still means the name.
namespace catalogue::storage::sqltext {

// The longest identifier the layer accepts.
inline constexpr int kMaxIdentifierLength = 128;

// True for an ASCII letter followed by ASCII letters, digits and underscores, at most
// kMaxIdentifierLength characters, not starting with "sqlite_" (SQLite keeps those names for
// itself, in any letter case). Names starting with an underscore are the layer's own.
bool isValidIdentifier(const QString &name);

// The identifier between double quotes, inner double quotes doubled.
QString quoteIdentifier(const QString &name);

// text with every '%', '_' and escape character preceded by the escape character, so that it
// matches itself in a LIKE pattern written with ESCAPE and the same character. Bind the result
// (for example "%" + escapeLikePattern(word) + "%") and write "LIKE ?1 ESCAPE '\'" in the statement.
QString escapeLikePattern(const QString &text, QChar escape = u'\\');

} // namespace catalogue::storage::sqltext
