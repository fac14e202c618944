#pragma once

#include "platform/fs/DiskWatcher.h"

#include <QString>

#include <algorithm>
#include <mutex>
#include <vector>

namespace testsupport {

// A disk watcher whose volumes the test sets: each change is reported at once, on the calling
// thread, as the system watcher reports on its own. Install it with
// platform::fs::ScopedDiskWatcher. Thread-safe.
class FakeDiskWatcher : public platform::fs::DiskWatcher {
public:
    std::vector<platform::fs::VolumeDescription> volumes() const override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _volumes;
    }

    // Adds (or replaces) the volume of that device and reports it appeared.
    void appear(const platform::fs::VolumeDescription &volume)
    {
        put(volume);
        emitAppeared(volume);
    }
    // Replaces the volume of that device and reports its new description.
    void change(const platform::fs::VolumeDescription &volume)
    {
        put(volume);
        emitDescriptionChanged(volume);
    }
    // Removes the volume of that device and reports it gone.
    void disappear(const QString &deviceName)
    {
        platform::fs::VolumeDescription gone{deviceName, QString(), QByteArray()};
        {
            std::lock_guard<std::mutex> lock(_mutex);
            const auto it = std::find_if(_volumes.begin(), _volumes.end(),
                                         [&](const auto &v) { return v.deviceName == deviceName; });
            if (it != _volumes.end()) {
                gone = *it;
                _volumes.erase(it);
            }
        }
        emitDisappeared(gone);
    }

private:
    void put(const platform::fs::VolumeDescription &volume)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (auto &v : _volumes) {
            if (v.deviceName == volume.deviceName) {
                v = volume;
                return;
            }
        }
        _volumes.push_back(volume);
    }

    mutable std::mutex _mutex;
    std::vector<platform::fs::VolumeDescription> _volumes; // guarded by _mutex
};

} // namespace testsupport
