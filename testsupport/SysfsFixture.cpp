/*
 * Lays out folders, attribute files and symbolic links on disk in the shape of a sysfs tree. The
 * folder one call returns feeds the next: device() gives the parent for disk(), whose result
 * partition() and slave() take. Disks and partitions end in registerBlock(), which makes them
 * reachable by number and by name. Links go through link(), which fails the test when the path
 * already exists, so a block device's name or number can be used once per root.
 */
#include "testsupport/SysfsFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <unistd.h>

namespace testsupport {

SysfsFixture::SysfsFixture(QString root) : _root(std::move(root))
{
    EXPECT_TRUE(QDir().mkpath(_root + QStringLiteral("/devices"))) << qPrintable(_root);
}

QString SysfsFixture::device(const QString &relative, const QString &subsystem)
{
    const QString folder = _root + QStringLiteral("/devices/") + relative;
    EXPECT_TRUE(QDir().mkpath(folder)) << qPrintable(folder);
    if (!subsystem.isEmpty()) {
        const QString bus = _root + QStringLiteral("/bus/") + subsystem;
        QDir().mkpath(bus);
        // A second call for the same folder keeps the link it already has, since symlink() fails
        // on an existing path.
        if (!QFileInfo(folder + QStringLiteral("/subsystem")).isSymLink())
            link(folder + QStringLiteral("/subsystem"), bus);
    }
    return folder;
}

QString SysfsFixture::disk(const QString &parentDevice, const QString &name, unsigned major, unsigned minor,
                           const QMap<QString, QString> &attributes)
{
    const QString folder = parentDevice + QStringLiteral("/block/") + name;
    EXPECT_TRUE(QDir().mkpath(folder)) << qPrintable(folder);
    // Must come before the attributes: writing "device/model" first would create a real "device"
    // folder, and the link could then no longer be made.
    link(folder + QStringLiteral("/device"), parentDevice);
    link(folder + QStringLiteral("/subsystem"), _root + QStringLiteral("/class/block"));
    for (auto it = attributes.begin(); it != attributes.end(); ++it) {
        // "device/model" lives in the parent device, reached through the link.
        attribute(folder, it.key(), it.value());
    }
    registerBlock(folder, name, major, minor);
    return folder;
}

QString SysfsFixture::virtualDisk(const QString &name, unsigned major, unsigned minor,
                                  const QMap<QString, QString> &attributes)
{
    const QString folder = _root + QStringLiteral("/devices/virtual/block/") + name;
    EXPECT_TRUE(QDir().mkpath(folder)) << qPrintable(folder);
    for (auto it = attributes.begin(); it != attributes.end(); ++it)
        attribute(folder, it.key(), it.value());
    registerBlock(folder, name, major, minor);
    return folder;
}

QString SysfsFixture::partition(const QString &diskFolder, const QString &name, unsigned major, unsigned minor)
{
    const QString folder = diskFolder + u'/' + name;
    EXPECT_TRUE(QDir().mkpath(folder)) << qPrintable(folder);
    attribute(folder, QStringLiteral("partition"), QStringLiteral("1"));
    registerBlock(folder, name, major, minor);
    return folder;
}

void SysfsFixture::slave(const QString &stackedDisk, const QString &below)
{
    QDir().mkpath(stackedDisk + QStringLiteral("/slaves"));
    // The path below must not end in a slash, as fileName() would then be empty; ".../block/sda"
    // gives "slaves/sda".
    link(stackedDisk + QStringLiteral("/slaves/") + QFileInfo(below).fileName(), below);
}

void SysfsFixture::attribute(const QString &folder, const QString &relative, const QString &value)
{
    const QString path = folder + u'/' + relative;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A failed ASSERT returns from this function only: the test is marked as failed, but the
    // caller carries on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
    file.write(value.toUtf8() + '\n');
}

void SysfsFixture::link(const QString &linkPath, const QString &target)
{
    // For the link "class/block/sda" and the target "devices/x/block/sda" under one root, the
    // stored text is "../../devices/x/block/sda". A target that is already relative is stored as
    // given.
    const QString folder = QFileInfo(linkPath).absolutePath();
    QDir().mkpath(folder);
    // Relative, as the kernel's are: the tree reads the same wherever it is mounted (bound over
    // /sys for another process).
    const QString relative = QFileInfo(target).isAbsolute() ? QDir(folder).relativeFilePath(target) : target;
    ASSERT_EQ(::symlink(QFile::encodeName(relative).constData(), QFile::encodeName(linkPath).constData()), 0)
        << qPrintable(linkPath) << " -> " << qPrintable(relative);
}

void SysfsFixture::registerBlock(const QString &folder, const QString &name, unsigned major, unsigned minor)
{
    // Major 8 and minor 1 give "8:1", which serves both as the content of "dev" and as the link's
    // name.
    const QString numbers = QStringLiteral("%1:%2").arg(major).arg(minor);
    attribute(folder, QStringLiteral("dev"), numbers);
    link(_root + QStringLiteral("/dev/block/") + numbers, folder);
    link(_root + QStringLiteral("/class/block/") + name, folder);
}

} // namespace testsupport
