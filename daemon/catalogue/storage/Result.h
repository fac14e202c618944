#pragma once

#include "daemon/catalogue/storage/Status.h"

#include <utility>

namespace catalogue::storage {

// An answer together with the status of the operation that made it, so that a failure is never
// mistaken for an empty answer. On failure the value is default-constructed.
template <typename T>
class Result {
public:
    // A successful answer.
    Result(T value) : _value(std::move(value)) {}
    // A failed operation; status should not be ok().
    Result(Status status) : _status(std::move(status)) {}

    bool ok() const { return _status.ok(); }
    const Status &status() const { return _status; }
    const T &value() const & { return _value; }
    T &value() & { return _value; }
    T &&value() && { return std::move(_value); }

private:
    Status _status;
    T _value{};
};

} // namespace catalogue::storage
