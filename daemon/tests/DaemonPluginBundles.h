#pragma once

// The plug-in bundles of this build as the daemon under test or under measurement finds them.
// Header-only and free of the test framework, so that the daemon's benchmarks use it as well.

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <system_error>

namespace daemonplans {

using namespace Qt::StringLiterals;

// Installs the plug-in bundles ("*.bundle") of a build tree's plug-in folder into the engine's
// plug-in folder below a daemon's root prefix ("Plugins" for the device plug-ins, "FSPlugins" for
// the watcher plug-in), as an installation lays them out: copies, so that a daemon run as root
// trusts them (owned by the user who copies, no links). What went wrong, or an empty string.
inline QString installPluginBundles(const QString &buildPluginsFolder, const QString &daemonRoot,
                                    const QString &engineFolder = u"Plugins"_s)
{
    namespace fs = std::filesystem;
    const fs::path target(
        QFile::encodeName(daemonRoot + u"/var/opt/hvkestrove/HVKestrove/Backup/"_s + engineFolder).toStdString());
    std::error_code error;
    fs::create_directories(target, error);
    const QStringList bundles = QDir(buildPluginsFolder).entryList({u"*.bundle"_s}, QDir::Dirs);
    if (bundles.isEmpty())
        return u"no plug-in bundle in "_s + buildPluginsFolder;
    for (const QString &bundle : bundles) {
        const fs::path installed = target / QFile::encodeName(bundle).toStdString();
        fs::remove_all(installed, error);
        fs::copy(QFile::encodeName(buildPluginsFolder + u'/' + bundle).toStdString(), installed, fs::copy_options::recursive,
                 error);
        if (error)
            return u"cannot install the plug-in "_s + bundle + u": "_s + QString::fromStdString(error.message());
    }
    return QString();
}

} // namespace daemonplans
