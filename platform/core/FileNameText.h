#pragma once

#include <QByteArrayView>
#include <QString>

#include <string>

// The text of a file name or path read from the file system (a folder listing, a link's
// target, a catalogue column). Linux names are bytes; a name starting with U+FEFF (the bytes
// EF BB BF) is a name of its own, distinct from the same name without it. QString::fromUtf8,
// QFile::decodeName and QString::fromLocal8Bit take that initial U+FEFF for a byte-order mark
// and drop it, which would turn "\uFEFFabc" into "abc"; these keep it. Every other byte
// sequence decodes as QString::fromUtf8 decodes it. The other direction needs nothing of its
// own: QString::toUtf8 and QFile::encodeName give the bytes EF BB BF back for an initial
// U+FEFF. Thread-safe.
namespace platform::path {

QString nameFromBytes(QByteArrayView bytes);

inline QString nameFromBytes(const char *bytes)
{
    return nameFromBytes(QByteArrayView(bytes, bytes ? qsizetype(std::char_traits<char>::length(bytes)) : 0));
}

}
