/*
 * Rate limiting over one atomic tick count. Both ways of asking test kNever and then the rule on
 * elapsed time. claimReport() also stores the new time, while a caller of mayReport() has to call
 * markReported() once its report went out.
 */
#include "daemon/backup/transfers/TLTransferProgressGate.h"

#include "platform/core/Clock.h"

namespace {

using Rep = std::chrono::steady_clock::rep;

std::chrono::steady_clock::time_point gateTime(Rep count)
{
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(count));
}

} // namespace

bool tlProgressReportMayGoOut(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::time_point lastReport,
                              std::chrono::milliseconds period, bool interrupted)
{
    return interrupted || now - lastReport >= period;
}

TLTransferProgressGate::TLTransferProgressGate(const platform::Clock &clock) : _clock(clock) {}

TLTransferProgressGate &TLTransferProgressGate::shared()
{
    static TLTransferProgressGate *gate = new TLTransferProgressGate(platform::systemClock());
    return *gate;
}

bool TLTransferProgressGate::mayReport(std::chrono::milliseconds period, bool interrupted) const
{
    const Rep last = _lastReport.load();
    // kNever is tested first: subtracting the smallest count from the current time would overflow.
    return last == kNever || tlProgressReportMayGoOut(_clock.monotonicNow(), gateTime(last), period, interrupted);
}

void TLTransferProgressGate::markReported()
{
    _lastReport.store(_clock.monotonicNow().time_since_epoch().count());
}

bool TLTransferProgressGate::claimReport(std::chrono::milliseconds period, bool interrupted)
{
    const auto now = _clock.monotonicNow();
    Rep last = _lastReport.load();
    // A failed exchange reloads last, and the rule is tested again. Say the period is 500 ms, the
    // last report was at 0 and two threads ask at 1000 ms: the loser then sees 1000, finds 0 ms
    // elapsed and answers false.
    do {
        if (last != kNever && !tlProgressReportMayGoOut(now, gateTime(last), period, interrupted))
            return false;
    } while (!_lastReport.compare_exchange_weak(last, now.time_since_epoch().count()));
    return true;
}
