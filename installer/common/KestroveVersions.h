#pragma once

#include <QString>

// The versions the updater compares: the installed application's, the one it carries, and its own
// short version. A version is compared as a whole: its dot-separated parts in order, the first
// part that differs decides, the letters around the first part's digits are ignored ("v1", "V1"),
// a part is its leading decimal digits (none reads 0) and a missing part counts 0. Thread-safe.
namespace installer {

struct KestroveVersions {
    QString installed;  // "CFBundleVersion" of the installed application, or "notInstalled"
    QString carried;    // the updater's "HVKestroveResourceVersion"
    QString shortVersion; // the updater's "CFBundleShortVersionString", or ""

    static QString notInstalled() { return QStringLiteral("notInstalled"); }
    // The oldest installed version whose catalogue an update keeps.
    static QString keepCatalogueFrom() { return QStringLiteral("v1.1.1.2"); }

    // Reads the installed application's Info.plist and takes the updater's own two values.
    static KestroveVersions read(const QString &installedInfoPlist, const QString &carried, const QString &shortVersion);

    // Negative, zero or positive as a is older than, as old as or newer than b.
    static int compare(const QString &a, const QString &b);
    // The update is due only when the carried version is newer than the installed one.
    static bool updateDue(const QString &installed, const QString &carried) { return compare(installed, carried) < 0; }
    // The catalogue of an installation of at least v1.1.1.2 is kept by an update.
    static bool keepsCatalogue(const QString &installed) { return compare(installed, keepCatalogueFrom()) >= 0; }

    bool updateDue() const { return updateDue(installed, carried); }
    bool keepsCatalogue() const { return keepsCatalogue(installed); }
};

} // namespace installer
