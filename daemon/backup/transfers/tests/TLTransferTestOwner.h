#pragma once

// What the transfer tests share: an owner that answers the manager's reads with no work (for the
// state tests), and a recording owner over a real catalogue (for the work tests).

#include "daemon/backup/transfers/TLTransferManager.h"
#include "daemon/catalogue/TLBackupDBManager.h"
#include "daemon/catalogue/TLDirectoryMapping.h"

#include <QStringList>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace transfertest {

// Answers every read with nothing to do (no catalogue) and hears every report without a word.
class QuietOwner : public TLTransferManagerOwner {
public:
    void transferPaused() override {}
    void transferResumed() override {}
    TLBackupDBManager *transferCatalogue() override { return nullptr; }
    TLDirectoryMapping &transferDirectoryMapping() override { return TLDirectoryMapping::sharedInstance(); }
    TLTransferDestination transferDestination() override { return {}; }
    QByteArray transferKey() override { return {}; }
    QMap<QString, TLErrorInfo> queryFailedTransfers() override { return {}; }
    QString mapFilename(const QString &path, bool) override { return path; }
};

} // namespace transfertest

#include "daemon/backup/transfers/TLTransferOperationFactory.h"
#include "daemon/backup/transfers/TLTransferRequest.h"
#include "platform/core/Clock.h"
#include "testsupport/ThreadGate.h"

#include <QMap>

#include <atomic>
#include <map>
#include <memory>

