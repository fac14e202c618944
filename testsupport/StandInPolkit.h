#pragma once

#include "testsupport/PrivateBus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QThread>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace testsupport {

// polkit's authority as the daemon and its tests use it, for a private bus (no polkit daemon runs
// here): an object at /org/freedesktop/PolicyKit1/Authority under the name
// org.freedesktop.PolicyKit1 that answers CheckAuthorization from a function of the call and
// records every call.

// One CheckAuthorization call as the stand-in received it.
struct AuthorityRequest {
    QString signature;
    QString subjectKind;
    QVariantMap subject;
    QString actionId;
    QMap<QString, QString> details;
    uint flags = 99; // 1: AllowUserInteraction
    QString cancellationId;
    bool interactiveAuthorization = false; // the message's ALLOW_INTERACTIVE_AUTHORIZATION flag
};

AuthorityRequest readAuthorityRequest(const QDBusMessage &call);

// An empty a{ss}, as polkit's details.
QDBusArgument authorityDetails();

// polkit's result (is_authorized, is_challenge, details), with details of the given D-Bus type, or
// the given string details.
QDBusArgument authorityResult(bool authorized, bool challenge,
                              QMetaType detailsValueType = QMetaType::fromType<QString>());
QDBusArgument authorityResult(bool authorized, bool challenge, const QMap<QString, QString> &details);

QDBusMessage grantOrDeny(const QDBusMessage &call, bool authorized, bool challenge = false);

// The authority object. QtDBus calls handleMessage() on a thread of its own; every touch of the
// fields, the last one in the destructor included, is under the lock, so each thread sees the
// others' writes.
class StandInAuthority : public QDBusVirtualObject {
public:
    using Answer = std::function<QDBusMessage(const QDBusMessage &call, const AuthorityRequest &request)>;

    explicit StandInAuthority(Answer answer);
    ~StandInAuthority() override;

    void setAnswer(Answer answer);
    std::vector<AuthorityRequest> requests() const;

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;
    QString introspect(const QString &) const override { return {}; }

private:
    // A standard mutex: ThreadSanitizer sees its first use on the object's thread as ordered
    // after its construction, which it cannot see for a Qt mutex handed over through Qt's queue.
    mutable std::mutex _mutex;
    Answer _answer;                          // guarded by _mutex
    std::vector<AuthorityRequest> _requests; // guarded by _mutex
};

// A stand-in authority on its own thread and connection, owning polkit's name on `bus` until
// destroyed, so a test may block its main thread in a call that polkit is asked about. Fails the
// current test (EXPECT) when it cannot take the name. Use from the main thread; `bus` must outlive it.
class StandInPolkit {
public:
    StandInPolkit(const PrivateBus &bus, StandInAuthority::Answer answer);
    ~StandInPolkit();
    StandInPolkit(const StandInPolkit &) = delete;
    StandInPolkit &operator=(const StandInPolkit &) = delete;

    StandInAuthority &authority() { return *_authority; }

private:
    std::unique_ptr<StandInAuthority> _authority;
    QThread _thread;
    QDBusConnection _connection{QString()};
};

} // namespace testsupport
