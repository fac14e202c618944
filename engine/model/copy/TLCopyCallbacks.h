#pragma once

#include <QByteArray>
#include <QtGlobal>

struct FSCopyCatalog;

// The start of the hidden names the engine's copies are written under before they replace an item.
inline constexpr char kFSCopyTemporaryPrefix[] = ".tlcopy-";

// What a file copy tells its delegate, on the copying thread, between chunks. The mounted-volume
// file manager hands the daemon's transfer operation to every copy through this interface: the
// transfer shows progress and may abort, and enciphers on upload and deciphers on download in
// preWrite().
class TLCopyCallbacks {
public:
    virtual ~TLCopyCallbacks() = default;

    // After every chunk written: bytes copied so far and the total expected. Answering -1
    // aborts the copy after this chunk; any other answer lets it go on.
    virtual qint32 copyProgress(quint64 bytesCopied, quint64 bytesTotal) = 0;

    // Before every chunk is written: the chunk just read and its size. Must set both outputs;
    // passing the chunk through unchanged means *outBuffer = inBuffer, *outSize = inSize. A
    // replacement buffer belongs to the delegate and must stay valid until the next call or the
    // end of the copy. The output may be longer or shorter than the input (a cipher stream adds
    // or consumes its vector), so nothing about the destination is sized from the source.
    // A chunk of a hole in the source is zeros the copy did not read: passed through unchanged,
    // it stays a hole in the copy.
    virtual void preWrite(const void *inBuffer, quint32 inSize, const void **outBuffer, quint32 *outSize) = 0;

    // Whether preWrite() may change a chunk. A delegate that passes every chunk of the copy
    // through unchanged answers false: the copy may then let the kernel copy the data, and
    // preWrite() is not called for those chunks. Asked once per file, before its data.
    virtual bool changesChunks() const { return true; }

    // Once a regular file's data and forks are written, before the copy sets its catalogue
    // information and names it: what the copy is about to give it (FSCopyCatalog), which the
    // delegate may change, so that a copy that is to carry other information than its
    // source's is made with it at once. The default changes nothing.
    virtual void willSetCatalog(FSCopyCatalog *catalog) { Q_UNUSED(catalog); }

    // Once the copy is whole (data, forks and catalogue information), right before it takes
    // its name: answering false drops it, nothing named is left, and the copy fails as
    // aborted. A delegate that keeps only a copy of an unchanged source looks at the source
    // once more here, so that a change is caught before anything can be seen by that name.
    // The default lets every copy be named.
    virtual bool mayNameCopy() { return true; }

    // The start of the random hidden name a copy is written under before it takes the place of
    // an existing item (or where the folder has no unnamed files). The default is the engine's
    // own ".tlcopy-"; a caller whose temporaries must carry another prefix answers it here.
    virtual QByteArray temporaryNamePrefix() const { return QByteArray(kFSCopyTemporaryPrefix); }
};
