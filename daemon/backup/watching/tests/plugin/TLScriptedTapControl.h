#pragma once

// How the watcher tests drive the scripted watcher plug-in (TLScriptedEventTap.cpp), a module the
// daemon loads from a bundle as it loads the real one. The module keeps one control record and
// exports it under kScriptedTapControlSymbol; a test reaches it by opening the module the daemon
// loaded (same path, same copy) and looking the symbol up.

#include "engine/model/watching/TLFSEventFilter.h"

#include <QList>
#include <QStringList>

#include <functional>
#include <mutex>

inline constexpr const char *kScriptedTapControlSymbol = "TLLegacyEventTap_scriptControl";

struct TLScriptedTapControl {
    std::mutex mutex;
    // What the plug-in answers and saw; guarded by mutex.
    int connectFailures = 0;      // connect() raises this many more times
    int connects = 0;             // calls of connect(), failed ones included
    int polls = 0;                // calls of allChangedPaths()
    QStringList changedFolders;   // the next allChangedPaths(true) answers and clears them
    QList<TLFSEventFilter> filters; // the plug-in's filters at its last connect or poll
    // Runs at the start of each allChangedPaths(), outside mutex, on the caller's thread.
    std::function<void()> onPoll;

    // Set by the plug-in object while it lives (null before and after); call with no lock held.
    std::function<void()> dropEvents;     // as the plug-in's reader does when the kernel lost events
    std::function<bool()> droppedEvents;  // the base's flag
};

using TLScriptedTapControlFunction = TLScriptedTapControl *(*)();
