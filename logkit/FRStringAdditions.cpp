#include "logkit/FRStringAdditions.h"

#include <unicode/uregex.h>

namespace ferrow {

namespace {
// The silence rules' limit (FRLogger.cpp), in steps of ICU's match engine.
constexpr int32_t kStringMatchTimeLimit = 20;
} // namespace

bool isMatchedByRegex(const QString &text, const QString &pattern)
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    URegularExpression *compiled =
        uregex_open(reinterpret_cast<const UChar *>(pattern.utf16()), int32_t(pattern.size()), 0, &parseError, &status);
    if (U_FAILURE(status)) {
        if (compiled)
            uregex_close(compiled);
        return false;
    }
    uregex_setTimeLimit(compiled, kStringMatchTimeLimit, &status);
    uregex_setText(compiled, reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()), &status);
    const bool matched = U_SUCCESS(status) && uregex_find(compiled, 0, &status);
    uregex_close(compiled);
    return U_SUCCESS(status) && matched;
}

} // namespace ferrow
