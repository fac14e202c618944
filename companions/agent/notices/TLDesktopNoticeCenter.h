#pragma once

#include "companions/agent/notices/TLDesktopNotice.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// The registry of the agent's notice kinds, by name, and its one link to the desktop notification
// service (org.freedesktop.Notifications on the session bus). A posting sends the summary (the
// title), the body (the text with the service's markup characters escaped), replaces_id (the id the
// service gave the last notice of the same identifier), the hints "image-data" (from the TIFF icon)
// and "urgency" (priority below 0 low, 0 normal, above critical), and expiry 0 when sticky. The
// service's answer is read only for that id. Main thread.
class TLDesktopNoticeCenter {
public:
    static TLDesktopNoticeCenter &sharedDesktopNoticeCenter();
    // A centre on another bus (tests).
    explicit TLDesktopNoticeCenter(const QDBusConnection &sessionBus);

    void setApplicationName(const QString &name) { _applicationName = name; }
    QString applicationName() const { return _applicationName; }
    void setApplicationIconData(const QByteArray &data) { _applicationIconData = data; }
    QByteArray applicationIconData() const { return _applicationIconData; }

    // The service's name is activatable on the bus / owned now.
    bool isServiceInstalled() const;
    bool isServiceRunning() const;

    void addNotification(const TLDesktopNotice &notice);
    void addNotificationWithName(const QString &name, const QString &title, const QString &description = QString(),
                                 const QByteArray &iconData = QByteArray());
    void removeNotificationWithName(const QString &name);
    // The registered notice of that kind (live: a caller changes it in place), or null.
    TLDesktopNotice *notificationWithName(const QString &name);
    // Posts the registered notice of that kind; nothing when none is registered.
    void postNotificationWithName(const QString &name);

    // The protocol has no registration: builds and keeps the registration dictionary and logs the
    // service's GetServerInformation.
    void registerWithService();
    QVariantMap registrationDictionaryForService() const;
    QVariantMap lastRegistration() const { return _registration; }
    // How many postings the service has answered.
    int answeredPostings() const { return _answered; }

    // The body as sent: '&', '<' and '>' escaped.
    static QString escapedBody(const QString &text);

private:
    QDBusConnection _bus;
    QString _applicationName;
    QByteArray _applicationIconData;
    QMap<QString, TLDesktopNotice> _registeredNotifications;
    QHash<QString, quint32> _idByIdentifier;
    QVariantMap _registration;
    int _answered = 0;
};
