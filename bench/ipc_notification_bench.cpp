// The daemon's notification path end to end next to raw QtDBus signals carrying the same maps, on
// a private message bus this program starts (dbus-daemon with packaging/dbus/development-bus.conf.in):
//  - ours: TLClientProxy packs each notification on a sending thread and hands it to TLDOServer,
//    which encodes it with the bus codec and emits the notification signal; on the main thread a
//    TLDaemonNotificationsSubscription decodes it and a TLDaemonNotificationsDispatcher (inline
//    executor) calls the handler of a counting target;
//  - raw: a plain connection emits the already packed maps with QDBusMessage::createSignal from a
//    sending thread, and a slot on the main thread reads each message's argument back into a
//    QVariantMap (every nested container read) and counts. Raw QtDBus has no date in a variant of
//    its own: it marshals QDateTime natively as its structure ((iii)(iiii)i), which the raw
//    receiver reads back into a QDateTime, where ours sends the codec's {"$date": seconds}.
// Workloads: 10,000 file-transfer notifications, and 100 directory-contents batches of 2,000 file
// items each. A run is timed from its first send until the last message has been handled, with a
// bounded wait; the two sides alternate within every round. A warm-up run of each side first
// checks that every message arrives equal to what was sent. The closing summary gives the median
// times and the ratios ours / raw.
//
// Usage: ipc_notification_bench [--rounds=N] [Google Benchmark options]
#include "bench/BenchBus.h"
#include "bench/BenchSupport.h"
#include "daemon/backup/notifications/TLClientProxy.h"
#include "daemon/backup/server/TLDOServer.h"
#include "engine/model/notifications/NSTolvaneIPC.h"
#include "engine/model/notifications/TLDaemonNotificationsDispatcher.h"
#include "engine/model/notifications/TLDaemonNotificationsSubscription.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <QUuid>

#include <thread>

namespace {

constexpr int kTransferNotifications = 10000;
constexpr int kDirectoryBatches = 100;
constexpr int kFilesPerBatch = 2000;
constexpr int kBusStartTimeoutMs = 20000;
constexpr int kRunTimeoutMs = 120000; // the bounded wait for one run's messages

using bench::fail;

// ---- The workloads: built once, the same maps for both sides ----

QString gPlanId;
QString gRequestId;
std::vector<TLTransferInfo> gTransferInfos;       // ours packs these while timed
std::vector<QList<QVariantMap>> gBatches;         // ours packs these while timed
std::vector<QVariantMap> gPackedTransfers;        // what raw sends: the same maps, packed beforehand
std::vector<QVariantMap> gPackedBatches;

void makeWorkloads()
{
    gPlanId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    gRequestId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();

    gTransferInfos.reserve(kTransferNotifications);
    const quint64 totalBytes = quint64(48) << 30;
    for (int i = 0; i < kTransferNotifications; ++i) {
        TLTransferInfo info;
        const quint64 done = totalBytes / kTransferNotifications * quint64(i);
        info.setFilePath(QStringLiteral("/home/alice/Documents/Projects/Harbour survey/2023/site-%1/scan-%2.tiff")
                             .arg(i / 100)
                             .arg(i));
        info.setTransferSpeedBps(QVariant(qulonglong(38000000 + (i % 977) * 1013)));
        info.setTotalBytes(QVariant(qulonglong(totalBytes)));
        info.setTransferredBytes(QVariant(qulonglong(done)));
        info.setStoredFilesCount(QVariant(uint(120000 + i)));
        info.setStoredFilesBytes(QVariant(qulonglong(quint64(310) << 30) + done));
        info.setPendingFilesCount(QVariant(uint(kTransferNotifications - i)));
        info.setPendingFilesBytes(QVariant(qulonglong(totalBytes - done)));
        info.setTransferredFilesCount(QVariant(uint(i)));
        info.setTransferFilesCount(QVariant(uint(kTransferNotifications)));
        gPackedTransfers.push_back(TLClientProxy::packFileTransferNotification(gPlanId, info));
        gTransferInfos.push_back(std::move(info));
    }

    const QDateTime base = QDateTime::fromSecsSinceEpoch(1672531200, Qt::UTC);
    const QVariantMap properties{{QStringLiteral("Kind"), QStringLiteral("file")},
                                 {QStringLiteral("Mode"), QVariant(uint(0644))},
                                 {QStringLiteral("Hidden"), QVariant(false)}};
    gBatches.reserve(kDirectoryBatches);
    for (int b = 0; b < kDirectoryBatches; ++b) {
        QList<QVariantMap> files;
        files.reserve(kFilesPerBatch);
        const QString folder = QStringLiteral("/home/alice/Pictures/2023/Holiday %1").arg(b);
        for (int f = 0; f < kFilesPerBatch; ++f) {
            const QString name = QStringLiteral("IMG_%1.jpg").arg(b * kFilesPerBatch + f, 6, 10, QLatin1Char('0'));
            QVariantMap item;
            item.insert(QStringLiteral("Name"), name);
            item.insert(QStringLiteral("Path"), QString(folder + QLatin1Char('/') + name));
            item.insert(QStringLiteral("Size"), QVariant(qulonglong(2000000 + (b * 7919 + f * 104729) % 9000000)));
            item.insert(QStringLiteral("LastModifiedDate"), base.addMSecs(qint64(b) * 86400000 + qint64(f) * 61003));
            item.insert(QStringLiteral("Properties"), properties);
            files.append(item);
        }
        gPackedBatches.push_back(
            TLClientProxy::packDirectoryContentsNotification(gRequestId, files, {}, b == kDirectoryBatches - 1));
        gBatches.push_back(std::move(files));
    }
}

// ---- Receiving: the state of the run in progress (main thread only) ----

struct Run {
    int expected = 0;
    int received = 0;
    int mismatches = 0; // messages that did not arrive equal to what was sent (checked runs only)
    bool check = false;
    std::chrono::steady_clock::time_point last;
    QEventLoop *loop = nullptr;

