// Drives the simulated bus of a running drive service (simulated mode only): one request, its
// answer printed.
//
//   HVDMSimControl <request> [words...]     e.g. HVDMSimControl attach disk=hvsimdisk3 serial=HVSIM3
//
// The words are sent as one line to the control socket beside the service's socket (moved by
// HVKESTROVE_ROOT like it); see SimulatedBusControl.h for the requests. Exit status: 0 for "ok",
// 1 for a refusal, 2 for a usage error, 3 when no service answered.

#include "drive-service/common/ServiceSocket.h"
#include "drive-service/common/UnixIO.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int kAnswerWaitMs = 10000;
// Counted before the newline is added, so a request is at most 1024 bytes on the wire.
constexpr int kLongestRequest = 1023;

int usage()
{
    std::fputs("usage: HVDMSimControl attach disk=<name> serial=<serial> [cd=<name>] [vendor=<id>] [product=<row or id>]\n"
               "                      [firmware=<revision>] [capacity=<bytes>] [part1=<serial>] [part2=<serial>]\n"
               "                      [volume=<name>:<total bytes>:<free bytes>]...\n"
               "                      [selftest=<short seconds>[,<extended seconds>]]\n"
               "       HVDMSimControl detach|poweroff|press <drive>\n"
               "       HVDMSimControl hold|busy <drive> on|off\n"
               "       HVDMSimControl temperature <drive> <0-255>\n"
               "       HVDMSimControl raid <drive> <byte> <byte> <byte> <byte>\n"
               "       HVDMSimControl fill <drive> <volume> <free bytes>\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    // Without this, writing to a connection the service has closed would end the process with
    // SIGPIPE; ignored, the write fails instead and the exit status is 3.
    hvdm::IgnoreSigPipe();
    if (argc < 2)
        return usage();
    QByteArray request;
    for (int i = 1; i < argc; ++i) {
        const QByteArray word(argv[i]);
        // Only 0x21 to 0x7E pass. A space inside an argument would split it into two words at the
        // service, and a newline would end the request early.
        for (char c : word)
            if (std::uint8_t(c) <= 0x20 || std::uint8_t(c) > 0x7E)
                return usage();
        if (word.isEmpty())
            return usage();
        request += (i > 1 ? " " : "") + word;
    }
    if (request.size() > kLongestRequest)
        return usage();
    request += '\n';

    const QByteArray path = QFile::encodeName(hvdm::simulatedBusSocketPath());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path that fills sun_path exactly is refused too: the zeroed address then keeps a NUL after
    // the longest path that is accepted.
    if (std::size_t(path.size()) >= sizeof address.sun_path) {
        std::fprintf(stderr, "HVDMSimControl: socket path too long: %s\n", path.constData());
        return 3;
    }
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0
        || ::connect(descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        std::fprintf(stderr, "HVDMSimControl: no simulated bus at %s: %s\n", path.constData(), std::strerror(errno));
        return 3;
    }
    if (hvdm::UnixWrite(descriptor, request.constData(), std::size_t(request.size())) != 0) {
        std::fprintf(stderr, "HVDMSimControl: the service closed the connection\n");
        ::close(descriptor);
        return 3;
    }
    QByteArray answer;
    // The answer may come in pieces, so reading goes on until a newline. A timeout, a closed
    // connection, a read error or 4096 bytes without a newline also end the loop. The wait starts
    // anew for each piece.
    while (!answer.contains('\n') && answer.size() < 4096) {
        pollfd ready{descriptor, POLLIN, 0};
        if (::poll(&ready, 1, kAnswerWaitMs) <= 0)
            break;
        char chunk[1024];
        const ssize_t n = ::read(descriptor, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        answer.append(chunk, n);
    }
    ::close(descriptor);
    // Bytes without a newline count as no answer: a reply cut off halfway must not be taken for a
    // refusal or for "ok".
    if (!answer.contains('\n')) {
        std::fprintf(stderr, "HVDMSimControl: no answer from the service\n");
        return 3;
    }
    // The newline has to go before the comparison below: "ok\n" becomes "ok" and gives 0, while
    // "error no drive x" is printed and gives 1.
    answer.truncate(answer.indexOf('\n'));
    std::printf("%s\n", answer.constData());
    return answer == "ok" ? 0 : 1;
}
