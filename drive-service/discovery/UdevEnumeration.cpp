/*
 * Lists device paths through libudev, narrowed by subsystem and, if wanted, by device type. A
 * failure to set up or scan gives nullopt, so a caller can tell it from an empty list and fall
 * back to another source.
 */
#include "drive-service/discovery/UdevEnumeration.h"

#include <libudev.h>

#include <memory>

namespace hvdm {

namespace {

// These deleters let unique_ptr drop the libudev references on each return path.
struct UdevUnref {
    void operator()(struct udev *context) const { udev_unref(context); }
};
struct EnumerateUnref {
    void operator()(struct udev_enumerate *enumerate) const { udev_enumerate_unref(enumerate); }
};
struct UdevDeviceUnref {
    void operator()(struct udev_device *device) const { udev_device_unref(device); }
};

} // namespace

std::optional<QStringList> udevDevicePaths(const QByteArray &subsystem, const QByteArray &devtype)
{
    const std::unique_ptr<struct udev, UdevUnref> context(udev_new());
    if (!context)
        return std::nullopt;
    // Declared after the context, so it is released before it.
    const std::unique_ptr<struct udev_enumerate, EnumerateUnref> enumerate(udev_enumerate_new(context.get()));
    if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), subsystem.constData()) < 0
        || udev_enumerate_scan_devices(enumerate.get()) < 0)
        return std::nullopt;
    QStringList paths;
    struct udev_list_entry *entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get()))
    {
        // The entry's name holds the sysfs path.
        const char *path = udev_list_entry_get_name(entry);
        if (!path)
            continue;
        if (!devtype.isEmpty()) {
            // The device type is read from the device's own uevent attribute.
            const std::unique_ptr<struct udev_device, UdevDeviceUnref> device(udev_device_new_from_syspath(context.get(), path));
            // The type text belongs to the device object, so it is compared while that object
            // lives. A device that vanished since the scan gives null and is skipped.
            const char *type = device ? udev_device_get_devtype(device.get()) : nullptr;
            if (!type || devtype != type)
                continue;
        }
        paths << QString::fromUtf8(path);
    }
    paths.sort();
    return paths;
}

} // namespace hvdm
