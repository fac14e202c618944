#include "logkit/FRStringAdditions.h"

#include <unicode/uregex.h>

namespace ferrow {

namespace {
// The silence rules' limit (FRLogger.cpp), in steps of ICU's match engine.
constexpr int32_t kStringMatchTimeLimit = 20;
} // namespace

namespace {

// The last pattern compiled on this thread, kept for the next call: a browser checks the same
// pattern against thousands of names in a row.
struct CompiledPattern {
    QString pattern;
    URegularExpression *compiled = nullptr;
    ~CompiledPattern()
    {
        if (compiled)
            uregex_close(compiled);
    }
};

URegularExpression *compiledPattern(const QString &pattern)
{
    thread_local CompiledPattern last;
    if (last.compiled && last.pattern == pattern)
        return last.compiled;
    if (last.compiled)
        uregex_close(last.compiled);
    last.compiled = nullptr;
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    URegularExpression *compiled =
        uregex_open(reinterpret_cast<const UChar *>(pattern.utf16()), int32_t(pattern.size()), 0, &parseError, &status);
    if (U_SUCCESS(status))
        uregex_setTimeLimit(compiled, kStringMatchTimeLimit, &status);
    if (U_FAILURE(status)) {
        if (compiled)
            uregex_close(compiled);
        return nullptr;
    }
    last.pattern = pattern;
    last.compiled = compiled;
    return compiled;
}

} // namespace

bool isMatchedByRegex(const QString &text, const QString &pattern)
{
    URegularExpression *compiled = compiledPattern(pattern);
    if (!compiled)
        return false;
    UErrorCode status = U_ZERO_ERROR;
    uregex_setText(compiled, reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()), &status);
    const bool matched = U_SUCCESS(status) && uregex_find(compiled, 0, &status);
    // The text is not kept past the call.
    UErrorCode reset = U_ZERO_ERROR;
    uregex_setText(compiled, u"", 0, &reset);
    return U_SUCCESS(status) && matched;
}

} // namespace ferrow
