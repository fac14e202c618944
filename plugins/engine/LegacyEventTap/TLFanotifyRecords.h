#pragma once

#include "plugins/engine/LegacyEventTap/TLEventLoss.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <cstddef>

// One event record read from a fanotify descriptor set up to report directory handles and names
// (FAN_REPORT_DFID_NAME): the event bits, and where it happened as the file system's identifier,
// the directory's handle and the entry's name ("." when the event concerns the directory itself).
struct TLFanotifyRecord {
    quint64 mask = 0;
    quint64 fsid = 0;      // the file system's f_fsid, as its 8 bytes
    QByteArray handle;     // a whole struct file_handle: handle_bytes, handle_type, f_handle
    QByteArray name;       // raw bytes, without the terminating 0
};

// What one read gave: the usable records in order, and whether events were lost. Lost means the
// kernel's queue overflowed or a record could not be understood (a length running past the bytes
// read, a zero or too short length, an unknown layout version, an event without a directory
// record, a malformed information record): such a record is never guessed at.
struct TLFanotifyRecords : TLEventLoss {
    QList<TLFanotifyRecord> records;
    QList<int> descriptors; // descriptors the kernel attached (none is expected): the reader closes them

    // Parses the bytes of one read. Every record and information record is read by its own
    // length, never past `length`; the buffer needs no alignment. Information records of kinds
    // it does not use are skipped by their length. Pure; thread-safe.
    static TLFanotifyRecords parse(const char *buffer, std::size_t length);

    // Bytes a read buffer must hold so that the largest record fits (the kernel never splits one).
    static std::size_t largestRecordSize();
};
