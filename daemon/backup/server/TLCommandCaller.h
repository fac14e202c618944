#pragma once

#include <QList>
#include <QString>

#include <functional>

#include <sys/types.h>

// Who sent a command, as the bus daemon knows it (never from an argument): the connection's
// unique name, uid and groups, looked up once per connection.
struct TLCommandCaller {
    QString uniqueName;
    uid_t uid = static_cast<uid_t>(-1);
    QList<gid_t> groups;
    // Asks the system's authority (polkit) whether this caller may do an action; set by the
    // server, which knows the caller's connection and lets polkit ask the person only when the
    // caller's call allows interactive authorization. May then wait for a password typed in a
    // dialog. Absent: no authority answers, nothing is allowed.
    std::function<bool(const QString &actionId)> mayDo;

    bool isRoot() const { return uid == 0; }
};
