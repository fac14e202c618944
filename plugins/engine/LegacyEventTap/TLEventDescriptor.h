#pragma once

#include <QString>

#include <atomic>
#include <cstddef>
#include <functional>
#include <vector>

// Reading the non-blocking descriptor of an event mechanism.
namespace TLEventDescriptor {

// Reads into buffer until the descriptor has nothing more (or after 64 reads, so that the reader
// looks at its other descriptors in between), handing each read's bytes to deliver. EINTR is
// retried. false with the reason ("read failed with error ...") when a read fails otherwise.
// A set `stop` ends the drain before the next read: on a busy file system one wake-up's reads can
// take long, and a stop must not wait for them.
bool drain(int fd, std::vector<char> &buffer, const std::function<void(const char *bytes, std::size_t length)> &deliver,
           QString *error, const std::atomic<bool> *stop = nullptr);

} // namespace TLEventDescriptor
