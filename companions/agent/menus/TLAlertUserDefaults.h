#pragma once

#include <QString>
#include <QVariantMap>

namespace platform::ui {
class UserDefaults;
}

// The agent's alert preferences: one dictionary under "alertsPreferences" in the agent's own
// defaults domain (its bundle id), each entry a boolean. A key missing there is read from the
// "alertsPreferences" of the bundle's resource "UserDefaults.plist"; missing there too: NO.
// A write keeps the other entries. Main thread.
class TLAlertUserDefaults {
public:
    static bool doNotShowNotices();
    static void setDoNotShowNotifications(bool value);
    static bool fileFailsToBeBackedUpAlert();
    static void setFileFailsToBeBackedUpAlert(bool value);
    static bool fileFailsToBeRestoredAlert();
    static void setFileFailsToBeRestoredAlert(bool value);
    static bool fileBackupAlert();
    static void setFileBackupAlert(bool value);
    static bool fileRestoredAlert();
    static void setFileRestoredAlert(bool value);

    // The agent's domain: the bundle's "CFBundleIdentifier", "com.hvn.kestrove.agent" without one.
    static platform::ui::UserDefaults &defaults();
    // The bundle's "UserDefaults.plist" (empty when missing or unreadable).
    static QVariantMap bundleDefaults();

private:
    static QVariantMap alertPreferencesDictionary();
    static bool alertPreferenceValueForKey(const QString &key);
    static void setAlertPreferencesDictionary(const QVariantMap &dictionary);
    static void setAlertPreference(bool value, const QString &key);
};
