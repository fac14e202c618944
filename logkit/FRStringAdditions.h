#pragma once

#include <QString>

namespace ferrow {

// True when text holds a match of the ICU regular expression pattern (a search, as the pattern's
// own anchors decide). A pattern that does not compile, or a match that runs out of the time
// limit the silence rules have, answers false.
bool isMatchedByRegex(const QString &text, const QString &pattern);

} // namespace ferrow
