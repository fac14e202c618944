#include "platform/core/Identifiers.h"

#include <QRegularExpression>

#include <cerrno>
#include <cmath>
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

QString newGuid()
{
    QByteArray b = secureRandomBytes(16);
    b[6] = static_cast<char>((b[6] & 0x0F) | 0x40); // version 4
    b[8] = static_cast<char>((b[8] & 0x3F) | 0x80); // RFC 4122 variant
    const QString hex = QString::fromLatin1(b.toHex()).toUpper();
    return hex.mid(0, 8) % u'-' % hex.mid(8, 4) % u'-' % hex.mid(12, 4) % u'-' % hex.mid(16, 4) % u'-' % hex.mid(20);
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
