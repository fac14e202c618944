/*
 * Holds a side file as a header plus a list of entries and lays it out as bytes. The order of
 * calls matters: add the entries, then call computeOffsets, then bytes, which writes the
 * descriptors exactly as they stand.
 */
#include "engine/destinations/appledouble/TLAppleDoubleHeader.h"

#include "engine/destinations/appledouble/TLAppleDoubleConversions.h"
#include "engine/destinations/appledouble/TLAppleDoubleUtils.h"

TLAppleDoubleHeader TLAppleDoubleHeader::appleDoubleHeader()
{
    TLAppleDoubleHeader h;
    h.fileHeader.magicNumber = kAppleDoubleMagic;
    h.fileHeader.versionNumber = kAppleDoubleVersion;
    return h;
}

void TLAppleDoubleHeader::addEntry(const TLAppleDoubleEntry &entry)
{
    entries.append(entry);
    // The count is taken from the list, so an entry appended to the list directly would not be
    // counted until the next call here.
    fileHeader.numberOfEntries = quint16(entries.size());
}

void TLAppleDoubleHeader::computeOffsets()
{
    // Data starts after all descriptors, so each added entry moves every offset. With data of 32,
    // 4 and 100 bytes the offsets are 26 + 36 = 62, then 94 and 98.
    quint32 offset = quint32(kAppleDoubleHeaderSize + kAppleDoubleDescriptorSize * entries.size());
    for (TLAppleDoubleEntry &entry : entries) {
        entry.descriptor.offset = offset;
        entry.descriptor.length = quint32(entry.data.size());
        offset += entry.descriptor.length;
    }
}

QByteArray TLAppleDoubleHeader::bytes() const
{
    QByteArray out = TLAppleDoubleConversions::fileHeaderToBig(fileHeader);
    for (const TLAppleDoubleEntry &entry : entries)
        out += TLAppleDoubleConversions::entryDescriptorToBig(entry.descriptor);
    // Must run in the same order as the descriptors, since computeOffsets assumed the data back to
    // back in list order.
    for (const TLAppleDoubleEntry &entry : entries)
        out += entry.data;
    return out;
}

QString TLAppleDoubleHeader::description() const
{
    QString text = QString::asprintf("magicNumber = 0x%08X\nversionNumber = 0x%08X\nnumberOfEntries = %d\n",
                                     fileHeader.magicNumber, fileHeader.versionNumber, int(fileHeader.numberOfEntries));
    for (const TLAppleDoubleEntry &entry : entries) {
        // IDs print in decimal, so 0x80000002 appears as 2147483650.
        text += QStringLiteral("entryID = %1 (%2)\noffset = %3\nlength = %4\n")
                    .arg(entry.descriptor.entryID)
                    .arg(TLAppleDoubleUtils::stringForEntryID(entry.descriptor.entryID))
                    .arg(entry.descriptor.offset)
                    .arg(entry.descriptor.length);
    }
    return text;
}
