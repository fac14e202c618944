/*
 * Turns a local file's catalogue information and resource fork into the bytes of a side file.
 * appleDoubleHeaderForFile gathers the entries and then fixes their offsets; the stream form of
 * buildForTargetFile checks its arguments, asks for that header and writes it in one piece. The
 * in-memory form goes through the stream form, so both give the same bytes. A bad stream or path
 * raises, while unreadable catalogue information just leaves the entries out.
 */
#include "engine/destinations/appledouble/TLAppleDoubleBuilder.h"

#include "engine/destinations/appledouble/TLAppleDoubleConversions.h"
#include "engine/destinations/appledouble/TLAppleDoubleUtils.h"
#include "engine/model/base/TLException.h"
#include "platform/fs/CatalogInfo.h"

#include <QBuffer>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

constexpr quint32 kSymbolicLinkType = 0x736C6E6B; // 'slnk'

} // namespace

TLAppleDoubleHeader TLAppleDoubleBuilder::appleDoubleHeaderForFile(const QString &path)
{
    TLAppleDoubleHeader header = TLAppleDoubleHeader::appleDoubleHeader();
    platform::fs::CatalogInfo info;
    const quint32 bitmap = platform::fs::catinfo::kNodeFlags | platform::fs::catinfo::kFinderInfo
                           | platform::fs::catinfo::kFinderXInfo | platform::fs::catinfo::kRsrcSizes;
    if (platform::fs::CatalogInfo::read(AT_FDCWD, QFile::encodeName(path).constData(), bitmap, &info) == 0) {
        QByteArray raw(reinterpret_cast<const char *>(info.finderInfo.data()), 16);
        raw.append(reinterpret_cast<const char *>(info.extFinderInfo.data()), 16);
        // Field by field, so that the reserved words go out as zeros.
        const CompleteFinderInfo finder = TLAppleDoubleConversions::finderInfoFromBig(raw.constData());
        // Offset and length go in as 0 here and below; computeOffsets fills them once the number
        // of entries is known.
        header.addEntry({{kADFinderInfoEntry, 0, 0}, TLAppleDoubleConversions::finderInfoToBig(finder)});

        const quint32 flags = info.isLocked() ? 1u : 0u;
        if (flags != 0) {
            // A big-endian 4-byte number with the flag in its last byte: a locked file gives 00 00
            // 00 01.
            QByteArray value(4, '\0');
            value[3] = char(flags);
            header.addEntry({{kADMacintoshFileInfoEntry, 0, 0}, value});
        }

        if (finder.finfo.fdType != kSymbolicLinkType && (info.rsrcLogicalSize != 0 || info.rsrcPhysicalSize != 0)) {
            // The attribute's own size counts first. When that is 0 the catalogue's logical size
            // is used, and readResourceFork raises unless it finds exactly that many bytes; with
            // both 0 no entry is made.
            const quint32 size = TLAppleDoubleUtils::resourceForkSize(path);
            const quint32 expected = size != 0 ? size : quint32(info.rsrcLogicalSize);
            if (expected != 0)
                header.addEntry({{kADResourceForkEntry, 0, 0}, TLAppleDoubleUtils::readResourceFork(path, expected)});
        }
    }
    header.computeOffsets();
    return header;
}

void TLAppleDoubleBuilder::buildForTargetFile(const QString &path, QIODevice *stream)
{
    if (!stream)
        TLException::raiseFormat(QString(kAppleDoubleExceptionName), QStringLiteral("NULL stream"));
    // An unreachable path has to be caught here, because appleDoubleHeaderForFile does not report
    // a failed catalogue read.
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        TLException::raiseFormat(QString(kAppleDoubleExceptionName), QStringLiteral("Unable to get unresolved FSRef for %@"), path);
    if (!stream->isOpen() && !stream->open(QIODevice::WriteOnly))
        TLException::raiseFormat(QString(kAppleDoubleExceptionName), QStringLiteral("Stream is NULL or has no space available"));
    const QByteArray bytes = appleDoubleHeaderForFile(path).bytes();
    const qint64 written = stream->write(bytes);
    stream->close();
    if (written != bytes.size())
        TLException::raiseFormat(QString(kAppleDoubleExceptionName), QStringLiteral("Unable to write more data to stream"));
}

QByteArray TLAppleDoubleBuilder::buildForTargetFile(const QString &path)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buildForTargetFile(path, &buffer);
    return bytes;
}
