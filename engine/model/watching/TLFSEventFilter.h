#pragma once

#include "engine/model/watching/TLFSChange.h"

#include <QString>
#include <QtGlobal>

// How a change's path is compared with a filter's path (a filter's pathMatchingFlags for the
// change's path, otherPathMatchingFlags for its other path).
enum TLPathMatching : quint32 {
    TLPathMatching_Recursive = 0,  // the filter path itself or anything below it
    TLPathMatching_Parent = 1,     // the folder that contains the filter path
    TLPathMatching_Exact = 2,      // the filter path itself
    TLPathMatching_All = 3,        // any path
};

// One wish of the daemon to a watcher plug-in: the kinds of change it wants and the path they
// must concern. The daemon makes filters, hands copies to the plug-in (monitorChange) and
// removes them later by identifier. otherPath travels with the filter but no matching uses it:
// both of a change's paths are compared with the filter's path, each with its own match type.
//
// Part of the watcher plug-in interface (see TLFSWatcherPlugin.h): its layout is covered by
// TLFSWatcherPluginInterfaceVersion. A value type; a copy keeps the identifier. Not
// thread-safe: the plug-in keeps its own copies under its filter lock.
class TLFSEventFilter {
public:
    // A fresh identifier (a new GUID), every kind of change, match types Recursive, both-paths
    // NO, no paths.
    TLFSEventFilter();

    QString id() const { return _id; }
    quint32 events() const { return _events; }
    QString path() const { return _path; }
    QString otherPath() const { return _otherPath; }
    bool matchBothPaths() const { return _matchBothPaths; }
    quint32 pathMatchingFlags() const { return _pathMatchingFlags; }
    quint32 otherPathMatchingFlags() const { return _otherPathMatchingFlags; }

    void setId(const QString &id) { _id = id; }
    void setEvents(quint32 events) { _events = events; }
    void setPath(const QString &path) { _path = path; }
    void setOtherPath(const QString &otherPath) { _otherPath = otherPath; }
    void setMatchBothPaths(bool matchBothPaths) { _matchBothPaths = matchBothPaths; }
    void setPathMatchingFlags(quint32 flags) { _pathMatchingFlags = flags; }
    void setOtherPathMatchingFlags(quint32 flags) { _otherPathMatchingFlags = flags; }

    // Whether the change's kind is one this filter wants.
    bool wantsEvent(quint32 event) const { return (_events & event) != 0; }

    // Whether a change's path matches filterPath under matchType (a TLPathMatching value):
    // Recursive when path is filterPath or lies below it, component-wise ("/a/bc" is not below
    // "/a/b"; every absolute path lies below "/"); Parent when path is the folder holding
    // filterPath ("/" holds "/"); Exact when they are equal; All always. A trailing "/" on
    // either path is ignored; nothing else is normalised, as the kernel reports canonical
    // absolute paths. An empty path matches only under All; an unknown match type never
    // matches. Case-sensitive, as Linux file names are. Thread-safe (pure).
    static bool pathMatches(const QString &path, const QString &filterPath, quint32 matchType);

private:
    QString _id;
    quint32 _events = TLFSEvent_All;
    QString _path;
    QString _otherPath;
    bool _matchBothPaths = false;
    quint32 _pathMatchingFlags = TLPathMatching_Recursive;
    quint32 _otherPathMatchingFlags = TLPathMatching_Recursive;
};
