#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <random>

#include <sys/types.h>

namespace testsupport {

// What a generated tree holds.
struct TreeShape {
    int folders = 50;      // nested below the root, at most `depth` deep
    int depth = 5;
    int files = 500;       // small files, 0 B to 8 KiB
    int bigFiles = 0;      // files of bigFileMinBytes to bigFileMaxBytes
    qint64 bigFileMinBytes = 1 << 20;
    qint64 bigFileMaxBytes = 64 << 20;
    // The named and special entries: a 250-byte name, ".Tolvane x.plist", links (relative,
    // absolute, dangling), a hard link, user extended attributes, modes 0600, 0755 and 0000 and
    // a second owner.
    bool specialEntries = true;
    uid_t secondOwner = 4242;
    gid_t secondGroup = 4243;
};

// A seeded generator of source trees for the backup tests and benchmarks: nested folders with
// names in UTF-8, with spaces, ":", "\" and leading dots; small files of random bytes (each of
// 32 bytes or more holds plainMarker() followed by its number, so that a reader can tell whether
// a copy keeps the plain content) with modification times to the nanosecond; a few big files.
// The same seed and shape make the same names, contents, modes and times. Ownership changes
// need root; without it every entry stays the caller's.
//
// The generator also makes the edits of the change rounds, so that they too follow the seed.
class TreeGenerator {
public:
    explicit TreeGenerator(quint64 seed);

    // Fills root (made if missing) with a tree of the shape. The relative paths of what it made.
    struct Made {
        QStringList folders;
        QStringList files;   // regular files, hard links included
        QStringList links;   // symbolic links
        QStringList errors;  // what could not be made
    };
    Made generate(const QString &root, const TreeShape &shape);

    // A small home as the first-run walks seed it: in each of `folders` (relative to home) two
    // nested folders, twelve files and the special entries, plus an empty file and an empty folder.
    // What could not be made.
    QStringList fillHome(const QString &home, const QStringList &folders);

    // The bytes every generated file of 32 bytes or more holds in plain form.
    static QByteArray plainMarker();

    // Random bytes of the given length with the marker and the number at their head when they
    // fit.
    QByteArray contents(qint64 size, quint64 number);
    // A file name of the generator's mix (UTF-8, spaces, ":", "\", leading dots).
    QString name(bool folder);
    // A modification time with nanoseconds, within the last few years, to the file at path
    // (links are not followed).
    bool stampTime(const QString &path);
    // A number in [low, high].
    qint64 between(qint64 low, qint64 high);
    std::mt19937_64 &engine() { return _engine; }

    // Writes bytes to a file (made or truncated, mode 0644 when made) without following links.
    static bool writeBytes(const QString &path, const QByteArray &bytes, bool append = false);

private:
    std::mt19937_64 _engine;
    quint64 _count = 0;
};

} // namespace testsupport
