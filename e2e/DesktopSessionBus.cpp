/*
 * Runs a private dbus-daemon for a test and answers on it as the accessibility bus launcher. The
 * constructor forks the daemon, reads its address from a pipe, connects and registers the launcher
 * object; if the connection or a registration fails, it clears the address. The destructor leaves
 * the bus before it stops the daemon.
 */
#include "e2e/DesktopSessionBus.h"

#include <QDBusMessage>
#include <QDBusVariant>

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace e2e {

// The accessibility bus launcher's two interfaces, as the toolkit asks them.
class DesktopSessionBus::Launcher final : public QDBusVirtualObject {
public:
    explicit Launcher(QString address) : _address(std::move(address)) {}

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        const QString member = message.member();
        // Hands out this same bus's address, so accessibility traffic shares the session bus.
        if (message.interface() == QLatin1String("org.a11y.Bus") && member == QLatin1String("GetAddress"))
            return connection.send(message.createReply(_address));
        // Answers true whatever property is asked for; the reply type of Get is a variant, hence
        // the QDBusVariant.
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties") && member == QLatin1String("Get"))
            return connection.send(message.createReply(QVariant::fromValue(QDBusVariant(true))));
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties") && member == QLatin1String("GetAll"))
            return connection.send(message.createReply(QVariantMap{{QStringLiteral("IsEnabled"), true}, {QStringLiteral("ScreenReaderEnabled"), true}}));
        return false;
    }
    QString introspect(const QString &) const override { return {}; }

private:
    QString _address;
};

DesktopSessionBus::DesktopSessionBus()
{
    int fds[2];
    if (::pipe(fds) != 0)
        return;
    _pid = ::fork();
    // The death signal set here survives exec, so the daemon does not outlive a test that crashes.
    // With --nofork, _pid stays the daemon's own.
    if (_pid == 0) {
        ::close(fds[0]);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(fds[1], STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    // The parent's write end is closed by now, so if dbus-daemon cannot start, read() returns 0
    // and the loop ends instead of waiting forever.
    QByteArray line;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
        line += c;
    ::close(fds[0]);
    if (line.isEmpty())
        return;
    _address = QString::fromLocal8Bit(line);
    _connection = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(_address, QStringLiteral("e2e-session")));
    _launcher = std::make_unique<Launcher>(_address);
    // The object is registered before the name, so whoever sees org.a11y.Bus appear can call it at
    // once.
    if (!_connection->isConnected() || !_connection->registerVirtualObject(QStringLiteral("/org/a11y/bus"), _launcher.get())
        || !_connection->registerService(QStringLiteral("org.a11y.Bus")))
        _address.clear();
}

DesktopSessionBus::~DesktopSessionBus()
{
    if (_connection) {
        _connection->unregisterObject(QStringLiteral("/org/a11y/bus"));
        QDBusConnection::disconnectFromBus(QStringLiteral("e2e-session"));
        _connection.reset();
    }
    // A failed fork leaves -1, and kill(-1) would signal every process it may reach.
    if (_pid > 0) {
        ::kill(_pid, SIGTERM);
        ::waitpid(_pid, nullptr, 0);
    }
}

} // namespace e2e
