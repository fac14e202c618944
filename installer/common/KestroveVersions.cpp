/*
 * Splits version texts at the dots into lists of numbers and orders two such lists part by part;
 * it also gathers the three versions from an Info.plist and two values handed in. A plist that
 * cannot be read, or holds nothing, becomes the word "notInstalled". To compare that word is a
 * single 0, older than a version with any non-zero part, so callers must tell it apart themselves.
 */
#include "installer/common/KestroveVersions.h"

#include "platform/plist/PropertyList.h"

#include <QStringList>

#include <algorithm>

namespace installer {

namespace {

// The leading decimal digits of text; 0 without any (and at most what an int holds).
qint64 leadingNumber(QStringView text)
{
    qint64 value = 0;
    for (const QChar c : text) {
        // isDigit also accepts digits of other scripts; the ASCII limit keeps the subtraction
        // below within 0 to 9.
        if (!c.isDigit() || c.unicode() > 0x7f)
            break;
        value = value * 10 + (c.unicode() - u'0');
        // Leaving before the next multiplication keeps value far from the qint64 limit, however
        // many digits follow.
        if (value > 0x7fffffff)
            return 0x7fffffff;
    }
    return value;
}

QList<qint64> partsOf(const QString &version)
{
    QList<qint64> parts;
    const QStringList texts = version.split(u'.');
    for (qsizetype i = 0; i < texts.size(); ++i) {
        QStringView part = texts.at(i);
        if (i == 0) {
            while (!part.isEmpty() && part.front().isLetter())
                part = part.mid(1);
            while (!part.isEmpty() && part.back().isLetter())
                part.chop(1);
        }
        parts.append(leadingNumber(part));
    }
    return parts;
}

} // namespace

int KestroveVersions::compare(const QString &a, const QString &b)
{
    const QList<qint64> left = partsOf(a);
    const QList<qint64> right = partsOf(b);
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        const qint64 l = i < left.size() ? left.at(i) : 0;
        const qint64 r = i < right.size() ? right.at(i) : 0;
        if (l != r)
            return l < r ? -1 : 1;
    }
    return 0;
}

KestroveVersions KestroveVersions::read(const QString &installedInfoPlist, const QString &carried, const QString &shortVersion)
{
    KestroveVersions versions;
    QString error;
    const QVariantMap info = platform::plist::readDictionaryFile(installedInfoPlist, &error);
    const QString installed = info.value(QStringLiteral("CFBundleVersion")).toString();
    versions.installed = error.isEmpty() && !info.isEmpty() ? installed : notInstalled();
    versions.carried = carried;
    versions.shortVersion = shortVersion;
    return versions;
}

} // namespace installer
