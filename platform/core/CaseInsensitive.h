#pragma once

#include <QString>

// Case-insensitive comparison with case folding and canonical equivalence (through ICU):
// "É" equals "é", and a precomposed string equals its decomposed form.
namespace platform {

// Negative, zero or positive, as a < b, a == b, a > b after folding and normalising.
int caseInsensitiveCompare(const QString &a, const QString &b);
bool caseInsensitiveEquals(const QString &a, const QString &b);
// The folded, normalised form: two strings are equal case-insensitively exactly when their
// keys are equal, so the key serves for hashing and map look-ups.
QString caseInsensitiveKey(const QString &s);

} // namespace platform
