// A caller of the daemon for tests that need one of another uid: the test runs this program as
// root or through setpriv as another user, pointed at its private bus by DBUS_SYSTEM_BUS_ADDRESS.
//
//   daemon_command_client [--uid N] [--log-level N] [--plan ID] [--device JSON] <method number>...
//       Calls each method once with valid arguments (plan ID, "Kestrove_Documents_A1" by default,
//       handle "handle-1", paths under /tmp; uids, gids and the settings' uid N, 0 by default; the
//       log level N, Info by default; the device dictionary of plans and destinations the JSON
//       object, by default a folder under /tmp) and prints one line per method, in order: the
//       error name, or "ok" followed by the answer as a one-element JSON array when the method
//       answers a value.
//       One-way methods are called as calls that ask for a reply, so their errors come back; the
//       control methods through TLDaemonCommandsClient, which lets polkit ask (its error line is
//       the name, a space and the daemon's message).
//   daemon_command_client call <member> <JSON array>
//       Calls the member once with the JSON array's elements as its arguments (a whole number
//       becomes an unsigned one) and prints its line as for a numbered method.
//   daemon_command_client listen <seconds>
//       Calls isInitializationDone once (from then on the daemon sends this connection its
//       notifications), prints "ready", then one line per notification heard: its selector,
//       followed by its first argument as JSON when it has one. Ends when standard input closes
//       or after <seconds>.
//
// Exit status 0, or 2 for a usage error or no bus.

#include "engine/destinations/TLDeviceDictionary.h"
#include "engine/model/base/TLCoder.h"
#include "engine/model/commands/TLDaemonCommands.h"
#include "engine/model/commands/TLDaemonCommandsClient.h"
#include "engine/model/notifications/NSTolvaneIPC.h"
#include "engine/model/plans/TLBackupPlanInfo.h"
#include "engine/model/plans/TLGlobalSettingsInfo.h"
#include "platform/core/Logger.h"
#include "platform/ipc/BusCodec.h"
#include "platform/ipc/BusSignalSubscription.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

using TLDaemonCommands::ArgumentKind;

struct CallChoices {
    uint uid = 0;
    int logLevel = static_cast<int>(platform::LogLevel::Info);
    QString planId = QStringLiteral("Kestrove_Documents_A1");
    QVariantMap device{{QString(TLDeviceDestinationDirectory), QStringLiteral("/tmp/Kestrove Backups")},
                       {QString(TLDeviceMountPath), QStringLiteral("/tmp")}};
};

void printLine(const QString &line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QString asJson(const QVariant &value)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{QJsonValue::fromVariant(value)}).toJson(QJsonDocument::Compact));
}

QVariant clientPlanInfo(const CallChoices &choices)
{
    TLBackupPlanInfo info;
    info.setId(choices.planId);
    info.setName(QStringLiteral("host/user/Documents"));
    info.setDeviceInfo(choices.device);
    return TLCoder::encode(info, TLCoder::Kind::Keyed);
}

