#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The 64-bit CRC of a path, the directory identifier of the whole system: every folder's
// identifier and every item's parent identifier is crc_64 of a path's UTF-8 bytes exactly as
// held, and the catalogues store these values. The algorithm is therefore a stored format:
//
//   generator x^64 + P, P = 0x0060034000F0D50B, most significant bit first, no reflection,
//   register starting at 0xFAC432B10CD5E44A, no final XOR; each byte b (unsigned) enters as
//   R = ((R << 8) | b) ^ table[R >> 56], where table[i] is the carry-less product of i and P.
//
// Exported with C linkage so that every component links them by name. All functions are
// thread-safe: the table is complete before the library finishes loading.
extern "C" {

// The register after every byte of the NUL-terminated string; a null pointer counts as the
// empty string. This is the directory identifier; a table splits it into a Lo column (bits
// 0-31) and a Hi column (bits 32-63).
uint64_t crc_64(const char *string);
// crc_64 with its two 32-bit halves exchanged (bits 0-31 of the register in bits 32-63).
uint64_t crc64(const char *string);
// Build the table. It is built when the library loads, so these only keep the names callers
// link against; calling them is harmless.
void crc64_init(void);
void crc_64_init(void);

// The standard reflected CRC-32 (polynomial 0xEDB88320, start and result complemented), the
// same value zlib's crc32() gives: pass 0 to start, or an earlier result to continue. A null
// buffer answers 0, as zlib does.
uint32_t crc_32(uint32_t crc, const unsigned char *buffer, size_t length);

} // extern "C"

// The 256 entries of the CRC-64 table (entry i is the carry-less product of i and P).
std::span<const uint64_t, 256> crc64Table();
