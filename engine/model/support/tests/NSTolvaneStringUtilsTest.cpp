/*
 * Checks four string helpers: the text for a set of plan error bits, the language code for a
 * locale, the choice of locale from the environment, and the random identifiers. The locale
 * mapping is tested first as a pure function, then through the environment variables, which a
 * scoped helper sets and restores around each case.
 */
#include "engine/model/support/NSTolvaneStringUtils.h"

#include "platform/core/Identifiers.h"

#include <QSet>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace {

using namespace NSTolvaneStringUtils;

// Sets the locale variables for one test and puts the old values back.
class LocaleEnvironment {
public:
    // Those of the four variables missing from the list are unset, so the machine's own locale
    // cannot leak into a case. With only LANG given, the other three are absent. A name outside
    // the four is ignored.
    explicit LocaleEnvironment(std::initializer_list<std::pair<std::string, std::string>> list)
    {
        const std::map<std::string, std::string> values(list.begin(), list.end());
        for (const char *name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char *old = std::getenv(name);
            // Copied at once, because the pointer from getenv may not outlive the setenv or
            // unsetenv below. An empty optional keeps "unset" apart from "set but empty", which
            // must be restored differently.
            _saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
            const auto it = values.find(name);
            if (it != values.end())
                ::setenv(name, it->second.c_str(), 1);
            else
                ::unsetenv(name);
        }
    }
    ~LocaleEnvironment()
    {
        // Covers all four variables, whichever the test named, since the constructor changed or
        // removed each of them.
        for (const auto &[name, value] : _saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> _saved;
};

// The order is not that of the bits. 0x401 is 0x400 and 0x1, yet the text of 0x400 comes first;
// the other listed bits follow from low to high. Bit 0x40 has no text and must add neither words
// nor a stray comma.
TEST(NSTolvaneStringUtils, PlanErrorTextsFollowTheFixedOrder)
{
    const struct {
        std::uint32_t flags;
        const char *text;
    } table[] = {
        {0x401, "settings file not found, no space left"},
        {0x300, "operation timeout, too many connected clients"},
        {0x2, "no rights"},
        {0x4 | 0x8 | 0x10 | 0x20 | 0x80, "backup folder moved, too many failures, password not loaded, "
                                         "password not stored, server unreachable"},
        {0x40, ""},          // no listed bit
        {0x40 | 0x1, "no space left"},
        {0xFFFFFFFF, "settings file not found, no space left, no rights, backup folder moved, too many failures, "
                     "password not loaded, password not stored, server unreachable, operation timeout, "
                     "too many connected clients, source folder missing"},
        {0x800 | 0x2, "no rights, source folder missing"},
    };
    for (const auto &row : table)
        EXPECT_EQ(backupPlanErrorsDescription(row.flags), QString::fromUtf8(row.text)) << std::hex << row.flags;
}

// The region counts for English and Chinese: en_GB stays British while en_AU becomes en-US, and
// zh_HK gives zh-TW while zh_SG gives zh-CN. Other supported languages have one code each, so
// pt_PT gives pt-BR. Unsupported ones such as nl_NL fall back to en-US.
TEST(NSTolvaneStringUtils, LanguageCodeOfEachLocale)
{
    const struct {
        const char *locale;
        const char *code;
    } table[] = {
        {"en_GB.UTF-8", "en-GB"}, {"en_GB", "en-GB"},     {"en-GB", "en-GB"},   {"en_US.UTF-8", "en-US"},
        {"en", "en-US"},          {"en_AU", "en-US"},     {"en_IE@euro", "en-US"},
        {"de_DE.UTF-8", "de-DE"}, {"de_AT@euro", "de-DE"}, {"fr_CA", "fr-FR"},   {"es_MX", "es-ES"},
        {"it_IT", "it-IT"},       {"ja_JP.eucJP", "ja-JA"}, {"pt_PT", "pt-BR"},   {"pt_BR", "pt-BR"},
        {"zh_CN.GB18030", "zh-CN"}, {"zh_SG", "zh-CN"},   {"zh", "zh-CN"},      {"zh_Hans", "zh-CN"},
        {"zh_TW.UTF-8", "zh-TW"}, {"zh_HK", "zh-TW"},     {"zh-Hant", "zh-TW"},
        {"nl_NL", "en-US"},       {"C", "en-US"},         {"C.UTF-8", "en-US"}, {"POSIX", "en-US"},
        {"", "en-US"},            {"english", "en-US"},
    };
    for (const auto &row : table)
        EXPECT_EQ(langCodeForLocale(QString::fromUtf8(row.locale)), QString::fromUtf8(row.code)) << row.locale;
}

// Each block closes before the next opens, so its variables are restored first. Within a block the
// variables name different languages, so a wrong pick shows.
TEST(NSTolvaneStringUtils, LanguageCodeTakesTheVariablesInGettextOrder)
{
    {
        LocaleEnvironment env({{"LANGUAGE", ":fr_FR:de_DE"}, {"LC_ALL", "ja_JP"}, {"LANG", "it_IT"}});
        EXPECT_EQ(langCode(), QStringLiteral("fr-FR")); // first non-empty entry of the list
    }
    {
        // LANGUAGE is set but empty, which counts as unset, so LC_ALL decides ahead of the two
        // after it.
        LocaleEnvironment env({{"LANGUAGE", ""}, {"LC_ALL", "en_GB.UTF-8"}, {"LC_MESSAGES", "de_DE"}, {"LANG", "it_IT"}});
        EXPECT_EQ(langCode(), QStringLiteral("en-GB"));
    }
    {
        LocaleEnvironment env({{"LC_MESSAGES", "zh_TW.UTF-8"}, {"LANG", "it_IT"}});
        EXPECT_EQ(langCode(), QStringLiteral("zh-TW"));
    }
    {
        LocaleEnvironment env({{"LANG", "es_ES.UTF-8"}});
        EXPECT_EQ(langCode(), QStringLiteral("es-ES"));
    }
    {
        LocaleEnvironment env{};
        EXPECT_EQ(langCode(), QStringLiteral("en-US"));
    }
}

TEST(NSTolvaneStringUtils, RandomDigitsAndGuids)
{
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QString digits = generateRand();
        // A number printed without its leading zeros would fail this length check.
        ASSERT_EQ(digits.size(), 16);
        for (QChar c : digits)
            ASSERT_TRUE(c >= u'0' && c <= u'9') << qPrintable(digits);
        seen.insert(digits);

        const QString guid = generateGUID();
        ASSERT_EQ(guid.size(), 36);
        ASSERT_TRUE(platform::isGuid(guid));
        ASSERT_EQ(guid, guid.toUpper());
        seen.insert(guid);
    }
    // 200 rounds add two strings each. A 16-character string cannot equal a 36-character one, so a
    // smaller set means that one generator repeated itself.
    EXPECT_EQ(seen.size(), 400); // no repeats
}

} // namespace
