/*
 * Turns a list of secret items into one sealed byte string and back, using AES-256-GCM from
 * OpenSSL. seal() flattens the items into a count followed by length-prefixed fields, then emits
 * header, nonce, ciphertext and tag in that order. open() checks size and header, decrypts, and
 * lets Reader parse the plaintext only after the tag has matched. The two share no state, so the
 * layout they agree on is the whole contract. On failure seal() leaves *file untouched, and open()
 * leaves the list empty.
 */
#include "platform/secrets/SecretStoreCodec.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace platform::secrets {

namespace {

constexpr char kMagic[8] = {'H', 'V', 'K', 'S', 'T', 'O', 'R', 'E'};
constexpr quint32 kFormatVersion = 1;

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// A plaintext buffer that is wiped however the function holding it ends.
class WipedBuffer {
public:
    WipedBuffer() = default;
    ~WipedBuffer() { wipeBytes(bytes); }
    // A copied QByteArray shares its buffer, and wiping a shared one detaches first, so a copy of
    // this class would defeat the wipe.
    WipedBuffer(const WipedBuffer &) = delete;
    WipedBuffer &operator=(const WipedBuffer &) = delete;
    QByteArray bytes;
};

// Most significant byte first, whatever the machine: 258 becomes 00 01 02 after a leading 00.
// Reader::number() is the inverse.
void appendNumber(QByteArray &out, quint32 value)
{
    const char b[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                       static_cast<char>(value >> 8), static_cast<char>(value)};
    out.append(b, 4);
}

// The length prefix lets a field hold any byte, zeros included, without a separator; an empty
// field is just four zero bytes.
void appendField(QByteArray &out, const QByteArray &field)
{
    appendNumber(out, static_cast<quint32>(field.size()));
    out.append(field);
}

// Eight magic bytes plus the four-byte version. open() compares the same bytes, so a file with
// another version is answered with damagedStore.
QByteArray header()
{
    QByteArray h(kMagic, sizeof kMagic);
    appendNumber(h, kFormatVersion);
    return h;
}

// Reads the plaintext item list; every length is checked against what is left.
class Reader {
public:
    explicit Reader(const QByteArray &bytes) : _bytes(bytes) {}

    bool number(quint32 *value)
    {
        if (_bytes.size() - _pos < 4)
            return false;
        const auto *p = reinterpret_cast<const unsigned char *>(_bytes.constData() + _pos);
        *value = (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
        _pos += 4;
        return true;
    }
    bool field(QByteArray *out)
    {
        quint32 length = 0;
        // Comparing with the bytes left, instead of adding length to _pos, cannot overflow: with
        // 10 left, a length of 11 is refused before anything is copied.
        if (!number(&length) || length > static_cast<quint64>(_bytes.size() - _pos))
            return false;
        *out = QByteArray(_bytes.constData() + _pos, static_cast<qsizetype>(length));
        _pos += length;
        return true;
    }
    bool text(QString *out)
    {
        QByteArray bytes;
        if (!field(&bytes))
            return false;
        *out = QString::fromUtf8(bytes);
        return true;
    }
    bool atEnd() const { return _pos == _bytes.size(); }

private:
    // Held by reference, so the buffer must outlive the reader.
    const QByteArray &_bytes;
    qsizetype _pos = 0;
};

} // namespace

StoreStatus SecretStoreCodec::seal(const SecretItemList &items, const QByteArray &key, QByteArray *file)
{
    if (key.size() != kKeyLength || !file)
        return status::paramError;

    WipedBuffer plain;
    appendNumber(plain.bytes, static_cast<quint32>(items.size()));
    for (const SecretItem &item : items) {
        appendField(plain.bytes, item.service.toUtf8());
        appendField(plain.bytes, item.account.toUtf8());
        appendField(plain.bytes, item.label.toUtf8());
        appendField(plain.bytes, item.secret);
    }
    // GCM ciphertext is as long as its plaintext, so this refuses up front a file that open()
    // would reject as too long.
    if (plain.bytes.size() > kMaxFileLength - kHeaderLength - kNonceLength - kTagLength)
        return status::paramError;

    QByteArray out = header();
    // GCM needs a new nonce for every message under one key, and the store reuses its key on each
    // rewrite. The nonce is not secret and travels in the file.
    unsigned char nonce[kNonceLength];
    if (RAND_bytes(nonce, kNonceLength) != 1)
        return status::ioError;
    out.append(reinterpret_cast<const char *>(nonce), kNonceLength);

    CipherContext ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    const qsizetype cipherStart = out.size();
    // Sized before the pointer below is taken, because a later resize could move the buffer.
    out.resize(cipherStart + plain.bytes.size() + kTagLength);
    auto *cipher = reinterpret_cast<unsigned char *>(out.data() + cipherStart);
    // The update with a null output feeds the header in as authenticated but unencrypted data. The
    // tag exists only once the final call has run.
    if (!ctx
        || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                              reinterpret_cast<const unsigned char *>(key.constData()), nonce) != 1
        || EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char *>(out.constData()),
                             kHeaderLength) != 1
        || EVP_EncryptUpdate(ctx.get(), cipher, &len, reinterpret_cast<const unsigned char *>(plain.bytes.constData()),
                             static_cast<int>(plain.bytes.size())) != 1
        || len != plain.bytes.size()
        || EVP_EncryptFinal_ex(ctx.get(), cipher + len, &len) != 1 || len != 0
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLength, cipher + plain.bytes.size()) != 1)
        return status::ioError;
    *file = out;
    return status::ok;
}

