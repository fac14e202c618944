// A command's round trip to the real daemon next to a bare QtDBus echo object on the same private
// message bus this program starts (dbus-daemon with packaging/dbus/development-bus.conf.in):
//  - ours: the daemon program of this build (HVKestroveD) runs as a child process on the bus,
//    under a scratch root; client threads call its command isPaused through
//    TLDaemonCommandsClient::callMember(), as clients do (arguments checked against the protocol
//    table, the answer's signature checked and decoded by the bus codec), and the daemon's
//    command server dispatches each call and answers b;
//  - raw: an object in this program, on a connection and thread of its own, answers a method
//    with b false; client threads call it with QDBusConnection::call() on a message made by
//    QDBusMessage::createMethodCall() for the echo connection's unique name, and read the answer.
// Each side: 4 client threads, each with a connection of its own, each making N synchronous calls
// (5,000 unless --calls says otherwise). A run is timed from the threads' common start until the
// last of them has its last answer; the two sides alternate within every round. A warm-up run of
// each side first checks that every answer is b false. The closing summary gives the median times
// and the ratio ours / raw.
//
// The development bus refuses method calls that no policy opens. The one it opens to a name the
// developer may own, besides the daemon's, is the polkit authority's interface: the echo owns
// org.freedesktop.PolicyKit1 (once the daemon has started, which looks for an authority then)
// and answers on that interface.
//
// Usage: ipc_call_bench [--rounds=N] [--calls=N] [--keep] [Google Benchmark options]
//        --keep leaves the daemon's scratch root (and its log) in place.
#include "bench/BenchBus.h"
#include "bench/BenchDaemon.h"
#include "bench/BenchSupport.h"
#include "engine/model/commands/TLDaemonCommandsClient.h"
#include "engine/model/notifications/NSTolvaneIPC.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <atomic>
#include <csignal>
#include <latch>
#include <memory>
#include <mutex>
#include <sys/prctl.h>
#include <thread>

namespace {

using bench::BenchDaemon;
using bench::fail;

constexpr int kClientThreads = 4;
constexpr int kDefaultCallsPerThread = 5000;
constexpr int kCallTimeoutMs = 10000; // one call's bound; a run is bounded by calls × this

int gCallsPerThread = kDefaultCallsPerThread;

const QString kEchoName = QStringLiteral("org.freedesktop.PolicyKit1");
const QString kEchoPath = QStringLiteral("/org/freedesktop/PolicyKit1/Authority");
const QString kEchoInterface = QStringLiteral("org.freedesktop.PolicyKit1.Authority");

// ---- The raw side's echo ----

class EchoObject : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.PolicyKit1.Authority")
public Q_SLOTS:
    bool isPaused() { return false; }
};

// ---- The two paths ----

struct Bench {
    std::vector<QString> connectionNames; // every connection made, ended at the close
    std::vector<std::unique_ptr<TLDaemonCommandsClient>> clients; // ours: one per client thread
    std::vector<QDBusConnection> rawConnections;                   // raw: one per client thread
    QString echoService;                                           // the echo connection's unique name
};
Bench *gBench = nullptr;

// A new connection to the bus, ended at the close.
QDBusConnection connectTo(const bench::BenchBus &bus, Bench &b, const QString &name)
{
    b.connectionNames.push_back(name);
    return bus.connect(name);
}

// What went wrong first in a run, for the failure message (any client thread).
std::mutex gWrongMutex;
QString gFirstWrong; // guarded by gWrongMutex

void noteWrong(const QString &what)
{
    const std::lock_guard lock(gWrongMutex);
    if (gFirstWrong.isEmpty())
        gFirstWrong = what;
}

// Runs calls(thread) on kClientThreads threads started together; answers the seconds from their
// common start until the last of them has finished. calls() answers how many answers were wrong.
double runThreads(const char *side, int (*calls)(int thread))
{
    std::latch start(1);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    threads.reserve(kClientThreads);
    for (int t = 0; t < kClientThreads; ++t)
        threads.emplace_back([&start, &wrong, calls, t] {
            start.wait();
            wrong += calls(t);
        });
    const std::chrono::steady_clock::time_point begin = std::chrono::steady_clock::now();
    start.count_down();
    for (std::thread &thread : threads)
        thread.join();
    const double seconds = bench::secondsSince(begin);
    if (wrong)
        fail(QStringLiteral("%1: %2 of %3 answers were wrong, the first: %4")
                 .arg(QLatin1StringView(side))
                 .arg(wrong.load())
                 .arg(kClientThreads * gCallsPerThread)
                 .arg(gFirstWrong));
    return seconds;
}

int oursCalls(int thread)
{
    const TLDaemonCommandsClient &client = *gBench->clients[size_t(thread)];
    const QString member = QStringLiteral("isPaused");
    int wrong = 0;
    for (int i = 0; i < gCallsPerThread; ++i) {
        const TLDaemonCommandsClient::CallResult result = client.callMember(member, {}, kCallTimeoutMs);
        if (result.isError() || result.value().typeId() != QMetaType::Bool || result.value().toBool()) {
            ++wrong;
            noteWrong(result.isError() ? result.errorName() + QStringLiteral(": ") + result.errorMessage()
                                       : QStringLiteral("answered %1").arg(result.value().toString()));
        }
    }
    return wrong;
}

