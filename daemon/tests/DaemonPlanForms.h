#pragma once

// Plans as a client hands them to the running daemon, and what it tells its clients about them:
// a plan whose destination is a folder on the internal disk (see DaemonPluginBundles.h for its
// plug-in), one-way commands sent so that a
// refusal comes back, and a log of the daemon's notifications with their arguments. Header-only
// and free of the test framework, so that the daemon's benchmarks use it as well.

#include "engine/destinations/TLDeviceDictionary.h"
#include "engine/model/base/TLCoder.h"
#include "engine/model/commands/TLDaemonCommands.h"
#include "engine/model/commands/TLDaemonCommandsClient.h"
#include "engine/model/files/NSCatFileManager.h"
#include "engine/model/filters/TLDirectoryFilter.h"
#include "engine/model/notifications/NSTolvaneIPC.h"
#include "engine/model/plans/TLBackupPlanInfo.h"
#include "platform/core/Identifiers.h"
#include "platform/ipc/BusCodec.h"
#include "platform/ipc/BusSignalSubscription.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <memory>

namespace daemonplans {

using namespace Qt::StringLiterals;

// The device class of the internal-disk destination plug-in (plugins/engine/BuiltinDiskTarget).
inline QString internalDiskClassId()
{
    return u"F9BA1ECF-BE2B-4C7C-8975-D8470DE94CD4"_s;
}

// The device dictionary of a folder destination on the internal disk: a fresh instance
// identifier, the folder, the mount point that holds it, and the plan's name as the suffix of
// the plan's folder there.
inline QVariantMap internalDiskFolderDevice(const QString &destinationFolder, const QString &planName)
{
    return {{QString(TLDeviceClassId), internalDiskClassId()},
            {QString(TLDeviceInstanceId), platform::newGuid()},
            {QString(TLDeviceDestinationDirectory), destinationFolder},
            {QString(TLDeviceMountPath), NSCatFileManager::mountPathForFolder(destinationFolder)},
            {QString(TLDeviceDestinationDirectorySuffix), planName}};
}

// A plan of uid and gid that backs up sourceFolder (one inclusion filter) into destinationFolder.
inline TLBackupPlanInfo folderPlanInfo(const QString &planId, const QString &planName, quint32 uid, quint32 gid,
                                       const QString &sourceFolder, const QString &destinationFolder)
{
    TLBackupPlanInfo info;
    info.setId(planId);
    info.setName(planName);
    info.setUID(uid);
    info.setGID(gid);
    info.setDeviceInfo(internalDiskFolderDevice(destinationFolder, planName));
    auto source = std::make_shared<TLDirectoryFilter>(sourceFolder);
    source->setIsInclusion(true);
    info.setInclusionFilters({source});
    return info;
}

// The keyed coder form addBackupPlan: takes.
inline QVariantMap planForm(const TLBackupPlanInfo &info)
{
    return TLCoder::encode(info, TLCoder::Kind::Keyed).toMap();
}

// The plan identifiers a listing answers, sorted: of registeredBackupPlans (a list of plan
// forms, or of identifiers) or of allBackupPlanProperties (properties keyed by identifier).
inline QStringList planIdsIn(const QVariant &answer)
{
    QStringList ids;
    if (answer.typeId() == QMetaType::QVariantMap) {
        for (const QString &key : answer.toMap().keys())
            if (!key.startsWith(u'$'))
                ids << key;
    } else {
        for (const QVariant &element : answer.toList())
            ids << (element.typeId() == QMetaType::QVariantMap ? element.toMap().value(QString(INFOOBJECT_ID)).toString()
                                                                : element.toString());
    }
    ids.sort();
    return ids;
}

// A command sent as a call that asks for a reply, one-way ones included (the client would send
// those without one), so that the daemon's refusal comes back. member: the bus form
// ("addBackupPlan_"). The error's name, or empty when the daemon took the call within timeoutMs.
inline QString callForReply(const QDBusConnection &connection, const QString &member, const QVariantList &arguments,
                            int timeoutMs = 30000)
{
    const TLDaemonCommands::Method *method = TLDaemonCommands::methodForMember(member);
    if (!method)
        return u"org.freedesktop.DBus.Error.UnknownMethod"_s;
    QString why;
    const std::optional<QVariantList> encoded = TLDaemonCommandsClient::encodeArguments(*method, arguments, &why);
    if (!encoded)
        return u"client-refused: "_s + why;
    QDBusMessage message = QDBusMessage::createMethodCall(NSTolvaneIPC::daemonBusName(), NSTolvaneIPC::daemonObjectPath(),
                                                          NSTolvaneIPC::daemonCommandsInterface(), member);
    message.setArguments(*encoded);
    const QDBusMessage reply = connection.call(message, QDBus::Block, timeoutMs);
    return reply.type() == QDBusMessage::ErrorMessage ? reply.errorName() : QString();
}

// As callForReply, the daemon's whole reply (an error's message says why it refused); an invalid
// message when the member names no command or the arguments have no bus form.
inline QDBusMessage replyTo(const QDBusConnection &connection, const QString &member, const QVariantList &arguments,
                            int timeoutMs = 30000)
{
    const TLDaemonCommands::Method *method = TLDaemonCommands::methodForMember(member);
    const std::optional<QVariantList> encoded =
        method ? TLDaemonCommandsClient::encodeArguments(*method, arguments, nullptr) : std::nullopt;
    if (!encoded)
        return QDBusMessage();
    QDBusMessage message = QDBusMessage::createMethodCall(NSTolvaneIPC::daemonBusName(), NSTolvaneIPC::daemonObjectPath(),
                                                          NSTolvaneIPC::daemonCommandsInterface(), member);
    message.setArguments(*encoded);
    return connection.call(message, QDBus::Block, timeoutMs);
}

// The daemon's notifications heard on one connection, in order, each as its whole user
// information ("selector", "param1"...). The daemon sends a connection its notifications once
// it has called a command. Handlers run on the connection's thread (the main thread's event
// loop for the tests' and benchmarks' connections).
class DaemonNotificationLog {
public:
    explicit DaemonNotificationLog(const QDBusConnection &connection)
        : _subscription(std::make_unique<platform::ipc::BusSignalSubscription>(
              connection, NSTolvaneIPC::daemonBusName(), NSTolvaneIPC::daemonObjectPath(),
              NSTolvaneIPC::daemonNotificationsInterface(), NSTolvaneIPC::daemonDN(), [this](const QDBusMessage &message) {
                  const QVariantList arguments = message.arguments();
                  if (arguments.size() != 1)
                      return;
                  if (std::optional<QVariantMap> userInfo = platform::ipc::decodeMap(arguments.first()))
                      _heard << *userInfo;
              }))
    {
    }

    bool isSubscribed() const { return _subscription->isSubscribed(); }
    const QList<QVariantMap> &heard() const { return _heard; }
    void clear() { _heard.clear(); }

    // The notifications of this selector, in order; those whose first argument is param1 when
    // one is given.
    QList<QVariantMap> of(const QString &selector, const QVariant &param1 = {}) const
    {
        QList<QVariantMap> found;
        for (const QVariantMap &userInfo : _heard)
            if (userInfo.value(u"selector"_s) == selector && (!param1.isValid() || userInfo.value(u"param1"_s) == param1))
                found << userInfo;
        return found;
    }

    // Every selector heard, with its first argument when it is a string, for messages.
    QString summary() const
    {
        QStringList lines;
        for (const QVariantMap &userInfo : _heard) {
            const QVariant param1 = userInfo.value(u"param1"_s);
            lines << userInfo.value(u"selector"_s).toString() +
                         (param1.typeId() == QMetaType::QString ? u" "_s + param1.toString() : QString());
        }
        return lines.join(u'\n');
    }

private:
    QList<QVariantMap> _heard;
    std::unique_ptr<platform::ipc::BusSignalSubscription> _subscription;
};

} // namespace daemonplans
