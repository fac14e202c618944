#pragma once

#include "engine/model/copy/TLCopyCallbacks.h"
#include "platform/fs/FileRef.h"
#include "platform/fs/FileStatus.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

// The copy routines under TLFSFileCopyOperation: the copy of one file-system item into a
// folder with its forks and catalogue information, the copy loop of one fork, and a recursive
// delete. Plain functions working on descriptors (platform::fs::FileRef): every item on the
// destination side is created, changed and removed relative to the folder's descriptor and
// never through a symbolic link, so the copy is safe to run as root in folders other users
// may write to. Stateless apart from the buffer the caller lends; thread-safe as long as each
// thread uses its own buffer and hooks.
//
// What a file is made of on Linux: the data fork is the file's contents; the resource fork
// and the Finder info are the extended attributes "user.com.apple.ResourceFork" and
// "user.com.apple.FinderInfo"; other "user." attributes are its named forks; the locked flag
// is the immutable attribute. Symbolic links are copied as links.

// The engine's own status codes.
inline constexpr platform::fs::OSStatus kFSCopyAbortedErr = -15000;  // the progress hook answered -1
// The destination cannot keep the resource fork in an extended attribute (too large for the
// file system, or no user attributes at all); the file fails rather than lose its fork.
inline constexpr platform::fs::OSStatus kFSCopyResourceForkTooLargeErr = -15001;

// Chunk sizes of the copy loop. Linux volumes report no performance grade, so every volume
// gets the default; the limits bound what a caller may ask for.
inline constexpr quint32 kFSCopyMinChunkSize = 1024;
inline constexpr quint32 kFSCopyMaxChunkSize = 2097152;
inline constexpr quint32 kFSCopyDefaultChunkSize = 262144;

// Finder flag cleared on every copy: the Finder has not placed the new file yet.
inline constexpr quint16 kFSCopyClearedFinderFlags = 0x0100;

// What to do when the destination folder already holds an item with the new name.
enum FSDuplicateAction : quint32 {
    kDupeActionStandard = 0, // fail with dupFNErr (-48)
    kDupeActionReplace = 1,  // replace it once the copy is complete (a folder is never replaced)
    // Only a regular file written whole without a name, linked in under a name nothing has:
    // dupFNErr, with nothing made, when the name is taken or the file system has no unnamed
    // files (the new name would be made at the start, and a copy cut short would leave a part
    // of it under that name).
    kDupeActionNewUnnamedOnly = 2,
};

// An owner to give the copy instead of the source's.
struct FSCopyOwner {
    uid_t uid = 0;
    gid_t gid = 0;
};

// The catalogue information a copy gives a new regular file once its data and forks are
// written, before the file gets its name (TLCopyCallbacks::willSetCatalog() may change it). The
// copy sets it through the file's descriptor, never by a path.
struct FSCopyCatalog {
    uid_t uid = 0;  // the source's owner, or the one asked for
    gid_t gid = 0;
    mode_t mode = 0; // permission bits (07777)
    struct timespec accessTime {};
    struct timespec modificationTime {};
    // The Finder-info attribute's value (32 bytes without flag 0x0100, or a value of another
    // length as it was); none: no attribute.
    std::optional<QByteArray> finderInfo;
    QByteArray backupDate; // the backup-date attribute's value; empty: none
    quint64 dataSize = 0;         // the data fork as written
    quint64 resourceForkSize = 0; // the resource fork as written
};

// The chunk buffer of files larger than 64 KiB (smaller ones are copied through a buffer on the
// copying thread's stack). A caller that copies many files keeps one and lends it to every
// copy, so that each does not allocate a large buffer. Not thread-safe.
class FSCopyBuffer {
public:
    // A buffer of at least `size` bytes, valid until the next call or destruction.
    char *reserve(std::size_t size);

private:
    std::unique_ptr<char[]> _data;
    std::size_t _size = 0;
};

// The parameters the copy shares with its fork loop.
struct FSCopyParams {
    char *buffer = nullptr;    // the chunk buffer
    quint32 bufferSize = 0;    // its size: the largest chunk read at once
    TLCopyCallbacks *hooks = nullptr; // pre-write and progress; none: chunks pass unchanged, no progress
    quint64 bytesTotal = 0;    // data-fork plus resource-fork size of the source
    quint64 bytesCopied = 0;   // source bytes of every fork consumed so far
    bool kernelCopy = false;   // set by the copy of each file: its data may be copied by the kernel
};

