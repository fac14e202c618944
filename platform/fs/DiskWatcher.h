#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace platform::fs {

// One volume as the disk watcher sees it: the disk (or network share) that holds it, where it is
// mounted, and the identity of its file system.
struct VolumeDescription {
    // Kernel name of the block device ("sdb1", "dm-0"); for a volume on no block device, the
    // mount's source ("server:/export").
    QString deviceName;
    // Mount point; empty while the device holds no mounted volume.
    QString volumePath;
    // The file system's UUID as 16 bytes; empty when it has none or it cannot be read.
    QByteArray volumeUUID;

    bool operator==(const VolumeDescription &other) const = default;
};

// Volumes appearing, disappearing and changing (mounted, unmounted, moved to another mount
// point, given another file system): what the devices of the backup destinations follow.
//
// Subscribers get the events on the watcher's own thread and hand them to their own; a
// subscriber must not block. The callbacks of one subscription are never called at the same
// time. Once unsubscribe() has returned, no callback of that subscription starts (one already
// running on the watcher's thread may still finish, unless unsubscribe() is called from inside
// it).
//
// The process's watcher is shared(): the system watcher (SystemDiskWatcher), started on first
// use, unless a test installed another with setShared() or ScopedDiskWatcher. Thread-safe.
class DiskWatcher {
public:
    struct Callbacks {
        std::function<void(const VolumeDescription &)> appeared;
        std::function<void(const VolumeDescription &)> disappeared;
        std::function<void(const VolumeDescription &)> descriptionChanged;
    };
    using Token = std::uint64_t;

    DiskWatcher() = default;
    virtual ~DiskWatcher();
    DiskWatcher(const DiskWatcher &) = delete;
    DiskWatcher &operator=(const DiskWatcher &) = delete;

    // A token, never 0; missing callbacks are not called.
    Token subscribe(Callbacks callbacks);
    void unsubscribe(Token token);

    // The volumes known now.
    virtual std::vector<VolumeDescription> volumes() const = 0;
    // The volume whose mount point is exactly mountPath; nullopt when none is.
    std::optional<VolumeDescription> describeVolumeAt(const QString &mountPath) const;

    static std::shared_ptr<DiskWatcher> shared();
    // Installs the process's watcher (nullptr: the system watcher again, on next use).
    static void setShared(std::shared_ptr<DiskWatcher> watcher);

protected:
    // What a watcher calls when it sees a change, on its own thread.
    void emitAppeared(const VolumeDescription &volume);
    void emitDisappeared(const VolumeDescription &volume);
    void emitDescriptionChanged(const VolumeDescription &volume);
    // Emits the events that turn the volumes `before` into `after`, matched by device name:
    // disappeared ones first, then changed ones, then new ones, each in the order of its list.
    void emitDifferences(const std::vector<VolumeDescription> &before, const std::vector<VolumeDescription> &after);

private:
    struct Subscriber;
    void deliver(std::function<void(const VolumeDescription &)> Callbacks::*which, const VolumeDescription &volume);
    std::vector<std::shared_ptr<Subscriber>> snapshot() const;

    mutable std::mutex _mutex;
    std::vector<std::shared_ptr<Subscriber>> _subscribers; // guarded by _mutex
    Token _nextToken = 1;                                  // guarded by _mutex
};

// Installs a watcher for its lifetime and puts the previous one back (for tests).
class ScopedDiskWatcher {
public:
    explicit ScopedDiskWatcher(std::shared_ptr<DiskWatcher> watcher);
    ~ScopedDiskWatcher();
    ScopedDiskWatcher(const ScopedDiskWatcher &) = delete;
    ScopedDiskWatcher &operator=(const ScopedDiskWatcher &) = delete;

private:
    std::shared_ptr<DiskWatcher> _previous;
};

} // namespace platform::fs
