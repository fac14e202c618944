#pragma once

#include "engine/model/watching/TLFSWatcherPlugin.h"

#include <QLatin1StringView>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class TLBundle;

// The two kinds of watcher plug-in. Both load the same bundle and principal class.
inline constexpr QLatin1StringView kFSEventsTiger{"Tiger"};
inline constexpr QLatin1StringView kFSEventsLeopard{"Leopard"};

// The daemon's hold on the file-system watcher plug-in: loads the bundle "LegacyEventTap.bundle"
// from the engine's watcher plug-in folder (tolvanePennantFSPluginsFolder), creates its principal
// class "TLLegacyEventTap" and forwards to it. Loading follows the bundle rules (TLBundle): a
// daemon running as root loads only code owned by root and writable by no one else, up to the
// plug-in folder; the plug-in must also have been built for this build's watcher interface
// version. One per process, made and used by the watcher thread (TLFSWatcherThread).
//
// Threads: the calls are forwarded as they are; the plug-in answers for its own thread-safety
// (see TLFSWatcherPlugin). The wrapper owns the plug-in object and deletes it with itself; the
// code stays loaded.
class TLFSWatcher {
public:
    static constexpr QLatin1StringView kBundleFileName{"LegacyEventTap.bundle"};
    static constexpr QLatin1StringView kPrincipalClassName{"TLLegacyEventTap"};

    // The kind for the running system. Every supported system is a current one, so the answer is
    // always kFSEventsTiger.
    static QString detectVersion();

    // createWithVersion(detectVersion()).
    static std::unique_ptr<TLFSWatcher> create(QString *whyNot = nullptr);
    // Loads the plug-in of that kind and creates its object. Null when the kind is unknown, the
    // bundle is missing or cannot be trusted or loaded, it exports no such class or one built for
    // another interface version, or the plug-in's constructor raised. Then the reason is logged at
    // error level (and put in *whyNot): the daemon runs on without file-change events.
    static std::unique_ptr<TLFSWatcher> createWithVersion(const QString &kind, QString *whyNot = nullptr);

    ~TLFSWatcher();
    TLFSWatcher(const TLFSWatcher &) = delete;
    TLFSWatcher &operator=(const TLFSWatcher &) = delete;

    // Forwarded to the plug-in (raising what it raises).
    void monitorChange(const TLFSEventFilter &filter) { _plugin->monitorChange(filter); }
    void removeMonitoredChange(const QString &filterId) { _plugin->removeMonitoredChange(filterId); }
    void connect() { _plugin->connect(); }
    std::optional<QStringList> allChangedPaths(bool clear) { return _plugin->allChangedPaths(clear); }
    std::optional<TLFSChange> nextChange() { return _plugin->nextChange(); }
    bool supportsExactMatching() const { return _plugin->supportsExactMatching(); }
    QString version() const { return _plugin->version(); }
    bool droppedEvents() const { return _plugin->droppedEvents(); }
    void resetDroppedEvents() { _plugin->resetDroppedEvents(); }

    // The plug-in object, for tests that reach the plug-in's own seams through its bundle.
    TLFSWatcherPlugin &plugin() const { return *_plugin; }

private:
    TLFSWatcher(std::shared_ptr<TLBundle> bundle, std::unique_ptr<TLFSWatcherPlugin> plugin);

    std::shared_ptr<TLBundle> _bundle;
    std::unique_ptr<TLFSWatcherPlugin> _plugin;
};
