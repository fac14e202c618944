#pragma once

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

// What the bus benchmarks share: a private message bus of their own and connections to it.
// Header-only, since every *_bench.cpp is an executable of its own. Set-up failures print what
// failed and end the program. Not thread-safe.
namespace bench {

// Prints "<program>: <what>" and ends the program.
[[noreturn]] inline void fail(const QString &what)
{
    const QString program =
        QCoreApplication::instance() ? QCoreApplication::applicationName() : QStringLiteral("bench");
    std::fprintf(stderr, "%s: %s\n", qPrintable(program), qPrintable(what));
    std::exit(1);
}

// dbus-daemon as a child of this program, configured as the development bus
// (packaging/dbus/development-bus.conf.in) with the daemon's own policy and the current user as
// the developer. It dies with this program. Needs KESTROVE_SOURCE_DIR and a QCoreApplication.
class BenchBus {
public:
    static constexpr int kStartTimeoutMs = 20000;

    BenchBus()
    {
        if (!_dir.isValid())
            fail(QStringLiteral("no folder for the bus: %1").arg(_dir.errorString()));
        const QString sourceDir = QStringLiteral(KESTROVE_SOURCE_DIR);
        QFile templateFile(sourceDir + QStringLiteral("/packaging/dbus/development-bus.conf.in"));
        if (!templateFile.open(QIODevice::ReadOnly))
            fail(QStringLiteral("cannot read %1").arg(templateFile.fileName()));
        QString config = QString::fromUtf8(templateFile.readAll());
        const passwd *user = getpwuid(geteuid());
        const QString userName = user ? QString::fromLocal8Bit(user->pw_name) : QStringLiteral("root");
        const QString policy =
            sourceDir + QStringLiteral("/packaging/dbus/com.hvkestrove.VUDozivaDOD_TolvaneDaemonConnection.conf");
        config.replace(QStringLiteral("@LISTEN_ADDRESS@"),
                       QString(QStringLiteral("unix:path=") + _dir.filePath(QStringLiteral("socket"))).toHtmlEscaped());
        config.replace(QStringLiteral("@POLICY_FILE@"), policy.toHtmlEscaped());
        config.replace(QStringLiteral("@DEVELOPER_USER@"), userName.toHtmlEscaped());
        QFile configFile(_dir.filePath(QStringLiteral("bus.conf")));
        if (!configFile.open(QIODevice::WriteOnly) || configFile.write(config.toUtf8()) < 0)
            fail(QStringLiteral("cannot write %1").arg(configFile.fileName()));
        configFile.close();

        _process.setProgram(QStringLiteral("dbus-daemon"));
        _process.setArguments({QStringLiteral("--config-file=") + configFile.fileName(), QStringLiteral("--nofork"),
                               QStringLiteral("--print-address=1")});
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        _process.start();
        if (!_process.waitForStarted(kStartTimeoutMs))
            fail(QStringLiteral("dbus-daemon did not start: %1").arg(_process.errorString()));
        const QDeadlineTimer deadline(kStartTimeoutMs);
        while (!_process.canReadLine()) {
            if (deadline.hasExpired() || _process.state() != QProcess::Running)
                fail(QStringLiteral("dbus-daemon printed no address"));
            _process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        }
        _address = QString::fromUtf8(_process.readLine()).trimmed();
    }

    ~BenchBus()
    {
        _process.terminate();
        if (!_process.waitForFinished(5000))
            _process.kill();
    }

    BenchBus(const BenchBus &) = delete;
    BenchBus &operator=(const BenchBus &) = delete;

    const QString &address() const { return _address; }

    // A new connection to this bus under the QtDBus connection name `name`; the caller ends it
    // with QDBusConnection::disconnectFromBus(name).
    QDBusConnection connect(const QString &name) const
    {
        QDBusConnection connection = QDBusConnection::connectToBus(_address, name);
        if (!connection.isConnected())
            fail(QStringLiteral("cannot connect %1: %2").arg(name, connection.lastError().message()));
        return connection;
    }

private:
    QTemporaryDir _dir{QDir::tempPath() + QStringLiteral("/kestrove-ipc-bench-XXXXXX")};
    QProcess _process;
    QString _address;
};

} // namespace bench
