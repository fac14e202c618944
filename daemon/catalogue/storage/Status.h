#pragma once

#include <QString>

namespace catalogue::storage {

// The outcome of one storage operation: success, or an SQLite result code with its message.
// Codes are SQLite's extended result codes (0 is success); failures the layer finds itself
// (a malformed identifier, lists of different lengths, a value it cannot store) use
// SQLITE_MISUSE, SQLITE_RANGE or SQLITE_MISMATCH with a message of their own. The layer never
// logs a failure: the caller decides what to log. A cheap value type.
class Status {
public:
    // Success.
    Status() = default;
    Status(int code, const QString &message) : _code(code), _message(message) {}

    bool ok() const { return _code == 0; }
    // The extended result code; 0 on success.
    int code() const { return _code; }
    // The primary result code (the low byte), e.g. SQLITE_BUSY for SQLITE_BUSY_SNAPSHOT.
    int primaryCode() const { return _code & 0xff; }
    // True for SQLITE_BUSY and SQLITE_LOCKED: another connection held a lock too long.
    bool isBusy() const;
    // The error text; empty on success.
    const QString &message() const { return _message; }
    // "message (code N)", or an empty string on success: what a caller puts after "Reason: ".
    QString toString() const;

private:
    int _code = 0;
    QString _message;
};

} // namespace catalogue::storage
