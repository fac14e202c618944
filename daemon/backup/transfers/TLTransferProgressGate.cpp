#include "daemon/backup/transfers/TLTransferProgressGate.h"

#include "platform/core/Clock.h"

#include <chrono>

quint32 tlTickCount(const platform::Clock &clock)
{
    const auto sinceEpoch = clock.monotonicNow().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count();
    return quint32(quint64(ms) * 60u / 1000u);
}

bool tlProgressReportMayGoOut(quint32 now, quint32 lastReport, quint64 periodTicks, bool interrupted)
{
    if (interrupted)
        return true;
    const quint32 elapsed = now - lastReport;
    return quint64(elapsed) >= periodTicks;
}

TLTransferProgressGate::TLTransferProgressGate(const platform::Clock &clock) : _clock(clock) {}

TLTransferProgressGate &TLTransferProgressGate::shared()
{
    static TLTransferProgressGate *gate = new TLTransferProgressGate(platform::systemClock());
    return *gate;
}

bool TLTransferProgressGate::mayReport(quint64 periodTicks, bool interrupted) const
{
    if (!_hasReported.load())
        return true;
    return tlProgressReportMayGoOut(tlTickCount(_clock), _lastReportTick.load(), periodTicks, interrupted);
}

void TLTransferProgressGate::markReported()
{
    _lastReportTick.store(tlTickCount(_clock));
    _hasReported.store(true);
}