int rawCalls(int thread)
{
    const QDBusConnection &connection = gBench->rawConnections[size_t(thread)];
    const QString member = QStringLiteral("isPaused");
    int wrong = 0;
    for (int i = 0; i < gCallsPerThread; ++i) {
        const QDBusMessage call = QDBusMessage::createMethodCall(gBench->echoService, kEchoPath, kEchoInterface, member);
        const QDBusMessage reply = connection.call(call, QDBus::Block, kCallTimeoutMs);
        const QVariantList arguments = reply.arguments();
        if (reply.type() != QDBusMessage::ReplyMessage || arguments.size() != 1
            || arguments.first().typeId() != QMetaType::Bool || arguments.first().toBool()) {
            ++wrong;
            noteWrong(reply.type() == QDBusMessage::ErrorMessage
                          ? reply.errorName() + QStringLiteral(": ") + reply.errorMessage()
                          : QStringLiteral("answered \"%1\"").arg(reply.signature()));
        }
    }
    return wrong;
}

double ours() { return runThreads("ours", oursCalls); }
double raw() { return runThreads("raw", rawCalls); }

std::vector<double> gOursSeconds;
std::vector<double> gRawSeconds;

template <double (*Path)(), std::vector<double> *Seconds>
void BM_Path(benchmark::State &state)
{
    for (auto _ : state) {
        const double seconds = Path();
        Seconds->push_back(seconds);
        state.SetIterationTime(seconds);
    }
}

} // namespace

int main(int argc, char **argv)
{
    const bench::RoundOptions options = bench::initialize(argc, argv, 5, [](const char *argument) {
        if (std::strncmp(argument, "--calls=", 8) != 0)
            return false;
        gCallsPerThread = std::max(1, std::atoi(argument + 8));
        return true;
    });
    QCoreApplication application(argc, argv);

    const bench::BenchBus bus;
    const QByteArray scratch = bench::makeScratchFolder("ipc-call");
    int daemonExit = 0;
    {
        Bench b;
        gBench = &b;

        const QDBusConnection control = connectTo(bus, b, QStringLiteral("bench-control"));
        const TLDaemonCommandsClient controlClient(control);
        std::fprintf(stderr, "Starting %s\n", KESTROVE_DAEMON_PATH);
        BenchDaemon daemon(QFile::decodeName(scratch), bus.address());
        daemon.waitUntilReady(control, controlClient, kCallTimeoutMs);

        for (int t = 0; t < kClientThreads; ++t)
            b.clients.push_back(std::make_unique<TLDaemonCommandsClient>(
                connectTo(bus, b, QStringLiteral("bench-ours-%1").arg(t))));

        QDBusConnection echoConnection = connectTo(bus, b, QStringLiteral("bench-echo"));
        QThread echoThread;
        echoThread.setObjectName(QStringLiteral("echo"));
        EchoObject echo;
        echo.moveToThread(&echoThread);
        echoThread.start();
        if (!echoConnection.registerObject(kEchoPath, &echo, QDBusConnection::ExportAllSlots))
            fail(QStringLiteral("cannot register the echo object"));
        if (!echoConnection.registerService(kEchoName))
            fail(QStringLiteral("cannot own %1: %2").arg(kEchoName, echoConnection.lastError().message()));
        b.echoService = echoConnection.baseService();
        for (int t = 0; t < kClientThreads; ++t)
            b.rawConnections.push_back(connectTo(bus, b, QStringLiteral("bench-raw-%1").arg(t)));

        std::fprintf(stderr, "%d client threads, %d calls each\n", kClientThreads, gCallsPerThread);
        // Warm-up, checking every answer (every run does).
        ours();
        raw();

        for (int round = 1; round <= options.rounds; ++round) {
            bench::registerRound("IsPausedOurs", round, BM_Path<ours, &gOursSeconds>);
            bench::registerRound("IsPausedRaw", round, BM_Path<raw, &gRawSeconds>);
        }
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();

        daemonExit = daemon.stop();
        if (daemonExit != 0)
            std::fprintf(stderr, "%s", qPrintable(daemon.standardErrorText()));

        echoConnection.unregisterService(kEchoName);
        echoConnection.unregisterObject(kEchoPath);
        echoThread.quit();
        echoThread.wait();
        b.clients.clear();
        b.rawConnections.clear();
        gBench = nullptr;
        for (const QString &name : b.connectionNames)
            QDBusConnection::disconnectFromBus(name);
    }
    if (!options.keep)
        bench::removeScratchFolder(scratch);
    else
        std::fprintf(stderr, "The daemon's root and standard error are kept in %s\n", scratch.constData());
    if (daemonExit != 0)
        std::fprintf(stderr, "ipc_call_bench: the daemon did not stop cleanly (exit %d)\n", daemonExit);

    if (gOursSeconds.empty() || gRawSeconds.empty())
        return daemonExit == 0 ? 0 : 1;
    const double o = bench::median(gOursSeconds);
    const double r = bench::median(gRawSeconds);
    const double calls = double(kClientThreads) * gCallsPerThread;
    std::printf("\nMedians of %d rounds, %d threads x %d synchronous calls, from their common start until the "
                "last answer\n",
                static_cast<int>(gOursSeconds.size()), kClientThreads, gCallsPerThread);
    std::printf("  ours (TLDaemonCommandsClient to HVKestroveD, isPaused): %8.1f ms  %9.0f calls/s\n", o * 1000,
                calls / o);
    std::printf("  raw QtDBus call to an echo object:                      %8.1f ms  %9.0f calls/s\n", r * 1000,
                calls / r);
    std::printf("  ratio ours/raw: %.2f\n", o / r);
    return daemonExit == 0 ? 0 : 1;
}

#include "ipc_call_bench.moc"
