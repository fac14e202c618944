// The plug-in's exported functions: the two every watcher plug-in has, and a test seam that holds
// the reader of a watcher made by this plug-in (so that the kernel's queues fill) for tests that
// reach the plug-in only through its bundle.
#include "plugins/engine/LegacyEventTap/TLLegacyEventTap.h"

TL_FSWATCHER_PLUGIN(TLLegacyEventTap)

extern "C" __attribute__((visibility("default"))) void TLLegacyEventTap_setReaderHeld(TLFSWatcherPlugin *plugin, bool held)
{
    if (auto *tap = dynamic_cast<TLLegacyEventTap *>(plugin))
        tap->setReaderHeld(held);
}
