/*
 * Makes a tree of files, folders and links from one random engine. Each draw moves the engine on,
 * so adding, dropping or reordering draws changes everything generated after that point.
 * generate() makes the folders first, then the small and big files spread among them, then sets
 * the folders' times, and last adds the fixed special entries. Failures don't stop it: they are
 * gathered by relative path in the result, which the caller has to check. fillHome() runs the same
 * steps for several folders.
 */
#include "testsupport/TreeGenerator.h"

#include <QDir>
#include <QFile>

#include <array>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace testsupport {

namespace {

const std::array<const char *, 12> kTreeWords{"report", "Ünïcode", "日記", "café crème", "Ωμέγα", "notes",
                                              "a:b",    "back\\slash", "Привет", "photo 2024", "naïve", "plan"};
const std::array<const char *, 8> kTreeExtensions{".txt", ".doc", ".tar.gz", ".jpg", "", ".md", ".c", ".json"};

} // namespace

TreeGenerator::TreeGenerator(quint64 seed)
    : _engine(seed)
{
}

QByteArray TreeGenerator::plainMarker()
{
    return QByteArrayLiteral("kestrove-plain-marker:");
}

// low must not be above high, as the distribution requires. The standard library decides how
// engine output maps to the range, so another library may give another tree for the same seed.
qint64 TreeGenerator::between(qint64 low, qint64 high)
{
    return std::uniform_int_distribution<qint64>(low, high)(_engine);
}

QByteArray TreeGenerator::contents(qint64 size, quint64 number)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // Each draw fills eight bytes, lowest byte first whatever the machine's byte order. A size of
    // 20 takes three draws and uses four bytes of the last.
    for (qint64 i = 0; i < size; i += 8) {
        const quint64 word = _engine();
        for (qint64 j = i; j < std::min(size, i + 8); ++j)
            bytes[j] = char(word >> (8 * (j - i)));
    }
    const QByteArray head = plainMarker() + QByteArray::number(number) + '\n';
    // The marker is 22 bytes, so with the newline a number of up to nine digits fits into 32. The
    // second test matters from ten digits on, where the head is 33 bytes long.
    if (size >= 32 && size >= head.size())
        bytes.replace(0, head.size(), head);
    return bytes;
}

// The running count keeps names apart even when the same word is drawn again, as in "notes 3" and
// "notes 17". It is never reset, so later trees from the same generator get new names too.
QString TreeGenerator::name(bool folder)
{
    QString base = QString::fromUtf8(kTreeWords[between(0, kTreeWords.size() - 1)]);
    base += u' ' + QString::number(++_count);
    // One name in ten, on average, starts with a dot.
    if (between(0, 9) == 0)
        base.prepend(u'.');
    if (folder)
        return base;
    return base + QString::fromUtf8(kTreeExtensions[between(0, kTreeExtensions.size() - 1)]);
}

bool TreeGenerator::stampTime(const QString &path)
{
    const qint64 now = ::time(nullptr);
    struct timespec times[2];
    times[0].tv_sec = now;
    times[0].tv_nsec = 0;
    // Between one minute and three years back. The nanoseconds are never 0, so a copy that keeps
    // only whole seconds can be told from the source.
    times[1].tv_sec = now - between(60, 3 * 365 * 86400LL);
    times[1].tv_nsec = between(1, 999'999'999);
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool TreeGenerator::writeBytes(const QString &path, const QByteArray &bytes, bool append)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644);
    if (fd < 0)
        return false;
    qint64 written = 0;
    // write() may take only part of the bytes, so the rest is offered again until all are out or a
    // call fails.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n <= 0)
            break;
        written += n;
    }
    // close() stands first so that the descriptor is released even after a short write. Empty
    // input writes nothing and succeeds.
    return ::close(fd) == 0 && written == bytes.size();
}

QStringList TreeGenerator::fillHome(const QString &home, const QStringList &folders)
{
    TreeShape shape;
    shape.folders = 2;
    shape.depth = 2;
    shape.files = 12;
    QStringList errors;
    for (const QString &folder : folders) {
        const QString root = home + u'/' + folder;
        // This has to run first, as it creates the folder that writeBytes() needs below. Its
        // errors are relative to that folder, while the two added here start with the folder's
        // name.
        errors << generate(root, shape).errors;
        if (!writeBytes(root + QStringLiteral("/empty file.txt"), {}))
            errors << folder + QStringLiteral("/empty file.txt");
        if (!QDir().mkpath(root + QStringLiteral("/empty folder")))
            errors << folder + QStringLiteral("/empty folder");
    }
    return errors;
}

