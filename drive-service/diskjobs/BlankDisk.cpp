/*
 * Blanks the start and end of a disk with zeros through a single exclusive descriptor. The node is
 * opened with retries, checked and measured through that descriptor, written, synced and closed,
 * in this order, so that the checks apply to the very node that is written. Errors are passed back
 * as errno values.
 */
#include "drive-service/diskjobs/BlankDisk.h"

#include "platform/core/Logger.h"

#include <QByteArray>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace hvdm {

namespace {

// Writes `length` zeros from `offset`; answers 0 or an errno. `zeros` must hold at least the
// smaller of `length` and `chunk`, as each write reads from its start.
int writeZerosAt(int fd, const std::vector<char> &zeros, std::uint64_t offset, std::uint64_t length, std::uint64_t chunk)
{
    while (length > 0) {
        const std::uint64_t piece = std::min(length, chunk);
        std::uint64_t done = 0;
        while (done < piece) {
            const ssize_t n = ::pwrite(fd, zeros.data(), piece - done, static_cast<off_t>(offset + done));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            // No progress and no errno: without this the loop would never end.
            if (n == 0)
                return EIO;
            done += static_cast<std::uint64_t>(n); // a short write goes on from where it stopped
        }
        offset += piece;
        length -= piece;
    }
    return 0;
}

} // namespace

int BlankDisk(const QString &nodePath, const BlankOptions &options)
{
    std::this_thread::sleep_for(options.initialWait);
    KLOG_INFO(QStringLiteral("BlankDisk thread starting: trying to open %1").arg(nodePath));
    const QByteArray path = nodePath.toLocal8Bit();
    int fd = -1;
    // With the default 30 retries there are up to 31 attempts, about a minute of waiting after the
    // initial wait.
    for (int attempt = 0;; ++attempt) {
        fd = ::open(path.constData(), O_WRONLY | O_EXCL | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0)
            break;
        // Kept before logging, which may change errno.
        const int error = errno;
        KLOG_WARN(QStringLiteral("open(%1, O_WRONLY|O_EXCL) failed err == %2").arg(nodePath).arg(error));
        if (error != EBUSY || attempt >= options.retries)
            return error;
        std::this_thread::sleep_for(options.retryWait);
    }
    KLOG_INFO(QStringLiteral("dev node opened OK"));
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    std::uint64_t size = 0;
    std::uint64_t blockSize = 512;
    if (S_ISBLK(status.st_mode)) {
        // Compares the opened node, not the path, so a later swap of the path changes nothing.
        if (options.expectedDevice != 0 && status.st_rdev != options.expectedDevice) {
            KLOG_ERROR(QStringLiteral("%1 is not the disk it was (device number changed): not blanked").arg(nodePath));
            ::close(fd);
            return ENODEV;
        }
        int sectorSize = 0;
        if (::ioctl(fd, BLKSSZGET, &sectorSize) != 0 || ::ioctl(fd, BLKGETSIZE64, &size) != 0) {
            const int error = errno;
            KLOG_ERROR(QStringLiteral("ioctl(BLKSSZGET/BLKGETSIZE64) failed err == %1").arg(error));
            ::close(fd);
            return error;
        }
        if (sectorSize > 0)
            blockSize = static_cast<std::uint64_t>(sectorSize);
    } else if (S_ISREG(status.st_mode)) {
        size = static_cast<std::uint64_t>(status.st_size);
    } else {
        ::close(fd);
        return ENOTBLK;
    }
    // Chunks: the largest multiple of the block size not above 8 MiB (one block when larger).
    const std::uint64_t chunk = std::max(blockSize, kBlankBytes / blockSize * blockSize);
    const std::uint64_t head = std::min(size, kBlankBytes);
    // The tail is written only when the head was 8 MiB, so one buffer of the head's chunks serves both.
    std::vector<char> zeros(std::min(chunk, head), 0);
    int result = writeZerosAt(fd, zeros, 0, head, chunk);
    // Between 8 and 16 MiB the two ranges overlap: for 12 MiB the tail starts at 4 MiB, and 4 to 8
    // MiB is written twice.
    if (result == 0 && size > kBlankBytes)
        result = writeZerosAt(fd, zeros, size - kBlankBytes, kBlankBytes, chunk);
    if (result != 0)
        KLOG_ERROR(QStringLiteral("write failed err == %1").arg(result));
    // Cached writes can fail late; such an error surfaces only here.
    if (result == 0 && ::fdatasync(fd) != 0)
        result = errno;
    // Closes in every case, but a close error never hides an earlier one.
    if (::close(fd) != 0 && result == 0)
        result = errno;
    return result;
}

} // namespace hvdm