// Arguments that pass every check of the method's kinds.
QVariantList validArguments(const TLDaemonCommands::Method &method, const CallChoices &choices)
{
    QVariantList arguments;
    for (ArgumentKind kind : method.arguments) {
        switch (kind) {
        case ArgumentKind::PlanId:
        case ArgumentKind::OptionalPlanId: arguments << choices.planId; break;
        case ArgumentKind::PlanInfo: arguments << clientPlanInfo(choices); break;
        case ArgumentKind::GlobalSettings: {
            TLGlobalSettingsInfo settings;
            settings.setUid(choices.uid);
            arguments << TLCoder::encode(settings, TLCoder::Kind::Keyed);
            break;
        }
        case ArgumentKind::DeviceInfo: arguments << choices.device; break;
        case ArgumentKind::PlanInfoDictionary:
        case ArgumentKind::OtherInfo: arguments << QVariantMap{{QStringLiteral("Note"), 1}}; break;
        case ArgumentKind::Filter: arguments << QVariantMap(); break;
        case ArgumentKind::SnapshotDate: arguments << QVariantMap{{QStringLiteral("$date"), 1.0e8}}; break;
        case ArgumentKind::VersionFiles: arguments << QVariantMap{{QStringLiteral("/tmp/a.txt"), QStringLiteral("v1")}}; break;
        case ArgumentKind::RequestId: arguments << QStringLiteral("R1"); break;
        case ArgumentKind::Handle: arguments << QStringLiteral("handle-1"); break;
        case ArgumentKind::OptionalPath:
        case ArgumentKind::Path: arguments << QStringLiteral("/tmp/Documents"); break;
        case ArgumentKind::Paths: arguments << QVariant(QVariantList{QStringLiteral("/tmp/a.txt")}); break;
        case ArgumentKind::UserName: arguments << QStringLiteral("someone"); break;
        case ArgumentKind::Keyword: arguments << QStringLiteral("report"); break;
        case ArgumentKind::VersionId: arguments << QStringLiteral("v1"); break;
        case ArgumentKind::MetadataId: arguments << QStringLiteral("m1"); break;
        case ArgumentKind::Uid:
        case ArgumentKind::Gid: arguments << choices.uid; break;
        case ArgumentKind::Options: arguments << 0u; break;
        case ArgumentKind::Bool: arguments << true; break;
        case ArgumentKind::LogLevel: arguments << choices.logLevel; break;
        }
    }
    return arguments;
}

// One call, as the line to print.
QString callOnce(const TLDaemonCommandsClient &client, const QDBusConnection &bus, const TLDaemonCommands::Method &method,
                 const QVariantList &arguments)
{
    if (method.access == TLDaemonCommands::Access::Control) {
        const TLDaemonCommandsClient::CallResult result = client.call(method, arguments);
        return result.isError() ? result.errorName() + u' ' + result.errorMessage() : QStringLiteral("ok");
    }
    if (!method.isOneWay()) {
        const TLDaemonCommandsClient::CallResult result = client.call(method, arguments);
        return result.isError() ? result.errorName() : QString(QStringLiteral("ok ") + asJson(result.value()));
    }
    // The client sends one-way methods without asking for a reply; ask for one here.
    QString why;
    const std::optional<QVariantList> encoded = TLDaemonCommandsClient::encodeArguments(method, arguments, &why);
    if (!encoded)
        return QString(QStringLiteral("client-refused ") + why);
    QDBusMessage message = QDBusMessage::createMethodCall(NSTolvaneIPC::daemonBusName(), NSTolvaneIPC::daemonObjectPath(),
                                                          NSTolvaneIPC::daemonCommandsInterface(), method.member());
    message.setArguments(*encoded);
    const QDBusMessage reply = bus.call(message, QDBus::Block, 30000);
    return reply.type() == QDBusMessage::ErrorMessage ? reply.errorName() : QStringLiteral("ok");
}

int callMethods(const QStringList &words)
{
    CallChoices choices;
    QList<const TLDaemonCommands::Method *> methods;
    for (qsizetype i = 0; i < words.size(); ++i) {
        bool isNumber = false;
        if (words.at(i) == QStringLiteral("--plan") && i + 1 < words.size()) {
            choices.planId = words.at(++i);
            continue;
        }
        if (words.at(i) == QStringLiteral("--device") && i + 1 < words.size()) {
            const QJsonDocument device = QJsonDocument::fromJson(words.at(++i).toUtf8());
            if (!device.isObject())
                return 2;
            choices.device = device.object().toVariantMap();
            continue;
        }
        if ((words.at(i) == QStringLiteral("--uid") || words.at(i) == QStringLiteral("--log-level")) &&
            i + 1 < words.size()) {
            const int value = words.at(i + 1).toInt(&isNumber);
            if (!isNumber)
                return 2;
            if (words.at(i) == QStringLiteral("--uid"))
                choices.uid = uint(value);
            else
                choices.logLevel = value;
            ++i;
            continue;
        }
        const TLDaemonCommands::Method *method = TLDaemonCommands::methodForNumber(words.at(i).toInt(&isNumber));
        if (!isNumber || !method) {
            std::fprintf(stderr, "no method %s\n", words.at(i).toUtf8().constData());
            return 2;
        }
        methods << method;
    }
    const QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return 2;
    const TLDaemonCommandsClient client(bus);
    for (const TLDaemonCommands::Method *method : methods)
        printLine(callOnce(client, bus, *method, validArguments(*method, choices)));
    return 0;
}

