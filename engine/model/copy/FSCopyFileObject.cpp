#include "engine/model/copy/FSCopyFileObject.h"

#include "platform/core/Identifiers.h"
#include "platform/core/Logger.h"
#include "platform/fs/CatalogInfo.h"
#include "platform/fs/Descriptor.h"
#include "platform/fs/ExtendedAttributes.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

using platform::fs::Descriptor;
using platform::fs::FileRef;
using platform::fs::OSStatus;
using platform::fs::statusFromErrno;
namespace status = platform::fs::status;

namespace {

// Files whose data fork spans more than this are given their space before the first write
// (unless they have holes), and read with a sequential hint: fewer fragments, and no space
// runs out half-way. Smaller files gain nothing from the extra calls.
constexpr quint64 kPreallocateFrom = 1024 * 1024;
// The largest chunk buffer a copy without a lent one keeps on its stack.
constexpr std::size_t kSmallCopyBuffer = 64 * 1024;
// How often a temporary name is drawn again when it is taken.
constexpr int kTemporaryNameAttempts = 16;

OSStatus lastError()
{
    return statusFromErrno(errno);
}

bool sameItem(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes the item the copy created unless the copy was committed. The name is removed only
// while it still names that item (compared with the descriptor the copy still holds): someone
// else may have put another item there meanwhile.
class CreatedItem {
public:
    CreatedItem(int folderFd, QByteArray name, int itemFd) : _folderFd(folderFd), _name(std::move(name)), _itemFd(itemFd)
    {
    }
    ~CreatedItem()
    {
        if (!_armed)
            return;
        struct stat made, now;
        if (::fstatat(_itemFd, "", &made, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) == 0
            && ::fstatat(_folderFd, _name.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 && sameItem(now, made))
            ::unlinkat(_folderFd, _name.constData(), 0);
    }
    CreatedItem(const CreatedItem &) = delete;
    CreatedItem &operator=(const CreatedItem &) = delete;

    void commit() { _armed = false; }

private:
    int _folderFd;
    QByteArray _name;
    int _itemFd;
    bool _armed = true;
};

// The ids new files get, asked once: the engine's processes do not change their credentials
// while they copy, and two system calls per small file are measurable.
const std::pair<uid_t, gid_t> &effectiveIds()
{
    static const std::pair<uid_t, gid_t> ids{::geteuid(), ::getegid()};
    return ids;
}

// The process's file mode creation mask, read once from /proc (there is no call that reads it
// without setting it); nullopt where it cannot be read. A mask set later only ever takes bits
// away, so a file created on the strength of this one is never looser than asked.
const std::optional<mode_t> &creationMask()
{
    static const std::optional<mode_t> mask = []() -> std::optional<mode_t> {
        std::FILE *status = std::fopen("/proc/self/status", "re");
        if (!status)
            return std::nullopt;
        std::optional<mode_t> found;
        char line[256];
        unsigned value = 0;
        while (!found && std::fgets(line, sizeof line, status)) {
            if (std::sscanf(line, "Umask: %o", &value) == 1)
                found = mode_t(value & 0777);
        }
        std::fclose(status);
        return found;
    }();
    return mask;
}

// Whether the folder (its status `folder` with its birth time, open as folderFd) may hold a
// default access list, which takes the place of the creation mask for the files made in it.
// Asked once per folder in a row on each thread (the copies of a tree go folder by folder): an
// answer "none" where an access list was added since only ever makes a file tighter than asked.
bool mayHoldDefaultAcl(int folderFd, const struct statx &folder)
{
    struct FolderIdentity {
        quint32 major = 0, minor = 0;
        quint64 inode = 0;
        qint64 bornSeconds = 0;
        quint32 bornNanoseconds = 0;
        bool operator==(const FolderIdentity &) const = default;
    };
    thread_local FolderIdentity last;
    thread_local bool lastAnswer = true;
    const FolderIdentity identity{folder.stx_dev_major, folder.stx_dev_minor, folder.stx_ino,
                                  (folder.stx_mask & STATX_BTIME) ? qint64(folder.stx_btime.tv_sec) : -1,
                                  (folder.stx_mask & STATX_BTIME) ? folder.stx_btime.tv_nsec : 0u};
    if (identity.bornSeconds < 0 || !(identity == last)) {
        // The folder may be referenced by path only (O_PATH).
        const ssize_t size =
            platform::fs::ExtendedAttributes::get(folderFd, nullptr, "system.posix_acl_default", nullptr, 0);
        // No list (ENODATA), or a file system without access lists: the creation mask applies.
        lastAnswer = !(size == 0 || (size < 0 && (errno == ENODATA || errno == EOPNOTSUPP)));
        last = identity;
    }
    return lastAnswer;
}

// The mode a new unnamed copy of a file of mode sourceMode is created with, so that setting
// its permissions afterwards is a call saved: the source's permission bits where open(2) gives
// exactly those (neither the creation mask nor a default access list of the folder takes any,
// and no set-id or sticky bit, which only the later change sets), else 0600 (nullopt), which
// the catalogue step then changes. The owner keeps writing: a user attribute needs a writable
// file. Until the copy is named no one else can open it, and it is named with these final bits.
std::optional<mode_t> finalCreationMode(mode_t sourceMode, int folderFd, const struct statx &folder)
{
    const mode_t mode = sourceMode & 07777;
    if ((mode & ~mode_t(0777)) != 0 || (mode & S_IWUSR) == 0)
        return std::nullopt;
    const std::optional<mode_t> &mask = creationMask();
    if (!mask || (mode & *mask) != 0 || mayHoldDefaultAcl(folderFd, folder))
        return std::nullopt;
    return mode;
}

// A hidden name for a copy that is to replace an item: random, so that no one can prepare an
// item under it, and short, so that it fits wherever the final name does.
QByteArray temporaryName(const QByteArray &prefix)
{
    return prefix + platform::secureRandomBytes(9).toBase64(QByteArray::Base64UrlEncoding);
}

// Whether new regular files are written unnamed first (FSCopySetUnnamedFiles()).
std::atomic<bool> unnamedCopies{true};

// A new regular file without a name in the folder (O_TMPFILE), opened for writing; -1 where
// the file system or the kernel has none (EOPNOTSUPP, EISDIR, EINVAL, ...): the copy then
// creates a named file, whose own failure is the one to report.
int createUnnamedFile(int folderFd, mode_t mode = 0600)
{
    if (!unnamedCopies.load(std::memory_order_relaxed))
        return -1;
    return ::openat(folderFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
}

// Gives the unnamed file fd the name `name` in the folder; fails with EEXIST when the name is
// taken. Linking a descriptor directly needs a capability a process may lack; its /proc
// entry serves as well.
int linkUnnamedFile(int fd, int folderFd, const QByteArray &name)
{
    if (::linkat(fd, "", folderFd, name.constData(), AT_EMPTY_PATH) == 0)
        return 0;
    if (errno != ENOENT && errno != EPERM)
        return errno;
    char procPath[32];
    std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", fd);
    return ::linkat(AT_FDCWD, procPath, folderFd, name.constData(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

bool cannotHoldAttribute(int error)
{
    return error == E2BIG || error == ENOSPC || error == ERANGE || error == EOPNOTSUPP || error == EPERM;
}

// The source's extended attributes that travel with the copy.
struct SourceAttributes {
    QByteArray resourceFork;
    std::optional<QByteArray> finderInfo; // present even when empty
    QByteArray backupDate;
    std::vector<std::pair<QByteArray, QByteArray>> namedForks; // sorted by name
};

// The value of one attribute, or a status (ENODATA gives an empty value: it went away).
OSStatus readAttribute(int fd, const char *name, QByteArray *value)
{
    for (;;) {
        const ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
        if (size < 0)
            return errno == ENODATA ? status::noErr : lastError();
        value->resize(size);
        const ssize_t n = ::fgetxattr(fd, name, value->data(), value->size());
        if (n >= 0) {
            value->resize(n);
            return status::noErr;
        }
        if (errno != ERANGE) // grown since it was measured: measure again
            return errno == ENODATA ? status::noErr : lastError();
    }
}

OSStatus readAttributes(int fd, SourceAttributes *out)
{
    char small[1024];
    QByteArray large;
    const char *names = small;
    ssize_t length = ::flistxattr(fd, small, sizeof small);
    while (length < 0 && errno == ERANGE) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0)
            break;
        large.resize(size);
        length = ::flistxattr(fd, large.data(), large.size());
        names = large.constData();
    }
    if (length < 0)
        return errno == EOPNOTSUPP ? status::noErr : lastError();
    for (ssize_t at = 0; at < length;) {
        const char *name = names + at;
        const size_t n = ::strnlen(name, length - at);
        at += n + 1;
        QByteArray *target = nullptr;
        if (std::strcmp(name, platform::fs::kResourceForkAttribute) == 0)
            target = &out->resourceFork;
        else if (std::strcmp(name, platform::fs::kFinderInfoAttribute) == 0)
            target = &out->finderInfo.emplace();
        else if (std::strcmp(name, platform::fs::kBackupDateAttribute) == 0)
            target = &out->backupDate;
        else if (std::strncmp(name, "user.", 5) == 0) {
            out->namedForks.emplace_back(QByteArray(name, n), QByteArray());
            target = &out->namedForks.back().second;
        }
        if (!target)
            continue; // system, security and trusted attributes are the file system's business
        const OSStatus result = readAttribute(fd, name, target);
        if (result != status::noErr)
            return result;
    }
    // Both sides of a copy list the forks in the same order, so that a cipher stream that runs
    // through them is read back in the order it was written.
    std::sort(out->namedForks.begin(), out->namedForks.end());
    return status::noErr;
}

OSStatus reportProgress(FSCopyParams *params, quint64 consumed)
{
    params->bytesCopied += consumed;
    if (params->hooks && params->hooks->copyProgress(params->bytesCopied, params->bytesTotal) == -1)
        return kFSCopyAbortedErr;
    return status::noErr;
}

// The pre-write hook's output for one chunk.
OSStatus transformChunk(FSCopyParams *params, const char *in, quint32 size, const char **out, quint32 *outSize)
{
    if (!params->hooks) {
        *out = in;
        *outSize = size;
        return status::noErr;
    }
    const void *buffer = nullptr;
    quint32 length = 0;
    params->hooks->preWrite(in, size, &buffer, &length);
    if (!buffer && length > 0)
        return status::paramErr;
    *out = static_cast<const char *>(buffer);
    *outSize = length;
    return status::noErr;
}

// The copy loop of a fork held in memory (an extended attribute): the output is collected in
// *out, to be written in one piece.
OSStatus transformFork(FSCopyParams *params, const QByteArray &fork, QByteArray *out)
{
    out->clear();
    out->reserve(fork.size());
    const quint32 chunk = params->bufferSize ? params->bufferSize : kFSCopyDefaultChunkSize;
    for (qsizetype at = 0; at < fork.size();) {
        const quint32 size = static_cast<quint32>(std::min<qsizetype>(chunk, fork.size() - at));
        const char *written = nullptr;
        quint32 writtenSize = 0;
        OSStatus result = transformChunk(params, fork.constData() + at, size, &written, &writtenSize);
        if (result != status::noErr)
            return result;
        out->append(written, writtenSize);
        at += size;
        if ((result = reportProgress(params, size)) != status::noErr)
            return result;
    }
    return status::noErr;
}

OSStatus writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return lastError();
        }
        if (n == 0)
            return status::errFSNotEnoughSpaceForOperation;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return status::noErr;
}

OSStatus readFull(int fd, char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::read(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return lastError();
        }
        if (n == 0)
            return status::eofErr;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return status::noErr;
}

ssize_t copyFileRange(int in, int out, size_t size)
{
    return ::copy_file_range(in, nullptr, out, nullptr, size, 0);
}

std::atomic<FSKernelCopyFunction> gKernelCopy{&copyFileRange};

// Errors with which the kernel says it cannot copy between these two files.
bool kernelRefuses(int error)
{
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EBADF;
}

// Where the copy loop of the data fork writes. Zeros of a source hole that the pre-write hook
// passed through unchanged are skipped rather than written, so that the copy keeps the hole:
// the next write seeks past them, and finish() gives the file its length when it ends in one.
class ForkOutput {
public:
    explicit ForkOutput(int fd) : _fd(fd) {}

    void skip(quint64 size)
    {
        _skipped += size;
        _end += size;
    }
    OSStatus write(const char *data, size_t size)
    {
        if (_skipped > 0) {
            if (::lseek(_fd, static_cast<off_t>(_skipped), SEEK_CUR) < 0)
                return lastError();
            _skipped = 0;
        }
        _end += size;
        return writeAll(_fd, data, size);
    }
    // The kernel's copy of up to size bytes from in's position to the output's: the count
    // copied, 0, or -1 with errno set.
    ssize_t copyFrom(int in, size_t size)
    {
        if (_skipped > 0) {
            if (::lseek(_fd, static_cast<off_t>(_skipped), SEEK_CUR) < 0)
                return -1;
            _skipped = 0;
        }
        const ssize_t n = gKernelCopy.load()(in, _fd, size);
        if (n > 0)
            _end += static_cast<quint64>(n);
        return n;
    }
    // The length of the output once finished.
    quint64 end() const { return _end; }
    OSStatus finish()
    {
        if (_skipped == 0)
            return status::noErr;
        const off_t end = ::lseek(_fd, static_cast<off_t>(_skipped), SEEK_CUR);
        if (end < 0 || ::ftruncate(_fd, end) != 0)
            return lastError();
        _skipped = 0;
        return status::noErr;
    }

private:
    int _fd;
    quint64 _skipped = 0;
    quint64 _end = 0;
};

// What a run of the data fork holds.
enum class Run { Data, Hole };

// The kernel's copy of a run of data, at most a chunk of the buffer size per call, with progress
// after each; *length is left at what it did not copy. Once the kernel refuses (or copies nothing
// before the run's end: a file system that answers short), params->kernelCopy is cleared and the
// caller's loop goes on from both files' positions, and finds a source that shrank.
OSStatus kernelCopyRun(int sourceFd, ForkOutput *output, FSCopyParams *params, quint64 *length)
{
    const quint64 chunkSize = params->bufferSize ? params->bufferSize : kFSCopyDefaultChunkSize;
    while (*length > 0) {
        const ssize_t n = output->copyFrom(sourceFd, static_cast<size_t>(std::min<quint64>(chunkSize, *length)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && !kernelRefuses(errno))
            return lastError();
        if (n <= 0) {
            params->kernelCopy = false;
            return status::noErr;
        }
        *length -= static_cast<quint64>(n);
        if (OSStatus result = reportProgress(params, static_cast<quint64>(n)); result != status::noErr)
            return result;
    }
    return status::noErr;
}

// The copy loop of one run of the data fork, in chunks of the buffer size: data is read from
// the source's position; a hole's zeros are not read. Every chunk goes through the pre-write
// hook, zeros included (a cipher stream needs every byte), and counts for progress, so that
// progress ends at the logical size.
OSStatus copyRun(int sourceFd, ForkOutput *output, FSCopyParams *params, quint64 length, Run run)
{
    if (run == Run::Data && params->kernelCopy) {
        OSStatus result = kernelCopyRun(sourceFd, output, params, &length);
        if (result != status::noErr || length == 0)
            return result;
    }
    if (run == Run::Hole)
        std::memset(params->buffer, 0, std::min<quint64>(params->bufferSize, length));
    for (quint64 remaining = length; remaining > 0;) {
        const quint32 chunk = static_cast<quint32>(std::min<quint64>(params->bufferSize, remaining));
        OSStatus result = status::noErr;
        if (run == Run::Data && (result = readFull(sourceFd, params->buffer, chunk)) != status::noErr)
            return result;
        const char *out = nullptr;
        quint32 outSize = 0;
        if ((result = transformChunk(params, params->buffer, chunk, &out, &outSize)) != status::noErr)
            return result;
        if (run == Run::Hole && out == params->buffer && outSize == chunk)
            output->skip(chunk);
        else if ((result = output->write(out, outSize)) != status::noErr)
            return result;
        remaining -= chunk;
        // Progress counts what was taken from the source, so that it ends at the total even
        // when the hook writes more (a cipher's vector) or less than it reads.
        if ((result = reportProgress(params, chunk)) != status::noErr)
            return result;
    }
    return status::noErr;
}

// Whether the source has fewer blocks than its length needs, so that it has holes to keep.
bool hasHoles(const struct statx &sx)
{
    return (sx.stx_mask & STATX_BLOCKS) && sx.stx_blocks * 512 < sx.stx_size;
}

// The next run of data at or after `at`, as [*dataAt, *holeAt) within the fork's size (*dataAt
// is the size when only a hole is left), the source's position left at *dataAt. A file system
// that cannot tell where data lies (EINVAL) gives the rest as one run of data.
OSStatus nextDataRun(int fd, quint64 at, quint64 size, quint64 *dataAt, quint64 *holeAt)
{
    off_t data = ::lseek(fd, static_cast<off_t>(at), SEEK_DATA);
    off_t hole = static_cast<off_t>(size);
    if (data < 0 && errno == ENXIO) {
        // A hole up to the end of the file, which must still reach the size.
        struct stat st;
        if (::fstat(fd, &st) != 0)
            return lastError();
        if (static_cast<quint64>(st.st_size) < size)
            return status::eofErr;
        *dataAt = *holeAt = size;
        return status::noErr;
    }
    if (data < 0 && errno != EINVAL)
        return lastError();
    if (data < 0)
        data = static_cast<off_t>(at);
    else if ((hole = ::lseek(fd, data, SEEK_HOLE)) < 0)
        return lastError();
    *dataAt = std::min<quint64>(data, size);
    // At least a byte, so that the walk moves on even if the file changes between the calls.
    *holeAt = std::min<quint64>(std::max<quint64>(hole, *dataAt + 1), size);
    if (*dataAt < size && ::lseek(fd, data, SEEK_SET) < 0)
        return lastError();
    return status::noErr;
}

// The data fork of a source with holes, run by run: holes are never read, and stay holes in
// the copy unless the hook changes their zeros.
OSStatus copyWithHoles(int in, ForkOutput *output, FSCopyParams *params, quint64 size)
{
    for (quint64 at = 0; at < size;) {
        quint64 dataAt = 0, holeAt = 0;
        OSStatus result = nextDataRun(in, at, size, &dataAt, &holeAt);
        if (result == status::noErr)
            result = copyRun(in, output, params, dataAt - at, Run::Hole);
        if (result == status::noErr)
            result = copyRun(in, output, params, holeAt - dataAt, Run::Data);
        if (result != status::noErr)
            return result;
        at = holeAt;
    }
    return status::noErr;
}

// The data fork of a regular file, from the open source to the open new file; *written is
// the new file's length.
OSStatus copyDataFork(int in, int out, const struct statx &sx, FSCopyParams *params, quint64 *written)
{
    const quint64 dataSize = sx.stx_size;
    const bool holes = hasHoles(sx);
    if (dataSize >= kPreallocateFrom)
        ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
    // The space the data fork needs, without changing the file's length: the pre-write hook
    // may make the output longer or shorter than the source. Never for a source with holes,
    // which are to stay holes.
    bool preallocated = false;
    if (dataSize >= kPreallocateFrom && !holes) {
        if (::fallocate(out, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(dataSize)) == 0)
            preallocated = true;
        else if (errno == ENOSPC || errno == EDQUOT)
            return lastError();
    }
    ForkOutput output(out);
    params->kernelCopy = !params->hooks || !params->hooks->changesChunks();
    OSStatus result = holes ? copyWithHoles(in, &output, params, dataSize)
                            : copyRun(in, &output, params, dataSize, Run::Data);
    if (result == status::noErr)
        result = output.finish();
    *written = output.end();
    if (result == status::noErr && preallocated) {
        // Gives back space allocated beyond what was written (the output may be shorter).
        if (output.end() < dataSize)
            ::ftruncate(out, static_cast<off_t>(output.end()));
    }
    return result;
}

struct timespec toTimespec(const struct statx_timestamp &t)
{
    struct timespec ts;
    ts.tv_sec = t.tv_sec;
    ts.tv_nsec = t.tv_nsec;
    return ts;
}

// Creates the item to write under `name`: a file opened for writing, or a symbolic link (then
// *fd is an O_PATH descriptor of the link). Answers EEXIST as dupFNErr.
OSStatus createItem(int folderFd, const QByteArray &name, const QByteArray *linkTarget, Descriptor *fd)
{
    if (linkTarget) {
        if (::symlinkat(linkTarget->constData(), folderFd, name.constData()) != 0)
            return lastError();
        // The link as made: opened without following it, so that later changes reach it alone.
        fd->reset(::openat(folderFd, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    } else {
        // Private until complete; the source's permissions are given at the end.
        fd->reset(::openat(folderFd, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    }
    return fd->isValid() ? status::noErr : lastError();
}

// Gives a whole unnamed copy its name: `name` itself while nothing has it, else (when it may
// replace what is there, and that is no folder) a temporary name first, renamed over the item
// in one step. Whether the name is free is told by the link itself, never by a look beforehand.
// Nothing named stays behind on failure.
OSStatus nameUnnamedCopy(int fd, int folderFd, const QByteArray &name, bool mayReplace, const QByteArray &prefix)
{
    const int linkError = linkUnnamedFile(fd, folderFd, name);
    if (linkError == 0)
        return status::noErr;
    if (linkError != EEXIST)
        return statusFromErrno(linkError);
    if (!mayReplace)
        return status::dupFNErr;
    struct stat existing;
    if (::fstatat(folderFd, name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(existing.st_mode))
        return status::dupFNErr;
    QByteArray temporary;
    int error = EEXIST;
    for (int attempt = 0; attempt < kTemporaryNameAttempts && error == EEXIST; ++attempt) {
        temporary = temporaryName(prefix);
        error = linkUnnamedFile(fd, folderFd, temporary);
    }
    if (error != 0)
        return statusFromErrno(error);
    CreatedItem linked(folderFd, temporary, fd);
    // rename(2) replaces a file or link and refuses a folder.
    if (::renameat(folderFd, temporary.constData(), folderFd, name.constData()) != 0)
        return lastError();
    linked.commit();
    return status::noErr;
}

QByteArray readLinkTarget(int linkFd, quint64 sizeHint, OSStatus *result)
{
    QByteArray target(static_cast<qsizetype>(std::max<quint64>(sizeHint, 64)) + 1, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::readlinkat(linkFd, "", target.data(), target.size());
        if (n < 0) {
            *result = lastError();
            return QByteArray();
        }
        if (n < target.size()) {
            target.resize(n);
            *result = status::noErr;
            return target;
        }
        target.resize(target.size() * 2);
    }
}

// Sets an attribute that is not a fork; a destination without user attributes cannot keep it,
// and that does not fail the copy (the resource fork is another matter, see the caller).
OSStatus setCatalogAttribute(int fd, const char *name, const void *value, size_t size)
{
    if (::fsetxattr(fd, name, value, size, 0) != 0 && errno != EOPNOTSUPP)
        return lastError();
    return status::noErr;
}

// The Finder info the copy gives the new file. The usual 32 bytes lose flag 0x0100 and are
// left out when nothing else is set in them. A value of any other length is not Finder info as
// the catalogue reads it, so nothing in it is known to be a flag: it is copied byte for byte.
std::optional<QByteArray> copiedFinderInfo(const std::optional<QByteArray> &info)
{
    constexpr qsizetype kFinderInfoLength = 32;
    if (!info || info->size() != kFinderInfoLength)
        return info;
    QByteArray value = *info;
    const quint16 flags = static_cast<quint16>(quint8(value[8]) << 8 | quint8(value[9])) & ~kFSCopyClearedFinderFlags;
    value[8] = char(flags >> 8);
    value[9] = char(flags);
    if (std::all_of(value.cbegin(), value.cend(), [](char b) { return b == 0; }))
        return std::nullopt;
    return value;
}

// Gives the new file its catalogue information, through its descriptor: the attributes that
// are not forks first (a user attribute needs a writable file), then the owner (a failure is
// ignored: a volume without owners refuses, and that is no reason to fail), the permission
// bits after it (a change of owner clears the set-id bits), and the times last, since every
// change before stamps them.
// createdMode: the permission bits the file was created with, when known exactly (its
// change is then left out where it would change nothing).
OSStatus setCatalog(int fd, const FSCopyCatalog &catalog, uid_t newOwner, gid_t newGroup,
                    std::optional<mode_t> createdMode)
{
    OSStatus result = status::noErr;
    if (catalog.finderInfo
        && (result = setCatalogAttribute(fd, platform::fs::kFinderInfoAttribute, catalog.finderInfo->constData(),
                                         catalog.finderInfo->size())) != status::noErr)
        return result;
    if (!catalog.backupDate.isEmpty()
        && (result = setCatalogAttribute(fd, platform::fs::kBackupDateAttribute, catalog.backupDate.constData(),
                                         catalog.backupDate.size())) != status::noErr)
        return result;
    if ((catalog.uid != newOwner || catalog.gid != newGroup) && ::fchown(fd, catalog.uid, catalog.gid) != 0)
        KLOG_DEBUG(QStringLiteral("fchown failed with errno %1").arg(errno));
    // A change of owner clears set-id bits only, which a file created with its final bits has not.
    if (createdMode != std::optional<mode_t>(catalog.mode & 07777) && ::fchmod(fd, catalog.mode & 07777) != 0
        && errno != EPERM && errno != EOPNOTSUPP)
        return lastError();
    const struct timespec times[2] = {catalog.accessTime, catalog.modificationTime};
    if (::futimens(fd, times) != 0)
        return lastError();
    return status::noErr;
}

// The forks and catalogue information of a regular file, from the open source to the open
// new file, owned by newOwner and newGroup as created. The hooks may change the catalogue
// information before it is set.
OSStatus copyFileContents(int in, int out, const struct statx &sx, const SourceAttributes &attributes,
                          FSCopyParams *params, const FSCopyOwner *owner, uid_t newOwner, gid_t newGroup,
                          std::optional<mode_t> createdMode)
{
    FSCopyCatalog catalog;
    OSStatus result = copyDataFork(in, out, sx, params, &catalog.dataSize);
    if (result != status::noErr)
        return result;
    QByteArray transformed;
    if (!attributes.resourceFork.isEmpty()) {
        if ((result = transformFork(params, attributes.resourceFork, &transformed)) != status::noErr)
            return result;
        if (::fsetxattr(out, platform::fs::kResourceForkAttribute, transformed.constData(), transformed.size(), 0) != 0)
            return cannotHoldAttribute(errno) ? kFSCopyResourceForkTooLargeErr : lastError();
        catalog.resourceForkSize = quint64(transformed.size());
    }
    for (const auto &[name, value] : attributes.namedForks) {
        if ((result = transformFork(params, value, &transformed)) != status::noErr)
            return result;
        if (::fsetxattr(out, name.constData(), transformed.constData(), transformed.size(), 0) != 0) {
            if (!cannotHoldAttribute(errno))
                return lastError();
            // Named forks are the file system's extras (origins, tags); a volume that cannot
            // keep them still gets the file.
            KLOG_WARN(QStringLiteral("Named fork %1 (%2 bytes) not kept: the destination cannot hold it")
                          .arg(QString::fromUtf8(name))
                          .arg(value.size()));
        }
    }
    catalog.uid = owner ? owner->uid : sx.stx_uid;
    catalog.gid = owner ? owner->gid : sx.stx_gid;
    catalog.mode = sx.stx_mode & 07777;
    catalog.accessTime = toTimespec(sx.stx_atime);
    catalog.modificationTime = toTimespec(sx.stx_mtime);
    catalog.finderInfo = copiedFinderInfo(attributes.finderInfo);
    catalog.backupDate = attributes.backupDate;
    if (params->hooks)
        params->hooks->willSetCatalog(&catalog);
    return setCatalog(out, catalog, newOwner, newGroup, createdMode);
}

OSStatus copyLinkMetadata(int link, const struct statx &sx, const FSCopyOwner *owner)
{
    const uid_t uid = owner ? owner->uid : sx.stx_uid;
    const gid_t gid = owner ? owner->gid : sx.stx_gid;
    if (::fchownat(link, "", uid, gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0)
        KLOG_DEBUG(QStringLiteral("fchownat failed with errno %1").arg(errno));
    const struct timespec times[2] = {toTimespec(sx.stx_atime), toTimespec(sx.stx_mtime)};
    if (::utimensat(link, "", times, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0 && errno != EPERM && errno != EOPNOTSUPP)
        return lastError();
    return status::noErr;
}

// Deletes the contents of the open folder fd, depth first.
OSStatus deleteContents(int fd, FSLockedItems locked);

OSStatus deleteEntry(int folderFd, const char *name, FSLockedItems locked)
{
    struct statx sx;
    if (::statx(folderFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &sx) != 0)
        return errno == ENOENT ? status::noErr : lastError();
    const bool isFolder = S_ISDIR(sx.stx_mode);
    const bool isLocked = sx.stx_attributes_mask & sx.stx_attributes & STATX_ATTR_IMMUTABLE;
    if (isLocked && locked == FSLockedItems::Refuse)
        return status::afpAccessDenied;
    if (isFolder || isLocked) {
        const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (isFolder ? O_DIRECTORY : 0);
        Descriptor item(::openat(folderFd, name, flags));
        if (!item.isValid())
            return lastError();
        OSStatus result = status::noErr;
        if (isLocked && (result = platform::fs::setImmutableFlag(item.get(), false)) != status::noErr)
            return result;
        if (isFolder && (result = deleteContents(item.get(), locked)) != status::noErr)
            return result;
    }
    if (::unlinkat(folderFd, name, isFolder ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT)
        return lastError();
    return status::noErr;
}

OSStatus deleteContents(int fd, FSLockedItems locked)
{
    // The listing gets its own descriptor, so that fd stays usable for the *at calls.
    const int listFd = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return lastError();
    DIR *dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return lastError();
    }
    // Names are collected first: deleting while reading may make a listing skip entries.
    std::vector<QByteArray> names;
    errno = 0;
    while (const struct dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    const int readError = errno;
    ::closedir(dir);
    if (readError != 0)
        return statusFromErrno(readError);
    for (const QByteArray &name : names) {
        const OSStatus result = deleteEntry(fd, name.constData(), locked);
        if (result != status::noErr)
            return result;
    }
    return status::noErr;
}

} // namespace

char *FSCopyBuffer::reserve(std::size_t size)
{
    if (size > _size || !_data) {
        _data.reset(new char[std::max<std::size_t>(size, 1)]);
        _size = size;
    }
    return _data.get();
}

void FSCopySetUnnamedFiles(bool enabled)
{
    unnamedCopies.store(enabled, std::memory_order_relaxed);
}

int FSCreateUnnamedFile(int folderFd, mode_t mode)
{
    return createUnnamedFile(folderFd, mode);
}

int FSLinkUnnamedFile(int fd, int folderFd, const QByteArray &name)
{
    return linkUnnamedFile(fd, folderFd, name);
}

FSNewFileOwnership FSNewFileOwnershipIn(int folderFd, const struct statx &folder, mode_t mode)
{
    return {effectiveIds().first, (folder.stx_mode & S_ISGID) ? folder.stx_gid : effectiveIds().second,
            finalCreationMode(mode, folderFd, folder)};
}

bool FSIsPlainName(const QByteArray &name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\0');
}

void setFSKernelCopyForTesting(FSKernelCopyFunction function)
{
    gKernelCopy.store(function ? function : &copyFileRange);
}

OSStatus WriteFork(int sourceFd, int destinationFd, FSCopyParams *params, quint64 forkSize)
{
    if (!params || (forkSize > 0 && (!params->buffer || params->bufferSize == 0)))
        return status::paramErr;
    ForkOutput output(destinationFd);
    return copyRun(sourceFd, &output, params, forkSize, Run::Data);
}

OSStatus FSCopyFileObject(const FileRef &source, const FileRef &destinationFolder, FSDuplicateAction duplicateAction,
                          const QString *newName, FileRef *newRef, TLCopyCallbacks *hooks, bool keepLocked,
                          const FSCopyOwner *owner, FSCopyBuffer *buffer)
{
    if (!source.isValid() || !destinationFolder.isValid())
        return status::paramErr;
    QString name;
    if (newName) {
        name = *newName;
    } else {
        const QString sourcePath = source.path();
        name = sourcePath.mid(sourcePath.lastIndexOf(u'/') + 1);
    }
    struct statx sx;
    if (::statx(source.fd(), "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &sx) != 0)
        return lastError();
    return FSCopyFileObjectFrom(source.fd(), FSSourceOpening::PathOnly, sx, destinationFolder, nullptr, duplicateAction,
                                name, newRef, hooks, keepLocked, owner, buffer);
}

OSStatus FSCopyFileObjectFrom(int sourceFd, FSSourceOpening opening, const struct statx &sx,
                              const FileRef &destinationFolder, const struct statx *folderStatus,
                              FSDuplicateAction duplicateAction, const QString &newName, FileRef *newRef,
                              TLCopyCallbacks *hooks, bool keepLocked, const FSCopyOwner *owner, FSCopyBuffer *buffer)
{
    if (sourceFd < 0 || !destinationFolder.isValid())
        return status::paramErr;
    const QByteArray name = QFile::encodeName(newName);
    if (!FSIsPlainName(name))
        return status::paramErr;

    // Its birth time tells a folder from a later one that got the same inode number.
    struct statx folder;
    if (folderStatus)
        folder = *folderStatus;
    else if (::statx(destinationFolder.fd(), "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME,
                     &folder)
             != 0)
        return lastError();
    if (!S_ISDIR(folder.stx_mode))
        return status::errFSNotAFolder;
    const int folderFd = destinationFolder.fd();
    const bool isLink = S_ISLNK(sx.stx_mode);
    if (!isLink && !S_ISREG(sx.stx_mode))
        return status::notAFileErr;

    // What is read from the source before anything is created. A source opened for reading
    // is read through its own descriptor; one opened for its path only is opened again through
    // the descriptor's /proc entry (never by its path, which may name another item by now).
    Descriptor reopened;
    int in = -1;
    SourceAttributes attributes;
    QByteArray linkTarget;
    OSStatus result = status::noErr;
    if (isLink) {
        linkTarget = readLinkTarget(sourceFd, sx.stx_size, &result);
        if (result != status::noErr)
            return result;
    } else {
        if (opening == FSSourceOpening::ForReading) {
            in = sourceFd;
        } else {
            char procPath[32];
            std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", sourceFd);
            reopened.reset(::open(procPath, O_RDONLY | O_NOCTTY | O_CLOEXEC));
            if (!reopened.isValid())
                return lastError();
            in = reopened.get();
        }
        if ((result = readAttributes(in, &attributes)) != status::noErr)
            return result;
    }

    // A regular file is written without a name where the file system allows it and gets its
    // name only once whole, so that a copy killed part-way leaves nothing in the folder.
    // Elsewhere (and for links) the new name is taken exclusively. Either way an item already
    // there is replaced only once the copy is complete: the copy goes under a temporary name,
    // renamed over it at the end.
    const bool mayReplace = duplicateAction == kDupeActionReplace;
    const std::optional<mode_t> createdMode = isLink ? std::nullopt : finalCreationMode(sx.stx_mode, folderFd, folder);
    Descriptor out(isLink ? -1 : createUnnamedFile(folderFd, createdMode.value_or(0600)));
    const bool unnamed = out.isValid();
    if (!unnamed && duplicateAction == kDupeActionNewUnnamedOnly)
        return status::dupFNErr;
    QByteArray createdName = name;
    bool replacing = false;
    const QByteArray temporaryPrefix = hooks ? hooks->temporaryNamePrefix() : QByteArray(kFSCopyTemporaryPrefix);
    const auto mayReplaceExisting = [&]() -> OSStatus {
        struct stat existing;
        if (::fstatat(folderFd, name.constData(), &existing, AT_SYMLINK_NOFOLLOW) != 0)
            return lastError();
        if (!mayReplace || S_ISDIR(existing.st_mode))
            return status::dupFNErr;
        replacing = true;
        return status::noErr;
    };
    if (!unnamed) {
        result = createItem(folderFd, name, isLink ? &linkTarget : nullptr, &out);
        if (result == status::dupFNErr && (result = mayReplaceExisting()) == status::noErr) {
            for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
                createdName = temporaryName(temporaryPrefix);
                result = createItem(folderFd, createdName, isLink ? &linkTarget : nullptr, &out);
                if (result != status::dupFNErr)
                    break;
            }
        }
    }
    if (result != status::noErr)
        return result;
    // Only a named item needs removing after a failure.
    std::optional<CreatedItem> created;
    if (!unnamed)
        created.emplace(folderFd, createdName, out.get());

    if (isLink) {
        result = copyLinkMetadata(out.get(), sx, owner);
    } else {
        FSCopyParams params;
        params.hooks = hooks;
        params.bytesTotal = sx.stx_size + static_cast<quint64>(attributes.resourceFork.size());
        // The buffer holds one chunk; a small file needs no more than its own size.
        const quint64 wanted = std::min<quint64>(kFSCopyDefaultChunkSize, (sx.stx_size + 4095) & ~quint64(4095));
        params.bufferSize = static_cast<quint32>(std::max<quint64>(wanted, kFSCopyMinChunkSize));
        // A small file's chunks go through a buffer on the stack: a block of this size from
        // the heap for every file (a buffer lent by a caller that copies one file is new too)
        // also has the allocator sort its small free blocks. Larger ones use the lent buffer.
        char stackBuffer[kSmallCopyBuffer];
        FSCopyBuffer ownBuffer;
        if (params.bufferSize <= sizeof stackBuffer)
            params.buffer = stackBuffer;
        else
            params.buffer = (buffer ? buffer : &ownBuffer)->reserve(params.bufferSize);
        // A new file belongs to this process (its group may come from a set-group-id folder);
        // changing it to what it already is would be a wasted call on every small file.
        const gid_t newGroup = (folder.stx_mode & S_ISGID) ? folder.stx_gid : effectiveIds().second;
        const uid_t newOwner = effectiveIds().first;
        // A named file is made as createItem makes it, whatever createdMode says.
        result = copyFileContents(in, out.get(), sx, attributes, &params, owner, newOwner, newGroup,
                                  unnamed ? createdMode : std::nullopt);
    }
    if (result != status::noErr)
        return result;
    if (hooks && !hooks->mayNameCopy())
        return kFSCopyAbortedErr;

    if (unnamed) {
        if ((result = nameUnnamedCopy(out.get(), folderFd, name, mayReplace, temporaryPrefix)) != status::noErr)
            return result;
    } else {
        if (replacing && ::renameat(folderFd, createdName.constData(), folderFd, name.constData()) != 0)
            return lastError();
        created->commit();
    }

    const bool sourceLocked = sx.stx_attributes_mask & sx.stx_attributes & STATX_ATTR_IMMUTABLE;
    if (keepLocked && sourceLocked && !isLink && platform::fs::setImmutableFlag(out.get(), true) != status::noErr)
        KLOG_WARN(QStringLiteral("Could not lock the copy %1: errno %2").arg(QFile::decodeName(name)).arg(errno));
    if (newRef)
        FileRef::child(destinationFolder, name, newRef);
    return status::noErr;
}

OSStatus FSDeleteObjects(const FileRef &folder, const QByteArray &name, FSLockedItems locked)
{
    if (!folder.isValid() || !FSIsPlainName(name))
        return status::paramErr;
    struct stat st;
    if (::fstatat(folder.fd(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return lastError();
    return deleteEntry(folder.fd(), name.constData(), locked);
}
