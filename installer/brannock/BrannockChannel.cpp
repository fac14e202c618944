/*
 * Carries length-prefixed property-list messages between a pair of descriptors and the tool that
 * performs them. The serving loop reads one frame, decodes it into strings, has the tool perform
 * them and writes the result back before reading the next, so answers keep the order of the
 * requests. A body that does not decode costs only a refusal, whereas an oversize length ends the
 * loop.
 */
#include "installer/brannock/BrannockChannel.h"

#include "helper-tool/HelperToolChannel.h"
#include "installer/brannock/Brannock.h"
#include "installer/brannock/BrannockResult.h"
#include "platform/core/Logger.h"
#include "platform/plist/PropertyList.h"

#include <QMetaType>

#include <cerrno>
#include <unistd.h>

namespace brannock {

namespace {

// A read may deliver fewer bytes than asked for, so it is repeated until size is reached; input
// that ends partway fails just like a read error.
bool readExactly(int fd, char *into, qsizetype size)
{
    qsizetype done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, into + done, static_cast<size_t>(size - done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += got;
    }
    return true;
}

} // namespace

QByteArray frame(const QByteArray &message)
{
    // Most significant byte first: a 258-byte message gets the header bytes 0, 0, 1, 2.
    const auto size = static_cast<quint32>(message.size());
    QByteArray bytes;
    bytes.append(char((size >> 24) & 0xff)).append(char((size >> 16) & 0xff)).append(char((size >> 8) & 0xff)).append(char(size & 0xff));
    return bytes + message;
}

std::optional<QByteArray> readFrame(int fd, bool *oversize)
{
    *oversize = false;
    unsigned char header[4];
    if (!readExactly(fd, reinterpret_cast<char *>(header), 4))
        return std::nullopt;
    const quint32 size = (quint32(header[0]) << 24) | (quint32(header[1]) << 16) | (quint32(header[2]) << 8) | quint32(header[3]);
    // Checked before the buffer is allocated, so a header cannot demand up to 4 GiB; exactly 65536
    // still passes.
    if (size > quint32(kMaxMessageBytes)) {
        *oversize = true;
        return std::nullopt;
    }
    QByteArray message(qsizetype(size), Qt::Uninitialized);
    if (!readExactly(fd, message.data(), message.size()))
        return std::nullopt;
    return message;
}

QByteArray requestBytes(const QStringList &request)
{
    QVariantList list;
    for (const QString &item : request)
        list.append(item);
    return platform::plist::write(list);
}

std::optional<QStringList> requestFromBytes(const QByteArray &bytes)
{
    QString error;
    const QVariant value = platform::plist::read(bytes, &error);
    if (value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QStringList request;
    for (const QVariant &item : value.toList()) {
        // One item of another type rejects the whole list; nothing is converted or skipped.
        if (item.typeId() != QMetaType::QString)
            return std::nullopt;
        request.append(item.toString());
    }
    return request;
}

int serveRequests(int inputFd, int outputFd, Brannock &tool, bool authorised)
{
    for (;;) {
        bool oversize = false;
        const std::optional<QByteArray> message = readFrame(inputFd, &oversize);
        if (!message) {
            if (!oversize)
                return 0;
            KLOG_ERROR(QStringLiteral("request refused: longer than %1 bytes").arg(kMaxMessageBytes));
            // The oversize body is still unread, so the next frame's start is unknown and the loop
            // has to end after this answer.
            helpertool::writeAll(outputFd, frame(helpertool::responseBytes(kRequestRefused)));
            return -1;
        }
        // This value stands when the bytes do not decode; the other two branches replace it.
        int result = kRequestRefused;
        if (!authorised) {
            KLOG_ERROR(QStringLiteral("request refused: the tool does not run as root"));
            result = kNotAuthorised;
        } else if (const std::optional<QStringList> request = requestFromBytes(*message)) {
            result = tool.perform(*request);
        } else {
            KLOG_ERROR(QStringLiteral("request refused: not a property-list array of strings"));
        }
        if (!helpertool::writeAll(outputFd, frame(helpertool::responseBytes(result)))) {
            KLOG_ERROR(QStringLiteral("the answer could not be written: errno %1").arg(errno));
            return -1;
        }
    }
}

} // namespace brannock