TreeGenerator::Made TreeGenerator::generate(const QString &root, const TreeShape &shape)
{
    Made made;
    QDir().mkpath(root);
    const auto full = [&](const QString &relative) { return relative.isEmpty() ? root : root + u'/' + relative; };

    // Folders: each below the root or an earlier folder that is not yet at the deepest level.
    QStringList parents{QString()};
    for (int i = 0; i < shape.folders; ++i) {
        const QString parent = parents[between(0, parents.size() - 1)];
        const QString folder = parent.isEmpty() ? name(true) : parent + u'/' + name(true);
        if (!QDir().mkpath(full(folder))) {
            made.errors << folder;
            continue;
        }
        made.folders << folder;
        // The slashes plus one give the level: "a/b" is at level 2, so with a depth of 2 it gets
        // no folders below it. The generated names hold no slash that could upset the count.
        if (folder.count(u'/') + 1 < shape.depth)
            parents << folder;
    }
    // Files may land in any folder made, the deepest included, or in the root, which the empty
    // string stands for.
    QStringList homes = made.folders;
    homes << QString();
    // The number written into a file is the count of files listed so far. A file is listed only
    // once both its bytes and its time are set; otherwise it goes into the errors.
    const auto newFile = [&](const QString &relative, qint64 size) {
        if (!writeBytes(full(relative), contents(size, made.files.size())) || !stampTime(full(relative))) {
            made.errors << relative;
            return false;
        }
        made.files << relative;
        return true;
    };
    const auto placed = [&](const QString &fileName) {
        const QString home = homes[between(0, homes.size() - 1)];
        return home.isEmpty() ? fileName : home + u'/' + fileName;
    };
    for (int i = 0; i < shape.files; ++i)
        newFile(placed(name(false)), between(0, 8192));
    // Each file is built whole in memory before it is written, so bigFileMaxBytes also sets how
    // much memory is needed.
    for (int i = 0; i < shape.bigFiles; ++i)
        newFile(placed(QStringLiteral("big %1.bin").arg(i)), between(shape.bigFileMinBytes, shape.bigFileMaxBytes));

    // Folder times last, once their contents are in.
    for (const QString &folder : std::as_const(made.folders))
        stampTime(full(folder));
    if (!shape.specialEntries)
        return made;

    const QString special = QStringLiteral("special entries");
    QDir().mkpath(full(special));
    made.folders << special;
    const QString longName = QString(246, u'n') + QStringLiteral(".txt"); // 250 bytes
    newFile(special + u'/' + longName, 100);
    newFile(special + QStringLiteral("/.Tolvane x.plist"), 200);
    newFile(special + QStringLiteral("/.hidden start"), 64);
    newFile(special + QStringLiteral("/colon:and\\backslash.txt"), 300);
    const QString target = special + QStringLiteral("/link target.txt");
    newFile(target, 500);

    // symlink() doesn't replace an existing entry, so a second run on the same root reports the
    // links as errors. The time is set on the link, not on its target.
    const auto newLink = [&](const QString &relative, const QString &to) {
        if (::symlink(QFile::encodeName(to).constData(), QFile::encodeName(full(relative)).constData()) != 0) {
            made.errors << relative;
            return;
        }
        stampTime(full(relative));
        made.links << relative;
    };
    newLink(special + QStringLiteral("/relative link"), QStringLiteral("link target.txt"));
    newLink(special + QStringLiteral("/absolute link"), full(target));
    newLink(special + QStringLiteral("/dangling link"), QStringLiteral("nowhere/at all"));

    // The second name shares the target's content and time, so nothing is written or stamped for
    // it.
    const QString hardLink = special + QStringLiteral("/hard link.txt");
    if (::link(QFile::encodeName(full(target)).constData(), QFile::encodeName(full(hardLink)).constData()) == 0)
        made.files << hardLink;
    else
        made.errors << hardLink;

    const QString attributed = special + QStringLiteral("/with attributes.txt");
    if (newFile(attributed, 700)) {
        const QByteArray path = QFile::encodeName(full(attributed));
        // Not every file system keeps user attributes; the file stays without them there.
        ::lsetxattr(path.constData(), "user.kestrove.colour", "teal", 4, 0);
        ::lsetxattr(path.constData(), "user.kestrove.empty", "", 0, 0);
    }

    // The modes are set after writing, since a file of mode 0000 couldn't be opened for writing
    // without root. chmod() ignores the umask and leaves the modification time alone.
    const std::array<std::pair<const char *, mode_t>, 3> modes{{{"/private.txt", 0600}, {"/tool.sh", 0755}, {"/closed.txt", 0000}}};
    for (const auto &[fileName, mode] : modes) {
        const QString relative = special + QString::fromUtf8(fileName);
        // When newFile() fails it has already recorded the error, and the "&&" skips chmod(), so
        // the path isn't reported twice.
        if (newFile(relative, 400) && ::chmod(QFile::encodeName(full(relative)).constData(), mode) != 0)
            made.errors << relative;
    }

    // Giving files to another user needs root, so for other callers these entries are not made at
    // all and don't count as errors.
    if (::geteuid() == 0) {
        const QString owned = special + QStringLiteral("/second owner.txt");
        if (newFile(owned, 800) &&
            ::lchown(QFile::encodeName(full(owned)).constData(), shape.secondOwner, shape.secondGroup) != 0)
            made.errors << owned;
        const QString ownedFolder = special + QStringLiteral("/second owner's folder");
        QDir().mkpath(full(ownedFolder));
        made.folders << ownedFolder;
        newFile(ownedFolder + QStringLiteral("/inside.txt"), 90);
        ::lchown(QFile::encodeName(full(ownedFolder + QStringLiteral("/inside.txt"))).constData(), shape.secondOwner,
                 shape.secondGroup);
        ::lchown(QFile::encodeName(full(ownedFolder)).constData(), shape.secondOwner, shape.secondGroup);
    }
    // Comes last because each entry made in the folder changes its modification time; the loop
    // over the folders ran before this one existed.
    stampTime(full(special));
    return made;
}

} // namespace testsupport
