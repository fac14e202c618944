/*
 * Reads, writes and removes one property-list table at folder/name. Each of the three file
 * operations turns down a name that isPlainFileName rejects before it touches the disk. Reading
 * and writing both report trouble through an error string that stays empty on success.
 */
#include "engine/model/support/TLPlistMappingFile.h"

#include "platform/core/Logger.h"
#include "platform/plist/PropertyList.h"

#include <QDir>
#include <QFile>

namespace TLPlistMappingFile {

bool isPlainFileName(const QString &name)
{
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.contains(QChar(0));
}

QVariantMap load(const QString &folder, const QString &name)
{
    const QString path = folder + QLatin1Char('/') + name;
    // A missing file is an ordinary empty table, so it returns here without the warning below.
    if (!isPlainFileName(name) || !QFile::exists(path))
        return {};
    QString error;
    const QVariantMap table = platform::plist::readDictionaryFile(path, &error);
    if (!error.isEmpty())
        KLOG_WARN(QStringLiteral("Mapping %1 cannot be read (%2); it starts empty").arg(path, error));
    return table;
}

bool store(const QString &folder, const QString &name, const QVariantMap &table)
{
    if (!isPlainFileName(name))
        return false;
    const QString path = folder + QLatin1Char('/') + name;
    QString error;
    if (!QDir().mkpath(folder))
        error = QStringLiteral("its folder cannot be made");
    else
        platform::plist::writeFile(path, table, &error);
    // The folder step and the write both report through error, so its being empty is the one sign
    // of success.
    if (error.isEmpty())
        return true;
    KLOG_WARN(QStringLiteral("Mapping %1 not stored: %2").arg(path, error));
    return false;
}

void clear(const QString &folder, const QString &name)
{
    if (isPlainFileName(name))
        QFile::remove(folder + QLatin1Char('/') + name);
}

} // namespace TLPlistMappingFile
