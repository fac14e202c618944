#pragma once

#include <QString>
#include <QtGlobal>

// Kinds of file-system change, one bit each. A filter's event mask combines them; a change
// holds exactly one.
enum TLFSEventType : quint32 {
    TLFSEvent_CreateFile = 0x001,         // a file was created
    TLFSEvent_CreateDir = 0x002,          // a folder was created
    TLFSEvent_Delete = 0x004,             // an item was deleted
    TLFSEvent_Rename = 0x008,             // an item was renamed or moved (path and other path)
    TLFSEvent_Chown = 0x010,              // owner, group or mode changed
    TLFSEvent_FinderInfoChanged = 0x020,  // Finder information changed
    TLFSEvent_Exchange = 0x040,           // two files exchanged their contents (path and other path)
    TLFSEvent_ContentModified = 0x080,    // a file's contents changed
    TLFSEvent_StatChanged = 0x100,        // other attributes changed
    TLFSEvent_All = 0x1FF,                // every kind
};

// One change a watcher plug-in detected and queued for the daemon: its kind, the item
// concerned, the second item of a rename or exchange (null when there is none) and whether
// each path matched one of the plug-in's filters.
//
// Part of the watcher plug-in interface (see TLFSWatcherPlugin.h): its layout is covered by
// TLFSWatcherPluginInterfaceVersion. A value type; not thread-safe, one record per thread.
class TLFSChange {
public:
    // Kind 0, empty path, no other path, nothing matched.
    TLFSChange() = default;
    TLFSChange(quint32 event, const QString &path, const QString &otherPath = QString());

    quint32 event() const { return _event; }
    QString path() const { return _path; }
    // Null when the change concerns one item only.
    QString otherPath() const { return _otherPath; }
    bool pathMatched() const { return _pathMatched; }
    bool otherPathMatched() const { return _otherPathMatched; }

    void setEvent(quint32 event) { _event = event; }
    void setPath(const QString &path) { _path = path; }
    // A null string clears the other path.
    void setOtherPath(const QString &otherPath) { _otherPath = otherPath; }
    void setPathMatched(bool matched) { _pathMatched = matched; }
    void setOtherPathMatched(bool matched) { _otherPathMatched = matched; }

private:
    quint32 _event = 0;
    QString _path;
    QString _otherPath;
    bool _pathMatched = false;
    bool _otherPathMatched = false;
};
