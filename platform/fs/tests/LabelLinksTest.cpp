/*
 * Tests the reading of udev's by-label links: the link name is the escaped label, and the target
 * names the device. Escapes are tried alone first, then a folder of links is turned into a map
 * from device name to label.
 */
#include "platform/fs/LabelLinks.h"

#include "testsupport/TempDirTest.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using platform::fs::decodeLabelLinkName;
using platform::fs::readLabelLinks;

TEST(LabelLinksTest, DecodesUdevEscapes)
{
    const struct {
        // The doubled backslash is one character in the string, so "My\\x20Disk" holds a literal
        // \x20 that must decode to a space.
        const char *name;
        const char *label;
    } cases[] = {
        {"Backup", "Backup"},
        {"My\\x20Disk", "My Disk"},
        {"R\\xc3\\xa9sum\\xc3\\xa9", "R\xc3\xa9sum\xc3\xa9"},
        {"a\\x2fb", "a/b"},
        // Not an escape: kept as it is.
        {"a\\xZZb", "a\\xZZb"},
        {"end\\x2", "end\\x2"},
        {"back\\slash", "back\\slash"},
    };
    // Escapes stand for bytes, not characters: \xc3\xa9 has to be joined before UTF-8 decoding to
    // give one letter.
    for (const auto &c : cases)
        EXPECT_EQ(decodeLabelLinkName(QString::fromUtf8(c.name)), QString::fromUtf8(c.label)) << c.name;
}

using LabelLinksFolderTest = testsupport::TempDirTest;

TEST_F(LabelLinksFolderTest, ReadsEachLinkAsItsDevicesLabel)
{
    const QString folder = tempPath(QStringLiteral("by-label"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // The target does not exist; its last component, sdb1, is the key.
    ASSERT_TRUE(QFile::link(QStringLiteral("../../sdb1"), folder + QStringLiteral("/Backup\\x20Drive")));
    ASSERT_TRUE(QFile::link(QStringLiteral("../../sdc2"), folder + QStringLiteral("/Photos")));
    // A plain file is no link and names no device.
    writeFile(QStringLiteral("by-label/stray"), "x");

    const QHash<QString, QString> labels = readLabelLinks(folder);
    EXPECT_EQ(labels, (QHash<QString, QString>{{QStringLiteral("sdb1"), QStringLiteral("Backup Drive")},
                                               {QStringLiteral("sdc2"), QStringLiteral("Photos")}}));
    // A missing folder gives an empty map.
    EXPECT_TRUE(readLabelLinks(tempPath(QStringLiteral("none"))).isEmpty());
}
