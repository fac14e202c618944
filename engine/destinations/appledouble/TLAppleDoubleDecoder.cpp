/*
 * Parses a side file and applies its resource fork and Finder info to a local file. The three
 * factories bring a path, a byte array or a stream down to one seekable device and a size, and
 * decodeForTargetFile does the rest. It works in two phases: first it reads and checks the entries
 * into memory, then it looks at the target and writes. Problems with the device show up only in
 * decodeForTargetFile, as the factories do not raise.
 */
#include "engine/destinations/appledouble/TLAppleDoubleDecoder.h"

#include "engine/destinations/appledouble/TLAppleDoubleConversions.h"
#include "engine/destinations/appledouble/TLAppleDoubleHeader.h"
#include "engine/destinations/appledouble/TLAppleDoubleUtils.h"
#include "engine/model/base/TLException.h"
#include "platform/fs/CatalogInfo.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

[[noreturn]] void decoderFail(const char *reason)
{
    TLException::raiseFormat(QString(kAppleDoubleExceptionName), QString::fromLatin1(reason));
}

// Exactly n bytes at offset, or the reason raised.
QByteArray decoderReadAt(QIODevice *stream, qint64 offset, qint64 n)
{
    // Offsets count from the start of the device, so the side file must begin at its position 0.
    if (!stream->seek(offset))
        decoderFail("Unable to move to offset in stream");
    // A device may end before the size the caller gave; the short read is caught here.
    const QByteArray bytes = stream->read(n);
    if (bytes.size() != n)
        decoderFail("Unable to read AppleDouble Entry");
    return bytes;
}

} // namespace

TLAppleDoubleDecoder::TLAppleDoubleDecoder() = default;
// Moving _owned leaves the device at its address, so the copied _stream stays valid in the new
// object. The moved-from decoder no longer owns that device and must not be used.
TLAppleDoubleDecoder::TLAppleDoubleDecoder(TLAppleDoubleDecoder &&) noexcept = default;
// Defined here because the header only forward-declares QIODevice, and deleting through _owned
// needs the full type.
TLAppleDoubleDecoder::~TLAppleDoubleDecoder() = default;

TLAppleDoubleDecoder TLAppleDoubleDecoder::withHeaderFile(const QString &path)
{
    TLAppleDoubleDecoder d;
    auto file = std::make_unique<QFile>(path);
    d._streamSize = QFileInfo(path).size();
    // A file that does not open is recorded as size 0, which decodeForTargetFile later reports as
    // a stream without bytes.
    if (!file->open(QIODevice::ReadOnly))
        d._streamSize = 0;
    d._stream = file.get();
    d._owned = std::move(file);
    return d;
}

TLAppleDoubleDecoder TLAppleDoubleDecoder::withHeaderData(const QByteArray &data)
{
    TLAppleDoubleDecoder d;
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(data);
    buffer->open(QIODevice::ReadOnly);
    d._streamSize = data.size();
    d._stream = buffer.get();
    d._owned = std::move(buffer);
    return d;
}

TLAppleDoubleDecoder TLAppleDoubleDecoder::withHeaderStream(QIODevice *stream, qint64 size)
{
    TLAppleDoubleDecoder d;
    if (stream && !stream->isOpen())
        stream->open(QIODevice::ReadOnly);
    if (stream && stream->isSequential()) {
        // Read once into memory (no more than the side file can usefully hold), so that the
        // entries can be reached at their offsets.
        constexpr qint64 kMostRead = 16 * 1024 * 1024;
        // The size becomes the number of bytes really read, not the size announced. The caller's
        // stream stays open, since the decoder then works on its own buffer.
        return withHeaderData(stream->read(std::min(size, kMostRead)));
    }
    d._stream = stream;
    d._streamSize = size;
    return d;
}

