#pragma once

#include "platform/fs/CatalogInfo.h"
#include "platform/fs/FileStatus.h"
#include "platform/fs/FolderIterator.h"

#include <memory>

namespace platform::fs {

// One entry of a bulk read: its name, the type the listing gave, and its catalogue
// information (or why it could not be read).
struct CatalogEntry {
    const char *name = nullptr;  // NUL-terminated; valid until the next fetch
    qsizetype nameLength = 0;
    unsigned char type = 0;      // DT_ value from the listing (DT_UNKNOWN when it did not say,
                                 // but for a special entry, which has its stat's)
    bool special = false;        // a FIFO, socket or device node: not read further
    OSStatus status = status::noErr;  // of the stat: fnfErr when the entry vanished meanwhile
    CatalogInfo info;            // when status is noErr and the entry is not special
};

// Reads a folder in batches: up to kMaxEntries further names from an open FolderIterator, and
// the catalogue information of each (statx relative to the open folder, without following
// links, and the extended attributes the bitmap asks for). The buffers for a whole batch are
// allocated once per reader and reused.
//
// A large batch spreads its system calls over a few helper threads, which a walk of a cached
// tree spends most of its time in; the entries still come back in listing order. fetch()
// returns once the names are listed and the batch is handed out: entry(i) answers once entry i
// is read (the calling thread reads an entry no helper has taken yet rather than wait), so the
// caller handles the first entries while the helpers read the later ones. settle() waits until
// the helpers are done with the batch; it must run before the folder is closed (fetch() and the
// destructor settle too). Helpers are started on first use and stopped with the reader. Not
// thread-safe: one reader belongs to one thread at a time.
class BulkCatalogReader {
public:
    static constexpr int kMaxEntries = 349;

    // helpers: how many threads may share a batch with the caller (0: the caller alone).
    explicit BulkCatalogReader(unsigned helpers = defaultHelpers());
    ~BulkCatalogReader();
    BulkCatalogReader(const BulkCatalogReader &) = delete;
    BulkCatalogReader &operator=(const BulkCatalogReader &) = delete;

    // One less than the processors available, at most three.
    static unsigned defaultHelpers();

    // Lists up to maxEntries (at most kMaxEntries) further entries of the open folder and reads
    // each one's information for bitmap, FIFOs, sockets and device nodes excepted. useHelpers
    // false keeps every call on the calling thread. Answers noErr when more entries may
    // follow, errFSNoMoreItems when the listing has ended, or the status of a failed listing;
    // the entries read before the end or the failure are there in every case.
    OSStatus fetch(FolderIterator &iterator, quint32 bitmap, int maxEntries, bool useHelpers);

    int count() const { return _count; }
    // Entry index (0 <= index < count()) of the last fetch, once it is read.
    const CatalogEntry &entry(int index);
    // Waits until no helper reads an entry of the last fetch any more.
    void settle();

private:
    class Helpers;

    std::unique_ptr<CatalogEntry[]> _entries;
    std::unique_ptr<char[]> _names;
    int _count = 0;
    bool _handedOut = false;  // the last fetch's entries are read by the helpers and this thread
    unsigned _helperCount;
    std::unique_ptr<Helpers> _helpers;
};

} // namespace platform::fs
