/*
 * Finds the watcher plug-in's bundle on disk, loads it and wraps the object it makes. Each set-up
 * step raises on failure, and a single handler turns whatever was raised into one logged reason
 * and a null result, so callers test the pointer and need no try block. The order matters: the
 * bundle is loaded before its symbols are looked up, and the interface version is compared before
 * the plug-in's object is made.
 */
#include "daemon/backup/watching/TLFSWatcher.h"

#include "engine/model/base/TLException.h"
#include "engine/model/support/NSCommonTolvaneLocations.h"
#include "engine/model/support/TLBundle.h"
#include "platform/core/Logger.h"
#include "platform/core/PathAlgebra.h"

namespace {

constexpr QLatin1StringView kFSWatcherSetupException{"FSWatcherSetupException"};

// Raises the set-up exception with the fixed reason, the loader's detail in brackets after it.
[[noreturn]] void raiseSetupFailure(const QString &reason, const QString &detail)
{
    // The text goes in as an argument to a fixed "%@", so a percent sign in a path or in the
    // loader's detail is not read as a format specifier.
    TLException::raiseFormat(kFSWatcherSetupException, QStringLiteral("%@"),
                             detail.isEmpty() ? reason : reason + QStringLiteral(" (") + detail + u')');
}

} // namespace

TLFSWatcher::TLFSWatcher(std::shared_ptr<TLBundle> bundle, std::unique_ptr<TLFSWatcherPlugin> plugin)
    : _bundle(std::move(bundle)), _plugin(std::move(plugin))
{
}

// Members go in reverse order of declaration: the plug-in object is deleted first, while the
// wrapper still holds the bundle its code came from.
TLFSWatcher::~TLFSWatcher() = default;

QString TLFSWatcher::detectVersion()
{
    // The other kind stood for one old system release only; both load the same plug-in anyway.
    return QString(kFSEventsTiger);
}

std::unique_ptr<TLFSWatcher> TLFSWatcher::create(QString *whyNot)
{
    return createWithVersion(detectVersion(), whyNot);
}

std::unique_ptr<TLFSWatcher> TLFSWatcher::createWithVersion(const QString &kind, QString *whyNot)
{
    try {
        // The kind is only checked here; nothing below depends on which of the two it is.
        if (kind != kFSEventsTiger && kind != kFSEventsLeopard)
            TLException::raiseFormat(kFSWatcherSetupException, QStringLiteral("Unrecognized plugin version: \"%@\""), kind);
        const QString folder = NSCommonTolvaneLocations::tolvanePennantFSPluginsFolder();
        const QString path = platform::path::stringByAppendingPathComponent(folder, QString(kBundleFileName));
        const QString cannotLoad = TLFormat::format(QStringLiteral("Cannot load file watcher plugin at path \"%@\""), path);
        // Shared by both loader calls below, so one message serves whichever of them failed; left
        // empty, the reason stands without brackets.
        QString detail;
        std::shared_ptr<TLBundle> bundle = TLBundle::bundleWithPath(path, &detail);
        if (!bundle || !bundle->load(folder, &detail))
            raiseSetupFailure(cannotLoad, detail);

        const QString className(kPrincipalClassName);
        const QString cannotLoadClass = TLFormat::format(QStringLiteral("Cannot load plugin class \"%@\""), className);
        // The exported functions carry the principal class's name; a bundle naming another class
        // does not hold this one.
        if (bundle->principalClassName() != className)
            raiseSetupFailure(cannotLoadClass, QStringLiteral("the bundle's principal class is \"%1\"").arg(bundle->principalClassName()));
        const auto interfaceVersion =
            reinterpret_cast<TLFSWatcherPluginInterfaceVersionFunction>(bundle->principalClassSymbol("interfaceVersion"));
        const auto createPlugin = reinterpret_cast<TLFSWatcherPluginCreateFunction>(bundle->principalClassSymbol("create"));
        if (!interfaceVersion || !createPlugin)
            raiseSetupFailure(cannotLoadClass, QStringLiteral("the code exports no such class"));
        // A plug-in reporting 2 where 3 is expected ends here, before createPlugin runs, with
        // "(built for version 2 of the watcher interface, not 3)" after the reason.
        if (interfaceVersion() != TLFSWatcherPluginInterfaceVersion)
            raiseSetupFailure(cannotLoadClass, QStringLiteral("built for version %1 of the watcher interface, not %2")
                                                   .arg(interfaceVersion())
                                                   .arg(TLFSWatcherPluginInterfaceVersion));
        std::unique_ptr<TLFSWatcherPlugin> plugin(createPlugin());
        if (!plugin)
            raiseSetupFailure(cannotLoadClass, QStringLiteral("the plug-in made no object"));
        // The constructor is private, so std::make_unique could not call it.
        return std::unique_ptr<TLFSWatcher>(new TLFSWatcher(std::move(bundle), std::move(plugin)));
    } catch (...) {
        // Without a watcher the plans see changes only at their scheduled scans: say why, once
        // (the watcher is made once per process).
        const QString reason = TLException::caughtText(
            std::current_exception(), QStringLiteral("Cannot watch file changes; plans see changes at their scheduled scans only."));
        KLOG_ERROR(reason);
        // Written on failure only: after a success the caller's string keeps its old content.
        if (whyNot)
            *whyNot = reason;
        return nullptr;
    }
}
