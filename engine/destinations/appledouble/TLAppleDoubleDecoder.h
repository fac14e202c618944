#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QIODevice;

// A fork through a secure plan's cipher: the enciphered (or deciphered) bytes, or nullopt when
// the plan does not encipher (or has no key).
using TLAppleDoubleForkCipher = std::function<std::optional<QByteArray>(const QByteArray &fork)>;

// Reads a side file (TLAppleDoubleHeader.h) and applies it to a local file: the resource fork
// (entry 2, or entry 0x80000002 deciphered) replaces the file's fork, the Finder info (entry 9)
// becomes the file's Finder info and extended Finder info. Entries 4, 8 and 10 are read but not
// applied (the locked flag, the dates and the comment stay as the download left them); other
// entries are skipped.
//
// The side file comes from a server and is checked before anything is used: every descriptor
// and entry must lie within the bytes there are, a fixed-size entry must be at least its size
// (longer ones, which other writers make, are read from their start), and a fork larger than a
// file here can hold is refused. Nothing is changed on the file until the whole side file has
// been read and checked, so a refused side file leaves the file as it was.
//
// Failures raise "AppleDouble Exception" with the reason: "NULL target path", "Stream is NULL
// or has no bytes available", "Failed to read Apple Double Header", "Invalid Apple Double
// Header", "Unable to read AppleDouble Entry", "Unable to move to offset in stream", "Cannot
// create the FSRef for file <path> or this file is directory", "Unable to write data to
// resource fork", "Unable to decipher the resource fork". Made for one side file; not shared
// between threads.
class TLAppleDoubleDecoder {
public:
    // The side file at path (its size from the file system).
    static TLAppleDoubleDecoder withHeaderFile(const QString &path);
    static TLAppleDoubleDecoder withHeaderData(const QByteArray &data);
    // size bytes of an open or openable stream (not owned).
    static TLAppleDoubleDecoder withHeaderStream(QIODevice *stream, qint64 size);

    TLAppleDoubleDecoder(TLAppleDoubleDecoder &&) noexcept;
    ~TLAppleDoubleDecoder();

    // decipher turns an enciphered fork into its plain text, or answers nullopt when it cannot
    // (no key): the side file is then refused, so that the stored bytes never become the fork.
    // Called at most once, before anything is changed.
    void decodeForTargetFile(const QString &targetPath, const TLAppleDoubleForkCipher &decipher = {});

private:
    TLAppleDoubleDecoder();
    std::unique_ptr<QIODevice> _owned;
    QIODevice *_stream = nullptr;
    qint64 _streamSize = 0;
};
