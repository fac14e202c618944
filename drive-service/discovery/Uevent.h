#pragma once

#include <QByteArray>
#include <QHash>

#include <optional>

namespace hvdm {

// One device event as the kernel broadcasts it on its uevent netlink group:
// "action@devpath\0KEY=VALUE\0...". Only the fields discovery reads are kept.
struct Uevent {
    QByteArray action;    // "add", "remove", "change", ...
    QByteArray devpath;   // below the sysfs root: "/devices/pci0000:00/.../1-2:1.0"
    QByteArray subsystem; // "usb", "block", ...
    QByteArray devtype;   // "usb_interface", "disk", "partition", ...
    QByteArray devname;   // "sdb" for block devices, empty otherwise

    // Reads one datagram. The message comes from outside the process: nullopt for anything that
    // is not a well-formed kernel message (udev's own "libudev" messages included): no "@"
    // header, a header that disagrees with ACTION or DEVPATH, a devpath not starting with "/",
    // holding "..", or a field without "=".
    static std::optional<Uevent> parse(const QByteArray &datagram);
};

} // namespace hvdm
