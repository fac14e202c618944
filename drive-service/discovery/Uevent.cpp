/*
 * Turns one raw datagram into an event, or into nullopt as soon as a part breaks the expected
 * form. Keys that discovery does not use are checked for form and then ignored.
 */
#include "drive-service/discovery/Uevent.h"

namespace hvdm {

std::optional<Uevent> Uevent::parse(const QByteArray &datagram)
{
    const QList<QByteArray> fields = datagram.split('\0');
    if (fields.isEmpty())
        return std::nullopt;
    const QByteArray &header = fields.first();
    const qsizetype at = header.indexOf('@');
    // This refuses a missing "@" as well as an empty action before it.
    if (at <= 0)
        return std::nullopt;
    Uevent event;
    event.action = header.left(at);
    event.devpath = header.mid(at + 1);
    for (qsizetype i = 1; i < fields.size(); ++i) {
        const QByteArray &field = fields.at(i);
        // The text ends with a NUL, so the split leaves an empty last field.
        if (field.isEmpty())
            continue;
        const qsizetype equals = field.indexOf('=');
        if (equals <= 0)
            return std::nullopt;
        const QByteArray key = field.left(equals);
        const QByteArray value = field.mid(equals + 1);
        if ((key == "ACTION" && value != event.action) || (key == "DEVPATH" && value != event.devpath))
            return std::nullopt;
        if (key == "SUBSYSTEM")
            event.subsystem = value;
        else if (key == "DEVTYPE")
            event.devtype = value;
        else if (key == "DEVNAME")
            event.devname = value.startsWith("/dev/") ? value.mid(5) : value;
    }
    // The devpath is later appended to the sysfs root, so it must not climb out of it.
    if (!event.devpath.startsWith('/') || event.devpath.contains("/../") || event.devpath.endsWith("/..")
        || event.devname.contains('/') || event.devname.startsWith('.'))
        return std::nullopt;
    return event;
}

} // namespace hvdm
