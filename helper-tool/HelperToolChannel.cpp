/*
 * Moves one request and one response across file descriptors and converts the response to and from
 * an integer. serveHelperRequest reads the input to its end, decodes it, passes it to CommandProc
 * and writes the result back as a dictionary. The client side uses the same bounded read and full
 * write, with resultFromResponse as the strict inverse of responseBytes.
 */
#include "helper-tool/HelperToolChannel.h"

#include "helper-tool/CommandProc.h"
#include "helper-tool/HelperResult.h"
#include "platform/core/Logger.h"
#include "platform/plist/PropertyList.h"

#include <QMetaType>

#include <cerrno>
#include <limits>
#include <sys/socket.h>
#include <unistd.h>

namespace helpertool {

QByteArray readBounded(int fd, qsizetype limit, bool *oversize)
{
    *oversize = false;
    QByteArray bytes;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return bytes;
        // Tested before appending, so bytes never grows past limit. With a limit of 65536, eight
        // full buffers are accepted, and one more byte sets oversize and is dropped.
        if (bytes.size() + got > limit) {
            *oversize = true;
            return bytes;
        }
        bytes.append(buffer, got);
    }
}

bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    // Starts by assuming a socket. The first send() on a pipe or file fails with ENOTSOCK having
    // written nothing, so the loop repeats the same bytes with write() and stays with it.
    bool socket = true;
    while (done < bytes.size()) {
        const char *from = bytes.constData() + done;
        const auto left = static_cast<size_t>(bytes.size() - done);
        const ssize_t put = socket ? ::send(fd, from, left, MSG_NOSIGNAL) : ::write(fd, from, left);
        if (put < 0 && socket && errno == ENOTSOCK) {
            socket = false;
            continue;
        }
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        // A call may take only part of the bytes; the next turn continues from the new offset.
        done += put;
    }
    return true;
}

QByteArray responseBytes(int result)
{
    return platform::plist::write(QVariantMap{{QString::fromLatin1(kResultKey), result}});
}

std::optional<int> resultFromResponse(const QByteArray &bytes)
{
    QString error;
    const QVariant response = platform::plist::read(bytes, &error);
    if (response.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap map = response.toMap();
    const QVariant result = map.value(QString::fromLatin1(kResultKey));
    // Integers read back as qlonglong (qulonglong only above INT64_MAX, which no int is).
    if (map.size() != 1 || result.typeId() != QMetaType::LongLong)
        return std::nullopt;
    const qlonglong value = result.toLongLong();
    // Checked before the cast, since 4294967296 narrowed to a 32-bit int would become 0 and pass
    // for success.
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(value);
}

int serveHelperRequest(int inputFd, int outputFd, Authority &authority, CommandRunner &runner)
{
    bool oversize = false;
    const QByteArray bytes = readBounded(inputFd, kMaxMessageBytes, &oversize);
    // Stands as the answer for both an oversized and an undecodable request; only CommandProc
    // replaces it.
    int result = kHelperRequestInvalid;
    if (oversize) {
        KLOG_ERROR(QStringLiteral("request refused: longer than %1 bytes").arg(kMaxMessageBytes));
    } else {
        QString error;
        const QVariant request = platform::plist::read(bytes, &error);
        if (!request.isValid())
            KLOG_ERROR(QStringLiteral("request refused: not a property list (%1)").arg(error));
        else
            result = CommandProc(request, authority, runner);
    }
    // A response is attempted for refused requests too, and a failed write leaves the returned
    // result as it was.
    if (!writeAll(outputFd, responseBytes(result)))
        KLOG_ERROR(QStringLiteral("the response could not be written: errno %1").arg(errno));
    return result;
}

} // namespace helpertool
