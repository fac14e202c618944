#pragma once

#include "platform/fs/FileStatus.h"

#include <QByteArray>

#include <memory>

namespace platform::fs {

// Lists the entries of one folder in bulk (getdents64 into a buffer allocated once per
// iterator), so that a scan can stat each entry relative to the open folder. The folder stays
// open until close(), open() of another folder or destruction: a paused scan keeps its place.
//
// Not thread-safe: one iterator belongs to one thread at a time (a paused scan may be resumed
// on another thread when the hand-over is synchronised).
class FolderIterator {
public:
    FolderIterator();
    ~FolderIterator();
    FolderIterator(const FolderIterator &) = delete;
    FolderIterator &operator=(const FolderIterator &) = delete;

    // Opens the folder at path (file-system bytes; symbolic links followed, as any path
    // lookup does), closing the folder open before. Paths longer than PATH_MAX are opened one
    // component at a time. Answers noErr, errFSNotAFolder when the path is not a folder, or the
    // status of the failing call (fnfErr, afpAccessDenied, ...).
    OSStatus open(const QByteArray &path);
    // Opens the folder that folderFd references (a descriptor of a folder, O_PATH will do),
    // closing the folder open before; folderFd stays the caller's. Answers as open(path).
    OSStatus openFolder(int folderFd);
    void close();
    bool isOpen() const { return _fd >= 0; }
    // The open folder's descriptor, for *at() calls on its entries.
    int fd() const { return _fd; }
    // The open folder's device and mount (statx's mount id).
    quint64 device() const { return _device; }
    quint64 mountId() const { return _mountId; }

    // The next entry other than "." and "..": noErr with *name (NUL-terminated, valid until the
    // next call) and *type (a DT_ value; DT_UNKNOWN when the file system does not say);
    // errFSNoMoreItems after the last; the status of the failing read otherwise (fnfErr when
    // the folder was removed meanwhile).
    OSStatus next(const char **name, unsigned char *type);

private:
    // Holds fd (opened for listing, or -1 with errno set) as the open folder.
    OSStatus take(int fd);

    int _fd = -1;
    quint64 _device = 0;
    quint64 _mountId = 0;
    std::unique_ptr<char[]> _buffer;
    long _filled = 0;
    long _position = 0;
    bool _atEnd = false;
};

} // namespace platform::fs