QVariant argumentOf(const QJsonValue &value)
{
    if (value.isDouble() && value.toDouble() >= 0 && value.toDouble() == double(qint64(value.toDouble())))
        return uint(value.toDouble());
    if (value.isArray()) {
        QVariantList list;
        for (const QJsonValue &element : value.toArray())
            list << argumentOf(element);
        return list;
    }
    return value.toVariant();
}

int callMember(const QString &member, const QString &json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8());
    if (!document.isArray())
        return 2;
    QVariantList arguments;
    for (const QJsonValue &value : document.array())
        arguments << argumentOf(value);
    const TLDaemonCommands::Method *method = TLDaemonCommands::methodForMember(member);
    if (!method) {
        std::fprintf(stderr, "no method %s\n", member.toUtf8().constData());
        return 2;
    }
    const QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return 2;
    // A one-way method is called asking for a reply, so that the daemon has taken it (and read
    // who sent it) before this program ends.
    printLine(callOnce(TLDaemonCommandsClient(bus), bus, *method, arguments));
    return 0;
}

int listenForNotifications(QCoreApplication &application, int seconds)
{
    const QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return 2;
    const platform::ipc::BusSignalSubscription subscription(
        bus, NSTolvaneIPC::daemonBusName(), NSTolvaneIPC::daemonObjectPath(), NSTolvaneIPC::daemonNotificationsInterface(),
        NSTolvaneIPC::daemonDN(), [](const QDBusMessage &message) {
            const QVariantList arguments = message.arguments();
            const std::optional<QVariantMap> userInfo =
                arguments.size() == 1 ? platform::ipc::decodeMap(arguments.first()) : std::nullopt;
            if (!userInfo)
                return;
            QString line = userInfo->value(QStringLiteral("selector")).toString();
            if (userInfo->contains(QStringLiteral("param1")))
                line += u' ' + asJson(userInfo->value(QStringLiteral("param1")));
            printLine(line);
        });
    if (!subscription.isSubscribed())
        return 2;
    const TLDaemonCommandsClient client(bus);
    const TLDaemonCommandsClient::CallResult done = client.callMember(QStringLiteral("isInitializationDone"), {});
    if (done.isError()) {
        std::fprintf(stderr, "%s\n", done.errorName().toUtf8().constData());
        return 2;
    }
    printLine(QStringLiteral("ready"));

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &application, [&] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            application.quit();
    });
    QTimer::singleShot(seconds * 1000, &application, &QCoreApplication::quit);
    return application.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QStringList words = application.arguments().mid(1);
    if (words.size() == 2 && words.first() == QStringLiteral("listen")) {
        bool isNumber = false;
        const int seconds = words.at(1).toInt(&isNumber);
        return isNumber && seconds > 0 ? listenForNotifications(application, seconds) : 2;
    }
    if (words.size() == 3 && words.first() == QStringLiteral("call"))
        return callMember(words.at(1), words.at(2));
    if (words.isEmpty()) {
        std::fprintf(stderr, "usage: daemon_command_client [--uid N] [--log-level N] [--plan ID] [--device JSON] <method number>...\n"
                             "       daemon_command_client call <member> <JSON array>\n"
                             "       daemon_command_client listen <seconds>\n");
        return 2;
    }
    return callMethods(words);
}
