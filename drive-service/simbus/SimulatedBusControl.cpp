/*
 * Takes text requests for the simulated bus on a local socket and answers each line with "ok" or
 * "error" and a reason. Only root and the service's own user are let in. The listener's notifier
 * accepts peers; each peer's notifier collects bytes in a buffer, cuts them at newlines and passes
 * each line to execute(), which parses it and calls the bus. Parsing checks the form of words and
 * numbers, while names, sizes and conflicts are left to the bus. Connections are kept by
 * descriptor, and close() is the one place that drops them.
 */
#include "drive-service/simbus/SimulatedBusControl.h"

#include "drive-service/devices/DriveProductTable.h"
#include "drive-service/server/PeerPolicy.h"
#include "drive-service/server/SafeBindSocket.h"
#include "drive-service/simbus/SimulatedBus.h"

#include "platform/core/Logger.h"

#include <QSet>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

namespace hvdm {

namespace {

constexpr int kMostVolumes = 16;
constexpr std::uint64_t kLongestSelfTest = 24 * 60 * 60;

// A whole number: decimal digits, or "0x" and hexadecimal digits; nothing else, at most `largest`.
std::optional<std::uint64_t> wholeNumber(const QByteArray &text, std::uint64_t largest)
{
    const bool hexadecimal = text.startsWith("0x") || text.startsWith("0X");
    const QByteArray digits = hexadecimal ? text.mid(2) : text;
    // Twenty decimal digits are enough for the largest 64-bit value, 18446744073709551615. Leading
    // zeros count towards the limit.
    if (digits.isEmpty() || digits.size() > 20)
        return std::nullopt;
    std::uint64_t value = 0;
    const std::uint64_t base = hexadecimal ? 16 : 10;
    for (char c : digits) {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hexadecimal && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (hexadecimal && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        // Tests for overflow before multiplying, as the product itself would wrap. With
        // 1844674407370955161 read so far, a decimal 5 still fits (the limit is that same number),
        // but for a 6 the limit falls to 1844674407370955160 and the text is refused.
        if (digit < 0 || value > (std::numeric_limits<std::uint64_t>::max() - std::uint64_t(digit)) / base)
            return std::nullopt;
        value = value * base + std::uint64_t(digit);
    }
    if (value > largest)
        return std::nullopt;
    return value;
}

std::optional<bool> onOff(const QByteArray &word)
{
    if (word == "on")
        return true;
    if (word == "off")
        return false;
    return std::nullopt;
}

// Follows the bus's convention that an empty string means success: "no drive x" becomes "error no
// drive x".
QByteArray answer(const QString &refusal)
{
    return refusal.isEmpty() ? QByteArray("ok") : "error " + refusal.toUtf8();
}

// Reads the words after the verb into *drive; keys that are not given keep the defaults it came
// with. After a refusal *drive may be partly filled and must not be attached.
QString readAttachment(const QList<QByteArray> &words, SimulatedAttachment *drive)
{
    QSet<QByteArray> seen;
    for (qsizetype i = 1; i < words.size(); ++i) {
        const qsizetype equals = words.at(i).indexOf('=');
        // Refuses both a missing '=' (-1) and an empty key (0). The value may be empty: "cd="
        // means no CD. Only the first '=' separates, so later ones belong to the value.
        if (equals <= 0)
            return QStringLiteral("expected key=value, not %1").arg(QString::fromUtf8(words.at(i)));
        const QByteArray key = words.at(i).left(equals);
        const QByteArray value = words.at(i).mid(equals + 1);
        // A volume may be repeated, one word for each; a second value for another key would
        // silently replace the first.
        if (key != "volume" && seen.contains(key))
            return QStringLiteral("%1 given twice").arg(QString::fromUtf8(key));
        seen.insert(key);
        if (key == "disk") {
            drive->diskName = value;
        } else if (key == "cd") {
            drive->cdName = value;
        } else if (key == "serial") {
            drive->serialNumber = value;
        } else if (key == "part1") {
            drive->partSerial1 = value;
        } else if (key == "part2") {
            drive->partSerial2 = value;
        } else if (key == "vendor" || key == "firmware") {
            // 0 is refused because a vendor id of 0 means the maker's own in an attachment;
            // leaving the key out is the way to ask for that.
            const std::optional<std::uint64_t> id = wholeNumber(value, 0xFFFF);
            if (!id || *id == 0)
                return QStringLiteral("%1 is a 16-bit number, not 0").arg(QString::fromUtf8(key));
            (key == "vendor" ? drive->vendorId : drive->firmwareRevision) = std::uint16_t(*id);
        } else if (key == "product") {
            // A row's name wins over a number: the value is read as an id only when no row has
            // that name, which the table answers with 0.
            const std::uint16_t byRow = DriveProductTable::productIdOfRow(value);
            const std::optional<std::uint64_t> id = byRow != 0 ? std::optional<std::uint64_t>(byRow) : wholeNumber(value, 0xFFFF);
            if (!id || *id == 0)
                return QStringLiteral("product is a row (\"B1\") or a 16-bit id");
            drive->productId = std::uint16_t(*id);
        } else if (key == "capacity") {
            const std::optional<std::uint64_t> bytes = wholeNumber(value, std::numeric_limits<std::uint64_t>::max());
            if (!bytes)
                return QStringLiteral("capacity is a number of bytes");
            drive->capacity = *bytes;
        } else if (key == "selftest") {
            // <short seconds>[,<extended seconds>], each 1 s to a day.
            const QList<QByteArray> parts = value.split(',');
            // Malformed, missing and too large values all become 0, so the one test below catches
            // them. "5" sets the short test to 5 s and keeps the extended default of 4200 s,
            // "5,10" sets both, and "5,10,15" makes both 0 and is refused.
            const std::uint64_t shortSeconds = parts.size() <= 2 ? wholeNumber(parts.at(0), kLongestSelfTest).value_or(0) : 0;
            const std::uint64_t extendedSeconds = parts.size() == 2 ? wholeNumber(parts.at(1), kLongestSelfTest).value_or(0)
                : parts.size() == 1                               ? drive->extendedTestSeconds
                                                                  : 0;
            if (shortSeconds == 0 || extendedSeconds == 0)
                return QStringLiteral("selftest is <short seconds>[,<extended seconds>], each 1 to %1").arg(kLongestSelfTest);
            drive->shortTestSeconds = std::uint32_t(shortSeconds);
            drive->extendedTestSeconds = std::uint32_t(extendedSeconds);
        } else if (key == "volume") {
            // "Data:1000:400" is a volume of 1000 bytes with 400 free. Another number of parts
            // leaves both figures unset and is refused; whether the free space fits the size is
            // for the bus to check.
            const QList<QByteArray> parts = value.split(':');
            const std::optional<std::uint64_t> total =
                parts.size() == 3 ? wholeNumber(parts.at(1), std::numeric_limits<std::uint64_t>::max()) : std::nullopt;
            const std::optional<std::uint64_t> free =
                parts.size() == 3 ? wholeNumber(parts.at(2), std::numeric_limits<std::uint64_t>::max()) : std::nullopt;
            if (!total || !free)
                return QStringLiteral("volume is <name>:<total bytes>:<free bytes>");
            // Tested before the append, so the sixteenth volume is still taken and the seventeenth
            // refused.
            if (drive->volumes.size() >= kMostVolumes)
                return QStringLiteral("at most %1 volumes").arg(kMostVolumes);
            drive->volumes.append(SimulatedVolume{parts.at(0), *total, *free});
        } else {
            return QStringLiteral("unknown key %1").arg(QString::fromUtf8(key));
        }
    }
    // Tests whether the key was given, not the id: a product that was given but is 0 or unreadable
    // has already been refused above.
    if (!seen.contains("product"))
        drive->productId = DriveProductTable::productIdOfRow("B1");
    return {};
}

} // namespace

// The state of one accepted peer. The buffer holds an unfinished request from one read to the
// next; the notifier is a child of the control object and is deleted by close().
struct SimulatedBusControl::Connection {
    QSocketNotifier *reader = nullptr;
    QByteArray buffer;
};

SimulatedBusControl::SimulatedBusControl(SimulatedBus &bus, uid_t serviceUid, QObject *parent)
    : QObject(parent), _bus(bus), _serviceUid(serviceUid)
{
}

SimulatedBusControl::~SimulatedBusControl()
{
    // close() erases the entry it is given, so the loop takes the first one until the map is
    // empty.
    while (!_connections.empty())
        close(_connections.begin()->first);
    if (_listening >= 0)
        ::close(_listening);
}

bool SimulatedBusControl::start(const QString &path)
{
    const int descriptor = ListenOnSafeSocket(path, _serviceUid, QStringLiteral("No control socket"));
    if (descriptor < 0)
        return false;
    _listening = descriptor;
    _listener = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    connect(_listener, &QSocketNotifier::activated, this, [this] { acceptConnections(); });
    KLOG_INFO(QStringLiteral("Simulated bus controlled on %1").arg(path));
    return true;
}

void SimulatedBusControl::acceptConnections()
{
    // Several peers may be waiting at one wake-up, so it accepts until there is nothing more to
    // take. An interrupted call is repeated; another failure ends the round until the next
    // notification.
    for (;;) {
        // The descriptor must not block: readFrom() reads until the socket is empty, and a
        // blocking read there would stop the main loop.
        const int descriptor = ::accept4(_listening, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Decided before the peer gets a connection, so nothing it sent is read if it is refused.
        // A peer whose identity cannot be read is refused as well.
        const std::optional<PeerIdentity> peer = PeerIdentity::ofSocket(descriptor);
        if (!peer || (peer->uid != 0 && peer->uid != _serviceUid)) {
            KLOG_WARN(peer ? QStringLiteral("Simulated bus control by process %1 (uid %2) refused").arg(peer->pid).arg(peer->uid)
                           : QStringLiteral("Simulated bus control by an unknown process refused"));
            ::close(descriptor);
            continue;
        }
        auto connection = std::make_unique<Connection>();
        connection->reader = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
        // Captures the descriptor's number, not the connection: readFrom() looks it up and ignores
        // one that has been closed.
        connect(connection->reader, &QSocketNotifier::activated, this, [this, descriptor] { readFrom(descriptor); });
        _connections.emplace(descriptor, std::move(connection));
    }
}

void SimulatedBusControl::close(int descriptor)
{
    const auto it = _connections.find(descriptor);
    if (it == _connections.end())
        return;
    // Switched off before the descriptor is closed, because the system may give the same number to
    // the next connection. Deletion is deferred because close() can run inside this notifier's own
    // signal.
    it->second->reader->setEnabled(false);
    it->second->reader->deleteLater();
    ::close(descriptor);
    _connections.erase(it);
}

void SimulatedBusControl::readFrom(int descriptor)
{
    const auto it = _connections.find(descriptor);
    if (it == _connections.end())
        return;
    // Refers into the connection, which close() destroys. Each path that closes must therefore
    // return without touching the buffer again.
    QByteArray &buffer = it->second->buffer;
    char chunk[kLongestLine];
    for (;;) {
        const ssize_t n = ::recv(descriptor, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // 0 means the peer has closed its end. A request without its newline is dropped, not
        // carried out.
        if (n <= 0) {
            close(descriptor);
            return;
        }
        buffer.append(chunk, n);
        // One read may bring several requests: "press a\npress b\n" runs both in order, each
        // answered before the next begins. What stays in the buffer has no newline yet.
        for (qsizetype end = buffer.indexOf('\n'); end >= 0; end = buffer.indexOf('\n')) {
            const QByteArray reply = execute(buffer.left(end)) + '\n';
            buffer.remove(0, end + 1);
            // Answers are short; a peer that does not take one whole is closed.
            if (::send(descriptor, reply.constData(), std::size_t(reply.size()), MSG_DONTWAIT | MSG_NOSIGNAL) != reply.size()) {
                close(descriptor);
                return;
            }
        }
        // Checked after the complete lines are taken out, so it measures a single unfinished
        // request; many short ones sent together do not add up to the limit.
        if (buffer.size() >= kLongestLine) {
            KLOG_WARN(QStringLiteral("Simulated bus control: a request longer than %1 bytes, connection closed").arg(kLongestLine));
            close(descriptor);
            return;
        }
    }
}

// Takes one line without its newline. A verb counts only with its exact number of words; otherwise
// it falls through to the end, which tells a wrong count from an unknown verb. Numbers are parsed
// completely before the bus is called, so a badly formed request changes nothing.
QByteArray SimulatedBusControl::execute(const QByteArray &line)
{
    // readFrom() limits only unfinished lines. A long line whose newline came with its last piece
    // gets this far and is answered, and the connection stays open.
    if (line.size() >= kLongestLine)
        return answer(QStringLiteral("request too long"));
    for (char c : line)
        if (std::uint8_t(c) < 0x20 || std::uint8_t(c) > 0x7E)
            return answer(QStringLiteral("only printable ASCII is taken"));
    const QList<QByteArray> words = line.split(' ');
    // An empty word comes from a double, leading or trailing space, and also from an empty line,
    // which splits into one empty word. There is always a first word for the verb below.
    if (words.contains(QByteArray()))
        return answer(QStringLiteral("words are separated by single spaces"));
    const QByteArray verb = words.first();
    if (verb == "attach") {
        SimulatedAttachment drive;
        const QString refused = readAttachment(words, &drive);
        return answer(refused.isEmpty() ? _bus.attach(drive) : refused);
    }
    auto expect = [&words](qsizetype count) { return words.size() == count; };
    // value() answers an empty name where the word is missing, as for "detach" alone; the word
    // count is tested before the name is used.
    const QByteArray name = words.value(1);
    if ((verb == "detach" || verb == "poweroff" || verb == "press") && expect(2)) {
        if (verb == "detach")
            return answer(_bus.detach(name));
        return answer(verb == "press" ? _bus.pressButton(name) : _bus.powerOff(name));
    }
    if ((verb == "hold" || verb == "busy") && expect(3)) {
        const std::optional<bool> on = onOff(words.at(2));
        if (!on)
            return answer(QStringLiteral("%1 takes on or off").arg(QString::fromUtf8(verb)));
        return answer(verb == "hold" ? _bus.holdButton(name, *on) : _bus.holdBusy(name, *on));
    }
    if (verb == "temperature" && expect(3)) {
        // The limit of 255 makes the cast to one byte below lossless: "256" is refused and does
        // not wrap to 0.
        const std::optional<std::uint64_t> condition = wholeNumber(words.at(2), 255);
        if (!condition)
            return answer(QStringLiteral("the temperature condition is 0 to 255"));
        return answer(_bus.setTemperature(name, std::uint8_t(*condition)));
    }
    if (verb == "raid" && expect(6)) {
        std::array<std::uint8_t, 4> bytes{};
        // The bytes are words 2 to 5, after the verb and the drive: "raid HVSIM3 1 0 0 0". All
        // four must be good before the bus is given any.
        for (int i = 0; i < 4; ++i) {
            const std::optional<std::uint64_t> byte = wholeNumber(words.at(2 + i), 255);
            if (!byte)
                return answer(QStringLiteral("the RAID status is four bytes, 0 to 255"));
            bytes[std::size_t(i)] = std::uint8_t(*byte);
        }
        return answer(_bus.setRaidStatus(name, bytes));
    }
    if (verb == "fill" && expect(4)) {
        const std::optional<std::uint64_t> freeBytes = wholeNumber(words.at(3), std::numeric_limits<std::uint64_t>::max());
        if (!freeBytes)
            return answer(QStringLiteral("the free space is a number of bytes"));
        return answer(_bus.fillVolume(name, words.at(2), *freeBytes));
    }
    // Must list each verb above that takes a fixed number of words, or a wrong count would be
    // reported as an unknown request. "attach" is not here because it has already returned.
    static const QSet<QByteArray> verbs{"detach", "poweroff", "press", "hold", "busy", "temperature", "raid", "fill"};
    if (verbs.contains(verb))
        return answer(QStringLiteral("wrong number of words for %1").arg(QString::fromUtf8(verb)));
    // The echoed verb is cut to 32 bytes to keep the answer short: readFrom() closes a connection
    // that does not take an answer whole.
    return answer(QStringLiteral("unknown request %1").arg(QString::fromUtf8(verb.left(32))));
}

} // namespace hvdm
