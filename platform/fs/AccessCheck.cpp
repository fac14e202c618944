/*
 * Decides from mode bits and ids alone whether an account may use an item, without touching the
 * item itself. Callers first get an account's groups from groupsOfUser(), then pass them to
 * allows(), which is pure arithmetic on its arguments. The group look-up is the costly part, so
 * its answers sit in a process-wide map under a mutex, keyed by uid and gid together.
 */
#include "platform/fs/AccessCheck.h"

#include <algorithm>
#include <chrono>
#include <grp.h>
#include <map>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::fs {

namespace {

constexpr std::chrono::seconds kGroupCacheLifetime{60};

struct CachedGroups {
    std::chrono::steady_clock::time_point fetched;
    std::vector<gid_t> groups;
};

std::vector<gid_t> lookUpGroups(uid_t uid, gid_t gid)
{
    std::vector<gid_t> groups{gid};
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry;
    struct passwd *found = nullptr;
    int rc;
    // ERANGE means the entry did not fit, so the buffer doubles until it reaches 1 MiB: from 16384
    // bytes that is six doublings. A failure after that leaves the account with gid alone.
    while ((rc = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (rc != 0 || !found)
        return groups;

    int count = 32;
    std::vector<gid_t> list(static_cast<size_t>(count));
    // A negative answer puts the needed number in count: with 40 groups the first call fails at 32
    // and the second fits.
    while (::getgrouplist(found->pw_name, gid, list.data(), &count) < 0) {
        if (count <= static_cast<int>(list.size()))  // no growth asked for: give up
            return groups;
        list.resize(static_cast<size_t>(count));
    }
    list.resize(static_cast<size_t>(count));
    for (gid_t g : list) {
        // The list normally repeats gid, which is already in front, so duplicates are dropped.
        if (std::find(groups.begin(), groups.end(), g) == groups.end())
            groups.push_back(g);
    }
    return groups;
}

} // namespace

bool AccessCheck::allows(Access access, mode_t mode, uid_t owner, gid_t group, uid_t uid, gid_t gid,
                         const std::vector<gid_t> &supplementaryGroups)
{
    if (uid == 0) {
        if (access != Access::Execute)
            return true;
        return S_ISDIR(mode) || (mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
    }
    const mode_t ownerBit = access == Access::Read ? S_IRUSR : access == Access::Write ? S_IWUSR : S_IXUSR;
    const mode_t groupBit = access == Access::Read ? S_IRGRP : access == Access::Write ? S_IWGRP : S_IXGRP;
    const mode_t otherBit = access == Access::Read ? S_IROTH : access == Access::Write ? S_IWOTH : S_IXOTH;
    // The first class that matches decides and nothing falls through: with mode 0040 the owner is
    // refused reading even as a member of the group.
    if (uid == owner)
        return (mode & ownerBit) != 0;
    if (gid == group
        || std::find(supplementaryGroups.begin(), supplementaryGroups.end(), group) != supplementaryGroups.end())
        return (mode & groupBit) != 0;
    return (mode & otherBit) != 0;
}

std::vector<gid_t> AccessCheck::groupsOfUser(uid_t uid, gid_t gid)
{
    static std::mutex mutex;
    static std::map<std::pair<uid_t, gid_t>, CachedGroups> cache;  // guarded by mutex
    // Taken before the look-up, so a slow one shortens the time its answer is kept.
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = cache.find({uid, gid});
        if (it != cache.end() && now - it->second.fetched < kGroupCacheLifetime)
            return it->second.groups;
    }
    // The look-up may go to a directory service: do it outside the lock.
    std::vector<gid_t> groups = lookUpGroups(uid, gid);
    // Threads that missed together each look up, and the last to store wins.
    std::lock_guard<std::mutex> lock(mutex);
    cache[{uid, gid}] = CachedGroups{now, groups};
    return groups;
}

} // namespace platform::fs
