#pragma once

#include <QByteArray>
#include <QStringList>

#include <optional>

// How requests reach the privileged file tool and its answers come back. The tool is started once
// per install sequence (one password prompt) and serves one request per operation on its standard
// input: each message, either way, is a 4-byte big-endian length and that many bytes of a property
// list, at most kMaxMessageBytes. A request is an array of strings (flag, operands...); an answer
// is {"Result": <integer>}. The tool ends at the end of its input.
namespace brannock {

class Brannock;

inline constexpr qsizetype kMaxMessageBytes = 64 * 1024;

QByteArray frame(const QByteArray &message);
// Reads one framed message from fd: nullopt at the end of input, on a read error, or for a length
// over kMaxMessageBytes (*oversize set then).
std::optional<QByteArray> readFrame(int fd, bool *oversize);

QByteArray requestBytes(const QStringList &request);
// The request's strings: nullopt unless the bytes are a property-list array of strings.
std::optional<QStringList> requestFromBytes(const QByteArray &bytes);

// The tool's side: answers each request until the end of input (0) or a message it cannot read
// (an oversize one is answered kRequestRefused first; -1). authorised: whether the tool may act
// at all (it runs as root); when false each request is answered kNotAuthorised with nothing done.
int serveRequests(int inputFd, int outputFd, Brannock &tool, bool authorised);

} // namespace brannock
