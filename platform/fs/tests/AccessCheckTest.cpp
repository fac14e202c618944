/*
 * Checks the permission rules against a table of modes and identities, and the group lookup
 * against the accounts of the machine that runs the test. The first test works on plain numbers
 * and touches no file; the second depends on the running user and on user 0.
 */
#include "platform/fs/AccessCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

using platform::fs::AccessCheck;
using Access = AccessCheck::Access;

TEST(AccessCheckTest, OwnerGroupOtherAndSuperUser)
{
    constexpr uid_t kOwner = 501, kOther = 502;
    constexpr gid_t kGroup = 20, kOtherGroup = 30, kExtraGroup = 40;
    // The file belongs to kOwner and kGroup in each case; uid, gid and extra describe the user who
    // asks.
    struct Case { Access access; mode_t mode; uid_t uid; gid_t gid; std::vector<gid_t> extra; bool allowed; const char *why; };
    // The first class that matches decides, even when a later one would allow more: mode 0044
    // refuses its owner the read that group and others have. User 0 can read, write and search
    // folders with no bit set, but executing a file takes at least one execute bit, so 0644 is
    // refused and 0001 is enough.
    const Case cases[] = {
        {Access::Read, S_IFREG | 0400, kOwner, kOtherGroup, {}, true, "owner bit"},
        {Access::Read, S_IFREG | 0044, kOwner, kGroup, {}, false, "owner bits decide for the owner"},
        {Access::Write, S_IFREG | 0200, kOwner, kGroup, {}, true, "owner write"},
        {Access::Execute, S_IFREG | 0600, kOwner, kGroup, {}, false, "owner without execute"},
        {Access::Read, S_IFREG | 0040, kOther, kGroup, {}, true, "primary group"},
        {Access::Read, S_IFREG | 0004, kOther, kGroup, {}, false, "group bits decide for the group"},
        {Access::Write, S_IFREG | 0020, kOther, kOtherGroup, {kExtraGroup, kGroup}, true, "supplementary group"},
        {Access::Write, S_IFREG | 0002, kOther, kOtherGroup, {kGroup}, false, "supplementary member gets group bits"},
        {Access::Read, S_IFREG | 0004, kOther, kOtherGroup, {kExtraGroup}, true, "other bit"},
        {Access::Execute, S_IFDIR | 0001, kOther, kOtherGroup, {}, true, "other search"},
        {Access::Execute, S_IFDIR | 0770, kOther, kOtherGroup, {}, false, "other without search"},
        {Access::Read, S_IFREG | 0000, 0, 0, {}, true, "super-user reads anything"},
        {Access::Write, S_IFDIR | 0000, 0, 0, {}, true, "super-user writes anything"},
        {Access::Execute, S_IFREG | 0644, 0, 0, {}, false, "super-user needs an execute bit on a file"},
        {Access::Execute, S_IFREG | 0001, 0, 0, {}, true, "any execute bit will do"},
        {Access::Execute, S_IFDIR | 0000, 0, 0, {}, true, "super-user searches any folder"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AccessCheck::allows(c.access, c.mode, kOwner, kGroup, c.uid, c.gid, c.extra), c.allowed) << c.why;
}

TEST(AccessCheckTest, GroupsOfUserComeFromTheAccountDatabases)
{
    const std::vector<gid_t> root = AccessCheck::groupsOfUser(0, 0);
    // Has to stop the test on failure, because front() on an empty vector is undefined.
    ASSERT_FALSE(root.empty());
    EXPECT_EQ(root.front(), 0u);

    // The primary group given is always first, even one the account database does not list.
    const std::vector<gid_t> mine = AccessCheck::groupsOfUser(::getuid(), 54321);
    EXPECT_EQ(mine.front(), 54321u);

    // No account: the primary group alone.
    EXPECT_EQ(AccessCheck::groupsOfUser(3999999, 77), std::vector<gid_t>{77});
}
