#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <memory>

// One enciphered stream: AES-256 in cipher-feedback mode with 128-bit feedback (CFB128), as a
// backup plan protected by a password stores its files. One context serves one file transfer;
// the copy's pre-write hook runs every buffer of the file through it, in order.
//
// Each stream has its own random 16-byte initialisation vector, written as the stream's first
// 16 bytes: enciphering puts it in front of the first non-empty buffer's output, deciphering
// takes it from the first 16 bytes read and gives no output for them. An enciphered stream is
// therefore 16 bytes longer than its plaintext (an empty stream stays empty); past the vector,
// every buffer gives exactly as many bytes as it takes (no padding), whatever the buffer sizes.
//
// Errors: using a context before it is initialised, or a key that is not 32 bytes, raises
// kTLInvalidParameterException; a failure inside the cipher raises kTLInternalException.
// The key is wiped from the context's memory when the context is reset or destroyed.
// Not thread-safe: one context per transfer thread. Neither copyable nor movable. Deciphering a
// large buffer, a context deciphers its second half on a thread of its own meanwhile (in this
// mode each block needs only the ciphered block before it); the thread ends with the stream.
class TLCipherContext {
public:
    enum class Mode { None, Encrypt, Decrypt };
    static constexpr int kKeyLength = 32;
    static constexpr int kIVLength = 16;

    TLCipherContext();
    ~TLCipherContext();
    TLCipherContext(const TLCipherContext &) = delete;
    TLCipherContext &operator=(const TLCipherContext &) = delete;

    // Starts a new stream to encipher under the 32-byte key, with a fresh random vector.
    void initEncryption(const QByteArray &key);
    // The same with a given 16-byte vector, for known-answer checks. A vector must never be
    // used twice under one key: streams that share both give away their XOR.
    void initEncryption(const QByteArray &key, const QByteArray &iv);
    // Starts a new stream to decipher under the 32-byte key; the vector comes from the stream.
    void initDecryption(const QByteArray &key);
    // Back to Mode::None; the key is wiped.
    void reset();

    Mode mode() const { return _mode; }
    // The stream's vector once known (at once when enciphering, after 16 bytes when
    // deciphering); empty before. Not secret.
    QByteArray iv() const { return _ivKnown ? _iv : QByteArray(); }
    // Deciphering: NO while the stream has ended inside its vector (1 to 15 bytes read), which
    // means the stored file was cut short. Enciphering: always YES.
    bool isComplete() const;

    // Runs one buffer of the stream through the cipher. The answer lies in the context's own
    // buffer and stays valid until the next call, reset or destruction.
    QByteArrayView update(const void *data, qsizetype size);
    QByteArrayView update(QByteArrayView data) { return update(data.data(), data.size()); }

    // The copy's pre-write hook: sets *outBuffer and *outSize to this buffer's output (see
    // update()). Both outputs are always set.
    void preWrite(const void *inBuffer, quint32 inSize, const void **outBuffer, quint32 *outSize);

    // The stored length of a plaintext of plainLength bytes.
    static constexpr qint64 encipheredLength(qint64 plainLength) { return plainLength > 0 ? plainLength + kIVLength : 0; }

private:
    void startCipher(const unsigned char *iv, bool encrypt);
    void transform(const unsigned char *in, qsizetype size, unsigned char *out);
    // Deciphers a large buffer in two halves side by side; the cipher's state afterwards is as
    // if it had run alone.
    void decipherInHalves(const unsigned char *in, qsizetype size, unsigned char *out);
    class HalfDecipherer;

    struct CipherFree {
        void operator()(void *ctx) const;
    };
    std::unique_ptr<void, CipherFree> _cipher; // EVP_CIPHER_CTX
    Mode _mode = Mode::None;
    QByteArray _key;       // kept only while a deciphering stream waits for its vector
    QByteArray _iv;        // the vector, or the part of it read so far
    bool _ivKnown = false; // _iv is whole and the cipher started
    bool _ivWritten = false; // enciphering: the vector went out in front of the first output
    QByteArray _out;       // the last output
    std::unique_ptr<HalfDecipherer> _half; // deciphering: made at the first large buffer
};
