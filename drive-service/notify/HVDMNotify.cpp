// Sends one notice to the desktop's notification service on the session bus it is given:
//
//   HVDMNotify caution|stop <header> <message>
//
// The drive service starts it as the console user, with a fixed environment whose
// DBUS_SESSION_BUS_ADDRESS is that user's bus. Exits 0 once the notice was accepted, 1 when it was
// not (no notification service, no bus), 2 for arguments that make no sense (each text at most
// 4096 characters). A caution goes with urgency 1, a stop with urgency 2.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QStringList>
#include <QVariantMap>

#include <cstdio>

namespace {
constexpr qsizetype kLongestText = 4096;
constexpr int kAnswerWaitMs = 10000;
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 4
        || (arguments.at(1) != QLatin1String("caution") && arguments.at(1) != QLatin1String("stop"))
        || arguments.at(2).size() > kLongestText || arguments.at(3).size() > kLongestText) {
        std::fprintf(stderr, "usage: HVDMNotify caution|stop <header> <message>\n");
        return 2;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "HVDMNotify: no session bus\n");
        return 1;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                                       QStringLiteral("/org/freedesktop/Notifications"),
                                                       QStringLiteral("org.freedesktop.Notifications"),
                                                       QStringLiteral("Notify"));
    // Urgency: 1 normal for a caution, 2 critical for a stop.
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(arguments.at(1) == QLatin1String("stop") ? 2 : 1)));
    call << QStringLiteral("HV Kestrove") << uint(0) << QString() << arguments.at(2) << arguments.at(3) << QStringList()
         << hints << int(-1);
    const QDBusMessage answer = bus.call(call, QDBus::Block, kAnswerWaitMs);
    if (answer.type() != QDBusMessage::ReplyMessage) {
        std::fprintf(stderr, "HVDMNotify: %s\n", qPrintable(answer.errorMessage()));
        return 1;
    }
    return 0;
}
