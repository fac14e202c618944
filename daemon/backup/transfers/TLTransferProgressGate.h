#pragma once

#include <QtGlobal>

#include <atomic>

namespace platform {
class Clock;
}

// Ticks of 1/60 s on the clock's monotonic time, wrapping at 32 bits like the system's tick
// counter; differences of two counts are taken as unsigned 32-bit values.
quint32 tlTickCount(const platform::Clock &clock);

// Whether a transfer-progress report may go out at tick `now` when the previous one went out at
// tick `lastReport`: a report of an interrupted transfer always may; any other once at least
// `periodTicks` have passed (a period of 0 lets every report through).
bool tlProgressReportMayGoOut(quint32 now, quint32 lastReport, quint64 periodTicks, bool interrupted);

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
    bool mayReport(quint64 periodTicks, bool interrupted) const;
    // A report went out now.
    void markReported();

private:
    const platform::Clock &_clock;
    std::atomic<quint32> _lastReportTick{0};
    std::atomic<bool> _hasReported{false};
};
