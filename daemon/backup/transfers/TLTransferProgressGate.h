#pragma once

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <limits>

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
// Threads: any; the time is an atomic value. With mayReport() and markReported() two threads
// asking at the same moment may both be answered yes; claimReport() answers yes to one.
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
    // mayReport() and markReported() in one atomic step: of several threads asking at once, only
    // one is answered yes within a period (an interrupted transfer's report always is).
    bool claimReport(std::chrono::milliseconds period, bool interrupted);

private:
    // The monotonic time of the last report, as a count; kNever before the first.
    static constexpr std::chrono::steady_clock::rep kNever = std::numeric_limits<std::chrono::steady_clock::rep>::min();
    const platform::Clock &_clock;
    std::atomic<std::chrono::steady_clock::rep> _lastReport{kNever};
};
