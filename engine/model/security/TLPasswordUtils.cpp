/*
 * Turns plan passwords into cipher keys and verifiers, and keeps passwords in the keychain. On the
 * key side everything rests on deriveKey(): hashPassword() puts its result in place of the
 * password, while checkPassword() passes it to verifyKey(), which computes the verifier anew and
 * compares. On the keychain side the plan methods build the service name and account and pass them
 * to the general ones, which open a SecretStore for each call and turn its status and stage into a
 * named TLException. That exception is raised inside the method's own try block, so it is also
 * logged on its way out.
 */
#include "engine/model/security/TLPasswordUtils.h"

#include "engine/model/base/TLException.h"
#include "platform/core/TLFormat.h"
#include "engine/model/files/TLFSAttributesUtils.h"
#include "engine/model/support/NSCommonTolvaneLocations.h"
#include "platform/core/Identifiers.h"
#include "platform/core/Logger.h"
#include "platform/secrets/SecretStore.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>

using platform::secrets::SecretItem;
using platform::secrets::SecretStore;
using platform::secrets::StoreStatus;
namespace storeStatus = platform::secrets::status;

namespace {

// The label the verifier authenticates; changing it would make every stored verifier fail.
constexpr char kVerifierLabel[] = "HVKestrove backup plan password verifier 1";

// Logs the text at error level, in the calling method's name, and raises it under `name`.
#define TL_LOG_AND_RAISE(name, ...)                                                                \
    do {                                                                                           \
        const QString text_ = TLFormat::format(__VA_ARGS__);                                       \
        KLOG_ERROR(text_);                                                                         \
        TLException::raiseFormat((name), QStringLiteral("%@"), text_);                             \
    } while (0)

// The two statuses that fetching and removing report as kTLUnlockKeychainException. Both methods
// ask this before they look at the stage, so such a store gets that name even when the failure
// came while opening it.
bool isUnreadable(StoreStatus s)
{
    return s == storeStatus::authFailed || s == storeStatus::damagedStore;
}

} // namespace

// --- Passwords and keys ---

