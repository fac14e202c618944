// The log call's two roads: a call that 20 silence rules stop (the lock, the key and one match)
// and a call delivered to a channel that does nothing (also the formatting and the thread's name).
// A silenced call should stay well under 10 µs.

#include "logkit/FRLogger.h"

#include <benchmark/benchmark.h>

namespace {

class EmptyChannel : public ferrow::FRLoggerChannel {
public:
    void logMessage(const QString &, const QString &, std::uint32_t, const ferrow::LogOrigin &, const QString &,
                    std::int32_t) override
    {
    }
};

void addTwentyRules()
{
    ferrow::FRLogger &logger = ferrow::FRLogger::instance();
    logger.clearConfiguration();
    for (int i = 0; i < 19; ++i)
        logger.addSilentClassName(QStringLiteral("HVController%1").arg(i), QStringLiteral("method%1").arg(i), 0);
    logger.addSilentClassName(QStringLiteral("HVRestoreController"), QStringLiteral("restore"), 0);
}

void BM_SilencedCall(benchmark::State &state)
{
    addTwentyRules();
    const ferrow::LogOrigin origin{QStringLiteral("HVRestoreController"), false, QStringLiteral("restore")};
    for (auto _ : state)
        ferrow::ferrowLog(0, 10, "bench/HVRestoreController.cpp", origin, QStringLiteral("restoring %d files of %@"), 12,
                          QStringLiteral("plan"));
    ferrow::FRLogger::instance().clearConfiguration();
}

void BM_DeliveredCallToEmptyChannel(benchmark::State &state)
{
    ferrow::FRLogger &logger = ferrow::FRLogger::instance();
    addTwentyRules();
    auto channel = std::make_shared<EmptyChannel>();
    logger.addChannel(channel);
    const ferrow::LogOrigin origin{QStringLiteral("HVBackupBrowserController"), false, QStringLiteral("reload")};
    for (auto _ : state)
        ferrow::ferrowLog(0, 10, "bench/HVBackupBrowserController.cpp", origin, QStringLiteral("reloading %d items of %@"),
                          12, QStringLiteral("plan"));
    logger.removeChannel(channel);
    logger.clearConfiguration();
}

} // namespace

BENCHMARK(BM_SilencedCall);
BENCHMARK(BM_DeliveredCallToEmptyChannel);
