/*
 * Splits a list of restore operations into parts without a repeated stored path and queues the
 * parts on the worker threads. start() makes a Run that owns what the queued tasks refer to; for
 * each part it waits for earlier holders of its paths, calls prepare and queues the part under a
 * ticket. On a runner, the task sets the folders, asks begin and executes. Tickets grow in queue
 * order, so waiting for one covers the parts before it.
 */
#include "daemon/backup/restore/TLRestoreBatch.h"

#include "daemon/backup/restore/TLRestoreFolders.h"
#include "daemon/backup/restore/TLRestoreOperation.h"
#include "daemon/backup/restore/TLRestoreWorkers.h"
#include "engine/model/base/TLException.h"
#include "platform/core/Logger.h"

#include <QSet>

#include <algorithm>
#include <thread>

// 8 cores give 7, clamped to 4, and 2 cores give 1. hardware_concurrency() may answer 0 when it
// cannot tell, and the resulting -1 is clamped to 0.
int TLRestoreBatch::defaultHelpers()
{
    // More than four gain little; none on a machine of one core.
    return std::clamp(int(std::thread::hardware_concurrency()) - 1, 0, 4);
}

TLRestoreBatch::TLRestoreBatch(int helpers) : _workers(std::make_unique<TLRestoreWorkers>(helpers)) {}

TLRestoreBatch::~TLRestoreBatch() = default;

TLRestoreBatch::Run::~Run()
{
    wait();
}

void TLRestoreBatch::Run::wait()
{
    if (_waited)
        return;
    _waited = true;
    // Ticket 0 means that nothing was queued, as for an empty batch.
    if (_lastTicket)
        _workers->wait(_lastTicket);
}

void TLRestoreBatch::waitForPaths(const QSet<QString> &paths)
{
    while (!_inFlight.empty() && _workers->hasEnded(_inFlight.front().ticket))
        _inFlight.pop_front();
    // Ends as the latest part that shares a path: with tickets 5, 6 and 7 holding A, B and A,
    // asking for A gives 7, and waiting for it settles all three.
    std::uint64_t holder = 0;
    for (const InFlight &part : _inFlight)
        if (part.paths.intersects(paths))
            holder = part.ticket;
    if (!holder)
        return;
    _workers->wait(holder); // and so every part queued before it
    while (!_inFlight.empty() && _inFlight.front().ticket <= holder)
        _inFlight.pop_front();
}

std::unique_ptr<TLRestoreBatch::Run> TLRestoreBatch::start(const std::vector<TLRestoreOperation *> &operations, const Hooks &hooks)
{
    std::unique_ptr<Run> run(new Run);
    run->_workers = _workers.get();
    run->_operations = operations;
    run->_hooks = hooks;
    for (int runner = 0; runner < _workers->runners(); ++runner)
        run->_folders.push_back(std::make_unique<TLRestoreFolders>());
    // One char per operation, since runners write their own elements at the same time; the packed
    // bits of a vector<bool> would share bytes.
    run->_ran.assign(operations.size(), 0);
    Run &own = *run;
    const auto task = [&own](std::size_t index, int runner) {
        TLRestoreOperation *operation = own._operations[index];
        if (!operation)
            return;
        TLRestoreFolders &folders = *own._folders[size_t(runner)];
        operation->setFolders(&folders);
        if (own._hooks.begin && !own._hooks.begin(index, folders))
            return;
        try {
            operation->execute();
        } catch (...) {
            TL_LOG_CAUGHT(); // execute() records its own failures; this is anything else
        }
        // Also set when execute() threw; a null operation or a begin that answers false leaves it
        // 0.
        own._ran[index] = 1;
    };
    // The batch goes in parts, each ending before a path that repeats in it.
    for (std::size_t from = 0; from < operations.size();) {
        // Stored paths A, B, A, C make two parts, A B and A C; waitForPaths() holds the second
        // back until the first has ended.
        QSet<QString> paths;
        std::size_t to = from;
        for (; to < operations.size(); ++to) {
            TLRestoreOperation *operation = operations[to];
            if (!operation)
                continue;
            if (paths.contains(operation->storedPath()))
                break;
            paths.insert(operation->storedPath());
        }
        waitForPaths(paths);
        for (std::size_t index = from; index < to; ++index)
            if (operations[index] && hooks.prepare)
                hooks.prepare(*operations[index]);
        Run::Part &part = own._parts.emplace_back();
        part.task = [task, from](std::size_t index, int runner) { task(from + index, runner); };
        part.ended = [&own, from](std::size_t index) {
            if (!own._hooks.ended)
                return;
            try {
                own._hooks.ended(from + index, own._ran[from + index] != 0);
            } catch (...) {
                TL_LOG_CAUGHT(); // on a runner, where it must not leave the thread
            }
        };
        own._lastTicket = _workers->start(to - from, part.task, part.ended);
        _inFlight.push_back({own._lastTicket, std::move(paths)});
        from = to;
    }
    return run;
}

void TLRestoreBatch::run(const std::vector<TLRestoreOperation *> &operations, const Hooks &hooks)
{
    start(operations, hooks)->wait();
}
