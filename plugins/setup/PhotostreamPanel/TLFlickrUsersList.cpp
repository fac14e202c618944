/*
 * Reads and writes the list of accounts used on this computer, while their tokens live in the
 * keyring. read keeps the usable entries, tokenOf finds an entry's token, and save updates one
 * account, moves tokens found in the entries to the keyring and then writes the file without them.
 */
#include "plugins/setup/PhotostreamPanel/TLFlickrUsersList.h"

#include "plugins/setup/PhotostreamPanel/TLFlickrTokenKeyring.h"

#include "engine/destinations/TLDeviceDictionary.h"
#include "engine/destinations/photosharing/TLFlickrUserInfo.h"
#include "engine/model/support/NSCommonTolvaneLocations.h"
#include "platform/plist/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TLFlickrUsersList {

QString path()
{
    QString path = NSCommonTolvaneLocations::tolvanePennantUserFlickrTokensPlistPath();
    // Only the leading '~' is replaced: "~/x" becomes the home folder plus "/x".
    if (path.startsWith(u'~'))
        path = QDir::homePath() + path.mid(1);
    return path;
}

std::optional<QList<QVariantMap>> read(QString *why)
{
    QString error;
    const QVariant value = platform::plist::readFile(path(), &error);
    if (!error.isEmpty() || value.typeId() != QMetaType::QVariantList) {
        if (why)
            *why = error.isEmpty() ? QStringLiteral("not an array") : error;
        return std::nullopt;
    }
    QList<QVariantMap> list;
    for (const QVariant &item : value.toList()) {
        // Entries that are not maps, or lack an id or name, are passed over without an error.
        // Saving a list obtained here therefore drops them from the file.
        if (item.typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap entry = item.toMap();
        if (entry.value(FLICKRUSERINFO_USERID).toString().isEmpty() || entry.value(FLICKRUSERINFO_USERNAME).toString().isEmpty())
            continue;
        list.append(entry);
    }
    return list;
}

QString tokenOf(const QVariantMap &entry)
{
    const QString token = TLFlickrTokenKeyring::lookup(entry.value(FLICKRUSERINFO_USERID).toString());
    // The keyring wins; a token still in the entry is the fallback.
    return token.isNull() ? entry.value(TLDeviceFlickrToken).toString() : token;
}

bool save(QList<QVariantMap> &list, const QString &userID, const QString &userName, const QString &token, QString *why)
{
    if (!token.isEmpty() && !TLFlickrTokenKeyring::store(userID, token, why))
        return false;
    // Works on a copy, so the caller's list is unchanged if a step fails.
    QList<QVariantMap> updated = list;
    const QVariantMap entry{{FLICKRUSERINFO_USERID, userID}, {FLICKRUSERINFO_USERNAME, userName}};
    qsizetype found = -1;
    for (qsizetype i = 0; i < updated.size(); ++i) {
        // Accounts are matched by user name, not id: a known name has its entry replaced in place,
        // a new one is appended.
        if (updated[i].value(FLICKRUSERINFO_USERNAME).toString() == userName) {
            found = i;
            break;
        }
    }
    if (found >= 0)
        updated[found] = entry;
    else
        updated.append(entry);
    QVariantList out;
    for (QVariantMap &item : updated) {
        const QString fileToken = item.take(TLDeviceFlickrToken).toString();
        const QString id = item.value(FLICKRUSERINFO_USERID).toString();
        // The token reaches the keyring before the file is rewritten without it, so a refusal here
        // leaves the file as it was. One already in the keyring is not overwritten.
        if (!fileToken.isEmpty() && TLFlickrTokenKeyring::lookup(id).isNull()
            && !TLFlickrTokenKeyring::store(id, fileToken, why))
            return false;
        out.append(item);
    }
    const QString file = path();
    if (!QDir().mkpath(QFileInfo(file).path())) {
        if (why)
            *why = QStringLiteral("the folder cannot be made");
        return false;
    }
    // A new file is made owner-only first, so that the atomic write hands those bits on.
    const QByteArray name = QFile::encodeName(file);
    // O_EXCL makes this fail on an existing file, which is fine: the descriptor is just closed,
    // and writeFile does the real work.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    QString error;
    if (!platform::plist::writeFile(file, out, &error)) {
        if (why)
            *why = error;
        return false;
    }
    ::chmod(name.constData(), 0600);
    list = updated;
    for (QVariantMap &item : list)
        item.remove(TLDeviceFlickrToken);
    return true;
}

} // namespace TLFlickrUsersList
