// Throughput of the directory identifier over path lengths a scan meets, next to the plain
// table-driven loop (one table look-up per byte) that the identifier must keep up with.
#include "engine/model/files/crc64.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kPolynomial = 0x0060034000F0D50BULL;
constexpr uint64_t kInitialRegister = 0xFAC432B10CD5E44AULL;

// Entry i is the XOR of the polynomial shifted left by the position of each set bit in i, worked
// out from the highest bit down. Entry 0 is 0, entry 1 is the polynomial itself, and entry 3 is
// the polynomial XORed with itself shifted by one.
std::array<uint64_t, 256> makePlainTable()
{
    std::array<uint64_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        uint64_t entry = 0;
        for (int bit = 7; bit >= 0; --bit) {
            entry <<= 1;
            if (i & (1u << bit))
                entry ^= kPolynomial;
        }
        table[i] = entry;
    }
    return table;
}

const std::array<uint64_t, 256> kPlainTable = makePlainTable();

// The baseline: the textbook loop over a NUL-terminated string.
uint64_t plainCrc(const char *s)
{
    // Each byte enters at the low end while the register's old top byte is shifted out and picks
    // the table entry to fold in. Reading through unsigned char matters for UTF-8 paths: a
    // negative char would set all the upper bits. An empty string returns the initial register.
    uint64_t r = kInitialRegister;
    for (auto *p = reinterpret_cast<const unsigned char *>(s); *p; ++p)
        r = ((r << 8) | *p) ^ kPlainTable[r >> 56];
    return r;
}

// 256 paths of exactly `length` bytes, built from components of the kind a home folder holds.
const std::vector<std::string> &pathsOfLength(int length)
{
    // Indexed by length, so a length must stay below 512. The outer vector never grows, which
    // keeps returned references valid, and both benchmarks hash the same strings.
    static std::vector<std::vector<std::string>> cache(512);
    std::vector<std::string> &paths = cache[static_cast<size_t>(length)];
    if (!paths.empty())
        return paths;
    static const char *const kComponents[] = {
        "Users", "ann", "Documents", "Projects", "2009", "Budget Q3.numbers", "Library",
        "Application Support", "Music", "iTunes", "iTunes Media", "Pictures", "Masters",
        "Photos Library.photoslibrary", "2010", "07", "14", "IMG_0423.JPG", "Desktop", "Work",
        "Clients", "Hansen & Co", "Invoices", "src", "engine", "model", "TLPathUtils.cpp", "Mail",
        "V2", "INBOX.mbox", "Messages", "Attachments", "R\xc3\xa9sum\xc3\xa9 2011.pages",
        "\xe5\x86\x99\xe7\x9c\x9f", "Caf\xc3\xa9 del Mar", "node_modules", ".git", "objects", "3f",
    };
    // Seeded by the length, so repeated runs draw the same paths.
    std::mt19937 random(static_cast<unsigned>(length));
    std::uniform_int_distribution<size_t> pick(0, std::size(kComponents) - 1);
    for (int i = 0; i < 256; ++i) {
        std::string path = "/Users/ann";
        while (static_cast<int>(path.size()) < length)
            path += std::string("/") + kComponents[pick(random)];
        // Cuts the overshoot: at length 20, adding "/Application Support" gives 30 bytes, trimmed
        // to "/Users/ann/Applicati". A cut inside a UTF-8 character does no harm, as only bytes
        // are hashed.
        path.resize(static_cast<size_t>(length));
        paths.push_back(std::move(path));
    }
    return paths;
}

template <uint64_t (*Crc)(const char *)>
void runOver(benchmark::State &state)
{
    const std::vector<std::string> &paths = pathsOfLength(static_cast<int>(state.range(0)));
    size_t bytes = 0;
    // Bytes of one pass over the set, such as 256 * 60 = 15,360, later multiplied by the
    // iterations.
    for (const std::string &path : paths)
        bytes += path.size();
    for (auto _ : state) {
        for (const std::string &path : paths)
            benchmark::DoNotOptimize(Crc(path.c_str()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(paths.size()));
}

void BM_crc_64(benchmark::State &state)
{
    runOver<crc_64>(state);
}

void BM_plainTableLoop(benchmark::State &state)
{
    runOver<plainCrc>(state);
}

} // namespace

BENCHMARK(BM_crc_64)->Arg(20)->Arg(60)->Arg(120)->Arg(250);
BENCHMARK(BM_plainTableLoop)->Arg(20)->Arg(60)->Arg(120)->Arg(250);
