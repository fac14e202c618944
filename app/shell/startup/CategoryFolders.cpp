/*
 * Gives each category folder under the home root a time-stamped marker when the folder is missing
 * or empty. makeMissingCategoryPaths builds one marker name for the whole call, walks the relative
 * paths and hands each marker path to writeMarker, which returns the reason for a failure as text.
 * Nothing is remembered between calls; what is on disk decides.
 */
#include "app/shell/startup/CategoryFolders.h"

#include "platform/core/Logger.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace hvapp {

namespace {

// False with errno's text in `error` when the marker cannot be made.
bool writeMarker(const QString &path, QString &error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    ::close(fd);
    return true;
}

} // namespace

QStringList CategoryFolders::relativePaths()
{
    return {QStringLiteral("Documents"), QStringLiteral("Pictures"), QStringLiteral("Movies"), QStringLiteral("Music"),
            QStringLiteral("Library/Mail")};
}

// localTime has to be valid, because an invalid date has month 0 and would index before the table.
// 3 February 2026, 07:04:00 picks index 1 and gives ".HV_03-Feb-2026_07_04_00".
QString CategoryFolders::markerName(const QDateTime &localTime)
{
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDate date = localTime.date();
    const QTime time = localTime.time();
    return QStringLiteral(".HV_%1-%2-%3_%4_%5_%6")
        .arg(date.day(), 2, 10, QLatin1Char('0'))
        .arg(QLatin1StringView(months[date.month() - 1]))
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(time.hour(), 2, 10, QLatin1Char('0'))
        .arg(time.minute(), 2, 10, QLatin1Char('0'))
        .arg(time.second(), 2, 10, QLatin1Char('0'));
}

void CategoryFolders::makeMissingCategoryPaths(const QString &home, const QDateTime &now)
{
    const QString marker = markerName(now);
    for (const QString &relative : relativePaths()) {
        const QString folder = home + u'/' + relative;
        const QString markerPath = QStringLiteral("%1/%2").arg(folder, marker);
        QString error;
        const QFileInfo info(folder);
        // exists() follows links, so a dangling link looks missing; isSymLink() keeps it out of
        // this branch, and isDir() then leaves it alone.
        if (!info.exists() && !info.isSymLink()) {
            // The result is not tested here: without the folder, opening the marker fails too and
            // that error is logged.
            QDir().mkpath(folder);
            if (!writeMarker(markerPath, error))
                KLOG_ERROR(QStringLiteral("myError %1 for path:\n%2").arg(error, markerPath));
        } else if (info.isDir() && QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty()) {
            // The marker is itself a hidden entry, so on the next start the folder is no longer
            // empty and gets no second one.
            writeMarker(markerPath, error);
        }
    }
}

} // namespace hvapp
