#pragma once

#include "daemon/catalogue/TLBackupDBStatus.h"

#include <utility>

// An answer of the catalogue manager with the status of the operation that made it. On failure
// the value is what the operation answers after logging and rolling back (nothing, 0, or the
// part reached, as each operation says), so callers that only want the value keep working while
// others check ok().
template <typename T>
class TLBackupDBResult {
public:
    TLBackupDBResult(T value) : _value(std::move(value)) {}
    TLBackupDBResult(TLBackupDBStatus status, T value) : _status(std::move(status)), _value(std::move(value)) {}

    bool ok() const { return _status.ok(); }
    const TLBackupDBStatus &status() const { return _status; }
    const T &value() const & { return _value; }
    T &value() & { return _value; }
    T &&value() && { return std::move(_value); }

private:
    TLBackupDBStatus _status;
    T _value;
};
