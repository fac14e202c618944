#pragma once

#include <QByteArray>
#include <QDBusVirtualObject>
#include <QList>
#include <QString>

#include <mutex>

namespace testsupport {

// The desktop's notification service (org.freedesktop.Notifications) as a test stands in for it:
// Notify keeps each notice and answers a new id (or the replaced one), GetServerInformation
// answers a fixed name. Register it on a connection of the test's bus:
//   connection.registerVirtualObject(StandInNotifications::kPath, &standIn);
//   connection.registerService(StandInNotifications::kService);
// Its calls arrive on the bus thread; the accessors are thread-safe.
class StandInNotifications final : public QDBusVirtualObject {
public:
    static constexpr const char *kService = "org.freedesktop.Notifications";
    static constexpr const char *kPath = "/org/freedesktop/Notifications";

    struct Notice {
        uid_t uid = 0;
        QString application;
        quint32 replacesId = 0;
        quint32 id = 0;
        QString summary;
        QString body;
        int urgency = -1;
        bool hasImage = false;
        int imageWidth = 0;
        int imageHeight = 0;
        qint32 expiry = -1;
    };

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;
    QString introspect(const QString &) const override { return {}; }
    QList<Notice> notices() const;
    int serverInformationCalls() const;

private:
    mutable std::mutex _mutex;
    QList<Notice> _notices;
    quint32 _lastId = 0;
    int _serverInformationCalls = 0;
};

} // namespace testsupport
