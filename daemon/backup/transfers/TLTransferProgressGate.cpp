#include "daemon/backup/transfers/TLTransferProgressGate.h"

#include "platform/core/Clock.h"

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
    if (!_hasReported.load())
        return true;
    const std::chrono::steady_clock::time_point last{std::chrono::steady_clock::duration(_lastReport.load())};
    return tlProgressReportMayGoOut(_clock.monotonicNow(), last, period, interrupted);
}

void TLTransferProgressGate::markReported()
{
    _lastReport.store(_clock.monotonicNow().time_since_epoch().count());
    _hasReported.store(true);
}
