// What enciphering costs a protected plan's transfers: the pre-write hook's throughput at the
// copy's chunk sizes, next to a plain memcpy of the same chunk (the floor any hook pays), and
// the cost of deriving a plan key from its password (paid once per plan start or reattach).
#include "engine/model/security/TLCipherContext.h"
#include "engine/model/security/TLPasswordKeyDerivation.h"
#include "engine/model/security/TLPasswordUtils.h"

#include <benchmark/benchmark.h>

#include <QByteArray>

#include <cstring>

namespace {

void BM_EncipherHook(benchmark::State &state)
{
    const QByteArray chunk(static_cast<qsizetype>(state.range(0)), 'x');
    const QByteArray key(32, 'k');
    TLCipherContext context;
    TLPasswordUtils::initEncryptionContext(context, key);
    for (auto _ : state) {
        const void *out = nullptr;
        quint32 outSize = 0;
        context.preWrite(chunk.constData(), static_cast<quint32>(chunk.size()), &out, &outSize);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EncipherHook)->Arg(1024)->Arg(262144)->Arg(2097152);

// Deciphering, as a restore of a protected plan's file runs it: from 128 KiB a chunk's two halves
// go side by side (the stream's first such chunk alone).
void BM_DecipherHook(benchmark::State &state)
{
    const QByteArray chunk(static_cast<qsizetype>(state.range(0)), 'x');
    const QByteArray key(32, 'k');
    TLCipherContext context;
    TLPasswordUtils::initDecryptionContext(context, key);
    const QByteArray iv(TLCipherContext::kIVLength, 'v');
    const void *out = nullptr;
    quint32 outSize = 0;
    context.preWrite(iv.constData(), static_cast<quint32>(iv.size()), &out, &outSize);
    for (auto _ : state) {
        context.preWrite(chunk.constData(), static_cast<quint32>(chunk.size()), &out, &outSize);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DecipherHook)->Arg(65536)->Arg(262144)->Arg(2097152)->UseRealTime();

void BM_MemcpyFloor(benchmark::State &state)
{
    const QByteArray chunk(static_cast<qsizetype>(state.range(0)), 'x');
    QByteArray out(chunk.size(), Qt::Uninitialized);
    for (auto _ : state) {
        std::memcpy(out.data(), chunk.constData(), static_cast<size_t>(chunk.size()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MemcpyFloor)->Arg(1024)->Arg(262144)->Arg(2097152);

void BM_DerivePlanKey(benchmark::State &state)
{
    const TLPasswordKeyDerivation derivation = TLPasswordKeyDerivation::newDerivation();
    for (auto _ : state) {
        QByteArray password("a plan password");
        TLPasswordUtils::hashPassword(password, derivation);
        benchmark::DoNotOptimize(password.constData());
    }
}
BENCHMARK(BM_DerivePlanKey)->Unit(benchmark::kMillisecond);

} // namespace
