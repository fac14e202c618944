/*
 * Converts the side file's records between their packed big-endian bytes and host-order structs,
 * one field at a time. The readers pick fields at fixed offsets and the writers append them in the
 * same order, so a record's layout is spelled out twice and both sides must change together.
 * Working by field keeps struct padding and the host's byte order out of the stored bytes.
 */
#include "engine/destinations/appledouble/TLAppleDoubleConversions.h"

#include <QtEndian>

namespace {

quint32 adLoad32(const char *p)
{
    return qFromBigEndian<quint32>(p);
}

quint16 adLoad16(const char *p)
{
    return qFromBigEndian<quint16>(p);
}

void adStore32(QByteArray &out, quint32 v)
{
    char b[4];
    qToBigEndian(v, b);
    out.append(b, 4);
}

void adStore16(QByteArray &out, quint16 v)
{
    char b[2];
    qToBigEndian(v, b);
    out.append(b, 2);
}

} // namespace

namespace TLAppleDoubleConversions {

ADFileHeader fileHeaderFromBig(const char *bytes)
{
    ADFileHeader h;
    h.magicNumber = adLoad32(bytes);
    h.versionNumber = adLoad32(bytes + 4);
    // The count sits at 24, after two 4-byte numbers and the 16 filler bytes, which are not read.
    h.numberOfEntries = adLoad16(bytes + 24);
    return h;
}

QByteArray fileHeaderToBig(const ADFileHeader &header)
{
    QByteArray out;
    adStore32(out, header.magicNumber);
    adStore32(out, header.versionNumber);
    // Zeros go out whatever header.filler holds; they keep the count at offset 24 and the record
    // at 26 bytes.
    out.append(16, '\0');
    adStore16(out, header.numberOfEntries);
    return out;
}

ADEntryDescriptor entryDescriptorFromBig(const char *bytes)
{
    return {adLoad32(bytes), adLoad32(bytes + 4), adLoad32(bytes + 8)};
}

QByteArray entryDescriptorToBig(const ADEntryDescriptor &descriptor)
{
    QByteArray out;
    adStore32(out, descriptor.entryID);
    adStore32(out, descriptor.offset);
    adStore32(out, descriptor.length);
    return out;
}

CompleteFinderInfo finderInfoFromBig(const char *b)
{
    CompleteFinderInfo i;
    i.finfo.fdType = adLoad32(b);
    i.finfo.fdCreator = adLoad32(b + 4);
    i.finfo.fdFlags = adLoad16(b + 8);
    // Loaded unsigned, then cast to keep the sign: the bytes FF FE become -2.
    i.finfo.fdLocation.v = qint16(adLoad16(b + 10));
    i.finfo.fdLocation.h = qint16(adLoad16(b + 12));
    i.finfo.fdFldr = qint16(adLoad16(b + 14));
    i.fxinfo.fdIconID = qint16(adLoad16(b + 16));
    i.fxinfo.fdScript = qint8(b[24]);
    i.fxinfo.fdXFlags = qint8(b[25]);
    i.fxinfo.fdComment = qint16(adLoad16(b + 26));
    i.fxinfo.fdPutAway = qint32(adLoad32(b + 28));
    return i;
}

QByteArray finderInfoToBig(const CompleteFinderInfo &i)
{
    QByteArray out;
    adStore32(out, i.finfo.fdType);
    adStore32(out, i.finfo.fdCreator);
    adStore16(out, i.finfo.fdFlags);
    adStore16(out, quint16(i.finfo.fdLocation.v));
    adStore16(out, quint16(i.finfo.fdLocation.h));
    adStore16(out, quint16(i.finfo.fdFldr));
    adStore16(out, quint16(i.fxinfo.fdIconID));
    // The three reserved words, bytes 18 to 23, which finderInfoFromBig skips. Without them the
    // script byte would miss offset 24 and the record its 32 bytes.
    out.append(6, '\0');
    out.append(char(i.fxinfo.fdScript));
    out.append(char(i.fxinfo.fdXFlags));
    adStore16(out, quint16(i.fxinfo.fdComment));
    adStore32(out, quint32(i.fxinfo.fdPutAway));
    return out;
}

} // namespace TLAppleDoubleConversions