// OpenSSL 3.0 marks its low-level digest calls deprecated, yet they are its only ones whose state
// is a plain structure that copies without an allocation.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
QByteArray TLPasswordUtils::deriveKey(const QByteArray &password, const QByteArray &salt, quint32 iterations)
{
    // The first HMAC is computed outside the loop, so a count of 0 would silently give the same
    // key as a count of 1.
    TL_PARAMETER_ASSERT_TEXT(iterations >= 1, "iterations >= 1");
    // PBKDF2 (RFC 8018) with HMAC-SHA256; the key is one 32-byte block (block index 1). The two
    // HMAC key states (inner and outer pad absorbed) are made once and copied for each of the
    // iterations, which allocate nothing: OpenSSL 3's PKCS5_PBKDF2_HMAC makes and frees digest
    // contexts at every iteration, a million allocations for the default count.
    static_assert(kKeyLength == SHA256_DIGEST_LENGTH, "one block of the digest is the key");
    unsigned char block[SHA256_CBLOCK] = {};
    // HMAC works on a key of one 64-byte block. A password of up to 64 bytes is used as it is and
    // followed by the zeros the block starts with; one of 65 bytes is replaced by its 32-byte
    // digest, again followed by zeros.
    if (password.size() > SHA256_CBLOCK)
        SHA256(reinterpret_cast<const unsigned char *>(password.constData()), size_t(password.size()), block);
    else if (!password.isEmpty())
        memcpy(block, password.constData(), size_t(password.size()));
    unsigned char pad[SHA256_CBLOCK];
    SHA256_CTX inner;
    SHA256_CTX outer;
    SHA256_CTX running;
    for (int i = 0; i < SHA256_CBLOCK; ++i)
        pad[i] = block[i] ^ 0x36;
    SHA256_Init(&inner);
    SHA256_Update(&inner, pad, sizeof pad);
    // Built from block again, not from the inner pad, so block has to stay intact until here.
    for (int i = 0; i < SHA256_CBLOCK; ++i)
        pad[i] = block[i] ^ 0x5c;
    SHA256_Init(&outer);
    SHA256_Update(&outer, pad, sizeof pad);

    unsigned char u[SHA256_DIGEST_LENGTH];
    QByteArray key(kKeyLength, Qt::Uninitialized);
    auto *t = reinterpret_cast<unsigned char *>(key.data());
    // U1 = HMAC(password, salt || INT(1)); Uj = HMAC(password, Uj-1); the key is U1 ^ ... ^ Uc.
    static const unsigned char firstBlock[4] = {0, 0, 0, 1};
    // With a 16-byte salt the message hashed here is 20 bytes long. The salt's length is not
    // checked in this method; callers that need the record's limits ask isValid() first.
    running = inner;
    SHA256_Update(&running, salt.constData(), size_t(salt.size()));
    SHA256_Update(&running, firstBlock, sizeof firstBlock);
    SHA256_Final(u, &running);
    running = outer;
    // u is both input and output: the update has taken its bytes into running before the final
    // call writes the new digest over them.
    SHA256_Update(&running, u, sizeof u);
    SHA256_Final(u, &running);
    memcpy(t, u, sizeof u);
    // Starts at 1 because U1 is already in the key: 200000 iterations mean 199999 rounds here, and
    // a count of 1 means none. A round costs two SHA-256 blocks, one inner and one outer, since a
    // 32-byte digest and its padding fit in one block.
    for (quint32 j = 1; j < iterations; ++j) {
        running = inner;
        SHA256_Update(&running, u, sizeof u);
        SHA256_Final(u, &running);
        running = outer;
        SHA256_Update(&running, u, sizeof u);
        SHA256_Final(u, &running);
        for (size_t i = 0; i < sizeof u; ++i)
            t[i] ^= u[i];
    }
    // These hold the password or values computed from it; the two pad states alone are enough to
    // derive keys without it. OPENSSL_cleanse does the wiping because a plain memset of memory
    // that is not read again may be optimised away. The key itself goes to the caller, who has to
    // wipe it.
    OPENSSL_cleanse(block, sizeof block);
    OPENSSL_cleanse(pad, sizeof pad);
    OPENSSL_cleanse(u, sizeof u);
    OPENSSL_cleanse(&inner, sizeof inner);
    OPENSSL_cleanse(&outer, sizeof outer);
    OPENSSL_cleanse(&running, sizeof running);
    return key;
}
#pragma GCC diagnostic pop

void TLPasswordUtils::hashPassword(QByteArray &password, const TLPasswordKeyDerivation &derivation)
{
    // Only a null buffer counts as having no password; an empty one that is not null goes on and
    // is derived. The call must not be repeated on the same buffer: the second run would take the
    // 32-byte key for a password and derive another key from it.
    if (password.isNull())
        return;
    TL_PARAMETER_ASSERT_TEXT(derivation.isValid(), "derivation is valid");
    QByteArray key = deriveKey(password, derivation.salt(), derivation.iterations());
    clearPassword(password);
    password.resize(kKeyLength); // wiped first, so a reallocation frees only zeros
    memcpy(password.data(), key.constData(), kKeyLength);
    clearPassword(key);
}

