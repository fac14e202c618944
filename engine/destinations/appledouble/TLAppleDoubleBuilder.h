#pragma once

#include "engine/destinations/appledouble/TLAppleDoubleHeader.h"

#include <QByteArray>
#include <QString>

class QIODevice;

// Writes the side file of a local file (TLAppleDoubleHeader.h): entry 9 with the file's Finder
// info and extended Finder info when its catalogue information can be read, entry 10 when it is
// locked, entry 2 with its resource fork when it has one and is not a link ('slnk'). A file whose
// catalogue information cannot be read gets the 26-byte header alone. The file is read without
// following a final symbolic link. Made for one file; stateless otherwise.
class TLAppleDoubleBuilder {
public:
    // Writes the side file of the file at path into stream (opened for writing when it is not
    // open; closed at the end). Raises "AppleDouble Exception": "NULL stream" without a stream,
    // "Unable to get unresolved FSRef for <path>" when the file cannot be reached, "Unable to
    // write more data to stream" when the stream takes less, and the fork-reading reasons of
    // TLAppleDoubleUtils.
    void buildForTargetFile(const QString &path, QIODevice *stream);
    // The same into memory.
    QByteArray buildForTargetFile(const QString &path);
    // The header with its entries and offsets, as it would be written.
    static TLAppleDoubleHeader appleDoubleHeaderForFile(const QString &path);
};
