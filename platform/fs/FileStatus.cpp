/*
 * Folds errno values into the smaller set of status codes, so several errors can share one status
 * and the errno cannot be recovered from it.
 */
#include "platform/fs/FileStatus.h"

#include <cerrno>

namespace platform::fs {

OSStatus statusFromErrno(int error)
{
    switch (error) {
    case 0:
        return status::noErr;
    case ENOENT:
        return status::fnfErr;
    case ENOTDIR:
        return status::errFSNotAFolder;
    case EISDIR:
        return status::notAFileErr;
    case EEXIST:
        return status::dupFNErr;
    case EINVAL:
    case EBADF:
    case EFAULT:
        return status::paramErr;
    case ENAMETOOLONG:
        return status::errFSNameTooLong;
    // EROFS joins the permission errors, so a caller cannot tell a read-only file system from
    // missing rights.
    case EACCES:
    case EPERM:
    case EROFS:
        return status::afpAccessDenied;
    case ENOSPC:
        return status::errFSNotEnoughSpaceForOperation;
    case EDQUOT:
        return status::errFSQuotaExceeded;
    default:
        return status::ioErr;
    }
}

} // namespace platform::fs