QByteArray TLPasswordUtils::passwordVerifier(const QByteArray &key)
{
    TL_PARAMETER_ASSERT_TEXT(key.size() == kKeyLength, "key length == 32");
    QByteArray verifier(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int length = 0;
    // The label goes in without its terminating zero; counting that byte would change every
    // verifier. The buffer has room for OpenSSL's longest digest and is cut below to the 32 bytes
    // written.
    if (!HMAC(EVP_sha256(), key.constData(), kKeyLength, reinterpret_cast<const unsigned char *>(kVerifierLabel),
              sizeof kVerifierLabel - 1, reinterpret_cast<unsigned char *>(verifier.data()), &length)
        || length != 32)
        TLException::raiseFormat(kTLInternalException, QStringLiteral("HMAC-SHA256 failed"));
    verifier.truncate(static_cast<qsizetype>(length));
    return verifier;
}

bool TLPasswordUtils::verifyKey(const QByteArray &key, const QByteArray &verifier)
{
    // The lengths are checked first, so a key of the wrong size answers false here instead of
    // meeting the assertion in passwordVerifier().
    if (key.size() != kKeyLength || verifier.size() != 32)
        return false;
    return password(passwordVerifier(key), verifier);
}

bool TLPasswordUtils::checkPassword(const QByteArray &password, const TLPasswordKeyDerivation &derivation,
                                    const QByteArray &verifier)
{
    // Where hashPassword() raises for an invalid record, this answers false, and does so before
    // paying for a derivation.
    if (!derivation.isValid())
        return false;
    QByteArray key = deriveKey(password, derivation.salt(), derivation.iterations());
    const bool matches = verifyKey(key, verifier);
    // The answer is kept in a variable so that the key is wiped whether it matched or not.
    clearPassword(key);
    return matches;
}

void TLPasswordUtils::initEncryptionContext(TLCipherContext &context, const QByteArray &key)
{
    context.initEncryption(key);
}

void TLPasswordUtils::initDecryptionContext(TLCipherContext &context, const QByteArray &key)
{
    context.initDecryption(key);
}

void TLPasswordUtils::clearPassword(QByteArray &password)
{
    if (!password.isEmpty())
        OPENSSL_cleanse(password.data(), static_cast<size_t>(password.size()));
}

QByteArray TLPasswordUtils::passwordWithPlainText(const QString &text)
{
    return text.toUtf8();
}

bool TLPasswordUtils::password(const QByteArray &password, const QByteArray &equals)
{
    // The length test has to come first, because CRYPTO_memcmp reads the same number of bytes from
    // both buffers. Its running time does not depend on where they differ.
    return password.size() == equals.size()
        && CRYPTO_memcmp(password.constData(), equals.constData(), static_cast<size_t>(password.size())) == 0;
}

QByteArray TLPasswordUtils::generatePassword()
{
    QByteArray random = platform::secureRandomBytes(14);
    // Read as unsigned so that each byte prints as two digits: 0x0A gives "0A" and 0xFF gives
    // "FF", whereas a negative char would be widened and print eight.
    const auto *b = reinterpret_cast<const unsigned char *>(random.constData());
    // 14 bytes make 28 digits, four dashes bring the text to 32 characters, and snprintf's
    // terminator takes the 33rd place.
    char text[33];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X", b[0], b[1], b[2],
                  b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13]);
    QByteArray out(text, 32);
    OPENSSL_cleanse(text, sizeof text);
    clearPassword(random);
    return out;
}

// --- Keychain ---

QString TLPasswordUtils::keychainFilePath()
{
    return NSCommonTolvaneLocations::tolvanePennantKeychainFilePath();
}

QString TLPasswordUtils::serviceNameForBackupPlan(const QString &planId)
{
    return kTLBackupPlanPasswordServicePrefix + u'.' + planId;
}

// The name follows the effective user, so a plan password added under one user is not found by
// fetchBackupPlanPassword() in a process running as another.
QString TLPasswordUtils::currentAccountName()
{
    // A user without an entry gets the number, and so is still told apart from others.
    return TLFSAttributesUtils::uidToUser(::geteuid());
}

void TLPasswordUtils::addKeychainPassword(const QString &service, const QString &account, const QByteArray &password,
                                          WriteMode mode)
{
    try {
        TL_PARAMETER_ASSERT_TEXT(!service.isEmpty(), "service != nil");
        SecretStore store(keychainFilePath());
        const SecretStore::Result r =
            store.add(SecretItem{service, account, service, password},
                      mode == WriteMode::AddNew ? SecretStore::WriteMode::AddNew : SecretStore::WriteMode::AddOrReplace);
        // Looked at before ok(), because an add can succeed in a new keychain after the old one
        // was moved aside, and the loss of the old passwords has to reach the log in that case
        // too.
        if (r.unreadableStatus != storeStatus::ok) {
            // Never deleted: the old file stays beside the new one, under a time-stamped name.
            KLOG_INFO(TLFormat::format(QStringLiteral("Moving keychain aside because it cannot be opened (error code %d). "
                                                      "Backup plan passwords stored in it can no longer be read"),
                                       r.unreadableStatus));
            if (r.moveAsideFailed)
                TL_LOG_AND_RAISE(kTLDeleteFailedException, QStringLiteral("Cannot move keychain file aside. Error code is %d"),
                                 r.status);
            KLOG_INFO(TLFormat::format(QStringLiteral("Keychain moved aside to %@"), r.movedAsidePath));
        }
        if (r.ok())
            return;
        // Each raise leaves the method, so no case runs on into the next.
        switch (r.stage) {
        case SecretStore::Stage::Create:
            TL_LOG_AND_RAISE(kTLCreateKeychainException, QStringLiteral("Cannot create keychain. Error code is %d"), r.status);
        case SecretStore::Stage::Open:
            TL_LOG_AND_RAISE(kTLOpenKeychainException, QStringLiteral("Cannot open keychain. Error code is %d"), r.status);
        default:
            TL_LOG_AND_RAISE(kTLKeychainAPIException, QStringLiteral("SecKeychainItemCreateFromContent failed with error code %d"),
                        r.status);
        }
    } catch (...) {
        TL_LOG_CAUGHT();
        throw;
    }
}

