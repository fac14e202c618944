#pragma once

#include <QString>

// Case-insensitive comparison with full Unicode case folding and canonical equivalence
// (through ICU): "É" equals "é", a precomposed string equals its decomposed form, and
// "straße" equals "STRASSE" because full folding turns "ß" into "ss". Two strings compare
// equal exactly when NFD(fold(NFD(a))) == NFD(fold(NFD(b))), the canonical caseless match of
// the Unicode standard. Locale-independent (no Turkish dotless-i rule). Pure functions,
// thread-safe; they never throw.
namespace platform {

// -1, 0 or 1 as a < b, a == b, a > b, ordering the folded, normalised forms by code point.
// Plain ASCII strings take a fast path that never calls ICU.
int caseInsensitiveCompare(const QString &a, const QString &b);
bool caseInsensitiveEquals(const QString &a, const QString &b);
// The folded, normalised form NFD(fold(NFD(s))): two strings are equal case-insensitively
// exactly when their keys are equal, so the key serves for hashing and map look-ups, and
// caseInsensitiveCompare(a, b) has the sign of a code-point comparison of the keys.
QString caseInsensitiveKey(const QString &s);

} // namespace platform
