#pragma once

#include "engine/model/security/TLCipherContext.h"
#include "engine/model/security/TLPasswordKeyDerivation.h"

#include <QByteArray>
#include <QLatin1StringView>
#include <QString>

// Service name of a plan's password item: this prefix, ".", and the plan identifier.
inline constexpr QLatin1StringView kTLBackupPlanPasswordServicePrefix{"TolvaneSteadfile"};

// Everything the engine does with backup-plan passwords. Class methods only, no state;
// thread-safe (each keychain call opens, locks and releases the store on its own).
//
// A password is always a byte buffer (QByteArray), never a string; buffers that are done
// with are wiped (clearPassword) by whoever holds them. Nothing here ever logs or shows a
// password, a key or a stored secret: log lines and exception reasons carry service names and
// status codes only.
//
// Keys: a plan's cipher key is derived from its password with PBKDF2-HMAC-SHA256 under the
// plan's own TLPasswordKeyDerivation (random salt, iteration count), stored with the plan.
// What the plan's stored forms keep under "Password" is passwordVerifier(key): it recognises
// the right password (checkPassword) but the key cannot be computed from it.
//
// Keychain: plan passwords and destination credentials live in the engine's private keychain,
// an encrypted store file (platform::secrets::SecretStore) at
// NSCommonTolvaneLocations::tolvanePennantKeychainFilePath(), with its per-installation key in
// "<keychain>.key" beside it. Every keychain call logs its failure at error level, raises a
// TLException with the names and texts of the engine's keychain, and logs the exception
// ("Exception caught. Exception name:... reason:...") as it leaves.
class TLPasswordUtils {
public:
    static constexpr int kKeyLength = 32;

    // --- Passwords and keys ---

    // Replaces the buffer's contents by the 32-byte key derived from them under `derivation`:
    // the key is computed, the old bytes are wiped, and the key copied in; the temporary copy
    // is wiped. A null buffer is left alone. An invalid derivation raises
    // kTLInvalidParameterException. Costs one PBKDF2 run (about a tenth of a second).
    static void hashPassword(QByteArray &password, const TLPasswordKeyDerivation &derivation);
    // PBKDF2-HMAC-SHA256 of the password under any salt and count of at least 1: the 32-byte key.
    static QByteArray deriveKey(const QByteArray &password, const QByteArray &salt, quint32 iterations);
    // What is stored under "Password": HMAC-SHA256 of a fixed label under the 32-byte key.
    static QByteArray passwordVerifier(const QByteArray &key);
    // YES when the 32-byte key belongs to the verifier (compared in constant time).
    static bool verifyKey(const QByteArray &key, const QByteArray &verifier);
    // YES when the password, derived under `derivation`, gives a key that belongs to the
    // verifier; the key made on the way is wiped. NO for an invalid derivation.
    static bool checkPassword(const QByteArray &password, const TLPasswordKeyDerivation &derivation,
                              const QByteArray &verifier);

    // Prepares a context to encipher (or decipher) one stream under the 32-byte key; see
    // TLCipherContext. A key of another length raises kTLInvalidParameterException.
    static void initEncryptionContext(TLCipherContext &context, const QByteArray &key);
    static void initDecryptionContext(TLCipherContext &context, const QByteArray &key);

    // Overwrites every byte with zero; the length stays.
    static void clearPassword(QByteArray &password);
    // The text's UTF-8 bytes, without a terminator.
    static QByteArray passwordWithPlainText(const QString &text);
    // password:equals: — YES when both have the same length and the same bytes (constant time
    // for equal lengths).
    static bool password(const QByteArray &password, const QByteArray &equals);
    // 32 ASCII characters: 14 random bytes as upper-case hexadecimal in groups of 4, 2, 2, 2 and
    // 4 bytes joined by "-" ("8-4-4-4-8" characters).
    static QByteArray generatePassword();

    // --- Keychain: plan passwords ---

    // "TolvaneSteadfile.<planId>".
    static QString serviceNameForBackupPlan(const QString &planId);
    // The user name of the process's effective user ("root" for the daemon); the account of
    // every plan-password item this process stores.
    static QString currentAccountName();

    // Stores the plan's password (service serviceNameForBackupPlan, account currentAccountName,
    // label the service name). An item that already exists for the plan fails. A keychain
    // that its key does not open is moved aside (kept, never deleted) and a new one made.
    static void addBackupPlanPassword(const QString &planId, const QByteArray &password);
    // A new buffer with the plan's stored password. Raises kTLFetchFromKeychainException when
    // there is none.
    static QByteArray fetchBackupPlanPassword(const QString &planId);
    // Removes the plan's item of every account; no item is not an error.
    static void removeBackupPlanPassword(const QString &planId);

    // --- Keychain: any service and account (destination credentials: the service is the
    // device's instance id, the account the dictionary key) ---

    enum class WriteMode {
        AddNew,       // an existing item for the service and account fails, as for plan passwords
        AddOrReplace, // an existing item gets the new password (a credential written again)
    };
    static void addKeychainPassword(const QString &service, const QString &account, const QByteArray &password,
                                    WriteMode mode);
    static QByteArray fetchKeychainPassword(const QString &service, const QString &account);
    // An empty account removes the service's items of every account.
    static void removeKeychainPassword(const QString &service, const QString &account);

    // The keychain file (NSCommonTolvaneLocations::tolvanePennantKeychainFilePath()).
    static QString keychainFilePath();
};
