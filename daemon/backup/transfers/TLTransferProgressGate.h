#pragma once

#include <QtGlobal>

#include <atomic>
#include <chrono>

namespace platform {
class Clock;
}

// Whether a transfer-progress report may go out at `now` when the previous one went out at
// `lastReport`: a report of an interrupted transfer always may; any other once at least
// `period` has passed (a period of 0 lets every report through). Times are durations on one
// monotonic clock, so nothing wraps.
bool tlProgressReportMayGoOut(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::time_point lastReport,
                              std::chrono::milliseconds period, bool interrupted);

// The time of the last transfer-progress report, one for the whole daemon, so that the transfer
// managers of all plans together send at most one report per period.
//
// Threads: any; the time is an atomic value. Two threads asking at the same moment may both be
// answered yes; the period is a pace for clients, not a hard limit.
class TLTransferProgressGate {
public:
    // clock must outlive the gate.
    explicit TLTransferProgressGate(const platform::Clock &clock);
    TLTransferProgressGate(const TLTransferProgressGate &) = delete;
    TLTransferProgressGate &operator=(const TLTransferProgressGate &) = delete;

    // The daemon's gate, on the system clock; never destroyed.
    static TLTransferProgressGate &shared();

    // Whether a report may go out now (see tlProgressReportMayGoOut); the first report always may.
    bool mayReport(std::chrono::milliseconds period, bool interrupted) const;
    // A report went out now.
    void markReported();

private:
    const platform::Clock &_clock;
    std::atomic<std::chrono::steady_clock::rep> _lastReport{0};
    std::atomic<bool> _hasReported{false};
};
