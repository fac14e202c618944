#pragma once

#include <cstdint>

namespace hvapp {

// The numbers one element of a capacity gauge shows: a colour scheme number, a pair of counters
// (files and bytes), and an element's record of two schemes and three counter pairs. Plain values:
// copied by value, all-zero memory is a zeroed value. No lock: records are written on the main
// thread only (a worker hands its values to the main thread, which stores them and then lays the
// gauge out).

// A colour scheme of the kit's gauge shading. Only the low 32 bits reach the shading.
class Scheme {
public:
    std::uint64_t scheme() const { return m_scheme; }
    void setScheme(std::uint64_t scheme) { m_scheme = scheme; }
    void zero() { m_scheme = 0; }
    // The number the shading is given: the low 32 bits as a signed scheme number.
    std::int32_t shadingScheme() const { return std::int32_t(std::uint32_t(m_scheme & 0xFFFFFFFFu)); }

    std::uint64_t m_scheme = 0;
};

class Store {
public:
    std::uint64_t files() const { return m_files; }
    std::uint64_t bytes() const { return m_bytes; }
    void setFiles(std::uint64_t files) { m_files = files; }
    void setBytes(std::uint64_t bytes) { m_bytes = bytes; }
    void zero() { m_files = m_bytes = 0; }

    std::uint64_t m_files = 0;
    std::uint64_t m_bytes = 0;
};

// a + b, or 2^64 − 1 when the sum does not fit: a wrapped total would draw a full category as
// almost empty.
inline std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b)
{
    const std::uint64_t sum = a + b;
    return sum < a ? UINT64_MAX : sum;
}

class GaugeElementStore {
public:
    // Names one of the three counter pairs.
    enum StoreType : int { Tally = 0, Stored = 1, Pending = 2 };

    std::uint64_t scheme() const { return m_scheme.scheme(); }
    void setScheme(std::uint64_t scheme) { m_scheme.setScheme(scheme); }
    std::uint64_t subscheme() const { return m_subscheme.scheme(); }
    void setSubScheme(std::uint64_t scheme) { m_subscheme.setScheme(scheme); }

    std::uint64_t tallyFiles() const { return m_tally.files(); }
    std::uint64_t tallyBytes() const { return m_tally.bytes(); }
    std::uint64_t pendingFiles() const { return m_pending.files(); }
    std::uint64_t pendingBytes() const { return m_pending.bytes(); }
    std::uint64_t storedFiles() const { return m_stored.files(); }
    std::uint64_t storedBytes() const { return m_stored.bytes(); }
    // Pending plus stored bytes, at most 2^64 − 1.
    std::uint64_t totalBytes() const { return saturatingAdd(pendingBytes(), storedBytes()); }

    void setTallyBytes(std::uint64_t bytes) { m_tally.setBytes(bytes); }
    void setPendingFiles(std::uint64_t files) { m_pending.setFiles(files); }
    void setPendingBytes(std::uint64_t bytes) { m_pending.setBytes(bytes); }
    void setStoredFiles(std::uint64_t files) { m_stored.setFiles(files); }
    void setStoredBytes(std::uint64_t bytes) { m_stored.setBytes(bytes); }
    // Copies both counters of `store` into the pair `type` names; any other type changes nothing.
    void setStore(int type, const Store &store)
    {
        switch (type) {
        case Tally: m_tally = store; break;
        case Stored: m_stored = store; break;
        case Pending: m_pending = store; break;
        default: break;
        }
    }
    void zero()
    {
        m_scheme.zero();
        m_subscheme.zero();
        m_tally.zero();
        m_pending.zero();
        m_stored.zero();
    }

    Scheme m_scheme;
    Scheme m_subscheme;
    Store m_tally;
    Store m_pending;
    Store m_stored;
};

} // namespace hvapp
