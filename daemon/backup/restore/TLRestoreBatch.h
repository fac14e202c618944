#pragma once

#include <QSet>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class TLRestoreFolders;
class TLRestoreOperation;
class TLRestoreWorkers;

// Runs the restore operations of a batch side by side on a few helper threads (TLRestoreWorkers),
// as the restore service runs the files of a request: each file's work mostly waits on system
// calls, so a few at once go faster. A batch may be started while the one before still runs, so
// that the helpers never wait for the caller between batches. Each runner reads the destination
// through folders of its own (TLRestoreFolders), held for one batch only, so that the files of
// one stored folder look it up once. Two operations of one stored path never run at once: a path
// that comes again, in the batch or in one started before and still running, waits for the run
// that holds it to end (one file's version list and copies are read, and may be changed, by one
// runner at a time).
//
// Threads: start(), run() and a run's wait() are called by one thread at a time; the hooks are
// called as they say. What the hooks change is the calling thread's to read again once the run
// was waited for.
class TLRestoreBatch {
public:
    struct Hooks {
        // On the calling thread, before the run that holds the operation starts.
        std::function<void(TLRestoreOperation &)> prepare;
        // On a runner, just before the operation runs, with that runner's folders (set on the
        // operation already): false leaves the operation unrun. None: every operation runs.
        std::function<bool(std::size_t index, TLRestoreFolders &folders)> begin;
        // In the order of the indexes, once the file's task has ended, one call at a time: on a
        // runner (the calling thread without helpers), each call seeing what the earlier ones
        // did; ran tells whether its operation ran. An exception is logged and taken as its end.
        std::function<void(std::size_t index, bool ran)> ended;
    };

    // A started batch. Its operations and what the hooks refer to must outlive it; it is waited
    // for when it is destroyed.
    class Run {
    public:
        ~Run();
        Run(const Run &) = delete;
        Run &operator=(const Run &) = delete;
        // Returns once every file of the batch has been told.
        void wait();

    private:
        friend class TLRestoreBatch;
        struct Part {
            std::function<void(std::size_t, int)> task;
            std::function<void(std::size_t)> ended;
        };
        Run() = default;
        TLRestoreWorkers *_workers = nullptr;
        std::vector<TLRestoreOperation *> _operations;
        Hooks _hooks;
        std::vector<std::unique_ptr<TLRestoreFolders>> _folders; // per runner
        std::vector<char> _ran;
        std::deque<Part> _parts; // in place while queued
        std::uint64_t _lastTicket = 0;
        bool _waited = false;
    };

    // The helper threads a service uses: up to four, one fewer than the machine's cores.
    static int defaultHelpers();

    explicit TLRestoreBatch(int helpers = defaultHelpers());
    ~TLRestoreBatch();
    TLRestoreBatch(const TLRestoreBatch &) = delete;
    TLRestoreBatch &operator=(const TLRestoreBatch &) = delete;

    // Starts every operation of the batch (a null one is only told as ended, unrun), behind the
    // batches started before; returns once they are queued (without helpers: once they have run).
    // An operation's exception is logged and taken as its end.
    std::unique_ptr<Run> start(const std::vector<TLRestoreOperation *> &operations, const Hooks &hooks);
    // start() and the run's wait().
    void run(const std::vector<TLRestoreOperation *> &operations, const Hooks &hooks);

private:
    // The stored paths of the parts queued and maybe not ended, by ticket, oldest first.
    struct InFlight {
        std::uint64_t ticket = 0;
        QSet<QString> paths;
    };
    // Waits for the latest queued part that holds one of the paths.
    void waitForPaths(const QSet<QString> &paths);

    std::unique_ptr<TLRestoreWorkers> _workers;
    std::deque<InFlight> _inFlight;
};