// Keep the order of the phases: nothing may touch the target before the loop over the entries has
// ended, or a fault in a later entry would leave the file half changed.
void TLAppleDoubleDecoder::decodeForTargetFile(const QString &targetPath, const TLAppleDoubleForkCipher &decipher)
{
    if (targetPath.isEmpty())
        decoderFail("NULL target path");
    if (!_stream || !_stream->isOpen() || _streamSize <= 0)
        decoderFail("Stream is NULL or has no bytes available");
    const qint64 size = _streamSize;

    if (size < kAppleDoubleHeaderSize)
        decoderFail("Failed to read Apple Double Header");
    const QByteArray head = decoderReadAt(_stream, 0, kAppleDoubleHeaderSize);
    const ADFileHeader fileHeader = TLAppleDoubleConversions::fileHeaderFromBig(head.constData());
    if (fileHeader.magicNumber != kAppleDoubleMagic || fileHeader.versionNumber != kAppleDoubleVersion)
        decoderFail("Invalid Apple Double Header");

    // Computed in 64 bits and compared before the table is read, so a false count costs no large
    // read: 60000 entries would need 26 + 12 * 60000 = 720026 bytes.
    const qint64 descriptorsEnd = kAppleDoubleHeaderSize + qint64(kAppleDoubleDescriptorSize) * fileHeader.numberOfEntries;
    if (descriptorsEnd > size)
        decoderFail("Unable to read AppleDouble Entry");
    const QByteArray table = decoderReadAt(_stream, kAppleDoubleHeaderSize, descriptorsEnd - kAppleDoubleHeaderSize);

    // Both stay empty when their entry is absent, and the matching part of the target is then left
    // alone. If an entry ID repeats, the last one read wins.
    std::optional<QByteArray> fork;
    std::optional<QByteArray> finderInfo;
    for (int i = 0; i < fileHeader.numberOfEntries; ++i) {
        const ADEntryDescriptor d =
            TLAppleDoubleConversions::entryDescriptorFromBig(table.constData() + i * kAppleDoubleDescriptorSize);
        // The least length the entry must have. Forks have no fixed size, so 0 lets an empty one
        // through, which later removes the target's fork.
        qint64 fixed = -1;
        // Entries that are not read leave through continue, before the bounds check below.
        switch (d.entryID) {
        case kADResourceForkEntry:
        case kADEncipheredResourceForkEntry:
            fixed = 0;
            break;
        case kADFileCommentEntry:
            continue; // nothing read from it
        case kADFileDatesEntry:
            fixed = 16;
            break;
        case kADFinderInfoEntry:
            fixed = TLAppleDoubleConversions::kFinderInfoSize;
            break;
        case kADMacintoshFileInfoEntry:
            fixed = 4;
            break;
        default:
            continue;
        }
        // The sum is made in 64 bits: offset 0xFFFFFFFF with length 2 would wrap to 1 in 32 bits
        // and pass.
        if (qint64(d.offset) + qint64(d.length) > size || qint64(d.length) < fixed)
            decoderFail("Unable to read AppleDouble Entry");
        if (d.entryID == kADResourceForkEntry) {
            // Checked before reading, so that the announced length cannot ask for more memory than
            // a storable fork needs.
            if (d.length > TLAppleDoubleUtils::kMaxResourceForkSize)
                decoderFail("Unable to write data to resource fork");
            fork = decoderReadAt(_stream, d.offset, d.length);
        } else if (d.entryID == kADEncipheredResourceForkEntry) {
            if (d.length > TLAppleDoubleUtils::kMaxEncipheredResourceForkSize)
                decoderFail("Unable to write data to resource fork");
            // Without a decipher function the answer is nullopt too, so an enciphered fork is
            // refused and not passed over.
            fork = decipher ? decipher(decoderReadAt(_stream, d.offset, d.length)) : std::nullopt;
            if (!fork)
                decoderFail("Unable to decipher the resource fork");
            // The stored form may be 16 bytes longer than a fork, so the plain text needs its own
            // check against the smaller limit.
            if (fork->size() > TLAppleDoubleUtils::kMaxResourceForkSize)
                decoderFail("Unable to write data to resource fork");
        } else {
            // Just the fixed part is read, whatever the length says. For dates and file info the
            // read only proves that the bytes are there.
            const QByteArray data = decoderReadAt(_stream, d.offset, fixed);
            if (d.entryID == kADFinderInfoEntry)
                finderInfo = data;
        }
    }

    // lstat describes a link itself, which lets the steps below leave links unchanged.
    struct stat st {};
    const QByteArray target = QFile::encodeName(targetPath);
    if (::lstat(target.constData(), &st) != 0 || S_ISDIR(st.st_mode))
        TLException::raiseFormat(QString(kAppleDoubleExceptionName),
                                 QStringLiteral("Cannot create the FSRef for file %@ or this file is directory"), targetPath);

    // The fork goes first because writing it can raise; the Finder info is then still untouched.
    if (fork && !S_ISLNK(st.st_mode))
        TLAppleDoubleUtils::writeResourceFork(targetPath, *fork);
    if (finderInfo) {
        // Through the field conversion, so that the reserved words are set as zeros. A link
        // keeps no Finder info here; like any failure to set it, that is not an error.
        const QByteArray clean =
            TLAppleDoubleConversions::finderInfoToBig(TLAppleDoubleConversions::finderInfoFromBig(finderInfo->constData()));
        platform::fs::CatalogInfo info;
        std::memcpy(info.finderInfo.data(), clean.constData(), 16);
        std::memcpy(info.extFinderInfo.data(), clean.constData() + 16, 16);
        if (!S_ISLNK(st.st_mode))
            platform::fs::CatalogInfo::write(AT_FDCWD, target.constData(),
                                             platform::fs::catinfo::kFinderInfo | platform::fs::catinfo::kFinderXInfo, info);
    }
    // Closes a caller's seekable stream as well. The decoder is spent after this: a second call
    // finds the stream closed and raises.
    _stream->close();
}
