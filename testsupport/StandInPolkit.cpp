/*
 * Stands in for polkit's authority on a private bus. A CheckAuthorization call is decoded into an
 * AuthorityRequest, recorded, and answered with the message the test's Answer function builds,
 * usually through grantOrDeny and authorityResult. StandInPolkit supplies the connection and the
 * thread on which the authority handles its calls, so the test's main thread may block meanwhile.
 */
#include "testsupport/StandInPolkit.h"

#include <gtest/gtest.h>

#include <atomic>

namespace testsupport {

namespace {

QString authorityService() { return QStringLiteral("org.freedesktop.PolicyKit1"); }
QString authorityPath() { return QStringLiteral("/org/freedesktop/PolicyKit1/Authority"); }
QString authorityInterface() { return QStringLiteral("org.freedesktop.PolicyKit1.Authority"); }

} // namespace

AuthorityRequest readAuthorityRequest(const QDBusMessage &call)
{
    AuthorityRequest request;
    request.signature = call.signature();
    request.interactiveAuthorization = call.isInteractiveAuthorizationAllowed();
    const QList<QVariant> args = call.arguments();
    // A call of another shape returns early with the signature and interactive flag filled in and
    // the rest at its defaults, flags at 99, so a test can see what was sent. Past this check the
    // five arguments exist.
    if (request.signature != QLatin1StringView("(sa{sv})sa{ss}us"))
        return request;
    const QDBusArgument subject = args.at(0).value<QDBusArgument>();
    subject.beginStructure();
    subject >> request.subjectKind >> request.subject;
    subject.endStructure();
    request.actionId = args.at(1).toString();
    request.details = qdbus_cast<QMap<QString, QString>>(args.at(2));
    request.flags = args.at(3).toUInt();
    request.cancellationId = args.at(4).toString();
    return request;
}

QDBusArgument authorityDetails()
{
    QDBusArgument details;
    // The types are named explicitly because an empty map has no entry to take its D-Bus signature
    // from.
    details.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QString>());
    details.endMap();
    return details;
}

QDBusArgument authorityResult(bool authorized, bool challenge, QMetaType detailsValueType)
{
    QDBusArgument result;
    result.beginStructure();
    result << authorized << challenge;
    result.beginMap(QMetaType::fromType<QString>(), detailsValueType);
    result.endMap();
    result.endStructure();
    return result;
}

QDBusArgument authorityResult(bool authorized, bool challenge, const QMap<QString, QString> &details)
{
    QDBusArgument result;
    result.beginStructure();
    result << authorized << challenge << details;
    result.endStructure();
    return result;
}

QDBusMessage grantOrDeny(const QDBusMessage &call, bool authorized, bool challenge)
{
    return call.createReply(QVariant::fromValue(authorityResult(authorized, challenge)));
}

StandInAuthority::StandInAuthority(Answer answer)
{
    std::lock_guard lock(_mutex);
    _answer = std::move(answer);
}

StandInAuthority::~StandInAuthority()
{
    std::lock_guard lock(_mutex);
    _requests.clear();
    _answer = nullptr;
}

void StandInAuthority::setAnswer(Answer answer)
{
    std::lock_guard lock(_mutex);
    _answer = std::move(answer);
}

std::vector<AuthorityRequest> StandInAuthority::requests() const
{
    std::lock_guard lock(_mutex);
    return _requests;
}

bool StandInAuthority::handleMessage(const QDBusMessage &message, const QDBusConnection &connection)
{
    if (message.interface() != authorityInterface() || message.member() != QLatin1StringView("CheckAuthorization"))
        return false;
    const AuthorityRequest request = readAuthorityRequest(message);
    // The lock is held while _answer runs, and std::mutex is not recursive: an answer that calls
    // setAnswer() or requests() on this authority would deadlock. The request is stored first, so
    // it is on record before the caller gets its reply.
    std::lock_guard lock(_mutex);
    _requests.push_back(request);
    connection.send(_answer(message, request));
    return true;
}

StandInPolkit::StandInPolkit(const PrivateBus &bus, StandInAuthority::Answer answer)
    : _authority(std::make_unique<StandInAuthority>(std::move(answer)))
{
    _authority->moveToThread(&_thread);
    // Started after the stand-in is made, so its thread sees it whole (ThreadSanitizer cannot
    // see the ordering Qt's own event queue gives).
    _thread.start();
    static std::atomic<int> counter{0};
    _connection = bus.connect(QStringLiteral("stand-in-polkit-%1").arg(++counter));
    EXPECT_TRUE(_connection.registerVirtualObject(authorityPath(), _authority.get()));
    EXPECT_TRUE(_connection.registerService(authorityService())) << qPrintable(_connection.lastError().message());
}

StandInPolkit::~StandInPolkit()
{
    // The name and object go first so no new calls are routed here. The thread must have finished
    // before the members are destroyed, since destroying a running QThread aborts the program and
    // the authority must not be in use on it.
    _connection.unregisterService(authorityService());
    _connection.unregisterObject(authorityPath());
    _thread.quit();
    _thread.wait();
}

} // namespace testsupport
