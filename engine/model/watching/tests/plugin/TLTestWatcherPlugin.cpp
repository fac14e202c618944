// A watcher plug-in built as its own module and loaded with dlopen by the tests, to show that a
// library compiled against TolvaneKit can subclass the base and be driven through it. It
// watches nothing: connect() pretends that every watched path changed once.
#include "engine/model/base/TLException.h"
#include "engine/model/watching/TLFSWatcherPlugin.h"

#include "platform/core/PathAlgebra.h"

#include <mutex>

class TLTestWatcherPlugin : public TLFSWatcherPlugin {
public:
    TLTestWatcherPlugin() { setVersion(QStringLiteral("1.0 (test)")); }

    bool supportsExactMatching() const override { return true; }

    void connect() override
    {
        QList<TLFSChange> changes;
        forEachFilter([&changes](const TLFSEventFilter &filter) {
            TLFSChange change(TLFSEvent_ContentModified, filter.path());
            change.setPathMatched(true);
            changes.append(change);
            return true;
        });
        if (changes.isEmpty())
            TLException::raiseFormat(kFSWatcherPluginSetupException, QStringLiteral("Nothing to watch"));
        std::lock_guard lock(_queueMutex);
        _queue += changes;
    }

    std::optional<TLFSChange> nextChange() override
    {
        std::lock_guard lock(_queueMutex);
        if (_queue.isEmpty())
            return std::nullopt;
        return _queue.takeFirst();
    }

    std::optional<QStringList> allChangedPaths(bool clear) override
    {
        std::lock_guard lock(_queueMutex);
        QStringList folders;
        for (const TLFSChange &change : std::as_const(_queue)) {
            const QString folder = platform::path::stringByDeletingLastPathComponent(change.path());
            if (!folders.contains(folder))
                folders.append(folder);
        }
        if (clear)
            _queue.clear();
        return folders;
    }

private:
    std::mutex _queueMutex;
    QList<TLFSChange> _queue; // guarded by _queueMutex
};

TL_FSWATCHER_PLUGIN(TLTestWatcherPlugin)
