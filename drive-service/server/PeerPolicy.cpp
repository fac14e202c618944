#include "drive-service/server/PeerPolicy.h"

#include "platform/core/Logger.h"
#include "platform/core/Paths.h"
#include "platform/plist/PropertyList.h"

#include <QFile>

#include <grp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace hvdm {

std::optional<PeerIdentity> PeerIdentity::ofSocket(int descriptor)
{
    ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials)
        return std::nullopt;
    PeerIdentity peer;
    peer.pid = credentials.pid;
    peer.uid = credentials.uid;
    peer.gid = credentials.gid;
    peer.groups.append(credentials.gid);
    std::vector<gid_t> groups(64);
    socklen_t groupsLength = socklen_t(groups.size() * sizeof(gid_t));
    int result = ::getsockopt(descriptor, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &groupsLength);
    if (result != 0 && errno == ERANGE) {
        groups.resize(groupsLength / sizeof(gid_t) + 1);
        groupsLength = socklen_t(groups.size() * sizeof(gid_t));
        result = ::getsockopt(descriptor, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &groupsLength);
    }
    if (result == 0) {
        for (std::size_t i = 0; i < groupsLength / sizeof(gid_t); ++i)
            if (!peer.groups.contains(groups[i]))
                peer.groups.append(groups[i]);
    }
    return peer;
}

PeerPolicy::PeerPolicy(uid_t serviceUid, ConsoleUid consoleUid, QList<gid_t> adminGroups)
    : _serviceUid(serviceUid), _consoleUid(std::move(consoleUid)), _adminGroups(std::move(adminGroups))
{
}

bool PeerPolicy::isPrivileged(const PeerIdentity &peer) const { return peer.uid == 0 || peer.uid == _serviceUid; }

bool PeerPolicy::admits(const PeerIdentity &peer) const
{
    if (isPrivileged(peer))
        return true;
    if (_consoleUid) {
        const std::optional<uid_t> console = _consoleUid();
        if (console && *console == peer.uid)
            return true;
    }
    for (gid_t group : peer.groups)
        if (_adminGroups.contains(group))
            return true;
    return false;
}

QString PeerPolicy::settingsFile()
{
    return platform::Paths::systemPreferences() + QStringLiteral("/com.hvkestrove.HVDMService.plist");
}

QList<gid_t> PeerPolicy::adminGroupsFromSettings(const QString &settingsFile)
{
    QStringList names{QStringLiteral("sudo")};
    if (QFile::exists(settingsFile)) {
        QString error;
        const QVariantMap settings = platform::plist::readDictionaryFile(settingsFile, &error);
        if (!error.isEmpty())
            KLOG_WARN(QStringLiteral("Settings %1 cannot be read (%2); the administrators are the \"sudo\" group")
                          .arg(settingsFile, error));
        else if (settings.contains(QStringLiteral("AdminGroups")))
            names = settings.value(QStringLiteral("AdminGroups")).toStringList();
    }
    QList<gid_t> groups;
    for (const QString &name : names) {
        const QByteArray groupName = name.toUtf8();
        std::vector<char> buffer(16384);
        group entry {};
        group *found = nullptr;
        if (::getgrnam_r(groupName.constData(), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
            groups.append(found->gr_gid);
        else
            KLOG_WARN(QStringLiteral("Administrator group \"%1\" does not exist").arg(name.left(64)));
    }
    return groups;
}

} // namespace hvdm
