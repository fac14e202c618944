#pragma once

#include <QByteArray>
#include <QLatin1StringView>
#include <QVariantMap>

#include <optional>

// Key under which a plan's definition, its settings file and its master-database record keep
// the dictionary form below, beside "Password" (which holds the verifier of the derived key,
// never the password or the key).
inline constexpr QLatin1StringView TLPASSWORD_KEYDERIVATION{"PasswordKeyDerivation"};

// Keys of the dictionary form.
inline constexpr QLatin1StringView TLPASSWORDKEYDERIVATION_ALGORITHM{"Algorithm"};
inline constexpr QLatin1StringView TLPASSWORDKEYDERIVATION_ITERATIONS{"Iterations"};
inline constexpr QLatin1StringView TLPASSWORDKEYDERIVATION_SALT{"Salt"};
// The one algorithm: PBKDF2 (RFC 8018) with HMAC-SHA256, 32-byte output.
inline constexpr QLatin1StringView kTLPasswordKeyDerivationPBKDF2SHA256{"PBKDF2-HMAC-SHA256"};

// How a plan's cipher key is derived from its password: PBKDF2-HMAC-SHA256 with a random salt
// of its own and an iteration count. Made once when a plan gets its password and stored with
// the plan; every later derivation (plan start, reattach, restore) reads it back. Neither the
// salt nor the count is secret.
//
// Dictionary form: "Algorithm" (string "PBKDF2-HMAC-SHA256"), "Iterations" (unsigned number),
// "Salt" (data). A value type; thread-safe to read.
class TLPasswordKeyDerivation {
public:
    static constexpr quint32 kDefaultIterations = 200000;
    // Stored counts outside this range are refused: fewer is not what this engine writes, and
    // more would let a planted settings file stall the daemon for hours.
    static constexpr quint32 kMinIterations = 1000;
    static constexpr quint32 kMaxIterations = 10000000;
    static constexpr int kSaltLength = 16;
    static constexpr int kMaxSaltLength = 64;

    // An invalid record (no salt).
    TLPasswordKeyDerivation() = default;
    TLPasswordKeyDerivation(const QByteArray &salt, quint32 iterations);

    // A new record for a new password: a fresh random 16-byte salt and kDefaultIterations.
    static TLPasswordKeyDerivation newDerivation();

    // Reads the dictionary form. Answers nothing when a key is missing, the algorithm is
    // another, the count lies outside kMinIterations..kMaxIterations or the salt is shorter
    // than 16 or longer than 64 bytes.
    static std::optional<TLPasswordKeyDerivation> fromDictionary(const QVariantMap &dictionary);
    // The record a stored value holds: its dictionary form read as above; an invalid record
    // when the value is no such dictionary.
    static TLPasswordKeyDerivation fromValue(const QVariant &value);
    // The dictionary form; an empty dictionary for an invalid record.
    QVariantMap toDictionary() const;

    bool isValid() const;
    QByteArray salt() const { return _salt; }
    quint32 iterations() const { return _iterations; }

    bool operator==(const TLPasswordKeyDerivation &other) const = default;

private:
    QByteArray _salt;
    quint32 _iterations = 0;
};
