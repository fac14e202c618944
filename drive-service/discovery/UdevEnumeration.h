#pragma once

#include <QByteArray>
#include <QStringList>

#include <optional>

namespace hvdm {

// The devices the system's device library (libudev) lists now in a subsystem ("usb", "block"),
// of one device type when `devtype` is not empty ("usb_interface", "disk"): their sysfs paths
// ("/sys/devices/..."), sorted. Listing reads sysfs and needs no udev daemon. nullopt when
// libudev cannot start or list.
std::optional<QStringList> udevDevicePaths(const QByteArray &subsystem, const QByteArray &devtype = {});

} // namespace hvdm
