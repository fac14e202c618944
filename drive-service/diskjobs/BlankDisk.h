#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <sys/types.h>

namespace hvdm {

// Zeroes the first and the last 8 MiB of a disk (a disk not above 8 MiB is zeroed once, whole);
// nothing between is touched. The node is opened O_WRONLY|O_EXCL|O_CLOEXEC, which a block device
// refuses with EBUSY while anything has it open or mounted: that is tried again, `retries` times,
// `retryWait` apart. An expected device number other than 0 must be the node's (a node replaced
// meanwhile is never written). The size comes from BLKSSZGET/BLKGETSIZE64 for a block device, from
// the file's size for a regular file (a simulated disk). Short writes are continued and the data
// synced before close. Answers 0 or the first errno. Runs on a worker thread; logs each step.
struct BlankOptions {
    std::chrono::milliseconds initialWait{2000};
    std::chrono::milliseconds retryWait{2000};
    int retries = 30;
    dev_t expectedDevice = 0;
};

constexpr std::uint64_t kBlankBytes = 8 * 1024 * 1024;

int BlankDisk(const QString &nodePath, const BlankOptions &options = {});

} // namespace hvdm
