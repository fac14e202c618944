#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <sys/types.h>

class QSocketNotifier;

namespace hvdm {

class SimulatedBus;

// The simulated bus's control socket, beside the service's socket in simulated mode only, for
// HVDMSimControl and tests of the real program. Only root and the service's own user are served:
// the kernel's word on the peer (SO_PEERCRED) decides when it connects, anyone else is closed.
//
// A request is one line of words separated by single spaces, at most 1024 bytes with its newline;
// each is answered by one line, "ok" or "error <why>", and a refused request changes nothing.
// Every word is checked: names as the bus takes them, numbers whole and within their range, no
// word unknown or given twice. A longer line closes the connection.
//
//   attach disk=<name> serial=<serial> [cd=<name>] [vendor=<id>] [product=<row or id>]
//          [firmware=<revision>] [capacity=<bytes>] [part1=<serial>] [part2=<serial>]
//          [volume=<name>:<total bytes>:<free bytes>]... [selftest=<short s>[,<extended s>]]
//   detach <drive>          poweroff <drive>        press <drive>       hold <drive> on|off
//   temperature <drive> <0-255>       raid <drive> <byte> <byte> <byte> <byte>
//   fill <drive> <volume> <free bytes>              busy <drive> on|off
//
// A drive is named by its disk, its CD or its serial number; ids and revisions are hexadecimal
// ("0x1031") or decimal. The self-tests last 120 s and 70 min of the service's clock unless
// "selftest" says otherwise (each 1 s to a day). Lives on the main thread.
class SimulatedBusControl : public QObject {
public:
    static constexpr int kLongestLine = 1024;

    SimulatedBusControl(SimulatedBus &bus, uid_t serviceUid, QObject *parent = nullptr);
    ~SimulatedBusControl() override;

    // Binds (SafeBindSocket, in a folder the service owns) and listens; false, logged, when it cannot.
    bool start(const QString &path);
    // One request line (without its newline) -> the answer line (without its newline).
    QByteArray execute(const QByteArray &line);

private:
    struct Connection;
    void acceptConnections();
    void readFrom(int descriptor);
    void close(int descriptor);

    SimulatedBus &_bus;
    const uid_t _serviceUid;
    int _listening = -1;
    QSocketNotifier *_listener = nullptr;
    std::map<int, std::unique_ptr<Connection>> _connections;
};

} // namespace hvdm
