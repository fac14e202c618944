/*
 * Walks two trees side by side and collects a line of text for each difference found.
 * compareTrees() starts compareTreeEntry() at the two roots; that function checks one pair of
 * entries, calls itself for the names of a folder, and appends to one list shared by the whole
 * walk. A missing entry or one of another kind ends the comparison of that branch, while the other
 * branches go on. The helpers report failure through a flag, an empty result or false, and the
 * walk turns that into a difference instead of stopping.
 */
#include "testsupport/TreeComparison.h"

#include <QFile>
#include <QMap>

#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <vector>

namespace testsupport {

namespace {

QByteArray treeEncoded(const QString &path)
{
    return QFile::encodeName(path);
}

// The names in a folder, sorted; *ok false when it cannot be read.
QStringList treeEntriesOf(const QString &folder, bool *ok)
{
    QStringList names;
    DIR *dir = ::opendir(treeEncoded(folder).constData());
    *ok = dir != nullptr;
    // An empty list alone can't tell an empty folder from an unreadable one, so the caller has to
    // look at *ok.
    if (!dir)
        return names;
    while (const struct dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names << QFile::decodeName(name);
    }
    ::closedir(dir);
    // readdir() gives no fixed order; sorting keeps the order of the reported differences the same
    // from run to run.
    names.sort();
    return names;
}

// readlink() writes no terminating zero, so the length comes from its result. A failure gives an
// empty array.
QByteArray treeLinkTarget(const QString &path)
{
    std::vector<char> buffer(4096);
    const ssize_t size = ::readlink(treeEncoded(path).constData(), buffer.data(), buffer.size());
    return size < 0 ? QByteArray() : QByteArray(buffer.data(), size);
}

// The user attributes of a file, not following a link; null names on error.
QMap<QByteArray, QByteArray> treeUserAttributesOf(const QString &path, bool *ok)
{
    QMap<QByteArray, QByteArray> attributes;
    const QByteArray file = treeEncoded(path);
    // A call with size 0 only asks how much room the name list needs.
    const ssize_t size = ::llistxattr(file.constData(), nullptr, 0);
    *ok = size >= 0;
    // Zero means the file has no attributes, which is a success with an empty map; a negative size
    // has already set *ok to false.
    if (size <= 0)
        return attributes;
    std::vector<char> names(static_cast<size_t>(size));
    const ssize_t got = ::llistxattr(file.constData(), names.data(), names.size());
    if (got < 0) {
        *ok = false;
        return attributes;
    }
    // The list is a run of zero-terminated names. For "user.a" and "user.bc" it is 15 bytes long,
    // and the offset goes 0, 7, 15.
    for (ssize_t at = 0; at < got;) {
        const QByteArray name(names.data() + at);
        at += name.size() + 1;
        if (!name.startsWith("user."))
            continue;
        const ssize_t length = ::lgetxattr(file.constData(), name.constData(), nullptr, 0);
        // A failed size query gives -1, raised to 0 here so that the array gets a valid size; the
        // next test then clears *ok.
        QByteArray value(qMax<ssize_t>(length, 0), '\0');
        if (length < 0 || ::lgetxattr(file.constData(), name.constData(), value.data(), value.size()) != length)
            *ok = false;
        attributes.insert(name, value);
    }
    return attributes;
}

// Whether two regular files hold the same bytes, read a block at a time.
bool treeSameBytes(const QString &a, const QString &b)
{
    const int fa = ::open(treeEncoded(a).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const int fb = ::open(treeEncoded(b).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // A file that can't be opened counts as different, so an unreadable file shows up as "other
    // bytes".
    bool same = fa >= 0 && fb >= 0;
    std::vector<char> ba(1 << 20), bb(1 << 20);
    while (same) {
        const ssize_t ra = ::read(fa, ba.data(), ba.size());
        ssize_t rb = 0;
        // The second file's reads filled to the first's length.
        while (ra > 0 && rb < ra) {
            // read() may return less than asked. If the first file gave 1000 bytes and this gives
            // 600, the next round asks for the other 400, so both buffers cover the same range.
            const ssize_t r = ::read(fb, bb.data() + rb, size_t(ra - rb));
            if (r <= 0)
                break;
            rb += r;
        }
        // The test for a failed read has to stand first: a negative length turned into size_t
        // would make memcmp() run far past the buffers.
        if (ra < 0 || ra != rb || std::memcmp(ba.data(), bb.data(), size_t(ra)) != 0) {
            same = false;
            break;
        }
        // The first file is at its end. The files are equal only if the second is too, which a
        // read of one byte shows by returning 0; an error counts as different.
        if (ra == 0) {
            char extra = 0;
            same = ::read(fb, &extra, 1) == 0;
            break;
        }
    }
    if (fa >= 0)
        ::close(fa);
    if (fb >= 0)
        ::close(fb);
    return same;
}

QString treeKindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("folder");
    if (S_ISLNK(mode))
        return QStringLiteral("link");
    if (S_ISREG(mode))
        return QStringLiteral("file");
    return QStringLiteral("special file");
}

void compareTreeEntry(const QString &expected, const QString &actual, const QString &relative,
                  const TreeComparisonOptions &options, QStringList &differences)
{
    // lstat() describes a link itself, so neither tree is left through one.
    struct stat e {}, a {};
    if (::lstat(treeEncoded(expected).constData(), &e) != 0) {
        differences << relative + QStringLiteral(": unreadable in the expected tree");
        return;
    }
    if (::lstat(treeEncoded(actual).constData(), &a) != 0) {
        differences << relative + QStringLiteral(": missing");
        return;
    }
    // Past this check both entries are of one kind, so the branches below need to test only the
    // expected one.
    if ((e.st_mode & S_IFMT) != (a.st_mode & S_IFMT)) {
        differences << relative + QStringLiteral(": a %1 where a %2 was expected").arg(treeKindOf(a.st_mode), treeKindOf(e.st_mode));
        return;
    }
    if (S_ISLNK(e.st_mode)) {
        if (treeLinkTarget(expected) != treeLinkTarget(actual))
            differences << relative + QStringLiteral(": link to \"%1\", expected \"%2\"")
                                          .arg(QFile::decodeName(treeLinkTarget(actual)), QFile::decodeName(treeLinkTarget(expected)));
        return;
    }
    if (S_ISDIR(e.st_mode)) {
        // Unlike for files, the set-id bits count here. A difference in mode doesn't keep the
        // contents from being compared.
        if (options.folderModes && (e.st_mode & 07777) != (a.st_mode & 07777))
            differences << relative + QStringLiteral(": folder mode %1, expected %2").arg(a.st_mode & 07777, 0, 8).arg(e.st_mode & 07777, 0, 8);
        bool readE = false, readA = false;
        const QStringList namesE = treeEntriesOf(expected, &readE);
        const QStringList namesA = treeEntriesOf(actual, &readA);
        if (!readE || !readA) {
            differences << relative + QStringLiteral(": folder unreadable");
            return;
        }
        // An unexpected folder gives a single line, as its contents are not visited.
        for (const QString &name : namesA)
            if (!namesE.contains(name))
                differences << relative + u'/' + name + QStringLiteral(": not expected");
        // Names absent from the actual tree are passed on as well: the lstat() in the nested call
        // fails and reports them as missing.
        for (const QString &name : namesE)
            compareTreeEntry(expected + u'/' + name, actual + u'/' + name, relative + u'/' + name, options, differences);
        return;
    }
    if (!S_ISREG(e.st_mode)) {
        differences << relative + QStringLiteral(": a special file");
        return;
    }
    // The bytes are read only when the sizes agree. Mode, time and attributes are checked in
    // either case, so one file can give several lines.
    if (e.st_size != a.st_size)
        differences << relative + QStringLiteral(": %1 bytes, expected %2").arg(a.st_size).arg(e.st_size);
    else if (!treeSameBytes(expected, actual))
        differences << relative + QStringLiteral(": other bytes");
    // With this mask 04755 and 0755 both become 0755 and compare equal.
    const mode_t bits = 01777; // permissions and the sticky bit, not set-id
    if (options.fileModes && (e.st_mode & bits) != (a.st_mode & bits))
        differences << relative + QStringLiteral(": mode %1, expected %2").arg(a.st_mode & bits, 0, 8).arg(e.st_mode & bits, 0, 8);
    // The nanoseconds are padded to nine digits, so 5 ns after second 100 reads "100.000000005".
    if (options.fileTimes && (e.st_mtim.tv_sec != a.st_mtim.tv_sec || e.st_mtim.tv_nsec != a.st_mtim.tv_nsec))
        differences << relative + QStringLiteral(": modified %1.%2, expected %3.%4")
                                      .arg(a.st_mtim.tv_sec)
                                      .arg(a.st_mtim.tv_nsec, 9, 10, QChar(u'0'))
                                      .arg(e.st_mtim.tv_sec)
                                      .arg(e.st_mtim.tv_nsec, 9, 10, QChar(u'0'));
    if (options.userAttributes) {
        bool okE = false, okA = false;
        const auto attributesE = treeUserAttributesOf(expected, &okE);
        const auto attributesA = treeUserAttributesOf(actual, &okA);
        if (!okE || !okA)
            differences << relative + QStringLiteral(": extended attributes unreadable");
        else if (attributesE != attributesA) {
            // The first loop finds missing and changed attributes, the second only the extra ones,
            // so no name is listed twice.
            QStringList names;
            for (auto it = attributesE.cbegin(); it != attributesE.cend(); ++it)
                if (!attributesA.contains(it.key()))
                    names << QString::fromLatin1(it.key()) + QStringLiteral(" missing");
                else if (attributesA.value(it.key()) != it.value())
                    names << QString::fromLatin1(it.key()) + QStringLiteral(" of another value");
            for (auto it = attributesA.cbegin(); it != attributesA.cend(); ++it)
                if (!attributesE.contains(it.key()))
                    names << QString::fromLatin1(it.key()) + QStringLiteral(" not expected");
            differences << relative + QStringLiteral(": user attribute ") + names.join(QStringLiteral(", "));
        }
    }
}

} // namespace

QStringList compareTrees(const QString &expected, const QString &actual, const TreeComparisonOptions &options)
{
    QStringList differences;
    // The root's relative path is empty: its own differences start with ":", those of entries
    // below it with "/".
    compareTreeEntry(expected, actual, QString(), options, differences);
    return differences;
}

} // namespace testsupport
