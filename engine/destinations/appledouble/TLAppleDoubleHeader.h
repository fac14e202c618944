#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>

class QIODevice;

// The AppleDouble side file (version 2): the part of a file an FTP server cannot keep (its
// Finder info, its locked flag and its resource fork), stored beside the data file. Layout, every
// number big-endian, offsets from the start of the side file:
//   0   4   magic number 0x00051607
//   4   4   version number 0x00020000
//   8   16  filler, zeros
//   24  2   number of entries n
//   26  12n entry descriptors: entry ID, offset of the entry's data, length of the entry's data
//   then the entries' data, back to back in descriptor order.
// This suite writes entries 9 (Finder info, 32 bytes), 10 (file info, 4 bytes: bit 0 locked,
// bit 1 protected) and 2 (the resource fork), in that order, each only when there is something
// to say. A secure plan's resource fork is stored enciphered as entry 0x80000002 instead of 2
// (an ID of the range the format leaves to other systems), so that a side file with entry 2
// (as every plain plan's, and a secure plan's written by earlier builds) is read as it always
// was, and a reader that knows only entry 2 skips the enciphered fork rather than apply it.

inline constexpr quint32 kAppleDoubleMagic = 0x00051607;
inline constexpr quint32 kAppleDoubleVersion = 0x00020000;
inline constexpr int kAppleDoubleHeaderSize = 26;
inline constexpr int kAppleDoubleDescriptorSize = 12;

// Entry IDs.
inline constexpr quint32 kADResourceForkEntry = 2;
inline constexpr quint32 kADEncipheredResourceForkEntry = 0x80000002;
inline constexpr quint32 kADFileCommentEntry = 4;
inline constexpr quint32 kADFileDatesEntry = 8;
inline constexpr quint32 kADFinderInfoEntry = 9;
inline constexpr quint32 kADMacintoshFileInfoEntry = 10;

// The fixed part of the side file, in host order.
struct ADFileHeader {
    quint32 magicNumber = 0;
    quint32 versionNumber = 0;
    std::array<quint8, 16> filler{};
    quint16 numberOfEntries = 0;
};

struct ADEntryDescriptor {
    quint32 entryID = 0;
    quint32 offset = 0;
    quint32 length = 0;
};

// The classic Finder info record followed by the extended one, in host order.
struct CompleteFinderInfo {
    struct {
        quint32 fdType = 0;
        quint32 fdCreator = 0;
        quint16 fdFlags = 0;
        struct {
            qint16 v = 0;
            qint16 h = 0;
        } fdLocation;
        qint16 fdFldr = 0;
    } finfo;
    struct {
        qint16 fdIconID = 0;
        std::array<qint16, 3> fdReserved{};
        qint8 fdScript = 0;
        qint8 fdXFlags = 0;
        qint16 fdComment = 0;
        qint32 fdPutAway = 0;
    } fxinfo;
};

// One entry: its descriptor and, for the entries this suite reads or writes, its data.
struct TLAppleDoubleEntry {
    ADEntryDescriptor descriptor;
    QByteArray data;
};

// A side file's header and its entries in order. A plain value.
class TLAppleDoubleHeader {
public:
    ADFileHeader fileHeader;
    QList<TLAppleDoubleEntry> entries;

    // Magic number and version of the format this suite writes, no entries.
    static TLAppleDoubleHeader appleDoubleHeader();
    bool isValid() const { return fileHeader.magicNumber == kAppleDoubleMagic && fileHeader.versionNumber == kAppleDoubleVersion; }
    // Appends the entry and counts it.
    void addEntry(const TLAppleDoubleEntry &entry);
    // Each entry's offset in order, the first at 26 + 12 * (number of entries), each length
    // the size of its data.
    void computeOffsets();
    // The whole side file: header, descriptors, data.
    QByteArray bytes() const;
    // "magicNumber = 0x%08X\nversionNumber = 0x%08X\nnumberOfEntries = %d\n" and each entry's
    // "entryID = %d (<name>)\noffset = %d\nlength = %d\n".
    QString description() const;
};
