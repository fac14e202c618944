/*
 * Produces random names, turns plan-error bits into readable text, and reduces the locale
 * environment to one of a fixed set of language codes. langCode() feeds the environment's locale
 * name to langCodeForLocale(), which works on its argument alone and so can be called with a
 * chosen name.
 */
#include "engine/model/support/NSTolvaneStringUtils.h"

#include "platform/core/Identifiers.h"

#include <QStringList>

#include <array>
#include <cstdlib>
#include <exception>

namespace NSTolvaneStringUtils {

QString generateGUID()
{
    // A failure of the random source ends here as a null string, whereas generateRand() lets the
    // exception reach its caller.
    try {
        return platform::newGuid();
    } catch (const std::exception &) {
        return QString();
    }
}

QString generateRand()
{
    return platform::randomDigits(16);
}

QString backupPlanErrorsDescription(std::uint32_t errors)
{
    // Rows are matched and printed in array order, so moving one changes the text users see. A new
    // row needs the array size raised too.
    struct Flag {
        std::uint32_t bit;
        const char16_t *text;
    };
    // The settings-file flag leads, and 0x200 precedes 0x100: this is the order users read.
    static constexpr std::array<Flag, 11> kFlags{{
        {0x400, u"settings file not found"},
        {0x1, u"no space left"},
        {0x2, u"no rights"},
        {0x4, u"backup folder moved"},
        {0x8, u"too many failures"},
        {0x10, u"password not loaded"},
        {0x20, u"password not stored"},
        {0x80, u"server unreachable"},
        {0x200, u"operation timeout"},
        {0x100, u"too many connected clients"},
        {0x800, u"source folder missing"},
    }};
    QStringList texts;
    // For example, 0x401 gives "settings file not found, no space left"; 0x40 has no row and adds
    // nothing.
    for (const Flag &flag : kFlags) {
        if (errors & flag.bit)
            texts.append(QString::fromUtf16(flag.text));
    }
    return texts.join(QStringLiteral(", "));
}

namespace {

QString environment(const char *name)
{
    // An unset variable becomes a null string, which isEmpty() treats like an empty one, so both
    // fall through to the next variable.
    const char *value = std::getenv(name);
    return value ? QString::fromLocal8Bit(value) : QString();
}

// The locale that names the user's language, in the order gettext gives the variables.
QString messagesLocale()
{
    // Returns on the first pass; empty parts are skipped, so ":de:fr" gives "de".
    for (const QString &entry : environment("LANGUAGE").split(u':', Qt::SkipEmptyParts))
        return entry;
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString value = environment(name);
        if (!value.isEmpty())
            return value;
    }
    return QString();
}

} // namespace

QString langCodeForLocale(const QString &localeName)
{
    // language[_territory][.codeset][@modifier]; "-" is accepted in place of "_".
    QString name = localeName;
    // Cutting the modifier and codeset first keeps them out of the region: "de_DE.UTF-8@euro"
    // becomes "de_DE".
    name.truncate(name.indexOf(u'@') >= 0 ? name.indexOf(u'@') : name.size());
    name.truncate(name.indexOf(u'.') >= 0 ? name.indexOf(u'.') : name.size());
    name.replace(u'-', u'_');
    // value() answers a null string for a missing part, so a bare "en" has an empty region and
    // maps to "en-US".
    const QStringList parts = name.split(u'_');
    const QString language = parts.value(0).toLower();
    const QString region = parts.value(1).toUpper();

    if (language == u"en")
        return region == u"GB" ? QStringLiteral("en-GB") : QStringLiteral("en-US");
    if (language == u"de")
        return QStringLiteral("de-DE");
    if (language == u"fr")
        return QStringLiteral("fr-FR");
    if (language == u"es")
        return QStringLiteral("es-ES");
    if (language == u"it")
        return QStringLiteral("it-IT");
    if (language == u"ja")
        return QStringLiteral("ja-JA");
    if (language == u"pt")
        return QStringLiteral("pt-BR");
    if (language == u"zh") {
        // The second part may be a script instead of a territory: "zh_Hant_HK" puts "HANT" here,
        // hence its place among the regions.
        static const QStringList traditional{QStringLiteral("TW"), QStringLiteral("HK"), QStringLiteral("MO"),
                                             QStringLiteral("HANT")};
        return traditional.contains(region) ? QStringLiteral("zh-TW") : QStringLiteral("zh-CN");
    }
    return QStringLiteral("en-US");
}

QString langCode()
{
    return langCodeForLocale(messagesLocale());
}

} // namespace NSTolvaneStringUtils