StoreStatus SecretStoreCodec::open(const QByteArray &file, const QByteArray &key, SecretItemList *items)
{
    if (!items)
        return status::paramError;
    wipeItems(*items);
    if (key.size() != kKeyLength)
        return status::paramError;
    // The lower bound keeps cipherLength from going negative.
    if (file.size() < kHeaderLength + kNonceLength + kTagLength || file.size() > kMaxFileLength
        || !file.startsWith(header()))
        return status::damagedStore;

    const auto *bytes = reinterpret_cast<const unsigned char *>(file.constData());
    const auto *nonce = bytes + kHeaderLength;
    const auto *cipher = nonce + kNonceLength;
    const int cipherLength = static_cast<int>(file.size()) - kHeaderLength - kNonceLength - kTagLength;
    const auto *tag = cipher + cipherLength;

    WipedBuffer plain;
    plain.bytes.resize(cipherLength);
    CipherContext ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    // The header must be fed in exactly as seal() did, and the expected tag set before the final
    // call, which compares it.
    if (!ctx
        || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                              reinterpret_cast<const unsigned char *>(key.constData()), nonce) != 1
        || EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes, kHeaderLength) != 1
        || EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(plain.bytes.data()), &len, cipher,
                             cipherLength) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLength, const_cast<unsigned char *>(tag)) != 1)
        return status::ioError;
    // The tag is checked here; on a mismatch the plaintext is not trusted (and is wiped).
    if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(plain.bytes.data()) + len, &len) != 1)
        return status::authFailed;

    Reader reader(plain.bytes);
    quint32 count = 0;
    if (!reader.number(&count))
        return status::damagedStore;
    // Filled separately so that a partly parsed list never reaches the caller. A count of 3 over
    // two items fails on the third read.
    SecretItemList read;
    for (quint32 i = 0; i < count; ++i) {
        SecretItem item;
        if (!reader.text(&item.service) || !reader.text(&item.account) || !reader.text(&item.label)
            || !reader.field(&item.secret)) {
            wipeBytes(item.secret);
            wipeItems(read);
            return status::damagedStore;
        }
        read.push_back(std::move(item));
    }
    // Leftover bytes mean the count and the content disagree; accepting them would drop data at
    // the next rewrite.
    if (!reader.atEnd()) {
        wipeItems(read);
        return status::damagedStore;
    }
    *items = std::move(read);
    return status::ok;
}

} // namespace platform::secrets
