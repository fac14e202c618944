/*
 * Maps a backup's computer, user and category to folders on the destination, and builds the
 * browser's root items from them. retrieveAllRoots splits the given path, has categoryRoot rebuild
 * one folder per category, keeps those that exist and hands each item the names from its plan's
 * settings. The user's home folder serves twice: it ends each root path, and its length is cut off
 * again to find the plan folder.
 */
#include "app/restore-browser/items/HVBackupLayout.h"

#include "engine/model/filters/TLFilterHomeFolder.h"
#include "engine/model/plans/TLBackupTreeNames.h"
#include "engine/model/support/NSCommonTolvaneLocations.h"
#include "platform/plist/PropertyList.h"

#include <QFile>

#include <sys/stat.h>

#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace hvapp::HVBackupLayout {

namespace {

// Guards each name joined into a path: a ".." or a "/" would lead to another folder, and a NUL
// would cut the path short once it reaches the system.
bool isPlainComponent(const QString &name)
{
    return !name.isEmpty() && name != QLatin1StringView(".") && name != QLatin1StringView("..") &&
           !name.contains(u'/') && !name.contains(QChar(0));
}

// The user database's entry of name: its home folder, or null.
QString databaseHome(const QString &name, uid_t *uid)
{
    const QByteArray encoded = QFile::encodeName(name);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may answer -1, hence the 16384 bytes. The entry's strings lie in this buffer, so the
    // home is decoded into a QString before it goes.
    std::vector<char> buffer(size_t(size > 0 ? size : 16384));
    struct passwd entry {};
    struct passwd *found = nullptr;
    if (::getpwnam_r(encoded.constData(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return QString();
    *uid = found->pw_uid;
    return QFile::decodeName(found->pw_dir);
}

} // namespace

QStringList browsedCategories()
{
    return {QStringLiteral("Pictures"), QStringLiteral("Music"), QStringLiteral("Movies"),
            QStringLiteral("Other"),    QStringLiteral("Documents"), QStringLiteral("Mail")};
}

QString homeFolderOfUser(const QString &user)
{
    if (!isPlainComponent(user))
        return QString();
    uid_t uid = 0;
    const QString home = databaseHome(user, &uid);
    // A failed lookup leaves uid at 0, which would match a process running as root; the null test
    // rules that out.
    if (!home.isNull() && uid == ::geteuid()) {
        const QString own = TLFilterHomeFolder::currentUserHomeFolder();
        if (!own.isEmpty())
            return own;
    }
    if (!home.isEmpty())
        return home;
    return user == QLatin1StringView("root") ? QStringLiteral("/root") : QStringLiteral("/home/") + user;
}

QString categoryRoot(const QString &mountPoint, const QString &computer, const QString &user, const QString &category)
{
    if (!isPlainComponent(computer) || !isPlainComponent(user) || !isPlainComponent(category) || mountPoint.isEmpty())
        return QString();
    const QString home = homeFolderOfUser(user);
    if (home.isEmpty() || !home.startsWith(u'/'))
        return QString();
    QString base = mountPoint;
    // "/mnt/d/" becomes "/mnt/d", and "/" becomes empty, as the next part brings its own slash.
    // With computer "pc", user "ann", category "Music" and home "/home/ann" the result is
    // "/mnt/d/HV Arkfold/pc/ann/Music/home/ann".
    while (base.size() > 1 && base.endsWith(u'/'))
        base.chop(1);
    if (base == QLatin1StringView("/"))
        base.clear();
    return base + QStringLiteral("/HV Arkfold/") + computer + u'/' + user + u'/' + category + home;
}

std::shared_ptr<const HVTolvaneFSItem::StoredNames> storedNamesOfPlan(const QString &planFolder)
{
    auto names = std::make_shared<HVTolvaneFSItem::StoredNames>();
    const QVariantMap settings = platform::plist::readDictionaryFile(
        planFolder + u'/' + NSCommonTolvaneLocations::tolvanePennantSettingsFileName());
    const QMap<QString, QString> accepted =
        TLBackupTreeNames::acceptedRenamingMappings(settings.value(QStringLiteral("RenamingMappings")).toMap());
    // Turned round for lookup by stored name: an entry "Docs/a.txt" to "x1" becomes "x1" to
    // "a.txt", the last component only.
    for (auto it = accepted.cbegin(); it != accepted.cend(); ++it)
        names->insert(it.value(), it.key().section(u'/', -1));
    return names;
}

std::vector<std::unique_ptr<HVFileSystemItem>> retrieveAllRoots(const QString &pathToBackup)
{
    std::vector<std::unique_ptr<HVFileSystemItem>> roots;
    QString path = pathToBackup;
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    const QStringList parts = path.split(u'/');
    // An absolute path gives an empty first part, so "/HV Arkfold/pc/ann" has exactly 4 parts and
    // its mount point joins to nothing, which stands for "/".
    if (parts.size() < 4 || parts.at(parts.size() - 3) != QLatin1StringView("HV Arkfold"))
        return roots;
    const QString user = parts.at(parts.size() - 1);
    const QString computer = parts.at(parts.size() - 2);
    QString mountPoint = parts.mid(0, parts.size() - 3).join(u'/');
    if (mountPoint.isEmpty())
        mountPoint = QStringLiteral("/");
    const QString home = homeFolderOfUser(user);
    for (const QString &category : browsedCategories()) {
        const QString root = categoryRoot(mountPoint, computer, user, category);
        struct stat status {};
        if (root.isEmpty() || ::lstat(QFile::encodeName(root).constData(), &status) != 0 || !S_ISDIR(status.st_mode))
            continue;
        auto item = std::make_unique<HVTolvaneFSItem>(root);
        // Cutting the home off the end leaves the plan folder: ".../Music/home/ann" less
        // "/home/ann" is ".../Music".
        item->setStoredNames(storedNamesOfPlan(root.left(root.size() - home.size())), home);
        item->setState(1);
        roots.push_back(std::move(item));
    }
    return roots;
}

} // namespace hvapp::HVBackupLayout
