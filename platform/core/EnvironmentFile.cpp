/*
 * Splits a file into lines and turns each assignment into a hash entry, its value cleaned on the
 * way.
 */
#include "platform/core/EnvironmentFile.h"

#include <QFile>

namespace platform::core {

namespace {
// Quotes go only as a matching outer pair, before escapes are read: "a\"b" in double quotes gives
// a"b. A lone backslash at the end stays.
QString environmentFileValue(QByteArray raw)
{
    raw = raw.trimmed();
    if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front())
        raw = raw.mid(1, raw.size() - 2);
    QByteArray out;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size())
            ++i;
        out.append(raw[i]);
    }
    return QString::fromUtf8(out);
}
} // namespace

QHash<QByteArray, QString> readEnvironmentFile(const QString &path)
{
    QHash<QByteArray, QString> values;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return values;
    const QList<QByteArray> lines = file.read(64 * 1024).split('\n');
    for (const QByteArray &line : lines) {
        const QByteArray trimmed = line.trimmed();
        const qsizetype equals = trimmed.indexOf('=');
        // Requiring equals > 0 also drops a line with an empty key; a repeated key keeps its last
        // value.
        if (equals > 0 && !trimmed.startsWith('#'))
            values.insert(trimmed.left(equals).trimmed(), environmentFileValue(trimmed.mid(equals + 1)));
    }
    return values;
}

} // namespace platform::core
