#include "engine/model/security/TLCipherContext.h"

#include "engine/model/base/TLException.h"
#include "platform/core/BriefMutex.h"
#include "platform/core/Identifiers.h"
#include "platform/secrets/SecretItem.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <thread>

namespace {

// Buffers from this size are deciphered in two halves side by side, from a stream's second such
// buffer on: the first starts the thread and is deciphered meanwhile, so that a file of one
// buffer never waits for a new thread.
constexpr qsizetype kHalvesFrom = 128 * 1024;
constexpr int kBlock = 16;

// Runs size bytes through the cipher, in slices that fit an int; false when the cipher failed.
bool runCipher(EVP_CIPHER_CTX *ctx, const unsigned char *in, qsizetype size, unsigned char *out)
{
    // CFB is a stream mode: every call gives exactly its input's length.
    while (size > 0) {
        const int slice = static_cast<int>(std::min<qsizetype>(size, INT_MAX / 2));
        int written = 0;
        if (EVP_CipherUpdate(ctx, out, &written, in, slice) != 1 || written != slice)
            return false;
        in += slice;
        out += slice;
        size -= slice;
    }
    return true;
}

// Waits until value differs from old. It spins for up to 2 ms first: the other side's turn (a
// half, or a buffer's read and write) takes about a millisecond, and a sleeping thread can take
// as long again to be woken.
void waitForChange(const std::atomic<quint32> &value, quint32 old)
{
    const auto spinUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
    for (int tries = 1;; ++tries) {
        if (value.load(std::memory_order_acquire) != old)
            return;
        if (tries % 64 == 0 && std::chrono::steady_clock::now() >= spinUntil)
            break;
        platform::BriefMutex::relax();
    }
    while (value.load(std::memory_order_acquire) == old)
        value.wait(old, std::memory_order_acquire);
}

} // namespace

// The thread that deciphers the second half of a large buffer, one half at a time, with a copy
// of the stream's cipher started at the half's own vector (the ciphered block before it).
class TLCipherContext::HalfDecipherer {
public:
    HalfDecipherer() : _thread([this] { loop(); }) {}
    ~HalfDecipherer()
    {
        _stopping.store(true, std::memory_order_release);
        _posted.fetch_add(1, std::memory_order_acq_rel);
        _posted.notify_one();
        _thread.join();
        EVP_CIPHER_CTX_free(_ctx); // cleanses its key schedule
    }
    HalfDecipherer(const HalfDecipherer &) = delete;
    HalfDecipherer &operator=(const HalfDecipherer &) = delete;

    // Starts deciphering size bytes with a copy of from (made at the first half: a stream keeps
    // its key), started at iv; false when the copy could not be set up (nothing started).
    bool start(EVP_CIPHER_CTX *from, const unsigned char *iv, const unsigned char *in, qsizetype size, unsigned char *out)
    {
        if (!_ctx) {
            EVP_CIPHER_CTX *copy = EVP_CIPHER_CTX_new();
            if (!copy || EVP_CIPHER_CTX_copy(copy, from) != 1) {
                EVP_CIPHER_CTX_free(copy);
                return false;
            }
            _ctx = copy;
        }
        if (EVP_CipherInit_ex(_ctx, nullptr, nullptr, nullptr, iv, 0) != 1)
            return false;
        _in = in;
        _size = size;
        _out = out;
        _posted.fetch_add(1, std::memory_order_acq_rel);
        _posted.notify_one();
        return true;
    }
    // Waits for the half started last; false when the cipher failed.
    bool finish()
    {
        waitForChange(_finished, _finishedSeen);
        _finishedSeen = _finished.load(std::memory_order_acquire);
        return _succeeded;
    }

private:
    void loop()
    {
        quint32 seen = 0;
        for (;;) {
            waitForChange(_posted, seen);
            seen = _posted.load(std::memory_order_acquire);
            if (_stopping.load(std::memory_order_acquire))
                return;
            _succeeded = runCipher(_ctx, _in, _size, _out);
            _finished.fetch_add(1, std::memory_order_acq_rel);
            _finished.notify_one();
        }
    }

    EVP_CIPHER_CTX *_ctx = nullptr;
    // The half: written by the stream's thread before _posted moves, read by this thread after.
    const unsigned char *_in = nullptr;
    qsizetype _size = 0;
    unsigned char *_out = nullptr;
    bool _succeeded = true; // written by this thread before _finished moves
    std::atomic<quint32> _posted{0};
    std::atomic<quint32> _finished{0};
    quint32 _finishedSeen = 0; // the stream's thread's
    std::atomic<bool> _stopping{false};
    std::thread _thread;
};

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
    _half.reset();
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
    if (_mode == Mode::Decrypt && size >= kHalvesFrom) {
        if (_half) {
            decipherInHalves(in, size, out);
            return;
        }
        _half = std::make_unique<HalfDecipherer>();
    }
    if (!runCipher(static_cast<EVP_CIPHER_CTX *>(_cipher.get()), in, size, out))
        TLException::raiseFormat(kTLInternalException, QStringLiteral("AES-256-CFB128 cipher failed"));
}

void TLCipherContext::decipherInHalves(const unsigned char *in, qsizetype size, unsigned char *out)
{
    auto *ctx = static_cast<EVP_CIPHER_CTX *>(_cipher.get());
    const auto fail = [] { TLException::raiseFormat(kTLInternalException, QStringLiteral("AES-256-CFB128 cipher failed")); };
    // Up to the next block's start, where the stream stands inside a block.
    const int inBlock = EVP_CIPHER_CTX_get_num(ctx);
    const qsizetype lead = inBlock > 0 ? kBlock - inBlock : 0;
    if (inBlock < 0 || !runCipher(ctx, in, lead, out))
        fail();
    in += lead;
    out += lead;
    size -= lead;
    // Whole blocks, in two halves; the vectors are taken before any output is written, in case
    // the output is the input.
    const qsizetype blocks = size / kBlock;
    const qsizetype whole = blocks * kBlock;
    const qsizetype first = (blocks / 2) * kBlock;
    unsigned char secondIv[kBlock];
    unsigned char endIv[kBlock];
    std::memcpy(secondIv, in + first - kBlock, kBlock);
    std::memcpy(endIv, in + whole - kBlock, kBlock);
    if (!_half->start(ctx, secondIv, in + first, whole - first, out + first)) {
        // No copy of the cipher: the whole buffer on this thread.
        if (!runCipher(ctx, in, size, out))
            fail();
        return;
    }
    const bool firstRan = runCipher(ctx, in, first, out);
    const bool secondRan = _half->finish();
    // The stream goes on from the last whole block, as if this thread had run every one.
    if (!firstRan || !secondRan || EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, endIv, 0) != 1
        || !runCipher(ctx, in + whole, size - whole, out + whole))
        fail();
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
