#pragma once

#include <unistd.h>

namespace platform::fs {

// Owns a file descriptor and closes it on scope exit (-1 holds none). Move-less and not
// copyable: it lives in the scope that opened the descriptor. Not thread-safe.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : _fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    int get() const { return _fd; }
    bool isValid() const { return _fd >= 0; }
    // Gives the descriptor up without closing it.
    int release()
    {
        const int fd = _fd;
        _fd = -1;
        return fd;
    }
    // Closes the descriptor held, if any, and holds fd instead.
    void reset(int fd = -1)
    {
        if (_fd >= 0)
            ::close(_fd);
        _fd = fd;
    }

private:
    int _fd = -1;
};

} // namespace platform::fs
