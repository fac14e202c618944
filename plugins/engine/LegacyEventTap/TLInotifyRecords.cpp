/*
 * Splits the bytes of one inotify read into records by stepping an offset from header to header,
 * each step covering the header and the name length it states. A record that does not fit ends the
 * walk, since the start of the next one cannot be found. An overflow marker or an unterminated
 * name is noted as a loss, and the walk goes on, so the caller can get usable records and a loss
 * from the same read.
 */
#include "plugins/engine/LegacyEventTap/TLInotifyRecords.h"

#include <linux/limits.h>
#include <sys/inotify.h>

#include <cstddef>
#include <cstring>

namespace {

// Copies the bytes out instead of casting the pointer, because a field in a char buffer may lie at
// an address its type does not allow.
template <class T>
T inotifyField(const char *at)
{
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

} // namespace

TLInotifyRecords TLInotifyRecords::parse(const char *buffer, std::size_t length)
{
    TLInotifyRecords result;
    std::size_t offset = 0;
    while (offset < length) {
        const std::size_t remaining = length - offset;
        const char *at = buffer + offset;
        if (remaining < sizeof(inotify_event)) {
            result.noteLoss(QStringLiteral("a record cut short after %1 bytes").arg(remaining));
            break;
        }
        const quint32 nameLength = inotifyField<quint32>(at + offsetof(inotify_event, len));
        // The subtraction cannot wrap, since the check above left at least a header: with 40 bytes
        // remaining and a 16-byte header, a name length of 24 passes and 25 is a loss.
        if (nameLength > remaining - sizeof(inotify_event)) {
            result.noteLoss(QStringLiteral("a record whose name of %1 bytes runs past the %2 bytes remaining")
                                        .arg(nameLength)
                                        .arg(remaining));
            break;
        }
        // Moved on before the record is examined, so that each continue below goes to the next
        // record.
        offset += sizeof(inotify_event) + nameLength;
        TLInotifyRecord record;
        record.wd = inotifyField<qint32>(at + offsetof(inotify_event, wd));
        record.mask = inotifyField<quint32>(at + offsetof(inotify_event, mask));
        record.cookie = inotifyField<quint32>(at + offsetof(inotify_event, cookie));
        if (record.mask & IN_Q_OVERFLOW) {
            result.noteLoss(QStringLiteral("the kernel's event queue overflowed"));
            continue;
        }
        if (nameLength > 0) {
            const char *name = at + sizeof(inotify_event);
            // The stated length includes padding zeros, so the name ends at the first one.
            const void *end = std::memchr(name, 0, nameLength);
            if (!end) {
                result.noteLoss(QStringLiteral("a record whose name is not terminated"));
                continue;
            }
            record.name = QByteArray(name, int(static_cast<const char *>(end) - name));
        }
        result.records.append(record);
    }
    return result;
}

std::size_t TLInotifyRecords::largestRecordSize()
{
    return sizeof(inotify_event) + NAME_MAX + 1;
}
