#include "platform/fs/BulkCatalogReader.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace platform::fs {

namespace {

constexpr size_t kNameSlot = 256;  // NAME_MAX and its NUL
// Below this many entries the hand-over to the helpers costs more than it saves.
constexpr int kHelperThreshold = 32;

bool isSpecialType(unsigned char type)
{
    return type == DT_FIFO || type == DT_SOCK || type == DT_CHR || type == DT_BLK;
}

void readEntry(int dirFd, quint32 bitmap, unsigned mask, CatalogEntry &entry)
{
    if (entry.special)
        return;
    struct statx stx;
    if (::statx(dirFd, entry.name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, mask, &stx) != 0) {
        entry.status = statusFromErrno(errno);
        return;
    }
    if (!S_ISDIR(stx.stx_mode) && !S_ISREG(stx.stx_mode) && !S_ISLNK(stx.stx_mode)) {
        entry.special = true;
        entry.type = IFTODT(stx.stx_mode);
        return;
    }
    CatalogInfo::fill(dirFd, entry.name, stx, bitmap, &entry.info);
}

} // namespace

// Threads that take entries of the current batch by index until none is left. The caller
// publishes a batch under the mutex (a new generation); each entry is read by the one thread
// that took its index, which then marks it read (release), and the caller reads an entry only
// once it is marked (acquire). settle() waits until every helper has reported back.
class BulkCatalogReader::Helpers {
public:
    explicit Helpers(unsigned count)
    {
        _threads.reserve(count);
        for (unsigned i = 0; i < count; ++i)
            _threads.emplace_back([this] { run(); });
    }
    ~Helpers()
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _quit = true;
        }
        for (std::condition_variable &wake : _wake)
            wake.notify_all();
        for (std::thread &thread : _threads)
            thread.join();
    }

    // Hands the batch out and returns at once.
    void handOut(int dirFd, quint32 bitmap, CatalogEntry *entries, int count)
    {
        const unsigned mask = CatalogInfo::statxMask(bitmap);
        for (int i = 0; i < count; ++i)
            _read[i].store(0, std::memory_order_relaxed);
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _dirFd = dirFd;
            _bitmap = bitmap;
            _mask = mask;
            _entries = entries;
            _count = count;
            _next.store(0, std::memory_order_relaxed);
            _busy = static_cast<int>(_threads.size());
            _started = 0;
            ++_generation;
        }
        // One helper is woken here and each wakes the next: a wake-up costs the waker several
        // microseconds (more in a virtual machine), which the caller would otherwise pay for
        // every helper before it reads an entry itself.
        wakeFor(_generation).notify_one();
    }

    // Until entry index is read, reads the entries no helper has taken yet; once every entry is
    // taken, waits for the helpers to end the batch (one wait per batch at most, rather than a
    // wake-up for each entry).
    void await(int index)
    {
        while (_read[index].load(std::memory_order_acquire) == 0) {
            if (!readNext(_dirFd, _bitmap, _mask, _entries, _count))
                settle();
        }
    }

    void settle()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _finished.wait(lock, [this] { return _busy == 0; });
    }

