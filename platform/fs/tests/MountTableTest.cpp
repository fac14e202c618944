/*
 * Tests the parsing of mountinfo text and the questions asked of the result. A fixture file stands
 * in for a desktop's table, and short inline tables add malformed lines. From there the tests go
 * on to ownership rules, to finding the mount that holds a path, and to the cached copy of the
 * live table. Lookups return pointers into a table, so the tests keep the table in a local
 * variable while they use an entry.
 */
#include "platform/fs/MountTable.h"

#include "testsupport/Fixtures.h"

#include <gtest/gtest.h>

using platform::fs::MountEntry;
using platform::fs::MountTable;

namespace {

MountTable desktopTable()
{
    return MountTable::parse(testsupport::readFixture(QStringLiteral("platform/fs/tests/data/mountinfo-desktop")));
}

// Returns the first entry with this mount point, so of two stacked mounts it gives the earlier
// one, unlike mountContaining(). The pointer belongs to the table passed in, and null means no
// match.
const MountEntry *entryAt(const MountTable &table, QByteArrayView mountPoint)
{
    for (const MountEntry &entry : table.entries()) {
        if (entry.mountPoint == mountPoint)
            return &entry;
    }
    return nullptr;
}

} // namespace

TEST(MountTableTest, DecodesOctalEscapes)
{
    struct Case { const char *field; QByteArray decoded; };
    // An escape is a backslash and three octal digits making one byte: \040 is 4 times 8, or 32, a
    // space. \777 would be 511, which no byte holds, so the text stays as written.
    const Case cases[] = {
        {"/media/My\\040Passport", "/media/My Passport"},
        {"a\\011b\\012c\\134d", QByteArray("a\tb\nc\\d")},
        {"trailing\\04", "trailing\\04"},        // too short to be an escape
        {"\\08x", "\\08x"},                      // 8 is not octal
        {"\\777", "\\777"},                      // above a byte
        {"\\303\\251t\\303\\251", "\xc3\xa9t\xc3\xa9"},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MountTable::decodeField(c.field), c.decoded) << c.field;
}

TEST(MountTableTest, ParsesEveryFieldAndSkipsMalformedLines)
{
    const MountTable table = desktopTable();
    EXPECT_EQ(table.entries().size(), 17u);  // the one line that is not a mount is skipped

    // Looked up by the decoded name; in the file the space is escaped.
    const MountEntry *passport = entryAt(table, "/media/ann/My Passport");
    ASSERT_NE(passport, nullptr);
    EXPECT_EQ(passport->mountId, 40);
    EXPECT_EQ(passport->parentId, 35);
    EXPECT_EQ(passport->major, 8u);
    EXPECT_EQ(passport->minor, 17u);
    EXPECT_EQ(passport->root, "/");
    EXPECT_EQ(passport->fsType, "fuseblk");
    EXPECT_EQ(passport->source, "/dev/sdb1");
    EXPECT_EQ(passport->mountOptions, "rw,nosuid,nodev,relatime");
    EXPECT_TRUE(passport->superOptions.contains("default_permissions"));

    const MountEntry *home = entryAt(table, "/home");
    ASSERT_NE(home, nullptr);
    // The root field is the part of the file system that is mounted, here a subvolume, so it need
    // not be "/". Its device number has major 0, as btrfs gives.
    EXPECT_EQ(home->root, "/@home");
    EXPECT_EQ(home->major, 0u);
    EXPECT_EQ(home->minor, 34u);

    // A mount with an empty source keeps its fields in place.
    const MountEntry &last = table.entries()[15];
    // This is the same mount that the stacked case below expects to find in sight at /mnt.
    EXPECT_EQ(last.mountId, 47);
    EXPECT_EQ(last.fsType, "tmpfs");
    EXPECT_EQ(last.source, "");
    EXPECT_EQ(last.superOptions, "rw");

    EXPECT_NE(entryAt(table, QByteArray("/media/tab\tand\\back")), nullptr);
}

TEST(MountTableTest, ParsesLinesWithoutOptionalFieldsOrSuperOptions)
{
    // The number of optional fields before the lone "-" varies: none in the first line, two in the
    // third. The parser has to search for the separator, since counting columns would read the
    // wrong type and source. Absent super options leave an empty string, while a missing
    // separator, a bad device number or a relative mount point drops the line.
    const MountTable table = MountTable::parse(
        "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "2 1 8:2 / /x rw - ext4 /dev/sda2\n"
        "3 1 8:3 / /y rw shared:1 master:2 - ext4 /dev/sda3 rw\n"
        "4 1 8:4 / /z rw ext4 /dev/sda4 rw\n"          // no separator
        "5 1 8 / /w rw - ext4 /dev/sda5 rw\n"          // no minor
        "6 1 8:6 / relative rw - ext4 /dev/sda6 rw\n"  // mount point not absolute
        "\n");
    ASSERT_EQ(table.entries().size(), 3u);
    EXPECT_EQ(table.entries()[1].superOptions, "");
    EXPECT_EQ(table.entries()[2].mountPoint, "/y");
    EXPECT_EQ(table.entries()[2].source, "/dev/sda3");
}

