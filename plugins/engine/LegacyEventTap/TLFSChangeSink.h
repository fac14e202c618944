#pragma once

#include <QString>
#include <QtGlobal>

// Where the event readers hand what they read: one change at a time (a TLFSEventType bit, the
// item's path and, for a move seen whole, the new path), or the news that events were lost.
// Called on the reader thread only.
class TLFSChangeSink {
public:
    virtual ~TLFSChangeSink() = default;
    virtual void changeDetected(quint32 event, const QString &path, const QString &otherPath = QString()) = 0;
    // problem: why, for the log.
    virtual void eventsDropped(const QString &problem) = 0;
};
