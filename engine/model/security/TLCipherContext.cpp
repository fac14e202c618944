#include "engine/model/security/TLCipherContext.h"

#include "engine/model/base/TLException.h"
#include "platform/core/Identifiers.h"
#include "platform/secrets/SecretItem.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

void TLCipherContext::CipherFree::operator()(void *ctx) const
{
    EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX *>(ctx)); // cleanses the key schedule
}

TLCipherContext::TLCipherContext() = default;

TLCipherContext::~TLCipherContext()
{
    reset();
}

void TLCipherContext::reset()
{
    platform::secrets::wipeBytes(_key);
    _key.clear();
    _cipher.reset();
    _mode = Mode::None;
    _iv.clear();
    _ivKnown = false;
    _ivWritten = false;
    _out.clear();
}

void TLCipherContext::startCipher(const unsigned char *iv, bool encrypt)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    _cipher.reset(ctx);
    if (!ctx
        || EVP_CipherInit_ex(ctx, EVP_aes_256_cfb128(), nullptr,
                             reinterpret_cast<const unsigned char *>(_key.constData()), iv, encrypt ? 1 : 0) != 1)
        TLException::raiseFormat(kTLInternalException, QStringLiteral("Cannot set up the AES-256-CFB128 cipher"));
    platform::secrets::wipeBytes(_key);
    _key.clear();
    _ivKnown = true;
}

void TLCipherContext::initEncryption(const QByteArray &key)
{
    initEncryption(key, platform::secureRandomBytes(kIVLength));
}

void TLCipherContext::initEncryption(const QByteArray &key, const QByteArray &iv)
{
    TL_PARAMETER_ASSERT_TEXT(key.size() == kKeyLength, "key length == 32");
    TL_PARAMETER_ASSERT_TEXT(iv.size() == kIVLength, "iv length == 16");
    reset();
    _key = QByteArray(key.constData(), key.size()); // a copy of our own, wiped once used
    _iv = iv;
    _mode = Mode::Encrypt;
    startCipher(reinterpret_cast<const unsigned char *>(_iv.constData()), true);
}

void TLCipherContext::initDecryption(const QByteArray &key)
{
    TL_PARAMETER_ASSERT_TEXT(key.size() == kKeyLength, "key length == 32");
    reset();
    _key = QByteArray(key.constData(), key.size());
    _mode = Mode::Decrypt;
}

bool TLCipherContext::isComplete() const
{
    return _mode != Mode::Decrypt || _ivKnown || _iv.isEmpty();
}

void TLCipherContext::transform(const unsigned char *in, qsizetype size, unsigned char *out)
{
    auto *ctx = static_cast<EVP_CIPHER_CTX *>(_cipher.get());
    // CFB is a stream mode: every call gives exactly its input's length, in slices that fit an int.
    while (size > 0) {
        const int slice = static_cast<int>(std::min<qsizetype>(size, INT_MAX / 2));
        int written = 0;
        if (EVP_CipherUpdate(ctx, out, &written, in, slice) != 1 || written != slice)
            TLException::raiseFormat(kTLInternalException, QStringLiteral("AES-256-CFB128 cipher failed"));
        in += slice;
        out += slice;
        size -= slice;
    }
}

QByteArrayView TLCipherContext::update(const void *data, qsizetype size)
{
    TL_PARAMETER_ASSERT_TEXT(_mode != Mode::None, "cipher context initialised");
    TL_PARAMETER_ASSERT_TEXT(size >= 0 && (data || size == 0), "data != NULL || size == 0");
    const auto *in = static_cast<const unsigned char *>(data);
    if (size == 0) {
        _out.clear();
        return {};
    }
    if (_mode == Mode::Encrypt) {
        const qsizetype header = _ivWritten ? 0 : kIVLength;
        _out.resize(header + size);
        if (header)
            std::memcpy(_out.data(), _iv.constData(), kIVLength);
        transform(in, size, reinterpret_cast<unsigned char *>(_out.data()) + header);
        _ivWritten = true;
        return QByteArrayView(_out);
    }
    if (!_ivKnown) {
        const qsizetype take = std::min<qsizetype>(kIVLength - _iv.size(), size);
        _iv.append(reinterpret_cast<const char *>(in), take);
        in += take;
        size -= take;
        if (_iv.size() == kIVLength)
            startCipher(reinterpret_cast<const unsigned char *>(_iv.constData()), false);
    }
    _out.resize(size);
    if (size > 0)
        transform(in, size, reinterpret_cast<unsigned char *>(_out.data()));
    return QByteArrayView(_out);
}

void TLCipherContext::preWrite(const void *inBuffer, quint32 inSize, const void **outBuffer, quint32 *outSize)
{
    TL_PARAMETER_ASSERT(outBuffer && outSize);
    TL_PARAMETER_ASSERT_TEXT(inSize <= UINT32_MAX - kIVLength, "inSize <= UINT32_MAX - 16");
    const QByteArrayView out = update(inBuffer, static_cast<qsizetype>(inSize));
    *outBuffer = out.data();
    *outSize = static_cast<quint32>(out.size());
}
