/*
 * Clears staging folders by name pattern at first, then by type and owner, so that other users'
 * folders and look-alike files or links stay.
 */
#include "app/shell/startup/StagingFolders.h"

#include <QDir>
#include <QFile>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace hvapp {

int StagingFolders::removeEarlier(const QString &tempRoot)
{
    int removed = 0;
    const QStringList names = QDir(tempRoot).entryList({QStringLiteral("Halvorn.*")}, QDir::AllEntries | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        const QString path = tempRoot + u'/' + name;
        struct stat st {};
        // lstat describes a link itself, so a link to a folder fails S_ISDIR and is skipped.
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
            continue;
        remove(path);
        ++removed;
    }
    return removed;
}

void StagingFolders::remove(const QString &folder)
{
    if (folder.isEmpty())
        return;
    // With an error_code, a file-system failure does not throw.
    std::error_code error;
    // remove_all removes links themselves and never descends through them.
    std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(folder).toStdString()), error);
}

} // namespace hvapp
