#pragma once

#include <QString>
#include <QVariant>

// The engine framework's own bundle settings and its fixed inter-process names.
//
// The settings live in the framework's Info.plist, which the build generates and places (and
// installs) beside the TolvaneKit shared library; the file is found at run time from the
// library itself, so a relocated installation still finds its own. Each setting is read from
// the file at every call and answered as stored; a missing file, a missing key or a value that
// is not a string answers a null QString. No instances: static functions only. Thread-safe.
class TLBundleSettings {
public:
    TLBundleSettings() = delete;

    static QString build();          // "CFBundleVersion"
    // "CFBundleShortVersionString" + "." + "CFBundleVersion"; null when either is missing.
    static QString version();
    static QString buildType();               // "BuildType"
    static QString internetDiskHost();        // "InternetDiskHost"
    static QString internetDiskUserDomain();  // "InternetDiskUserDomain"

    // Fixed inter-process names (constants, not settings).
    static QString daemonDO();
    static QString daemonDN();
    static QString clientHideStatusItemChangedNotification();
    static QString clientDidBecomeFocusedNotification();
    static QString clientDidResignFocusNotification();
    static QString clientWillCloseNotification();
    static QString clientRestoreWindowDidBecomeFocusedNotification();
    static QString clientRestoreWindowDidResignFocusNotification();
    static QString clientOpenRestoreBackupPlanWindowNotification();
    static QString clientQueryFocusedNotification();
    static QString clientRestoreWindowQueryFocusedNotification();

    // Any string setting of the Info.plist, read now; null when absent or not a string.
    static QString stringForKey(const QString &key);
    // The whole Info.plist, read now; empty (and *error set) when it cannot be read as a
    // dictionary.
    static QVariantMap infoDictionary(QString *error = nullptr);

    // Path of the Info.plist in use: the test override when one is set, else "Info.plist" in
    // the folder of the loaded TolvaneKit library. Null when the library cannot be located.
    static QString infoPlistPath();
    // "Resources" in the folder of the loaded TolvaneKit library (never the test override): where
    // the set-up panels of the kinds the kit itself serves lie. Null when the library cannot be located.
    static QString resourcePath();
    // Tests point the settings at a fixture file; an empty path returns to the real one.
    static void setInfoPlistPathForTesting(const QString &path);
};
