// A watcher plug-in whose changes come from the test (see TLScriptedTapControl.h), built as a
// module of its own and installed as "LegacyEventTap.bundle" where the daemon looks for the real
// one. Its principal class has the real plug-in's name, as the loader asks for it by that name.
#include "daemon/backup/watching/tests/plugin/TLScriptedTapControl.h"

#include "engine/model/base/TLException.h"
#include "engine/model/watching/TLFSWatcherPlugin.h"

namespace {

TLScriptedTapControl &control()
{
    static TLScriptedTapControl *shared = new TLScriptedTapControl;
    return *shared;
}

} // namespace

class TLLegacyEventTap : public TLFSWatcherPlugin {
public:
    TLLegacyEventTap()
    {
        setVersion(QStringLiteral("scripted"));
        std::lock_guard lock(control().mutex);
        control().dropEvents = [this] { setDroppedEvents(); };
        control().droppedEvents = [this] { return droppedEvents(); };
    }
    ~TLLegacyEventTap() override
    {
        std::lock_guard lock(control().mutex);
        control().dropEvents = nullptr;
        control().droppedEvents = nullptr;
    }

    bool supportsExactMatching() const override { return true; }

    void connect() override
    {
        std::lock_guard lock(control().mutex);
        ++control().connects;
        control().filters = filters();
        if (control().connectFailures > 0) {
            --control().connectFailures;
            TLException::raiseFormat(QStringLiteral("FSEventsDriverOpenException"),
                                     QStringLiteral("scripted failure to start"));
        }
    }

    std::optional<QStringList> allChangedPaths(bool clear) override
    {
        std::function<void()> onPoll;
        {
            std::lock_guard lock(control().mutex);
            onPoll = control().onPoll;
        }
        if (onPoll)
            onPoll();
        std::lock_guard lock(control().mutex);
        ++control().polls;
        control().filters = filters();
        const QStringList folders = control().changedFolders;
        if (clear)
            control().changedFolders.clear();
        return folders;
    }
};

extern "C" __attribute__((visibility("default"))) TLScriptedTapControl *TLLegacyEventTap_scriptControl()
{
    return &control();
}

#ifdef SCRIPTED_TAP_INTERFACE_VERSION
// A build for another interface version, which the loader must refuse.
extern "C" __attribute__((visibility("default"))) quint32 TLLegacyEventTap_interfaceVersion()
{
    return SCRIPTED_TAP_INTERFACE_VERSION;
}
extern "C" __attribute__((visibility("default"))) TLFSWatcherPlugin *TLLegacyEventTap_create()
{
    return new TLLegacyEventTap();
}
#else
TL_FSWATCHER_PLUGIN(TLLegacyEventTap)
#endif
