#pragma once

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

// Small file checks shared by tests that write real files.
namespace testsupport {

// The whole file; fails the current test when it cannot be read.
inline QByteArray fileContents(const QString &path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << qPrintable(path);
    return f.readAll();
}

// lstat of the path; fails the current test on error.
inline struct stat lstatOf(const QString &path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << qPrintable(path);
    return st;
}

// Every entry of a folder, hidden ones included, sorted by name.
inline QStringList folderEntries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Every entry below a folder, hidden ones included, as "<path below the folder> <inode> <size>
// <mtime seconds>.<nanoseconds>", sorted: what a rewrite of a file changes.
inline QStringList inodeListing(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const struct stat st = lstatOf(path);
        found << QStringLiteral("%1 %2 %3 %4.%5")
                     .arg(path.mid(folder.size()))
                     .arg(quint64(st.st_ino))
                     .arg(qint64(st.st_size))
                     .arg(qint64(st.st_mtim.tv_sec))
                     .arg(qint64(st.st_mtim.tv_nsec));
    }
    found.sort();
    return found;
}

// Sets or clears the immutable ("locked") attribute; false when not permitted or not supported.
inline bool setLocked(const QString &path, bool locked)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = locked ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}

// Gives the folder a default access list that lets the owner do everything and the group and
// others nothing, so that new files in it get less than their mode asks for; false where the
// file system keeps no access lists.
inline bool setDefaultAclForOwnerOnly(const QString &folder)
{
    // The kernel's form: version 2, then (tag, permissions, id) for the owner (rwx), the group
    // (none) and others (none).
    const auto entry = [](quint16 tag, quint16 permissions) {
        QByteArray bytes(8, '\xff');
        bytes[0] = char(tag & 0xff);
        bytes[1] = char(tag >> 8);
        bytes[2] = char(permissions);
        bytes[3] = 0;
        return bytes;
    };
    const QByteArray acl = QByteArray::fromHex("02000000") + entry(0x01, 7) + entry(0x04, 0) + entry(0x20, 0);
    return ::setxattr(QFile::encodeName(folder).constData(), "system.posix_acl_default", acl.constData(),
                      size_t(acl.size()), 0)
           == 0;
}

// Whether the folder's file system makes files without a name (O_TMPFILE).
inline bool makesUnnamedFiles(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace testsupport
