#pragma once

#include "bench/BenchBus.h"
#include "daemon/tests/DaemonPluginBundles.h"
#include "engine/model/commands/TLDaemonCommandsClient.h"
#include "engine/model/notifications/NSTolvaneIPC.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QThread>

#include <csignal>
#include <deque>
#include <optional>
#include <functional>
#include <unistd.h>
#include <cstdio>
#include <sys/prctl.h>

// The daemon program of this build (KESTROVE_DAEMON_PATH, or the program the environment variable
// KESTROVE_BENCH_DAEMON names) as the bus benchmarks run it.
// Header-only, since every *_bench.cpp is an executable of its own. Not thread-safe.
namespace bench {

// utime + stime of a process in seconds, from /proc/<pid>/stat; negative when it cannot be read.
inline double cpuSecondsOf(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = file.readAll();
    // The fields after the command name, which ends at the last ")": state is field 3, utime 14.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const double ticks = double(fields.at(11).toULongLong() + fields.at(12).toULongLong());
    return ticks / double(::sysconf(_SC_CLK_TCK));
}

// A field of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"); negative when it cannot be read.
inline double statusKiBOf(qint64 pid, const QByteArray &field)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = field + ':';
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toDouble();
    return -1;
}

// Runs the event loop (notifications arrive through it) until `done` holds or the bound passes.
inline bool spinFor(const std::function<bool()> &done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

// Runs the event loop for ms milliseconds.
inline void spinForMs(int ms)
{
    QElapsedTimer timer;
    timer.start();
    spinFor([&] { return timer.elapsed() >= ms; }, ms + 1000);
}

inline qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// The daemon's log file read as it grows: each new line with its time stamp (milliseconds since
// the epoch, read as this machine's time).
class DaemonLogTail {
public:
    explicit DaemonLogTail(QString path) : _path(std::move(path)) {}

    // The time of the first line not read yet that contains `text`, read within the bound; the
    // lines before it are passed over, those after it stay for the next call.
    std::optional<qint64> waitFor(const QString &text, int timeoutMs)
    {
        std::optional<qint64> found;
        spinFor(
            [&] {
                readNewLines();
                while (!found && !_unread.empty()) {
                    const QString line = _unread.front();
                    _unread.pop_front();
                    if (line.contains(text))
                        found = QDateTime::fromString(line.left(23), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
                                    .toMSecsSinceEpoch();
                }
                return found.has_value();
            },
            timeoutMs);
        return found;
    }
    // Forgets what was written so far.
    void skip()
    {
        readNewLines();
        _unread.clear();
    }

private:
    void readNewLines()
    {
        QFile file(_path);
        if (!file.open(QIODevice::ReadOnly))
            return;
        file.seek(_offset);
        _pending += file.readAll();
        _offset = file.pos();
        const qsizetype end = _pending.lastIndexOf('\n');
        if (end < 0)
            return;
        for (const QString &line : QString::fromUtf8(_pending.left(end)).split(u'\n'))
            _unread.push_back(line);
        _pending.remove(0, end + 1);
    }

    QString _path;
    qint64 _offset = 0;
    QByteArray _pending;
    std::deque<QString> _unread;
};

// The daemon as a child process on the private bus, under a root prefix of its own in the
// scratch folder; its standard error goes to a file beside that root and is shown when it fails.
// Plug-in bundles given are copied into the root's plug-in folder before it starts, as an
// installation lays them out. It dies with this program.
class BenchDaemon {
public:
    static constexpr int kStartTimeoutMs = 30000;
    static constexpr int kStopTimeoutMs = 30000;

    // pluginBundlesFrom: a build tree's plug-in folder whose "*.bundle" folders the daemon loads;
    // empty for none.
    BenchDaemon(const QString &scratch, const QString &busAddress, const QString &pluginBundlesFrom = QString())
        : _root(scratch + QStringLiteral("/root")), _errorFile(scratch + QStringLiteral("/HVKestroveD.stderr.txt"))
    {
        if (!QDir().mkpath(_root))
            fail(QStringLiteral("cannot make %1").arg(_root));
        if (!pluginBundlesFrom.isEmpty()) {
            const QString failed = daemonplans::installPluginBundles(pluginBundlesFrom, _root);
            if (!failed.isEmpty())
                fail(failed);
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HVKESTROVE_ROOT"), _root);
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), busAddress);
        _process.setProcessEnvironment(environment);
        // KESTROVE_BENCH_DAEMON names another daemon program, e.g. an earlier build run beside this one.
        const QString program = qEnvironmentVariable("KESTROVE_BENCH_DAEMON");
        _process.setProgram(program.isEmpty() ? QStringLiteral(KESTROVE_DAEMON_PATH) : program);
        _process.setStandardOutputFile(QProcess::nullDevice());
        _process.setStandardErrorFile(_errorFile);
        _process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        _process.start();
        if (!_process.waitForStarted(kStartTimeoutMs))
            fail(QStringLiteral("%1 did not start: %2").arg(_process.program(), _process.errorString()));
    }

    ~BenchDaemon()
    {
        if (_process.state() != QProcess::NotRunning) {
            _process.kill();
            _process.waitForFinished(kStopTimeoutMs);
        }
    }

    BenchDaemon(const BenchDaemon &) = delete;
    BenchDaemon &operator=(const BenchDaemon &) = delete;

    qint64 pid() const { return _process.processId(); }
    bool isRunning() const { return _process.state() != QProcess::NotRunning; }

    // Waits, within kStartTimeoutMs, until the daemon owns its bus name and answers that its
    // start-up is done; each call bounded by callTimeoutMs.
    void waitUntilReady(const QDBusConnection &connection, const TLDaemonCommandsClient &client, int callTimeoutMs)
    {
        const QDeadlineTimer deadline(kStartTimeoutMs);
        QString last = QStringLiteral("its name was never owned");
        for (;;) {
            if (_process.state() == QProcess::NotRunning)
                failWithOutput(QStringLiteral("the daemon ended during its start-up"));
            if (connection.interface()->isServiceRegistered(NSTolvaneIPC::daemonBusName())) {
                const TLDaemonCommandsClient::CallResult done =
                    client.callMember(QStringLiteral("isInitializationDone"), {}, callTimeoutMs);
                if (!done.isError() && done.value() == QVariant(true))
                    return;
                last = done.isError() ? done.errorName() + QStringLiteral(": ") + done.errorMessage()
                                      : QStringLiteral("isInitializationDone answered false");
            }
            if (deadline.hasExpired())
                failWithOutput(
                    QStringLiteral("the daemon was not ready within %1 s (%2)").arg(kStartTimeoutMs / 1000).arg(last));
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(20);
        }
    }

    // SIGTERM and a bounded wait: the exit code, or -1 when it crashed or outlived the wait.
    int stop()
    {
        _process.terminate();
        if (!_process.waitForFinished(kStopTimeoutMs))
            return -1;
        return _process.exitStatus() == QProcess::NormalExit ? _process.exitCode() : -1;
    }

    QString standardErrorText() const
    {
        QFile file(_errorFile);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Prints the daemon's standard error and ends the program.
    [[noreturn]] void failWithOutput(const QString &what) const
    {
        std::fprintf(stderr, "%s", qPrintable(standardErrorText()));
        fail(what);
    }

private:
    QString _root;
    QString _errorFile;
    QProcess _process;
};

} // namespace bench