QByteArray TLPasswordUtils::fetchKeychainPassword(const QString &service, const QString &account)
{
    try {
        SecretStore store(keychainFilePath());
        QByteArray secret;
        const SecretStore::Result r = store.find(service, account, &secret);
        if (r.ok())
            return secret;
        // A missing keychain file is reported just like a missing item. This test stands before
        // the one on the stage, which could otherwise report the missing file as a failure to
        // open.
        if (r.status == storeStatus::itemNotFound || r.status == storeStatus::noSuchStore)
            TL_LOG_AND_RAISE(kTLFetchFromKeychainException, QStringLiteral("Backup plan password not present in keychain"));
        if (isUnreadable(r.status))
            TL_LOG_AND_RAISE(kTLUnlockKeychainException, QStringLiteral("Cannot unlock keychain. Error code is %d"), r.status);
        if (r.stage == SecretStore::Stage::Open)
            TL_LOG_AND_RAISE(kTLOpenKeychainException, QStringLiteral("Cannot open keychain. Error code is %d"), r.status);
        // Shares its exception name with the missing password above; only the text and the status
        // code tell the two apart.
        TL_LOG_AND_RAISE(kTLFetchFromKeychainException,
                    QStringLiteral("Cannot fetch backup plan password from keychain. Error code is %d"), r.status);
    } catch (...) {
        TL_LOG_CAUGHT();
        throw;
    }
}

void TLPasswordUtils::removeKeychainPassword(const QString &service, const QString &account)
{
    try {
        SecretStore store(keychainFilePath());
        const SecretStore::Result r = store.remove(service, account);
        if (r.ok())
            return;
        // The order is that of fetchKeychainPassword(): an unreadable store first, then a failure
        // to open, then everything else.
        if (isUnreadable(r.status))
            TL_LOG_AND_RAISE(kTLUnlockKeychainException, QStringLiteral("Cannot unlock keychain. Error code is %d"), r.status);
        if (r.stage == SecretStore::Stage::Open)
            TL_LOG_AND_RAISE(kTLOpenKeychainException, QStringLiteral("Cannot open keychain. Error code is %d"), r.status);
        TL_LOG_AND_RAISE(kTLRemoveFromKeychainException,
                    QStringLiteral("Cannot remove backup plan password from keychain. Error code is %d"), r.status);
    } catch (...) {
        TL_LOG_CAUGHT();
        throw;
    }
}

void TLPasswordUtils::addBackupPlanPassword(const QString &planId, const QByteArray &password)
{
    // AddNew does not replace an item, so a plan's old password has to be removed before a new one
    // can be stored.
    addKeychainPassword(serviceNameForBackupPlan(planId), currentAccountName(), password, WriteMode::AddNew);
}

QByteArray TLPasswordUtils::fetchBackupPlanPassword(const QString &planId)
{
    return fetchKeychainPassword(serviceNameForBackupPlan(planId), currentAccountName());
}

void TLPasswordUtils::removeBackupPlanPassword(const QString &planId)
{
    // The empty account reaches the plan's items of every user, while fetching looks only under
    // the current one.
    removeKeychainPassword(serviceNameForBackupPlan(planId), QString());
}
