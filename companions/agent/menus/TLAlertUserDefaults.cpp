/*
 * Reads and writes boolean alert choices that live together in one dictionary of the agent's
 * defaults domain. The public getters and setters are thin wrappers that pass a fixed key to
 * alertPreferenceValueForKey or setAlertPreference. Reads fall back to the bundle entry by entry,
 * and writes replace the whole dictionary after changing one entry in a copy. Nothing is cached
 * here, so each read asks the defaults domain again.
 */
#include "companions/agent/menus/TLAlertUserDefaults.h"

#include "platform/plist/PropertyList.h"
#include "platform/ui/MainBundle.h"
#include "platform/ui/UserDefaults.h"

#include <QFileInfo>

namespace {
const QString kAlertsPreferences = QStringLiteral("alertsPreferences");
}

platform::ui::UserDefaults &TLAlertUserDefaults::defaults()
{
    QString name = platform::ui::MainBundle::infoString(QStringLiteral("CFBundleIdentifier"));
    if (name.isEmpty())
        name = QStringLiteral("com.hvn.kestrove.agent");
    return platform::ui::UserDefaults::domain(name);
}

QVariantMap TLAlertUserDefaults::bundleDefaults()
{
    const QString path = platform::ui::MainBundle::resourcePath() + QStringLiteral("/UserDefaults.plist");
    return QFileInfo::exists(path) ? platform::plist::readDictionaryFile(path) : QVariantMap();
}

QVariantMap TLAlertUserDefaults::alertPreferencesDictionary()
{
    return defaults().value(kAlertsPreferences).toMap();
}

// The fallback depends on the entry being absent, not on its value. A stored false is a valid
// QVariant and wins over a true in the bundle. If the dictionary holds only alertBackupCompleted,
// the other keys still come from the plist, which is read again on each such lookup.
bool TLAlertUserDefaults::alertPreferenceValueForKey(const QString &key)
{
    QVariant entry = alertPreferencesDictionary().value(key);
    if (!entry.isValid())
        entry = bundleDefaults().value(kAlertsPreferences).toMap().value(key);
    return entry.isValid() && entry.toBool();
}

void TLAlertUserDefaults::setAlertPreferencesDictionary(const QVariantMap &dictionary)
{
    defaults().setValue(kAlertsPreferences, dictionary);
    // Synchronized at once, so a changed choice does not wait for a later write.
    defaults().synchronize();
}

void TLAlertUserDefaults::setAlertPreference(bool value, const QString &key)
{
    // Starts from the current dictionary because the setter below replaces it as a whole;
    // inserting into an empty map would lose the other choices.
    QVariantMap dictionary = alertPreferencesDictionary();
    dictionary.insert(key, value);
    setAlertPreferencesDictionary(dictionary);
}

bool TLAlertUserDefaults::doNotShowNotices() { return alertPreferenceValueForKey(QStringLiteral("alertDoNotShowAlerts")); }
void TLAlertUserDefaults::setDoNotShowNotifications(bool value) { setAlertPreference(value, QStringLiteral("alertDoNotShowAlerts")); }
bool TLAlertUserDefaults::fileFailsToBeBackedUpAlert() { return alertPreferenceValueForKey(QStringLiteral("alertFileFailsToBeBackedUp")); }
void TLAlertUserDefaults::setFileFailsToBeBackedUpAlert(bool value) { setAlertPreference(value, QStringLiteral("alertFileFailsToBeBackedUp")); }
bool TLAlertUserDefaults::fileFailsToBeRestoredAlert() { return alertPreferenceValueForKey(QStringLiteral("alertFileFailsToBeRestored")); }
void TLAlertUserDefaults::setFileFailsToBeRestoredAlert(bool value) { setAlertPreference(value, QStringLiteral("alertFileFailsToBeRestored")); }
// The stored key differs from the method's name. Getter, setter and the bundle's plist must agree
// on it, or a saved choice would not be read back.
bool TLAlertUserDefaults::fileBackupAlert() { return alertPreferenceValueForKey(QStringLiteral("alertBackupCompleted")); }
void TLAlertUserDefaults::setFileBackupAlert(bool value) { setAlertPreference(value, QStringLiteral("alertBackupCompleted")); }
bool TLAlertUserDefaults::fileRestoredAlert() { return alertPreferenceValueForKey(QStringLiteral("alertRestoreCompleted")); }
void TLAlertUserDefaults::setFileRestoredAlert(bool value) { setAlertPreference(value, QStringLiteral("alertRestoreCompleted")); }
