#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QtGlobal>

#include <optional>

// Where the event readers hand what they read: one change at a time (a TLFSEventType bit, the
// item's path and, for a move seen whole, the new path), or the news that events were lost.
// Called on the reader thread only.
class TLFSChangeSink {
public:
    virtual ~TLFSChangeSink() = default;
    virtual void changeDetected(quint32 event, const QString &path, const QString &otherPath = QString()) = 0;
    // problem: why, for the log.
    virtual void eventsDropped(const QString &problem) = 0;
    // Whether a change in folder (to the folder itself or to one of its entries) may concern the
    // sink at all; a reader may drop the events of a folder that does not without reading further.
    // The answer holds until the sink's filters change, which the reader hears of.
    virtual bool concernsFolder(const QString &folder) const
    {
        Q_UNUSED(folder);
        return true;
    }
    // For a folder concernsFolder answered true: the names of the entries whose changes may
    // concern the sink ("." for the folder's own change) when only those may (a folder leading to
    // a filter's path); none when a change of any entry may. A reader may drop the events of the
    // other entries without reading further. Holds as concernsFolder's answer does.
    virtual std::optional<QSet<QByteArray>> entriesConcerned(const QString &folder) const
    {
        Q_UNUSED(folder);
        return std::nullopt;
    }
    // Whether moving or removing folder (or moving a folder there) may change the path of a
    // folder the sink is concerned with, or bring one within its reach: a reader that keeps
    // folders' paths forgets them then.
    virtual bool concernsMovedFolder(const QString &folder) const
    {
        Q_UNUSED(folder);
        return true;
    }
};
