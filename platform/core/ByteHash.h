#pragma once

#include <QHashFunctions>

#include <cstdint>
#include <cstring>

namespace platform {

// A hash of a short run of bytes for the tables that a walk fills and probes once per file
// (the names of a listed folder): 8 bytes a step, each mixed in by a multiply and a shift,
// seeded by the process's hash seed so that names cannot be chosen to collide. Qt's own qHash
// takes an AES path that costs ten times as much on some processors, where a walk of 100,000
// files spent a third of its time hashing. Not for anything stored or compared across processes.
inline std::size_t byteHash(const void *data, std::size_t size)
{
    const auto *p = static_cast<const unsigned char *>(data);
    std::uint64_t h = (0x9e3779b97f4a7c15ull ^ std::uint64_t(QHashSeed::globalSeed())) + size;
    for (; size >= 8; p += 8, size -= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        h = (h ^ word) * 0xbf58476d1ce4e5b9ull;
        h ^= h >> 31;
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, p, size);
    h = (h ^ tail) * 0x94d049bb133111ebull;
    h ^= h >> 29;
    return std::size_t(h);
}

} // namespace platform
