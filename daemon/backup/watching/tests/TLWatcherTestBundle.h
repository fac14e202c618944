#pragma once

// Installs the scripted watcher plug-in (tests/plugin) as the daemon's watcher bundle below the
// root prefix in force, and reaches its control record.

#include "daemon/backup/watching/TLFSWatcher.h"
#include "daemon/backup/watching/tests/plugin/TLScriptedTapControl.h"
#include "engine/model/support/NSCommonTolvaneLocations.h"
#include "platform/plist/PropertyList.h"
#include "testsupport/Paths.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

namespace watchertest {

// The installed bundle's folders and code.
struct InstalledTap {
    QString pluginsFolder; // the engine's watcher plug-in folder
    QString bundle;        // <pluginsFolder>/LegacyEventTap.bundle
    QString executable;    // <bundle>/Contents/MacOS/LegacyEventTap.so
};

// Copies module into a new "LegacyEventTap.bundle" whose Info.plist names principalClass, with
// the modes an installation gives (folders 0755, code 0755, Info.plist 0644), owned by the user
// the test runs as.
inline InstalledTap installTap(const QString &module = testsupport::buildPath(QStringLiteral(BACKUP_TESTS_SCRIPTED_TAP)),
                               const QString &principalClass = QString(TLFSWatcher::kPrincipalClassName))
{
    InstalledTap tap;
    tap.pluginsFolder = NSCommonTolvaneLocations::tolvanePennantFSPluginsFolder();
    tap.bundle = tap.pluginsFolder + u'/' + TLFSWatcher::kBundleFileName;
    tap.executable = tap.bundle + QStringLiteral("/Contents/MacOS/LegacyEventTap.so");
    EXPECT_TRUE(QDir().mkpath(tap.bundle + QStringLiteral("/Contents/MacOS")));
    const QVariantMap info{{QStringLiteral("CFBundleExecutable"), QStringLiteral("LegacyEventTap")},
                           {QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.hvkestrove.LegacyEventTap")},
                           {QStringLiteral("NSPrincipalClass"), principalClass}};
    EXPECT_TRUE(platform::plist::writeFile(tap.bundle + QStringLiteral("/Contents/Info.plist"), info));
    EXPECT_TRUE(QFile::copy(module, tap.executable)) << qPrintable(tap.executable);
    for (const QString &folder : QStringList{tap.pluginsFolder, tap.bundle, tap.bundle + QStringLiteral("/Contents"),
                                             tap.bundle + QStringLiteral("/Contents/MacOS"), tap.executable})
        EXPECT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0) << qPrintable(folder);
    EXPECT_EQ(::chmod(QFile::encodeName(tap.bundle + QStringLiteral("/Contents/Info.plist")).constData(), 0644), 0);
    return tap;
}

// The control record of the installed code. Opens the code itself (it stays loaded), so that
// the test can script the plug-in before the daemon's loader opens the same file; null when it
// cannot be opened.
inline TLScriptedTapControl *tapControl(const InstalledTap &tap)
{
    void *handle = ::dlopen(QFile::encodeName(tap.executable).constData(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle, nullptr) << ::dlerror();
    if (!handle)
        return nullptr;
    const auto control = reinterpret_cast<TLScriptedTapControlFunction>(::dlsym(handle, kScriptedTapControlSymbol));
    EXPECT_NE(control, nullptr);
    return control ? control() : nullptr;
}

} // namespace watchertest