// The call that copies data in the kernel from one file's position to another's, as
// copy_file_range(2) with no offsets answers (the count copied, 0, or -1 with errno). Tests
// replace it to make the kernel refuse; null restores copy_file_range(2).
using FSKernelCopyFunction = ssize_t (*)(int in, int out, size_t size);
void setFSKernelCopyForTesting(FSKernelCopyFunction function);

// Copies the item `source` (a file or a symbolic link, referenced without following it) into
// `destinationFolder` under newName (the source's own name when null).
//
// A regular file is written with its data fork, resource fork, named forks, Finder info (32
// bytes with flag 0x0100 cleared; a value of another length as it is), backup date, owner (or
// `owner` when given; a failure to change the owner is ignored), permission bits, and
// modification and access times. The copy is unlocked unless keepLocked is true and the source
// is locked. A symbolic link is recreated with the same target, owner and times.
//
// Holes in the data fork (SEEK_DATA, SEEK_HOLE) are not read and stay holes in the copy, which
// is given no space ahead; the pre-write hook still sees their zeros, and a hole whose zeros it
// changes (a cipher) is written like data. Progress counts holes as read.
//
// When nothing changes the chunks (no hooks, or hooks whose changesChunks() answers false), the
// data fork's data is copied by the kernel (copy_file_range(2), which also shares blocks where
// the file system can), a chunk of the buffer size at a time, with progress after each. Where the
// kernel refuses (EXDEV, EINVAL, ENOSYS, EOPNOTSUPP, EBADF, or nothing copied before the run's
// end), the rest of the file goes through the read and write loop.
//
// A regular file is written as a file without a name in the destination folder (O_TMPFILE)
// and linked in under its name only once it is whole (contents, forks, owner, permissions and
// times), so that a copy killed part-way leaves nothing behind. Where the file system has no
// unnamed files, and for links, the new name is created exclusively (O_EXCL) at the start.
// An unnamed file is created with its source's permission bits where the creation mask (read once per
// process) and the folder (no default access list, asked once per folder on each thread) give
// exactly those, which saves the change of mode afterwards. Set-ID and sticky bits, and files
// their owner may not write, still get the change. A new name never replaces an item someone
// else made meanwhile. An existing item of that name
// is replaced only with kDupeActionReplace, and only once the copy is complete: the copy gets
// a random hidden name in the same folder and is renamed over it, so the old item stays whole
// until then. On any failure, abort or exception from a hook, what the copy named is removed
// and an item it was to replace is left as it was.
//
// Answers noErr or: paramErr (-50) for invalid references or a name that is empty, ".", ".."
// or holds "/"; errFSNotAFolder (-1407) when the destination is not a folder (a link to one
// included); notAFileErr (-1302) for a folder or a special file (a FIFO, socket or device,
// which cannot be copied as a file); dupFNErr (-48) for an existing item that may not be
// replaced (with kDupeActionNewUnnamedOnly also for a link or a folder without unnamed
// files); kFSCopyAbortedErr when the progress hook answered -1 or the hooks' mayNameCopy(),
// asked once the copy is whole and before it is named, answered false; eofErr (-39) when the source
// ended before its size; kFSCopyResourceForkTooLargeErr; or the status of the failing call.
// Exceptions raised by the hooks propagate after the clean-up. newRef, when given, receives a
// reference to the new item on success. buffer, when given, is reused for the chunks of a file
// larger than 64 KiB.
platform::fs::OSStatus FSCopyFileObject(const platform::fs::FileRef &source,
                                        const platform::fs::FileRef &destinationFolder,
                                        FSDuplicateAction duplicateAction, const QString *newName,
                                        platform::fs::FileRef *newRef, TLCopyCallbacks *hooks, bool keepLocked,
                                        const FSCopyOwner *owner = nullptr, FSCopyBuffer *buffer = nullptr);

// How the caller of FSCopyFileObjectFrom() opened its source.
enum class FSSourceOpening {
    // For its path only (O_PATH | O_NOFOLLOW), or any descriptor of the item: a regular file is
    // opened again for reading through the descriptor's /proc entry.
    PathOnly,
    // A regular file opened for reading (O_RDONLY) and not read from yet (or set back to its
    // start): the copy reads through that very descriptor, which it leaves at some position.
    ForReading,
};

