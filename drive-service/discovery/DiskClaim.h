#pragma once

#include <QString>

namespace hvdm {

// An exclusive claim on a whole-disk node: flock(LOCK_EX) on "/dev/<name>", which udev and the
// disk manager honour by leaving the disk alone while it is held. Taken without waiting; a claim
// that cannot be taken (another holder, no node) is simply not held. Released when destroyed.
class DiskClaim {
public:
    DiskClaim(const QString &devFolder, const QString &diskName);
    ~DiskClaim();
    DiskClaim(const DiskClaim &) = delete;
    DiskClaim &operator=(const DiskClaim &) = delete;

    bool held() const { return _fd >= 0; }

private:
    int _fd = -1;
};

} // namespace hvdm
