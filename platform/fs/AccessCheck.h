#pragma once

#include <sys/types.h>

#include <vector>

namespace platform::fs {

// The kernel's discretionary access rule for a given user, so that a process (the daemon, as
// root) can ask whether another account may read, write or search an item. Access control
// lists and capabilities other than the super-user's are not considered. Thread-safe.
class AccessCheck {
public:
    enum class Access { Read, Write, Execute };

    // Whether uid, whose groups are gid and supplementaryGroups, has the access on an item with
    // this mode, owner and group. The owner's bits decide for the owner, the group's bits for a
    // member of the item's group, the others' bits for everyone else. The super-user may read
    // and write anything, and execute a folder or a file with any execute bit.
    static bool allows(Access access, mode_t mode, uid_t owner, gid_t group, uid_t uid, gid_t gid,
                       const std::vector<gid_t> &supplementaryGroups);

    // The groups the account uid belongs to, from the user and group databases; gid is always
    // among them. An unknown account has gid alone. Answers are kept for a minute, since a
    // scan asks for the same account once per item.
    static std::vector<gid_t> groupsOfUser(uid_t uid, gid_t gid);
};

} // namespace platform::fs