    void arrived(bool equal)
    {
        if (check && !equal)
            ++mismatches;
        last = std::chrono::steady_clock::now();
        if (++received == expected && loop)
            loop->quit();
    }
};
Run gRun;

// Ours: the client's handlers, counting.
class CountingTarget final : public NSDaemonNotifications {
public:
    void fileTransferNotification(const QString &planId, const TLTransferInfo &transferInfo) override
    {
        const int i = gRun.received;
        gRun.arrived(!gRun.check
                     || (planId == gPlanId && i < kTransferNotifications
                         && transferInfo.toDictionary(false) == gTransferInfos[size_t(i)].toDictionary(false)));
    }

    void directoryContentsNotification(const QString &requestId, const QList<QVariantMap> &files,
                                       const QList<QVariantMap> &directories, bool isLastBatch) override
    {
        const int i = gRun.received;
        gRun.arrived(!gRun.check
                     || (requestId == gRequestId && i < kDirectoryBatches && files == gBatches[size_t(i)]
                         && directories.isEmpty() && isLastBatch == (i == kDirectoryBatches - 1)));
    }
};

// Raw: what a receiver does with QtDBus alone. A value QtDBus hands over is a basic value, or a
// QDBusArgument for a container: a{sv}, av, or the structure of a QDateTime.
QVariant readRawValue(const QVariant &value);

QVariantMap readRawMap(const QDBusArgument &argument)
{
    QVariantMap map = qdbus_cast<QVariantMap>(argument);
    for (QVariant &v : map)
        v = readRawValue(v);
    return map;
}

QVariant readRawValue(const QVariant &value)
{
    if (value.userType() != qMetaTypeId<QDBusArgument>())
        return value;
    const QDBusArgument argument = value.value<QDBusArgument>();
    switch (argument.currentType()) {
    case QDBusArgument::MapType:
        return readRawMap(argument);
    case QDBusArgument::ArrayType: {
        QVariantList list = qdbus_cast<QVariantList>(argument);
        for (QVariant &v : list)
            v = readRawValue(v);
        return list;
    }
    case QDBusArgument::StructureType:
        return qdbus_cast<QDateTime>(argument);
    default:
        return value;
    }
}

class RawReceiver : public QObject {
    Q_OBJECT
public:
    const std::vector<QVariantMap> *sent = nullptr; // what the run sends, for checked runs

public Q_SLOTS:
    void receive(const QDBusMessage &message)
    {
        const QVariantList arguments = message.arguments();
        if (arguments.size() != 1 || arguments.first().userType() != qMetaTypeId<QDBusArgument>())
            fail(QStringLiteral("a raw signal without its map"));
        const QVariantMap userInfo = readRawMap(arguments.first().value<QDBusArgument>());
        const size_t i = size_t(gRun.received);
        gRun.arrived(!gRun.check || (sent && i < sent->size() && userInfo == (*sent)[i]));
    }
};

// ---- The two paths ----

struct Bench {
    QDBusConnection oursReceiver{QString()};
    QDBusConnection rawReceiver{QString()};
    QDBusConnection rawSender{QString()};
    std::unique_ptr<TLDOServer> server;
    TLClientProxy proxy;
    std::unique_ptr<TLDaemonNotificationsDispatcher> dispatcher;
    std::unique_ptr<TLDaemonNotificationsSubscription> subscription;
    RawReceiver raw;
};
Bench *gBench = nullptr;
const bench::BenchBus *gBus = nullptr;

// A call the bus answers after everything the connection sent before it (match rules included).
void roundTrip(const QDBusConnection &connection)
{
    connection.interface()->isServiceRegistered(NSTolvaneIPC::daemonBusName());
}

void setUpPaths(Bench &b)
{
    // This benchmark sends no command: every one is refused.
    b.server = TLDOServer::create([](const TLDaemonCommands::Method &method, const TLCommandCaller &, QVariantList) {
        return TLCommandResult::error(QStringLiteral("org.freedesktop.DBus.Error.NotSupported"),
                                      QStringLiteral("%1 is not served here").arg(method.member()));
    });
    if (!b.server)
        fail(QStringLiteral("the command server did not start"));
    TLDOServer *server = b.server.get();
    b.proxy.setSender([server](const QVariantMap &userInfo, const TLNotificationAudience &audience) {
        server->postNotification(userInfo, audience);
    });

    b.oursReceiver = gBus->connect(QStringLiteral("bench-ours-receiver"));
    b.dispatcher = std::make_unique<TLDaemonNotificationsDispatcher>(TLDaemonNotificationsDispatcher::inlineExecutor());
    b.dispatcher->registerTarget(std::make_shared<CountingTarget>());
    b.subscription = std::make_unique<TLDaemonNotificationsSubscription>(*b.dispatcher, b.oursReceiver);
    if (!b.subscription->isSubscribed())
        fail(QStringLiteral("the notification subscription failed"));
    const QDeadlineTimer deadline(kBusStartTimeoutMs);
    while (b.subscription->daemonOwner().isEmpty()) {
        if (deadline.hasExpired())
            fail(QStringLiteral("the subscription never saw the daemon's name"));
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    roundTrip(b.oursReceiver);

    b.rawSender = gBus->connect(QStringLiteral("bench-raw-sender"));
    b.rawReceiver = gBus->connect(QStringLiteral("bench-raw-receiver"));
    if (!b.rawReceiver.connect(b.rawSender.baseService(), NSTolvaneIPC::daemonObjectPath(),
                               NSTolvaneIPC::daemonNotificationsInterface(), NSTolvaneIPC::daemonDN(), &b.raw,
                               SLOT(receive(QDBusMessage))))
        fail(QStringLiteral("the raw subscription failed"));
    roundTrip(b.rawReceiver);
}

// Runs `send` on a thread of its own and the main thread's event loop until `expected` messages
// have been handled; answers the seconds from the first send to the last message handled.
double runOnce(int expected, bool check, const std::function<void()> &send)
{
    QEventLoop loop;
    gRun = Run{};
    gRun.expected = expected;
    gRun.check = check;
    gRun.loop = &loop;
    QTimer::singleShot(kRunTimeoutMs, &loop, &QEventLoop::quit);

    std::chrono::steady_clock::time_point start;
    std::thread sender([&] {
        start = std::chrono::steady_clock::now();
        send();
    });
    loop.exec();
    sender.join();
    gRun.loop = nullptr;
    if (gRun.received != expected)
        fail(QStringLiteral("%1 of %2 messages arrived within %3 s").arg(gRun.received).arg(expected).arg(kRunTimeoutMs / 1000));
    if (gRun.mismatches)
        fail(QStringLiteral("%1 of %2 messages did not arrive as sent").arg(gRun.mismatches).arg(expected));
    return std::chrono::duration<double>(gRun.last - start).count();
}

void sendRaw(const std::vector<QVariantMap> &maps)
{
    const QString path = NSTolvaneIPC::daemonObjectPath();
    const QString interface = NSTolvaneIPC::daemonNotificationsInterface();
    const QString member = NSTolvaneIPC::daemonDN();
    for (const QVariantMap &map : maps) {
        QDBusMessage signal = QDBusMessage::createSignal(path, interface, member);
        signal.setArguments({QVariant::fromValue(map)});
        if (!gBench->rawSender.send(signal))
            fail(QStringLiteral("raw send failed: %1").arg(gBench->rawSender.lastError().message()));
    }
}

double oursTransfers(bool check)
{
    return runOnce(kTransferNotifications, check, [] {
        for (const TLTransferInfo &info : gTransferInfos)
            gBench->proxy.sendNotification(TLClientProxy::packFileTransferNotification(gPlanId, info));
    });
}

double rawTransfers(bool check)
{
    gBench->raw.sent = &gPackedTransfers;
    return runOnce(kTransferNotifications, check, [] { sendRaw(gPackedTransfers); });
}

double oursDirectories(bool check)
{
    return runOnce(kDirectoryBatches, check, [] {
        for (int b = 0; b < kDirectoryBatches; ++b)
            gBench->proxy.sendNotification(TLClientProxy::packDirectoryContentsNotification(
                gRequestId, gBatches[size_t(b)], {}, b == kDirectoryBatches - 1));
    });
}

double rawDirectories(bool check)
{
    gBench->raw.sent = &gPackedBatches;
    return runOnce(kDirectoryBatches, check, [] { sendRaw(gPackedBatches); });
}

std::vector<double> gOursTransferSeconds;
std::vector<double> gRawTransferSeconds;
std::vector<double> gOursDirectorySeconds;
std::vector<double> gRawDirectorySeconds;

template <double (*Path)(bool), std::vector<double> *Seconds>
void BM_Path(benchmark::State &state)
{
    for (auto _ : state) {
        const double seconds = Path(false);
        Seconds->push_back(seconds);
        state.SetIterationTime(seconds);
    }
}

void printSummary(const char *workload, double messages, const std::vector<double> &ours,
                  const std::vector<double> &raw)
{
    const double o = bench::median(ours);
    const double r = bench::median(raw);
    std::printf("%s\n", workload);
    std::printf("  ours (proxy, server, subscription, dispatcher): %8.1f ms  %10.0f messages/s\n", o * 1000,
                messages / o);
    std::printf("  raw QtDBus signal and demarshalling:            %8.1f ms  %10.0f messages/s\n", r * 1000,
                messages / r);
    std::printf("  ratio ours/raw: %.2f\n", o / r);
}

} // namespace

int main(int argc, char **argv)
{
    const bench::RoundOptions options = bench::initialize(argc, argv, 5);
    QCoreApplication application(argc, argv);

    const bench::BenchBus bus;
    gBus = &bus;
    // TLDOServer connects to the system bus: point it at the private one before any QtDBus use.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().toUtf8());

    std::fprintf(stderr, "Building %d transfer notifications and %d batches of %d file items\n",
                 kTransferNotifications, kDirectoryBatches, kFilesPerBatch);
    makeWorkloads();

    {
        Bench b;
        gBench = &b;
        setUpPaths(b);

        // Warm-up, checking that every message arrives as it was sent.
        oursTransfers(true);
        rawTransfers(true);
        oursDirectories(true);
        rawDirectories(true);

        for (int round = 1; round <= options.rounds; ++round) {
            bench::registerRound("TransferOurs", round, BM_Path<oursTransfers, &gOursTransferSeconds>);
            bench::registerRound("TransferRaw", round, BM_Path<rawTransfers, &gRawTransferSeconds>);
            bench::registerRound("DirectoryContentsOurs", round, BM_Path<oursDirectories, &gOursDirectorySeconds>);
            bench::registerRound("DirectoryContentsRaw", round, BM_Path<rawDirectories, &gRawDirectorySeconds>);
        }
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();

        b.subscription.reset();
        b.server->stop();
        gBench = nullptr;
    }
    for (const QString &name : {QStringLiteral("bench-ours-receiver"), QStringLiteral("bench-raw-receiver"),
                                QStringLiteral("bench-raw-sender")})
        QDBusConnection::disconnectFromBus(name);

    if (gOursTransferSeconds.empty() || gRawTransferSeconds.empty() || gOursDirectorySeconds.empty()
        || gRawDirectorySeconds.empty())
        return 0;
    std::printf("\nMedians of %d rounds, from the first send until the last message was handled\n",
                static_cast<int>(gOursTransferSeconds.size()));
    printSummary("file-transfer notifications (10,000):", kTransferNotifications, gOursTransferSeconds,
                 gRawTransferSeconds);
    printSummary("directory contents (100 batches of 2,000 file items):", kDirectoryBatches, gOursDirectorySeconds,
                 gRawDirectorySeconds);
    return 0;
}

#include "ipc_notification_bench.moc"