TEST(MountTableTest, FileSystemsWithoutOwnersIgnoreOwnership)
{
    struct Case { QByteArray fsType; QByteArray superOptions; bool ignores; };
    // For fuseblk the type alone is not enough: with default_permissions the kernel checks owners,
    // so ownership counts, and without it ownership is ignored. "vfatx" shows that a type must
    // match whole and not by its beginning.
    const Case cases[] = {
        {"vfat", "rw,uid=1000", true},
        {"msdos", "rw", true},
        {"exfat", "rw", true},
        {"ntfs", "rw", true},
        {"ntfs3", "rw,uid=1000", true},
        {"fuseblk", "rw,user_id=0,group_id=0,allow_other", true},
        {"fuseblk", "rw,user_id=0,group_id=0,default_permissions,allow_other", false},
        {"fuseblk.ntfs-3g", "rw,allow_other", true},
        {"fuse.exfat", "rw", true},
        {"ext4", "rw", false},
        {"btrfs", "rw", false},
        {"hfsplus", "rw", false},
        {"fuse.sshfs", "rw", false},
        {"tmpfs", "rw", false},
        {"vfatx", "rw", false},
    };
    for (const Case &c : cases) {
        MountEntry entry;
        entry.fsType = c.fsType;
        entry.superOptions = c.superOptions;
        EXPECT_EQ(entry.ignoresOwnership(), c.ignores) << c.fsType.constData() << " " << c.superOptions.constData();
    }
}

TEST(MountTableTest, FindsTheLongestMountOfTheSameDevice)
{
    const MountTable table = desktopTable();
    struct Case { QByteArray path; unsigned major, minor; QByteArray mountPoint; };
    // Among mounts of the given device, the longest mount point that contains the path wins, and a
    // match must end at a component: /boot/efix is not under /boot/efi. If no mount has the
    // device, as with 0:99, the path alone decides, which gives /home.
    const Case cases[] = {
        {"/", 259, 2, "/"},
        {"/etc/passwd", 259, 2, "/"},
        {"/boot/efi", 259, 1, "/boot/efi"},
        {"/boot/efi/EFI/BOOT/BOOTX64.EFI", 259, 1, "/boot/efi"},
        {"/boot/efix", 259, 2, "/"},                           // a prefix by characters only
        {"/media/ann/My Passport/Backups", 8, 17, "/media/ann/My Passport"},
        {"/home/ann/data/report.txt", 259, 2, "/home/ann/data"},  // bind mount of the root disk
        {"/home/ann/notes.txt", 0, 34, "/home"},
        // A btrfs subvolume without a mount of its own has a device number no mount shows.
        {"/home/ann/.snapshots/1/x", 0, 99, "/home"},
        // Stacked mounts: the later one is the one in sight.
        {"/mnt/file", 0, 52, "/mnt"},
    };
    for (const Case &c : cases) {
        const MountEntry *entry = table.mountContaining(c.path, c.major, c.minor);
        ASSERT_NE(entry, nullptr) << c.path.constData();
        EXPECT_EQ(entry->mountPoint, c.mountPoint) << c.path.constData();
    }
    const MountEntry *stacked = table.mountContaining("/mnt/file", 0, 52);
    // The mount point is the same for both stacked mounts, so the id is needed to tell that the
    // later one was chosen.
    EXPECT_EQ(stacked->mountId, 47);
    // Same device, but the deeper mount of another device must not win over it.
    EXPECT_EQ(table.mountContaining("/home/ann/data/x", 0, 34)->mountPoint, "/home");

    // With no entries there is nothing to fall back on, and the result is null.
    EXPECT_EQ(MountTable::parse("").mountContaining("/x", 8, 1), nullptr);
}

TEST(MountTableTest, ReadsAndCachesTheLiveTable)
{
    // An unreadable table is reported as a missing result, not as an empty table.
    EXPECT_FALSE(MountTable::read(QStringLiteral("/nonexistent/mountinfo")).has_value());
    EXPECT_EQ(MountTable::cached(QStringLiteral("/nonexistent/mountinfo")), nullptr);

    const auto first = MountTable::cached(QStringLiteral("/proc/self/mountinfo"));
    ASSERT_NE(first, nullptr);
    EXPECT_NE(entryAt(*first, "/"), nullptr);
    // Nothing was mounted in between: the same parsed table comes back.
    EXPECT_EQ(MountTable::cached(QStringLiteral("/proc/self/mountinfo")), first);
}
