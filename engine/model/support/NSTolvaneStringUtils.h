#pragma once

#include <QString>

#include <cstdint>

// Small string services the whole engine shares: GUIDs, random digit strings, the text of a
// plan's error flags and the user's language code. A string-class extension written as a
// namespace of free functions. Thread-safe; nothing here keeps state.
namespace NSTolvaneStringUtils {

// A new GUID, 36 characters, upper-case hexadecimal groups of 8-4-4-4-12 joined by "-", from
// the system's secure random source. Null only when the kernel refuses random bytes.
QString generateGUID();

// Exactly 16 decimal digits from the system's secure random source. They name temporary files
// that root writes on user-writable volumes, so they must not be guessable. Throws
// std::runtime_error only when the kernel refuses random bytes, rather than answering a
// short or predictable name.
QString generateRand();

// The texts of the set plan-error flags, in the fixed order below (not bit order), joined by
// ", ": 0x400 "settings file not found", 0x1 "no space left", 0x2 "no rights", 0x4 "backup
// folder moved", 0x8 "too many failures", 0x10 "password not loaded", 0x20 "password not
// stored", 0x80 "server unreachable", 0x200 "operation timeout", 0x100 "too many connected
// clients". Other bits are ignored; no listed bit gives an empty text.
QString backupPlanErrorsDescription(std::uint32_t errors);

// The user's language-region code from the locale environment: the first non-empty of
// LANGUAGE (its first non-empty entry of the colon list), LC_ALL, LC_MESSAGES and LANG,
// mapped by langCodeForLocale().
QString langCode();

// Maps one locale name ("en_GB.UTF-8", "zh_TW", "pt", "de_DE@euro", "C", ...) to the code
// the landing page expects: en -> "en-GB" when the region is GB, else "en-US"; de "de-DE";
// fr "fr-FR"; es "es-ES"; it "it-IT"; ja "ja-JA"; pt "pt-BR"; Simplified Chinese (zh with
// region CN or SG, script Hans, or no region) "zh-CN"; Traditional Chinese (zh with region
// TW, HK or MO, or script Hant) "zh-TW"; anything else, including "C" and "POSIX", "en-US".
QString langCodeForLocale(const QString &localeName);

} // namespace NSTolvaneStringUtils