private:
    // Takes the next entry no thread has taken, reads it and marks it read; false when every
    // entry of the batch is taken.
    bool readNext(int dirFd, quint32 bitmap, unsigned mask, CatalogEntry *entries, int count)
    {
        const int i = _next.fetch_add(1, std::memory_order_relaxed);
        if (i >= count)
            return false;
        readEntry(dirFd, bitmap, mask, entries[i]);
        _read[i].store(1, std::memory_order_release);
        return true;
    }

    void run()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        quint64 seen = 0;
        for (;;) {
            // A helper waits for the batch after the one it took, on that batch's wake-up, so the
            // wake-up a helper passes on reaches one that has not started this batch, whatever
            // order the waiters are woken in: a helper that already ended it would go back to
            // waiting with the wake-up, and the batch would never be settled.
            wakeFor(seen + 1).wait(lock, [&] { return _quit || _generation != seen; });
            if (_quit)
                return;
            seen = _generation;
            const int dirFd = _dirFd;
            const quint32 bitmap = _bitmap;
            const unsigned mask = _mask;
            CatalogEntry *entries = _entries;
            const int count = _count;
            // Every helper takes up every batch, so that settle() can count them back.
            const bool wakeNext = ++_started < _threads.size();
            lock.unlock();
            if (wakeNext)
                wakeFor(seen).notify_one();
            while (readNext(dirFd, bitmap, mask, entries, count)) {
            }
            lock.lock();
            if (--_busy == 0)
                _finished.notify_one();
        }
    }

    // Where the helpers wait for batch `generation`: the batches take turns between two.
    std::condition_variable &wakeFor(quint64 generation) { return _wake[generation & 1]; }

    std::vector<std::thread> _threads;
    std::mutex _mutex;
    std::condition_variable _wake[2];
    std::condition_variable _finished;
    // Guarded by _mutex.
    quint64 _generation = 0;
    bool _quit = false;
    int _busy = 0;
    std::size_t _started = 0; // helpers that took up the batch
    int _dirFd = -1;
    quint32 _bitmap = 0;
    unsigned _mask = 0;
    CatalogEntry *_entries = nullptr;
    int _count = 0;
    // The next entry to take; reset under _mutex before a batch is published.
    std::atomic<int> _next{0};
    // Whether each entry of the batch is read; reset before a batch is published.
    std::unique_ptr<std::atomic<int>[]> _read = std::make_unique<std::atomic<int>[]>(BulkCatalogReader::kMaxEntries);
};

BulkCatalogReader::BulkCatalogReader(unsigned helpers)
    : _entries(std::make_unique<CatalogEntry[]>(kMaxEntries)),
      _names(std::make_unique<char[]>(kMaxEntries * kNameSlot)),
      _helperCount(helpers)
{
}

BulkCatalogReader::~BulkCatalogReader()
{
    settle();
}

unsigned BulkCatalogReader::defaultHelpers()
{
    const unsigned processors = std::thread::hardware_concurrency();
    return processors > 1 ? std::min(processors - 1, 3u) : 0;
}

const CatalogEntry &BulkCatalogReader::entry(int index)
{
    if (_handedOut)
        _helpers->await(index);
    return _entries[index];
}

void BulkCatalogReader::settle()
{
    if (_handedOut)
        _helpers->settle();
    _handedOut = false;
}

OSStatus BulkCatalogReader::fetch(FolderIterator &iterator, quint32 bitmap, int maxEntries, bool useHelpers)
{
    settle();
    _count = 0;
    if (!iterator.isOpen())
        return status::paramErr;
    maxEntries = std::clamp(maxEntries, 0, kMaxEntries);
    OSStatus result = status::noErr;
    while (_count < maxEntries) {
        const char *name = nullptr;
        unsigned char type = DT_UNKNOWN;
        result = iterator.next(&name, &type);
        if (result != status::noErr)
            break;
        CatalogEntry &entry = _entries[_count];
        char *slot = _names.get() + size_t(_count) * kNameSlot;
        const size_t length = std::min(std::strlen(name), kNameSlot - 1);
        std::memcpy(slot, name, length);
        slot[length] = '\0';
        entry.name = slot;
        entry.nameLength = static_cast<qsizetype>(length);
        entry.type = type;
        entry.special = isSpecialType(type);
        entry.status = status::noErr;
        ++_count;
    }

    if (useHelpers && _helperCount > 0 && _count >= kHelperThreshold) {
        if (!_helpers)
            _helpers = std::make_unique<Helpers>(_helperCount);
        _helpers->handOut(iterator.fd(), bitmap, _entries.get(), _count);
        _handedOut = true;
    } else {
        const unsigned mask = CatalogInfo::statxMask(bitmap);
        for (int i = 0; i < _count; ++i)
            readEntry(iterator.fd(), bitmap, mask, _entries[i]);
    }
    return result;
}

} // namespace platform::fs
