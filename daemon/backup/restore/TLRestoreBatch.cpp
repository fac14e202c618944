#include "daemon/backup/restore/TLRestoreBatch.h"

#include "daemon/backup/restore/TLRestoreFolders.h"
#include "daemon/backup/restore/TLRestoreOperation.h"
#include "daemon/backup/restore/TLRestoreWorkers.h"
#include "engine/model/base/TLException.h"
#include "platform/core/Logger.h"

#include <QSet>

#include <algorithm>
#include <thread>

int TLRestoreBatch::defaultHelpers()
{
    // More than four gain little; none on a machine of one core.
    return std::clamp(int(std::thread::hardware_concurrency()) - 1, 0, 4);
}

TLRestoreBatch::TLRestoreBatch(int helpers) : _workers(std::make_unique<TLRestoreWorkers>(helpers)) {}

TLRestoreBatch::~TLRestoreBatch() = default;

void TLRestoreBatch::run(const std::vector<TLRestoreOperation *> &operations, const Hooks &hooks)
{
    std::vector<std::unique_ptr<TLRestoreFolders>> folders;
    for (int runner = 0; runner < _workers->runners(); ++runner)
        folders.push_back(std::make_unique<TLRestoreFolders>());
    std::vector<char> ran(operations.size(), 0);
    std::function<void()> meanwhile = hooks.meanwhile;
    const auto task = [&](std::size_t index, int runner) {
        TLRestoreOperation *operation = operations[index];
        if (!operation)
            return;
        TLRestoreFolders &own = *folders[size_t(runner)];
        operation->setFolders(&own);
        if (hooks.begin && !hooks.begin(index, own))
            return;
        try {
            operation->execute();
        } catch (...) {
            TL_LOG_CAUGHT(); // execute() records its own failures; this is anything else
        }
        ran[index] = 1;
    };
    for (std::size_t from = 0; from < operations.size();) {
        QSet<QString> paths;
        std::size_t to = from;
        for (; to < operations.size(); ++to) {
            TLRestoreOperation *operation = operations[to];
            if (!operation)
                continue;
            if (paths.contains(operation->storedPath()))
                break;
            paths.insert(operation->storedPath());
            if (hooks.prepare)
                hooks.prepare(*operation);
        }
        _workers->run(
            to - from, [&](std::size_t index, int runner) { task(from + index, runner); },
            [&](std::size_t index) {
                if (!hooks.ended)
                    return;
                try {
                    hooks.ended(from + index, ran[from + index] != 0);
                } catch (...) {
                    TL_LOG_CAUGHT(); // on a runner, where it must not leave the thread
                }
            },
            meanwhile);
        meanwhile = nullptr;
        from = to;
    }
    if (meanwhile)
        meanwhile(); // a batch of no file
}
