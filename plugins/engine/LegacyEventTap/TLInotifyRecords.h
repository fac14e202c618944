#pragma once

#include "plugins/engine/LegacyEventTap/TLEventLoss.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <cstddef>

// One event record read from an inotify descriptor: the watch it came from, its bits, the cookie
// that pairs the two halves of a move, and the entry's name (empty when the event concerns the
// watched folder itself).
struct TLInotifyRecord {
    int wd = -1;
    quint32 mask = 0;
    quint32 cookie = 0;
    QByteArray name; // raw bytes, without the padding
};

// What one read gave: the usable records in order, and whether events were lost (the kernel's
// queue overflowed, or a record could not be understood: a length running past the bytes read, a
// name without its terminating 0).
struct TLInotifyRecords : TLEventLoss {
    QList<TLInotifyRecord> records;

    // Parses the bytes of one read, each record by its own length and never past `length`; the
    // buffer needs no alignment. Pure; thread-safe.
    static TLInotifyRecords parse(const char *buffer, std::size_t length);

    // Bytes a read buffer must hold so that the largest record fits (the kernel never splits one).
    static std::size_t largestRecordSize();
};