namespace transfertest {

// Bound on waiting for what a thread does (and the manager's own wait for its thread): the
// transfer thread runs at the lowest priority, and on a busy machine a pass over thousands of
// catalogue rows can take longer than 20 s. Never what a test checks.
inline constexpr std::chrono::seconds kEventBound{60};

// Polls a state a thread reaches without a report (its stop, a count), up to kEventBound.
template <class Predicate>
bool eventually(Predicate &&done)
{
    const auto deadline = std::chrono::steady_clock::now() + kEventBound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Remembers what happened, in order, as short texts; tests wait for a text to appear.
class EventLog {
public:
    void add(std::string event)
    {
        {
            std::lock_guard lock(_mutex);
            _events.push_back(std::move(event));
        }
        _changed.notify_all();
    }
    std::vector<std::string> events() const
    {
        std::lock_guard lock(_mutex);
        return _events;
    }
    int count(const std::string &event) const
    {
        std::lock_guard lock(_mutex);
        return int(std::count(_events.begin(), _events.end(), event));
    }
    // Whether `event` has happened `times` times within the bound.
    bool await(const std::string &event, int times = 1)
    {
        std::unique_lock lock(_mutex);
        return _changed.wait_for(lock, kEventBound,
                                 [&] { return std::count(_events.begin(), _events.end(), event) >= times; });
    }

private:
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<std::string> _events;
};

// An owner over a real catalogue and folder tree that records every report as a text:
// "paused", "resumed", "initialWillBegin", "initialCompleted", "batchWillBegin",
// "batchCompleted", "persistent", "transferring", "uploaded:<name>", "failed",
// "failedPermanently", "failedNoRetry", "snapshot", "succeeded:<names>",
// "backupsFailed:<retry names>|<no-retry names>".
class RecordingTransferOwner : public TLTransferManagerOwner {
public:
    RecordingTransferOwner(TLBackupDBManager *catalogue, TLDirectoryMapping &mapping)
        : _catalogue(catalogue), _mapping(mapping)
    {
        destination.isConnected = true;
        destination.creatorPermissions = 7;
    }

    EventLog log;
    // The name mappings asked for, "map:<name>", and the mapping passes around them,
    // "passBegin" and "passEnd".
    EventLog mappings;
    TLTransferDestination destination; // set before start
    std::function<void(const TLTransferInfo &)> onTransferring;
    std::function<void()> onBatchWillBegin;
    // Called on the thread after each read of the destination, with the read's number (from 1);
    // what the read returned was taken before the call.
    std::function<void(int)> onDestinationRead;

    void setFailures(const QMap<QString, TLErrorInfo> &failures)
    {
        std::lock_guard lock(_mutex);
        _failures = failures;
    }

    void transferPaused() override { log.add("paused"); }
    void transferResumed() override { log.add("resumed"); }
    TLBackupDBManager *transferCatalogue() override { return _catalogue; }
    TLDirectoryMapping &transferDirectoryMapping() override { return _mapping; }
    TLTransferDestination transferDestination() override
    {
        const TLTransferDestination read = destination;
        if (onDestinationRead)
            onDestinationRead(++_destinationReads);
        return read;
    }
    QByteArray transferKey() override { return QByteArray(32, '\x5a'); }
    QMap<QString, TLErrorInfo> queryFailedTransfers() override
    {
        std::lock_guard lock(_mutex);
        return _failures;
    }
    QString mapFilename(const QString &path, bool) override
    {
        mappings.add("map:" + nameOf(path));
        return QStringLiteral("/destination") + path;
    }
    void nameMappingPassWillBegin() override { mappings.add("passBegin"); }
    void nameMappingPassCompleted() override { mappings.add("passEnd"); }
    void pendingFilesChanged() override {}
    void initialUploadWillBegin() override { log.add("initialWillBegin"); }
    void initialUploadCompleted() override { log.add("initialCompleted"); }
    void transferBatchWillBegin() override
    {
        if (onBatchWillBegin)
            onBatchWillBegin();
        log.add("batchWillBegin");
    }
    void transferBatchCompleted() override { log.add("batchCompleted"); }
    void makePersistentBatch() override { log.add("persistent"); }
    void transferring(const TLTransferInfo &info) override
    {
        if (onTransferring)
            onTransferring(info);
        log.add("transferring");
    }
    void transferFileAtPath(const QString &path, quint64, bool, bool, quint64) override
    {
        log.add("uploaded:" + nameOf(path));
    }
    void backupFailed(bool permanent) override { log.add(permanent ? "failedPermanently" : "failed"); }
    void backupFailedNoRetry() override { log.add("failedNoRetry"); }
    void addToSnapshots(const QDateTime &) override { log.add("snapshot"); }
    void backupSucceeded(const QStringList &paths) override { log.add("succeeded:" + namesOf(paths)); }
    void backupsFailed(const QList<TLErrorInfo> &failed, const QList<TLErrorInfo> &failedNoRetry) override
    {
        QStringList retry;
        QStringList noRetry;
        for (const TLErrorInfo &error : failed)
            retry << error.path();
        for (const TLErrorInfo &error : failedNoRetry)
            noRetry << error.path();
        log.add("backupsFailed:" + namesOf(retry) + "|" + namesOf(noRetry));
    }

    static std::string nameOf(const QString &path) { return path.section(u'/', -1).toStdString(); }
    static std::string namesOf(const QStringList &paths)
    {
        std::string names;
        for (const QString &path : paths)
            names += (names.empty() ? "" : ",") + nameOf(path);
        return names;
    }

private:
    TLBackupDBManager *_catalogue;
    TLDirectoryMapping &_mapping;
    int _destinationReads = 0; // on the transfer thread only
    std::mutex _mutex;
    QMap<QString, TLErrorInfo> _failures; // guarded by _mutex
};

// How a scripted operation ends. FailChanged: as an upload that found its source changed while
// it read it (saying that it kept changing when the request marks the try as the file's last quick one).
// FailPermanently: failed, to be retried, for a cause no retry is likely to mend.
enum class Outcome { Succeed, Fail, FailPermanently, FailNoRetry, FailChanged, HoldThenSucceed, AbortableHold };

// Operations whose outcome the test sets per file name (Succeed unless told otherwise), or per
// try of a file (the last outcome for every try after). Each records its name and the clock's
// time when it ran. A held operation waits in `hold` (an
// AbortableHold also leaves, aborted, when an abort is asked). Progress: each operation reports
// `progressReports` times, `progressBytes` bytes each. `alive` counts the operations that exist.
class ScriptedFactory final : public TLTransferOperationFactory {
public:
    explicit ScriptedFactory(const platform::Clock &clock) : _clock(clock) {}

    testsupport::ThreadGate hold;
    EventLog ran;        // "<name>" for each operation that ran
    int progressReports = 0;
    quint64 progressBytes = 0;
    quint32 versionsCount = 1;
    std::atomic<int> alive{0};

    void script(const QString &name, Outcome outcome) { _outcomes[name] = {outcome}; }
    void script(const QString &name, std::vector<Outcome> tries) { _outcomes[name] = std::move(tries); }
    // When the operation of `name` first ran, measured from `start` on the clock; none if it did not.
    std::optional<std::chrono::milliseconds> ranAt(const QString &name, std::chrono::steady_clock::time_point start) const
    {
        std::lock_guard lock(_mutex);
        const auto found = _ranAt.find(name);
        if (found == _ranAt.end())
            return std::nullopt;
        return std::chrono::duration_cast<std::chrono::milliseconds>(found->second.front() - start);
    }
    // When each operation of `name` ran, measured from `start`, in order.
    std::vector<std::chrono::milliseconds> ranTimes(const QString &name, std::chrono::steady_clock::time_point start) const
    {
        std::lock_guard lock(_mutex);
        std::vector<std::chrono::milliseconds> times;
        const auto found = _ranAt.find(name);
        if (found != _ranAt.end())
            for (const auto at : found->second)
                times.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(at - start));
        return times;
    }
    std::vector<TLTransferRequest> requests() const
    {
        std::lock_guard lock(_mutex);
        return _requests;
    }

    TLTransferOperationPtr makeOperation(const TLTransferRequest &request) override
    {
        std::size_t tried = 0;
        {
            std::lock_guard lock(_mutex);
            _requests.push_back(request);
            tried = _made[request.item.name()]++;
        }
        const auto found = _outcomes.find(request.item.name());
        const Outcome outcome = found == _outcomes.end() ? Outcome::Succeed
                                                         : found->second.at(std::min(tried, found->second.size() - 1));
        return std::make_shared<Operation>(*this, request, outcome);
    }

private:
    class Operation final : public TLTransferOperation {
    public:
        Operation(ScriptedFactory &factory, const TLTransferRequest &request, Outcome outcome)
            : TLTransferOperation(request),
              _factory(factory),
              _outcome(outcome),
              _lastTryIfChanged(request.lastTryIfChanged)
        {
            _factory.alive.fetch_add(1);
        }
        ~Operation() override { _factory.alive.fetch_sub(1); }
        quint64 transferredBytes() const override { return _bytes.load(); }

    protected:
        TLTransferOperationState perform() override
        {
            _factory.record(item().name());
            for (int i = 0; i < _factory.progressReports; ++i) {
                _bytes += _factory.progressBytes;
                reportProgress();
            }
            switch (_outcome) {
            case Outcome::HoldThenSucceed:
                _factory.hold.enter();
                break;
            case Outcome::AbortableHold:
                _factory.hold.enter([this] { return abortWasRequested(); });
                if (abortWasRequested())
                    return TLTransferStateAborted;
                break;
            case Outcome::FailChanged:
                setSourceChanged();
                setErrorInfo(TLErrorInfo::errorInfoWithPath(
                    path(), QString(_lastTryIfChanged ? kTLKeptChangingDuringUploadMessage : kTLModifiedDuringUploadMessage)));
                return TLTransferStateFailed;
            case Outcome::Fail:
            case Outcome::FailPermanently:
            case Outcome::FailNoRetry:
                setErrorInfo(TLErrorInfo::errorInfoWithPath(path(), QStringLiteral("Scripted failure")));
                setFailedPermanently(_outcome == Outcome::FailPermanently);
                return _outcome == Outcome::FailNoRetry ? TLTransferStateFailedNoRetry : TLTransferStateFailed;
            case Outcome::Succeed:
                break;
            }
            setVersionsOutcome(_factory.versionsCount, false, false, 0);
            return TLTransferStateSucceeded;
        }

    private:
        ScriptedFactory &_factory;
        const Outcome _outcome;
        const bool _lastTryIfChanged;
        std::atomic<quint64> _bytes{0};
    };

    void record(const QString &name)
    {
        {
            std::lock_guard lock(_mutex);
            _ranAt[name].push_back(_clock.monotonicNow());
        }
        ran.add(name.toStdString());
    }

    const platform::Clock &_clock;
    std::map<QString, std::vector<Outcome>> _outcomes; // set before the thread starts
    mutable std::mutex _mutex;
    std::map<QString, std::vector<std::chrono::steady_clock::time_point>> _ranAt; // guarded by _mutex
    std::map<QString, std::size_t> _made;                                        // guarded by _mutex
    std::vector<TLTransferRequest> _requests;                                    // guarded by _mutex
};

} // namespace transfertest
