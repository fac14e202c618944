/*
 * Finds the home folder that filters on the calling thread should use and expands tildes against
 * it. An OwnerScope stores an owner in two thread-local variables, which currentUserHomeFolder()
 * reads and expandTilde() reaches through it. Work done after the scope ends, or on another
 * thread, does not see that owner.
 */
#include "engine/model/filters/TLFilterHomeFolder.h"

#include "platform/core/Logger.h"
#include "platform/core/PathAlgebra.h"
#include "platform/core/Paths.h"

#include <cerrno>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace {

// A separate flag is needed because uid 0 is itself a valid owner.
thread_local bool tHasOwner = false;
thread_local uid_t tOwner = 0;

} // namespace

// The initialisers save the outer scope's state before the body overwrites it; the destructor
// restores it, so scopes must end in reverse order.
TLFilterHomeFolder::OwnerScope::OwnerScope(uid_t owner) : _hadOwner(tHasOwner), _previous(tOwner)
{
    tHasOwner = true;
    tOwner = owner;
}

TLFilterHomeFolder::OwnerScope::~OwnerScope()
{
    tHasOwner = _hadOwner;
    tOwner = _previous;
}

QString TLFilterHomeFolder::homeFolderForUser(uid_t uid)
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf() returns -1 when it has no fixed limit, hence the fallback. ERANGE doubles the
    // buffer until it reaches 1 MiB.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry;
    struct passwd *found = nullptr;
    int rc;
    while ((rc = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE
           && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (rc != 0 || !found || !found->pw_dir || !*found->pw_dir)
        return QString();
    // pw_dir points into the local buffer, so the text must be copied out before returning.
    return QString::fromLocal8Bit(found->pw_dir);
}

QString TLFilterHomeFolder::currentUserHomeFolder()
{
    // The process's own user keeps the paths table's home, so a test prefix still applies.
    if (!tHasOwner || tOwner == ::geteuid())
        return platform::Paths::root(platform::Paths::Root::Home);
    const QString home = homeFolderForUser(tOwner);
    if (home.isNull())
        KLOG_ERROR(QStringLiteral("No home folder for plan owner uid %1; home-relative filters select nothing")
                       .arg(tOwner));
    return home;
}

QString TLFilterHomeFolder::expandTilde(const QString &path)
{
    if (!path.startsWith(u'~'))
        return path;
    if (path.size() == 1 || path.at(1) == u'/') {
        const QString home = currentUserHomeFolder();
        if (home.isEmpty())
            return path;
        return platform::path::stringByExpandingTildeInPath(home + QStringView(path).mid(1));
    }
    return platform::path::stringByExpandingTildeInPath(path);
}
