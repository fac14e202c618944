#include "platform/core/Identifiers.h"

#include <QRegularExpression>

#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <stdexcept>
#include <sys/random.h>

namespace platform {

QByteArray secureRandomBytes(std::size_t count)
{
    QByteArray out(static_cast<qsizetype>(count), Qt::Uninitialized);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::getrandom(out.data() + done, count - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error("getrandom failed");
        }
        done += static_cast<std::size_t>(n);
    }
    return out;
}

namespace {

// Bumped in a forked child, so that no process hands out random bytes its parent also holds.
std::atomic<unsigned> gForkGeneration{0};

// Secure random bytes for identifiers, taken from the kernel a page at a time per thread (the
// daemon makes two identifiers for every file it transfers). Not for keys.
void identifierRandomBytes(unsigned char *out, std::size_t count)
{
    static std::once_flag registered;
    std::call_once(registered, [] { ::pthread_atfork(nullptr, nullptr, [] { ++gForkGeneration; }); });
    struct Buffer {
        std::array<unsigned char, 4096> bytes;
        std::size_t used = sizeof(bytes);
        unsigned generation = 0;
    };
    thread_local Buffer buffer;
    if (buffer.used + count > buffer.bytes.size() || buffer.generation != gForkGeneration.load()) {
        const QByteArray fresh = secureRandomBytes(buffer.bytes.size());
        std::memcpy(buffer.bytes.data(), fresh.constData(), buffer.bytes.size());
        buffer.used = 0;
        buffer.generation = gForkGeneration.load();
    }
    std::memcpy(out, buffer.bytes.data() + buffer.used, count);
    // Handed out once: the bytes do not stay behind in the buffer.
    std::memset(buffer.bytes.data() + buffer.used, 0, count);
    buffer.used += count;
}

} // namespace

QString newGuid()
{
    std::array<unsigned char, 16> b;
    identifierRandomBytes(b.data(), b.size());
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40); // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80); // RFC 4122 variant
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    QString guid(36, Qt::Uninitialized);
    QChar *out = guid.data();
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            *out++ = u'-';
        *out++ = QChar(kHex[b[i] >> 4]);
        *out++ = QChar(kHex[b[i] & 0x0F]);
    }
    return guid;
}

bool isGuid(const QString &s)
{
    static const QRegularExpression re(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    return re.match(s).hasMatch();
}

QString randomDigits(int count)
{
    QString out;
    out.reserve(count);
    while (out.size() < count) {
        const QByteArray bytes = secureRandomBytes(static_cast<std::size_t>(count - out.size()) + 8);
        for (char c : bytes) {
            const auto v = static_cast<unsigned char>(c);
            if (v >= 250) // reject so that every digit is equally likely
                continue;
            out.append(QChar(u'0' + v % 10));
            if (out.size() == count)
                break;
        }
    }
    return out;
}

double secondsSinceReferenceDate(const QDateTime &date)
{
    return static_cast<double>(date.toMSecsSinceEpoch() - kReferenceDateUnixSeconds * 1000) / 1000.0;
}

QDateTime dateFromSecondsSinceReferenceDate(double seconds)
{
    const double ms = std::round(seconds * 1000.0);
    if (!std::isfinite(ms) || std::fabs(ms) > 9.0e15) // beyond any date Qt can hold
        return QDateTime();
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms) + kReferenceDateUnixSeconds * 1000, Qt::UTC);
}

} // namespace platform
