#include "engine/model/files/TLHashUtils.h"

#include "engine/model/base/TLException.h"

#include <openssl/evp.h>

#include <stdexcept>

void TLHashUtils::SHA256(const void *msg, quint32 msgLength, unsigned char *hash)
{
    TL_PARAMETER_ASSERT_TEXT(hash, "hash != NULL");
    TL_PARAMETER_ASSERT_TEXT(msg || msgLength == 0, "msg != NULL || msgLength == 0");
    static const unsigned char empty = 0;
    unsigned int written = 0;
    // EVP_Digest only fails on allocation failure inside OpenSSL, which leaves nothing sound to
    // answer with: report it as an exception rather than hand back a stale buffer.
    if (EVP_Digest(msg ? msg : &empty, msgLength, hash, &written, EVP_sha256(), nullptr) != 1
        || written != static_cast<unsigned int>(kSHA256DigestLength))
        throw std::runtime_error("SHA-256 digest failed");
}
