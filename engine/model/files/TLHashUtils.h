#pragma once

#include <QtGlobal>

// Digests the engine computes itself (the plan-password storage keys its records with them).
// Stateless; thread-safe.
class TLHashUtils {
public:
    static constexpr int kSHA256DigestLength = 32;

    // Writes the SHA-256 digest (FIPS 180-2) of msgLength bytes at msg into the 32 bytes at hash.
    // Every length a quint32 holds gives the standard digest. msg may be null only when
    // msgLength is 0. Raises kTLInvalidParameterException ("Invalid parameter not satisfying: ...")
    // when hash is null or msg is null with a non-zero length, a caller's error.
    static void SHA256(const void *msg, quint32 msgLength, unsigned char *hash);
};
