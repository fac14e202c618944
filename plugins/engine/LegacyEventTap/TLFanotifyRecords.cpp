/*
 * Splits the bytes of a fanotify read into events and takes from each its mask, file-system
 * identifier, directory handle and entry name. parse() walks the events by event_len and hands
 * what follows each event's metadata to parseInformation(), which walks the information records by
 * their own len. Both report problems through noteLoss() on the one result being built, so an
 * unusable event is left out while those parsed before it stay. Nothing is kept between calls, and
 * descriptors found are only listed for the caller to close.
 */
#include "plugins/engine/LegacyEventTap/TLFanotifyRecords.h"

#include <sys/fanotify.h>
#include <fcntl.h>
#include <linux/limits.h>

#include <cstring>

namespace {

// Checks no bounds: the caller must have made sure that sizeof(T) bytes remain at this position.
template <class T>
T readField(const char *at)
{
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// Offsets in the fixed part of struct fanotify_event_metadata and the information records,
// read with memcpy so that a buffer of any alignment is safe.
constexpr std::size_t kMetadataSize = sizeof(fanotify_event_metadata);
constexpr std::size_t kInfoHeaderSize = sizeof(fanotify_event_info_header);
constexpr std::size_t kFsidSize = sizeof(__kernel_fsid_t);
// f_handle has no size of its own in the struct, so this counts handle_bytes and handle_type
// alone: 8 bytes.
constexpr std::size_t kHandleHeaderSize = sizeof(file_handle);

// The directory record of one event (the information records between metadata_len and
// event_len); false with the problem noted when they cannot be read.
bool parseInformation(const char *info, std::size_t length, TLFanotifyRecord &record, TLFanotifyRecords &result)
{
    bool found = false;
    std::size_t offset = 0;
    while (offset < length) {
        if (length - offset < kInfoHeaderSize) {
            result.noteLoss(QStringLiteral("an information record shorter than its header"));
            return false;
        }
        const char *header = info + offset;
        const quint8 type = readField<quint8>(header + offsetof(fanotify_event_info_header, info_type));
        const quint16 recordLength = readField<quint16>(header + offsetof(fanotify_event_info_header, len));
        // A length of 0 would leave offset where it is and loop for ever; one past the remaining
        // bytes would read into the next event.
        if (recordLength < kInfoHeaderSize || recordLength > length - offset) {
            result.noteLoss(QStringLiteral("an information record of length %1 where %2 bytes remain")
                                 .arg(recordLength)
                                 .arg(length - offset));
            return false;
        }
        const bool withName = type == FAN_EVENT_INFO_TYPE_DFID_NAME;
        // The first directory record wins; later ones, like records of other types, are only
        // stepped over.
        if (!found && (withName || type == FAN_EVENT_INFO_TYPE_DFID)) {
            const std::size_t fixed = kInfoHeaderSize + kFsidSize + kHandleHeaderSize;
            if (recordLength < fixed) {
                result.noteLoss(QStringLiteral("a directory record too short for its handle"));
                return false;
            }
            const quint32 handleBytes = readField<quint32>(header + kInfoHeaderSize + kFsidSize);
            // The subtraction cannot wrap, since recordLength was found to be at least fixed.
            if (handleBytes > recordLength - fixed) {
                result.noteLoss(QStringLiteral("a directory handle running past its record"));
                return false;
            }
            record.fsid = readField<quint64>(header + kInfoHeaderSize);
            // Copied with its header, so that the bytes can be passed to open_by_handle_at() as a
            // file_handle after the read buffer is reused.
            record.handle = QByteArray(header + kInfoHeaderSize + kFsidSize, int(kHandleHeaderSize + handleBytes));
            if (withName) {
                const char *name = header + fixed + handleBytes;
                // For a 44-byte record with an 8-byte handle, fixed is 20, the name starts at byte
                // 28 and room is 16. Padding may follow the terminating 0, so the name's end is
                // searched for.
                const std::size_t room = recordLength - fixed - handleBytes;
                const void *end = std::memchr(name, 0, room);
                if (!end || end == name) {
                    result.noteLoss(QStringLiteral("a directory record whose name is empty or unterminated"));
                    return false;
                }
                record.name = QByteArray(name, int(static_cast<const char *>(end) - name));
            } else {
                record.name = QByteArrayLiteral(".");
            }
            found = true;
        }
        offset += recordLength;
    }
    if (!found)
        result.noteLoss(QStringLiteral("an event without a directory record"));
    return found;
}

} // namespace

TLFanotifyRecords TLFanotifyRecords::parse(const char *buffer, std::size_t length)
{
    TLFanotifyRecords result;
    std::size_t offset = 0;
    while (offset < length) {
        const std::size_t remaining = length - offset;
        const char *at = buffer + offset;
        // The first 8 bytes are enough for the three fields read next; the rest of the metadata is
        // covered by the length checks below.
        if (remaining < offsetof(fanotify_event_metadata, metadata_len) + sizeof(quint16)) {
            result.noteLoss(QStringLiteral("a record cut short after %1 bytes").arg(remaining));
            break;
        }
        const quint32 eventLength = readField<quint32>(at + offsetof(fanotify_event_metadata, event_len));
        const quint8 version = readField<quint8>(at + offsetof(fanotify_event_metadata, vers));
        const quint16 metadataLength = readField<quint16>(at + offsetof(fanotify_event_metadata, metadata_len));
        if (eventLength < kMetadataSize) {
            // Nothing after it can be found again: a zero length would never advance.
            result.noteLoss(QStringLiteral("a record of length %1").arg(eventLength));
            break;
        }
        if (eventLength > remaining) {
            result.noteLoss(QStringLiteral("a record of %1 bytes where %2 remain").arg(eventLength).arg(remaining));
            break;
        }
        // Advanced before the checks that continue, so that an event refused there is skipped and
        // the next one still read.
        offset += eventLength;
        if (version != FANOTIFY_METADATA_VERSION || metadataLength < kMetadataSize || metadataLength > eventLength) {
            result.noteLoss(QStringLiteral("a record of layout version %1 with a header of %2 bytes")
                                 .arg(version)
                                 .arg(metadataLength));
            continue;
        }
        TLFanotifyRecord record;
        record.mask = readField<quint64>(at + offsetof(fanotify_event_metadata, mask));
        const qint32 fd = readField<qint32>(at + offsetof(fanotify_event_metadata, fd));
        // Listed before the event can be refused for overflow or bad information, so that its
        // descriptor is closed in those cases too.
        if (fd >= 0)
            result.descriptors.append(fd);
        // An overflow event names no directory, so it must not reach parseInformation(), which
        // would report the wrong problem.
        if (record.mask & FAN_Q_OVERFLOW) {
            result.noteLoss(QStringLiteral("the kernel's event queue overflowed"));
            continue;
        }
        if (parseInformation(at + metadataLength, eventLength - metadataLength, record, result))
            result.records.append(record);
    }
    return result;
}

std::size_t TLFanotifyRecords::largestRecordSize()
{
    // 24 + 4 + 8 + 8 + 128 + 255 + 1 = 428 bytes, the last one for the name's terminating 0.
    return kMetadataSize + kInfoHeaderSize + kFsidSize + kHandleHeaderSize + MAX_HANDLE_SZ + NAME_MAX + 1;
}
