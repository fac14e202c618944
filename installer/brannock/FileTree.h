#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <sys/types.h>

// The privileged file tool's file work, done without ever following a symbolic link: every path is
// opened one name at a time relative to the descriptor of the folder above it (O_NOFOLLOW), a link
// met on the way is an error, and a link inside a tree being removed is removed as a link.
// Each function answers 0 or an errno value. Not thread-safe with respect to the files it touches.
namespace brannock {

// A folder descriptor owned by the caller; -1 when empty.
class FolderFd {
public:
    FolderFd() = default;
    explicit FolderFd(int fd) : _fd(fd) {}
    ~FolderFd();
    FolderFd(FolderFd &&other) noexcept : _fd(other.release()) {}
    FolderFd &operator=(FolderFd &&other) noexcept;
    FolderFd(const FolderFd &) = delete;
    FolderFd &operator=(const FolderFd &) = delete;
    int get() const { return _fd; }
    int release() { const int fd = _fd; _fd = -1; return fd; }
    bool valid() const { return _fd >= 0; }

private:
    int _fd = -1;
};

// The names of an absolute, clean path ("/a/b" -> {"a", "b"}); false for a relative path, an empty
// name, ".", "..", a trailing slash or a NUL.
bool splitCleanPath(const QString &path, QStringList *names);

// Opens the folder at an absolute path, name by name from "/", refusing links (ELOOP) and
// non-folders (ENOTDIR). create: missing folders are made (0755, root:root when root runs it).
int openFolder(const QString &path, bool create, FolderFd *out);

// Why the tree at (folder, name) may not be copied: a link, or anything but regular files and
// folders, anywhere in it (EINVAL for the latter, ELOOP for a link); with an owner given, an item
// of another owner or a file with more than one name (a hard link to what the owner may not read)
// (EPERM); 0 when it may.
int checkSourceTree(int folder, const QString &name, std::optional<uid_t> owner = std::nullopt);
// Why copying the tree at (sourceFolder, name) into destinationFolder would meet something it must
// not: an existing item of the other kind, or a link, where the source puts an item (ELOOP for a
// link, EEXIST for the other kind); 0 when it would not.
int checkDestinationTree(int sourceFolder, const QString &name, int destinationFolder);

// Copies the tree at (sourceFolder, name) into destinationFolder under the same name, merging into
// a folder already there. Every file is written beside its final name and renamed in; files and
// folders become root:root (the owner changes only when root runs it), folders and programs (any
// execute bit in the source) 0755, other files 0644.
// keepModes: every item keeps its permission bits instead (a parked keychain stays 0600).
int copyTree(int sourceFolder, const QString &name, int destinationFolder, bool keepModes = false);

// Whether the trees at (folderA, name) and (folderB, name) hold the same names, kinds, sizes and
// contents, links and special files never followed (a link or special file makes them differ).
bool sameTree(int folderA, int folderB, const QString &name);

// Removes (folder, name): a file or link is unlinked, a folder emptied depth first and removed.
// A missing item is 0.
int removeTree(int folder, const QString &name);

// Whether (folder, name) exists, without following it.
bool existsAt(int folder, const QString &name);

} // namespace brannock
