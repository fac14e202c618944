/*
 * Turns device dictionaries into forms fit for showing or storing, always working on a copy.
 * storedForm() moves credentials into the keychain under the pair of instance id and key, and
 * withCredentials() looks them up under the same pair, so the id must not change in between. These
 * two and removeCredentials() walk credentialKeys(), while masked() names its keys itself: a new
 * credential key has to be added in both places.
 */
#include "engine/destinations/TLDeviceDictionary.h"

#include "platform/core/TLFormat.h"
#include "engine/model/base/TLPropertyListValues.h"
#include "engine/model/security/TLPasswordUtils.h"
#include "platform/core/Logger.h"
#include "platform/secrets/SecretStore.h"

using platform::secrets::SecretItem;
using platform::secrets::SecretStore;
namespace storeStatus = platform::secrets::status;

namespace {

QString instanceIdOf(const QVariantMap &deviceInfo)
{
    return TLPropertyListValues::stringValue(deviceInfo.value(TLDeviceInstanceId));
}

// A credential counts as present only as a non-empty string.
QString credentialOf(const QVariantMap &deviceInfo, const QString &key)
{
    return TLPropertyListValues::stringValue(deviceInfo.value(key));
}

} // namespace

namespace TLDeviceDictionary {

const QStringList &credentialKeys()
{
    static const QStringList keys{QString(TLDeviceDestinationPassword), QString(TLDeviceFlickrToken)};
    return keys;
}

QString maskedEmail()
{
    return QStringLiteral("user@example.invalid");
}

QVariantMap masked(const QVariantMap &deviceInfo)
{
    QVariantMap out = deviceInfo;
    const auto replace = [&out](QLatin1StringView key, const QString &placeholder) {
        // Looked up with find because operator[] would insert a missing key. A present value is
        // replaced even when empty, so the mask does not tell whether a password was set.
        auto it = out.find(key);
        if (it != out.end())
            *it = placeholder;
    };
    replace(TLDeviceDestinationUserName, QStringLiteral("user"));
    replace(TLDeviceDestinationPassword, QStringLiteral("****"));
    replace(TLDeviceFlickrToken, QStringLiteral("****"));
    replace(TLDeviceDestinationEmail, maskedEmail());
    return out;
}

QVariantMap storedForm(const QVariantMap &deviceInfo)
{
    QVariantMap out = deviceInfo;
    const QString instanceId = instanceIdOf(deviceInfo);
    for (const QString &key : credentialKeys()) {
        if (!out.contains(key))
            continue;
        const QString credential = credentialOf(out, key);
        // Removed before any check, so that no path below can leave the credential in the result.
        // With instanceId "A1", password "x" and an empty flickrToken, the keychain receives "x"
        // for A1 and password, and only instanceId remains. The empty token is dropped without
        // touching an item stored earlier.
        out.remove(key);
        if (credential.isEmpty())
            continue;
        if (instanceId.isEmpty()) {
            KLOG_ERROR(TLFormat::format(QStringLiteral("Device dictionary without %@ holds a %@: it is not stored"),
                                        QString(TLDeviceInstanceId), key));
            continue;
        }
        QByteArray secret = credential.toUtf8();
        try {
            TLPasswordUtils::addKeychainPassword(instanceId, key, secret, TLPasswordUtils::WriteMode::AddOrReplace);
        } catch (const std::exception &) {
            // Logged by the keychain call; the credential is still kept out of the stored form.
            KLOG_ERROR(TLFormat::format(QStringLiteral("Cannot keep the %@ of destination %@ in the keychain"), key,
                                        instanceId));
        }
        // Reached after a failed write too, since the handler above does not leave the loop.
        TLPasswordUtils::clearPassword(secret);
    }
    return out;
}

QVariantMap withCredentials(const QVariantMap &deviceInfo)
{
    const QString instanceId = instanceIdOf(deviceInfo);
    // Without an id there is nothing to look up, so the keychain is not opened.
    if (instanceId.isEmpty())
        return deviceInfo;
    QVariantMap out = deviceInfo;
    const SecretStore store(TLPasswordUtils::keychainFilePath());
    for (const QString &key : credentialKeys()) {
        // A credential already in the dictionary wins over the keychain's, so a newly entered
        // password is not overwritten by an older stored one.
        if (!credentialOf(out, key).isEmpty())
            continue;
        QByteArray secret;
        const SecretStore::Result r = store.find(instanceId, key, &secret);
        if (r.ok()) {
            out.insert(key, QString::fromUtf8(secret));
            TLPasswordUtils::clearPassword(secret);
        } else if (r.status == storeStatus::itemNotFound || r.status == storeStatus::noSuchStore) {
            // Nothing stored for this destination: a destination without that credential.
        } else if (r.status == storeStatus::accessDenied) {
            // Processes other than the daemon cannot open the keychain; they get dictionaries
            // with their credentials from the daemon.
            KLOG_DEBUG(TLFormat::format(QStringLiteral("Keychain not readable by this process (error code %d)"), r.status));
            // The refusal concerns the keychain as a whole, so the remaining keys are not tried
            // and the message is logged once.
            break;
        } else {
            // Other errors do not end the loop: the next credential may still be readable.
            KLOG_ERROR(TLFormat::format(QStringLiteral("Cannot read the %@ of destination %@ from the keychain. "
                                                       "Error code is %d"),
                                        key, instanceId, r.status));
        }
    }
    return out;
}

bool removeCredentials(const QString &instanceId)
{
    // storedForm() stores nothing without an id, so there is nothing to remove and this counts as
    // success.
    if (instanceId.isEmpty())
        return true;
    try {
        for (const QString &key : credentialKeys())
            TLPasswordUtils::removeKeychainPassword(instanceId, key);
        return true;
    } catch (const std::exception &) {
        // An exception ends the loop at that key, so false means that items of this destination
        // may remain, including ones not yet tried.
        return false; // logged by the keychain call
    }
}

} // namespace TLDeviceDictionary
