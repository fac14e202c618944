#pragma once

#include "drive-service/discovery/Uevent.h"

#include <vector>

namespace hvdm {

// The kernel's device events, read from its uevent netlink group. Only messages whose sender is
// the kernel (netlink port 0) are taken; others are dropped. Used on one thread.
class UeventSocket {
public:
    UeventSocket() = default;
    ~UeventSocket();
    UeventSocket(const UeventSocket &) = delete;
    UeventSocket &operator=(const UeventSocket &) = delete;

    // Opens and binds the socket (non-blocking); false, with errno kept, where the system refuses
    // it (some containers).
    bool open();
    int descriptor() const { return _fd; }
    // Every event waiting now.
    std::vector<Uevent> readAvailable();

private:
    int _fd = -1;
};

} // namespace hvdm
