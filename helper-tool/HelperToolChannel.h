#pragma once

#include <QByteArray>
#include <QVariant>

#include <optional>

// How a request reaches the helper tool and its answer comes back: the client writes one
// property-list dictionary (the request) on the tool's standard input and closes it; the tool
// writes one dictionary on its standard output, {"Result": <integer>}, and exits 0 only when the
// result is 0. Either side reads at most kMaxMessageBytes and checks what it read on arrival.
namespace helpertool {

class Authority;
class CommandRunner;

inline constexpr qsizetype kMaxMessageBytes = 64 * 1024;
inline constexpr char kResultKey[] = "Result";

// Reads fd to its end, up to `limit` bytes. *oversize is set when more than that was there (the
// rest is left unread). A read error ends the reading like the end of input.
QByteArray readBounded(int fd, qsizetype limit, bool *oversize);
// Writes all of bytes, retrying after interruptions; false on an error. On a socket a reader
// gone away is such an error, never a SIGPIPE; on a pipe the caller ignores SIGPIPE for that.
bool writeAll(int fd, const QByteArray &bytes);

// The response carrying `result`, as written on the tool's standard output.
QByteArray responseBytes(int result);
// The result of a response: nullopt unless the bytes are a property-list dictionary holding
// exactly "Result", an integer that fits an int.
std::optional<int> resultFromResponse(const QByteArray &bytes);

// The tool's side: reads the request from inputFd (more than kMaxMessageBytes, bytes that are no
// property list: kHelperRequestInvalid), runs CommandProc, writes the response to outputFd and
// answers the result.
int serveHelperRequest(int inputFd, int outputFd, Authority &authority, CommandRunner &runner);

} // namespace helpertool
