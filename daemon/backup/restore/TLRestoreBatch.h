#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

class TLRestoreFolders;
class TLRestoreOperation;
class TLRestoreWorkers;

// Runs the restore operations of a batch side by side on a few helper threads (TLRestoreWorkers),
// as the restore service runs the files of a request: each file's work mostly waits on system
// calls, so a few at once go faster. Each runner reads the destination through folders of its own
// (TLRestoreFolders), held for one batch only, so that the files of one stored folder look it up
// once. Two operations of one stored path never run at once: a run of the batch ends before a
// path comes again (one file's version list and copies are read, and may be changed, by one
// runner at a time).
//
// Threads: run() is called by one thread at a time; its hooks are called as they say. What the
// hooks change is the calling thread's to read again once run() has returned.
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
        // On the calling thread, once, while the runners restore the batch's first files (so
        // that the caller's next work overlaps them). None: nothing.
        std::function<void()> meanwhile;
    };

    // The helper threads a service uses: up to four, one fewer than the machine's cores.
    static int defaultHelpers();

    explicit TLRestoreBatch(int helpers = defaultHelpers());
    ~TLRestoreBatch();
    TLRestoreBatch(const TLRestoreBatch &) = delete;
    TLRestoreBatch &operator=(const TLRestoreBatch &) = delete;

    // Runs every operation of the batch (a null one is only told as ended, unrun); returns when
    // every file has been told. An operation's exception is logged and taken as its end.
    void run(const std::vector<TLRestoreOperation *> &operations, const Hooks &hooks);

private:
    std::unique_ptr<TLRestoreWorkers> _workers;
};
