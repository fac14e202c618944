/*
 * Lends one thread the file-system identity of a chosen user and takes it back, and finds home
 * folders in the user database. A writer carries the ids and the group list, read once when it is
 * made; each guard built from it applies them to the calling thread, and its destructor restores
 * the effective ids and the groups saved before. A guard must therefore be destroyed on the thread
 * that built it.
 */
#include "daemon/backup/restore/TLRestoreWriter.h"

#include "platform/core/Logger.h"
#include "platform/fs/AccessCheck.h"

#include <QFile>

#include <algorithm>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

TLRestoreWriter TLRestoreWriter::user(uid_t uid, gid_t gid)
{
    TLRestoreWriter writer(uid, gid);
    if (uid != 0)
        writer._groups = platform::fs::AccessCheck::groupsOfUser(uid, gid);
    return writer;
}

bool TLRestoreWriter::isMemberOf(gid_t gid) const
{
    return isRoot() || gid == _gid || std::find(_groups.cbegin(), _groups.cend(), gid) != _groups.cend();
}

TLRestoreWriter::Guard::Guard(const TLRestoreWriter &writer)
{
    if (writer.isRoot())
        return;
    // Set before the first change, so that the destructor also undoes a switch that failed
    // halfway.
    _active = true;
    const int count = ::getgroups(0, nullptr);
    _savedGroups.resize(std::max(count, 0));
    if (count > 0 && ::getgroups(count, _savedGroups.data()) != count)
        _savedGroups.clear();
    // The raw call changes only this thread's groups.
    const std::vector<gid_t> &groups = writer._groups.empty() ? std::vector<gid_t>{writer._gid} : writer._groups;
    bool ok = ::syscall(SYS_setgroups, groups.size(), groups.data()) == 0;
    ::setfsgid(writer._gid);
    // setfsgid() reports no error, only the previous id; a second call with the invalid id -1
    // changes nothing and so reads back the id in force. The uid is checked the same way.
    ok = ok && ::setfsgid(static_cast<gid_t>(-1)) == static_cast<int>(writer._gid);
    ::setfsuid(writer._uid);
    ok = ok && ::setfsuid(static_cast<uid_t>(-1)) == static_cast<int>(writer._uid);
    _switched = ok;
    if (!ok)
        KLOG_ERROR(QStringLiteral("Cannot write as uid %1: the credentials could not be switched").arg(writer._uid));
}

TLRestoreWriter::Guard::~Guard()
{
    if (!_active)
        return;
    ::setfsuid(::geteuid());
    ::setfsgid(::getegid());
    ::syscall(SYS_setgroups, _savedGroups.size(), _savedGroups.data());
}

std::optional<QString> TLRestoreHomeOfUser(const QString &userName)
{
    if (userName.isEmpty())
        return std::nullopt;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    if (::getpwnam_r(userName.toLocal8Bit().constData(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir || found->pw_dir[0] != '/')
        return std::nullopt;
    // pw_dir points into buffer, so the path is decoded into its own string before buffer goes.
    return QFile::decodeName(found->pw_dir);
}
