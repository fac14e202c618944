#pragma once

#include "platform/fs/FileStatus.h"

#include <QByteArray>
#include <QString>

namespace platform::fs {

// A reference to an existing file-system item: an O_PATH descriptor of the item itself. It
// stays on the same item when the item is renamed or moved, and a reference made without
// following the last component refers to a symbolic link itself, not to its target. Reading
// status (fstatat with AT_EMPTY_PATH) and opening relative to the reference work on it.
//
// Move-only; owns its descriptor and closes it on destruction. One reference may be read from
// several threads; moving or assigning it needs exclusive access.
class FileRef {
public:
    FileRef() = default;
    ~FileRef();
    FileRef(FileRef &&other) noexcept;
    FileRef &operator=(FileRef &&other) noexcept;
    FileRef(const FileRef &) = delete;
    FileRef &operator=(const FileRef &) = delete;

    // Makes a reference to the item at path (file-system bytes), resolving every symbolic
    // link, the last one included. Answers noErr and fills *out, or a status from errno and
    // leaves *out untouched. A null out gives paramErr.
    static OSStatus resolve(const QByteArray &path, FileRef *out);
    // The same without following a symbolic link in the last component (a link is referenced
    // itself), in one open: what NSCatFileManager::getUnresolvedFSRef answers, for callers
    // that make a reference per file.
    static OSStatus resolveNoFollow(const QByteArray &path, FileRef *out);
    // Makes a reference to the entry name inside the folder parent, without following a link
    // in name. name must be a single component (no "/"); an empty name gives fnfErr.
    static OSStatus child(const FileRef &parent, const QByteArray &name, FileRef *out);
    // Makes a reference to the item at relativePath below the folder without following a
    // symbolic link anywhere on the way (one openat2(2) call that refuses links where the kernel
    // has it, else every component opened relative to the one before), so that a link planted
    // anywhere on the way cannot lead outside the folder: a link in the middle answers
    // errFSNotAFolder, a link as the last component is referenced itself. Empty and "."
    // components are skipped, so an empty path (or "/") references the folder again; a ".."
    // component gives paramErr. Otherwise the status of the failing open (fnfErr,
    // errFSNotAFolder, errFSNameTooLong, ...), *out untouched.
    static OSStatus descend(const FileRef &folder, const QByteArray &relativePath, FileRef *out);
    // The same where the last component must be a folder too (a link or a file there answers
    // errFSNotAFolder), checked by the open itself.
    static OSStatus descendToFolder(const FileRef &folder, const QByteArray &relativePath, FileRef *out);

    bool isValid() const { return _fd >= 0; }
    // The descriptor, for *at() calls with AT_EMPTY_PATH; owned by the reference.
    int fd() const { return _fd; }
    // The item's current absolute path as the kernel names it, or an empty string when the
    // reference is invalid or the item has no path any more.
    QString path() const;

private:
    explicit FileRef(int fd) : _fd(fd) {}
    static OSStatus descendWith(const FileRef &folder, const QByteArray &relativePath, bool lastIsFolder, FileRef *out);
    int _fd = -1;
};

} // namespace platform::fs
