#pragma once

#include <QString>
#include <QVariantMap>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace hvdm {

class HVDevice;

// The drive status file ("HVDMStatus.plist") the status menu reads: a dictionary keyed by each
// drive's position in the list ("0" to "99"), each value the drive's product name, temperature
// condition, used space, security state, serial number and disk and CD names. Written whole
// (0644, a new file renamed over the old) only when its content changed, deleted when no drive is
// listed. The content last written is remembered only once the write succeeded, so a failed
// write is tried again at the next rebuild. Thread-safe.
class HVStatusFile {
public:
    explicit HVStatusFile(QString path);

    // 0 when the file is current (written, or unchanged); 1 when it could not be built (no drive,
    // a drive not ready) or written.
    int rebuild(const std::vector<std::shared_ptr<HVDevice>> &devices);
    // Deletes the file and forgets what it held.
    void remove();
    // One drive's entry; reads its security state from the drive.
    static QVariantMap deviceEntry(HVDevice &device);

private:
    const QString _path;
    std::mutex _mutex;
    std::optional<QVariantMap> _cache; // guarded by _mutex
};

} // namespace hvdm