// The same for a source the caller referenced itself (sourceFd, opened as `opening` says) and
// whose status it read (sourceStatus: statx(2) with at least STATX_BASIC_STATS, not following a
// link), so that nothing of the source is looked up again: the copy is of that very item, with
// that status's size, owner, mode and times. folderStatus, when given, is the destination
// folder's status as the caller read it (STATX_BASIC_STATS | STATX_BTIME), for a caller that
// copies many files into one folder: it is not read again for each.
platform::fs::OSStatus FSCopyFileObjectFrom(int sourceFd, FSSourceOpening opening, const struct statx &sourceStatus,
                                            const platform::fs::FileRef &destinationFolder,
                                            const struct statx *folderStatus,
                                            FSDuplicateAction duplicateAction, const QString &newName,
                                            platform::fs::FileRef *newRef, TLCopyCallbacks *hooks, bool keepLocked,
                                            const FSCopyOwner *owner = nullptr, FSCopyBuffer *buffer = nullptr);

// The copy loop of one data fork: reads forkSize bytes from sourceFd in chunks of the
// parameters' buffer size, passes each through the pre-write hook, writes what the hook gives
// to destinationFd, adds the chunk to bytesCopied and reports progress. Neither descriptor is
// sized or truncated to forkSize, since the hook may change the length. Answers noErr,
// kFSCopyAbortedErr, eofErr when the source ends early, paramErr when the hook gives no
// buffer, or the status of the failing read or write.
platform::fs::OSStatus WriteFork(int sourceFd, int destinationFd, FSCopyParams *params, quint64 forkSize);

// Whether FSCopyFileObject writes regular files unnamed first where the file system allows it
// (the default). Off, every copy is written under a name from the start, as on a file system
// without unnamed files; tests turn it off to run that way. Safe from any thread; copies
// already running keep their way.
void FSCopySetUnnamedFiles(bool enabled);

// A new regular file without a name in the folder (O_TMPFILE, the mode as open(2) gives it from
// `mode`), opened for writing, for a writer that names its file only once it is whole; -1 where
// the file system has none or FSCopySetUnnamedFiles(false) asked for named files. Until it is
// named, no one else can open it, whatever its mode.
int FSCreateUnnamedFile(int folderFd, mode_t mode = 0600);
// Gives a file of FSCreateUnnamedFile the name `name` in the folder: 0, or the errno (EEXIST
// when the name is taken).
int FSLinkUnnamedFile(int fd, int folderFd, const QByteArray &name);

// The owner, group and permission bits of a file this process makes in a folder (unnamed or
// named) with the mode `mode`, as far as they are known without reading them back.
struct FSNewFileOwnership {
    uid_t uid = 0; // this process's
    gid_t gid = 0; // this process's, or the folder's where the folder is set-group-ID
    // `mode` where neither the creation mask nor a default access list of the folder takes bits
    // of it (and it has no set-ID or sticky bit, and lets the owner write); nullopt otherwise.
    std::optional<mode_t> mode;
};
// For the folder folderFd whose status `folder` (with its birth time) the caller read.
FSNewFileOwnership FSNewFileOwnershipIn(int folderFd, const struct statx &folder, mode_t mode);

// What FSDeleteObjects does with a locked (immutable) item.
enum class FSLockedItems {
    Unlock, // clear the flag first, then delete
    Refuse, // leave it, and fail with afpAccessDenied (-5000)
};

// Deletes the item `name` of `folder` without following a symbolic link: a file or link, or a
// folder with everything in it, depth first. Answers noErr, paramErr for an invalid folder or
// a name that is empty, ".", ".." or holds "/", or the status of the first failure (items
// deleted before it stay deleted).
platform::fs::OSStatus FSDeleteObjects(const platform::fs::FileRef &folder, const QByteArray &name,
                                       FSLockedItems locked = FSLockedItems::Unlock);

// Whether a name can be created as one entry of a folder: not empty, ".", ".." and without
// "/" or NUL. (Length is left to the file system.)
bool FSIsPlainName(const QByteArray &name);
