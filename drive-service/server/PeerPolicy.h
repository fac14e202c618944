#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <sys/types.h>

namespace hvdm {

// Who a connecting process is, from the kernel (SO_PEERCRED, SO_PEERGROUPS), never from what it
// sends.
struct PeerIdentity {
    pid_t pid = 0;
    uid_t uid = uid_t(-1);
    gid_t gid = gid_t(-1);
    QList<gid_t> groups; // supplementary groups, the primary one included

    // The identity of a connected local socket's peer; nullopt when the kernel does not say.
    static std::optional<PeerIdentity> ofSocket(int descriptor);
};

// Who the service serves: root, the service's own user, the user at the console (logind's active
// session on seat0) and members of the administrator groups of the service's settings. Everyone
// else is turned away at the door.
class PeerPolicy {
public:
    using ConsoleUid = std::function<std::optional<uid_t>()>;

    PeerPolicy(uid_t serviceUid, ConsoleUid consoleUid, QList<gid_t> adminGroups);

    bool admits(const PeerIdentity &peer) const;
    // Whether a peer may reset keys and erase without asking polkit: root and the service's user.
    bool isPrivileged(const PeerIdentity &peer) const;

    // The administrator groups named in the settings file ("AdminGroups", an array of group names;
    // "sudo" when the file or the key is missing), resolved to ids; unknown names are logged and
    // left out.
    static QList<gid_t> adminGroupsFromSettings(const QString &settingsFile);
    // The service's settings file: "com.hvkestrove.HVDMService.plist" in the system preferences.
    static QString settingsFile();

private:
    uid_t _serviceUid;
    ConsoleUid _consoleUid;
    QList<gid_t> _adminGroups;
};

} // namespace hvdm
