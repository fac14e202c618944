/*
 * Checks the small value records behind a gauge block: file and byte pairs, the element record
 * that holds a tally, a pending and a stored pair, and the colour scheme number. Most tests start
 * from a filled record, change one thing and compare a snapshot of all six counters, so a write to
 * the wrong place shows up. The rest cover zeroing, saturation and the narrowing of the scheme to
 * 32 bits.
 */
#include "app/views/gauges/GaugeValueRecords.h"

#include <gtest/gtest.h>

#include <cstring>

using hvapp::GaugeElementStore;
using hvapp::Scheme;
using hvapp::Store;

namespace {

struct Pairs {
    std::uint64_t tallyFiles, tallyBytes, pendingFiles, pendingBytes, storedFiles, storedBytes;
};

// The initialiser is positional, so the getters must stay in the order in which Pairs declares its
// fields.
Pairs pairsOf(const GaugeElementStore &record)
{
    return {record.tallyFiles(), record.tallyBytes(), record.pendingFiles(),
            record.pendingBytes(), record.storedFiles(), record.storedBytes()};
}

// Comparing raw bytes works because Pairs holds only 64-bit integers and has no padding; a field
// of another size could break that.
bool operator==(const Pairs &a, const Pairs &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Every counter gets a different non-zero value, so swapped or cleared fields cannot go unnoticed.
GaugeElementStore filledRecord()
{
    GaugeElementStore record;
    record.setStore(GaugeElementStore::Tally, Store{1, 2});
    record.setPendingFiles(3);
    record.setPendingBytes(4);
    record.setStoredFiles(5);
    record.setStoredBytes(6);
    record.setScheme(30);
    record.setSubScheme(16);
    return record;
}

} // namespace

TEST(GaugeValueRecordsTest, ZeroedMemoryAndZeroReadZeroEverywhere)
{
    GaugeElementStore fromMemory;
    // The cast to void * marks the raw overwrite of a class object as intended.
    std::memset(static_cast<void *>(&fromMemory), 0, sizeof fromMemory);
    GaugeElementStore zeroed = filledRecord();
    zeroed.zero();
    for (const GaugeElementStore &record : {fromMemory, zeroed}) {
        // The parentheses around Pairs keep the macro from splitting its arguments at the commas.
        EXPECT_TRUE(pairsOf(record) == (Pairs{0, 0, 0, 0, 0, 0}));
        EXPECT_EQ(record.totalBytes(), 0u);
        EXPECT_EQ(record.scheme(), 0u);
        EXPECT_EQ(record.subscheme(), 0u);
    }
    Store store{7, 8};
    store.zero();
    EXPECT_EQ(store.files(), 0u);
    EXPECT_EQ(store.bytes(), 0u);
}

// setStore writes exactly the pair its type names; any other type changes nothing at all.
TEST(GaugeValueRecordsTest, SetStoreWritesOnlyThePairItsTypeNames)
{
    // Type 1 is the stored pair and type 2 the pending one, which is not the order of the Pairs
    // fields.
    const struct {
        int type;
        Pairs expected;
    } table[] = {
        {0, {70, 80, 3, 4, 5, 6}},
        {1, {1, 2, 3, 4, 70, 80}},
        {2, {1, 2, 70, 80, 5, 6}},
        {3, {1, 2, 3, 4, 5, 6}},
        {-1, {1, 2, 3, 4, 5, 6}},
        {1000, {1, 2, 3, 4, 5, 6}},
    };
    for (const auto &row : table) {
        // A new record for each row keeps one write from hiding in the next.
        GaugeElementStore record = filledRecord();
        record.setStore(row.type, Store{70, 80});
        EXPECT_TRUE(pairsOf(record) == row.expected) << "type " << row.type;
        EXPECT_EQ(record.scheme(), 30u);
        EXPECT_EQ(record.subscheme(), 16u);
    }
}

TEST(GaugeValueRecordsTest, SingleFieldSettersLeaveTheirNeighbours)
{
    GaugeElementStore record = filledRecord();
    record.setTallyBytes(99);
    EXPECT_EQ(record.tallyFiles(), 1u);
    EXPECT_EQ(record.tallyBytes(), 99u);
    record.setStoredBytes(100);
    EXPECT_EQ(record.storedFiles(), 5u);
    // Pending 4 plus stored 100; the tally of 99 is not part of the total.
    EXPECT_EQ(record.totalBytes(), 104u);
}

// The total saturates: a wrapped total would draw a full category as almost empty.
TEST(GaugeValueRecordsTest, TotalBytesSaturatesInsteadOfWrapping)
{
    // UINT64_MAX - 1 plus 1 just reaches the limit without overflow. Twice 2^63 would wrap to 0.
    const struct {
        std::uint64_t pending, stored, total;
    } table[] = {
        {0, 0, 0},
        {UINT64_MAX - 1, 1, UINT64_MAX},
        {UINT64_MAX, 1, UINT64_MAX},
        {UINT64_MAX, UINT64_MAX, UINT64_MAX},
        {1, UINT64_MAX, UINT64_MAX},
        {std::uint64_t(1) << 63, std::uint64_t(1) << 63, UINT64_MAX},
        {1000, 24, 1024},
    };
    for (const auto &row : table) {
        GaugeElementStore record;
        record.setPendingBytes(row.pending);
        record.setStoredBytes(row.stored);
        EXPECT_EQ(record.totalBytes(), row.total) << row.pending << " + " << row.stored;
    }
}

TEST(GaugeValueRecordsTest, SchemeReachesTheShadingAsItsLow32Bits)
{
    // The stored value keeps all 64 bits; only the shading value is cut. 2^32 + 16 leaves 16, and
    // 0xFFFFFFFF read as a signed number is -1.
    const struct {
        std::uint64_t stored;
        std::int32_t shading;
    } table[] = {
        {30, 30},
        {(std::uint64_t(1) << 32) + 16, 16},
        {0xFFFFFFFFull, -1},
        {0x123456789ull, 0x23456789},
    };
    for (const auto &row : table) {
        Scheme scheme;
        scheme.setScheme(row.stored);
        EXPECT_EQ(scheme.scheme(), row.stored);
        EXPECT_EQ(scheme.shadingScheme(), row.shading);
    }
}
