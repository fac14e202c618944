/*
 * Takes one daemon command from raw arguments to answer. dispatch() owns a private copy of the
 * argument list and passes it through checkArguments(), which proves count, types and contents,
 * then checkAccess(), which decides on the caller and overwrites values in that same copy, then
 * forward(), which hands the rewritten list to one of two faces. The order matters: checkAccess()
 * decodes forms and indexes arguments without testing them again, because checkArguments() has
 * already done so. A refusal travels back as a filled optional, and an empty optional means "go
 * on". Between calls the dispatcher keeps nothing about a command; it holds references to the
 * faces and the factory, and the functions it was given.
 */
#include "daemon/backup/server/TLCommandDispatcher.h"

#include "daemon/backup/notifications/TLClientProxy.h"
#include "daemon/backup/server/TLCommandArguments.h"
#include "engine/model/base/TLErrorInfo.h"
#include "engine/model/base/TLException.h"
#include "engine/destinations/TLDeviceDictionary.h"
#include "engine/destinations/TLDevicesFactory.h"
#include "engine/destinations/TLMountableDevice.h"
#include "engine/model/base/TLCoder.h"
#include "engine/model/filters/TLBackupFilter.h"
#include "engine/model/plans/TLBackupPlanInfo.h"
#include "engine/model/plans/TLGlobalSettingsInfo.h"
#include "platform/core/Logger.h"
#include "platform/fs/AccessCheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

using TLDaemonCommands::Access;
using TLDaemonCommands::ArgumentKind;
using TLDaemonCommands::Method;

TLCommandResult invalid(const QString &reason)
{
    return TLCommandResult::error(TLCommandErrors::invalidArgs(), reason);
}

TLCommandResult denied(const QString &reason)
{
    return TLCommandResult::error(TLCommandErrors::accessDenied(), reason);
}

// Used both for a plan nobody owns and for one owned by another user, so the two cases give the
// same error name and the same text.
TLCommandResult unknownPlan(const QString &planId)
{
    return TLCommandResult::error(QString(TLDaemonCommands::kUnknownBackupPlanError),
                                  QStringLiteral("No backup plan \"%1\"").arg(planId));
}

// Like unknownPlan(), one answer covers both a missing handle and another user's handle.
TLCommandResult unknownHandle(const QString &handle)
{
    return TLCommandResult::error(QString(TLDaemonCommands::kUnknownHandleError),
                                  QStringLiteral("No destination device \"%1\"").arg(handle));
}

// The index of the first argument of a kind, or -1.
qsizetype indexOfKind(const Method &method, ArgumentKind kind)
{
    return method.arguments.indexOf(kind);
}

// Methods whose targets are the restore service's; the rest are the backup manager's.
bool isRestoreServiceMethod(const Method &method)
{
    // Both ranges include their ends: 44 goes to the restore service, 45 and 46 to the backup
    // manager, 47 to the restore service again. A new method number must be placed here, or it
    // falls to the manager.
    return (method.number >= 28 && method.number <= 44) || (method.number >= 47 && method.number <= 61);
}

// A coder form that must rebuild an object of class T.
template <class T>
std::optional<QString> checkCoderForm(const QString &argName, const QVariant &form)
{
    // The rebuilt object is thrown away; only whether decoding succeeds counts. Code that needs
    // the object decodes the form again later and may then rely on a non-null result.
    QString error;
    if (!TLCoder::decodeAs<T>(form, &error))
        return QStringLiteral("%1: %2").arg(argName, error);
    return std::nullopt;
}

std::optional<QString> checkSnapshotDate(const QString &argName, const QVariantMap &date)
{
    // An empty map stands for "no date" and passes before the shape is looked at.
    if (date.isEmpty())
        return std::nullopt;
    // A missing key gives an invalid QVariant, whose type is not Double, so one test covers both
    // absence and wrong type. {"$date": 5.0} passes; {"$date": 5} sent as an integer is refused,
    // and so is a map with a second key.
    const QVariant seconds = date.value(QStringLiteral("$date"));
    if (date.size() != 1 || seconds.typeId() != QMetaType::Double)
        return QStringLiteral("%1: a date is {\"$date\": seconds since 2001}, or empty for none").arg(argName);
    return std::nullopt;
}

std::optional<QString> checkVersionFiles(const QString &argName, const QVariantMap &files)
{
    // The entry count is tested before the loop, so an oversized map is refused without visiting
    // its entries.
    if (auto error = TLCommandArguments::checkArraySize(argName, files.size()))
        return error;
    // Each key is a path on this computer and each value a version identifier. The first bad entry
    // ends the check, and its reason is the one reported.
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (auto error = TLCommandArguments::checkLocalPath(argName, it.key()))
            return error;
        // The type is tested before toString(), since QVariant would convert a number to text and
        // let it through.
        if (it.value().typeId() != QMetaType::QString)
            return QStringLiteral("%1[\"%2\"]: a version identifier is a string").arg(argName, it.key());
        if (auto error = TLCommandArguments::checkString(argName, it.value().toString()))
            return error;
    }
    return std::nullopt;
}

// Works in two stages. The first switch settles the kinds that are strings, lists or plain
// numbers; the map kinds break out of it, share one size check, and are then examined by kind in
// the second switch. A new map kind must be listed in the first switch's last group to reach that
// size check.
std::optional<QString> checkOne(ArgumentKind kind, const QString &name, const QVariant &value)
{
    switch (kind) {
    case ArgumentKind::PlanId:
        return TLCommandArguments::checkPlanId(name, value.toString());
    case ArgumentKind::OptionalPlanId:
        // An empty optional identifier means "none given" and skips checkPlanId(), which would
        // refuse it as empty.
        return value.toString().isEmpty() ? std::nullopt : TLCommandArguments::checkPlanId(name, value.toString());
    case ArgumentKind::RequestId:
    case ArgumentKind::Handle:
    case ArgumentKind::UserName:
    case ArgumentKind::Keyword:
    case ArgumentKind::VersionId:
    case ArgumentKind::MetadataId:
        return TLCommandArguments::checkString(name, value.toString());
    case ArgumentKind::Path:
        return TLCommandArguments::checkLocalPath(name, value.toString());
    case ArgumentKind::OptionalPath:
        return value.toString().isEmpty() ? std::nullopt : TLCommandArguments::checkLocalPath(name, value.toString());
    case ArgumentKind::Paths:
        return TLCommandArguments::checkPaths(name, value.toList());
    // For these kinds the type comparison in checkArguments() is the whole check; no limit on the
    // value is applied here.
    case ArgumentKind::Uid:
    case ArgumentKind::Gid:
    case ArgumentKind::Options:
    case ArgumentKind::Bool:
    case ArgumentKind::LogLevel:
        return std::nullopt;
    case ArgumentKind::PlanInfo:
    case ArgumentKind::GlobalSettings:
    case ArgumentKind::DeviceInfo:
    case ArgumentKind::PlanInfoDictionary:
    case ArgumentKind::OtherInfo:
    case ArgumentKind::Filter:
    case ArgumentKind::SnapshotDate:
    case ArgumentKind::VersionFiles:
        break;
    }
    const QVariantMap map = value.toMap();
    // Size comes before decoding, so the coder is not put to work on a map above the limit.
    if (auto error = TLCommandArguments::checkMapSize(name, map))
        return error;
    switch (kind) {
    case ArgumentKind::PlanInfo: {
        QString error;
        // The object is built to reach the identifier and name inside the form, which must obey
        // the same rules as when they are sent as separate arguments. The reasons name them as
        // "<argument>.id" and "<argument>.name".
        const std::unique_ptr<TLBackupPlanInfo> info = TLCoder::decodeAs<TLBackupPlanInfo>(value, &error);
        if (!info)
            return QStringLiteral("%1: %2").arg(name, error);
        if (auto idError = TLCommandArguments::checkPlanId(name + QStringLiteral(".id"), info->id()))
            return idError;
        // A plan without a name is accepted; checkPlanName() would refuse an empty one.
        if (!info->name().isEmpty())
            return TLCommandArguments::checkPlanName(name + QStringLiteral(".name"), info->name());
        return std::nullopt;
    }
    case ArgumentKind::GlobalSettings:
        return checkCoderForm<TLGlobalSettingsInfo>(name, value);
    case ArgumentKind::Filter:
        // An empty map means no filter, so it is not decoded.
        return map.isEmpty() ? std::nullopt : checkCoderForm<TLBackupFilter>(name, value);
    case ArgumentKind::SnapshotDate:
        return checkSnapshotDate(name, map);
    case ArgumentKind::VersionFiles:
        return checkVersionFiles(name, map);
    // Device dictionaries and the other map kinds without a case above have only their size
    // checked at this stage.
    default:
        return std::nullopt;
    }
}

// Whether the dictionary's device is a folder on a mounted volume of this computer: its class
// makes a TLMountableDevice. A dictionary no class answers, or whose device cannot be made, counts
// as one, so that naming an unknown class or leaving out "classId" skips no check. Another
// class's "destinationDirectory" is a folder elsewhere (on an FTP server, a path below the login
// folder), whatever its first character.
bool isLocalFolderDevice(const QVariantMap &deviceInfo, const TLDevicesFactory &devices)
{
    try {
        // The device is made only to learn its class and is destroyed on return. A null device, an
        // exception and a mountable device all answer true, which leads the caller into the folder
        // permission checks.
        const std::unique_ptr<TLGenericDevice> device = devices.instanceFromClientDictionary(deviceInfo);
        return !device || dynamic_cast<const TLMountableDevice *>(device.get()) != nullptr;
    } catch (...) {
        TL_LOG_CAUGHT();
        return true;
    }
}

// The deepest folder of the destination that exists: the destination directory, else the mount
// path, walked up to an existing ancestor. Empty for a destination that is not a local folder.
QString existingDestinationFolder(const QVariantMap &deviceInfo, const TLDevicesFactory &devices)
{
    // The destination directory wins over the mount path, which is read only when the former is
    // empty.
    QString path = deviceInfo.value(QString(TLDeviceDestinationDirectory)).toString();
    if (path.isEmpty())
        path = deviceInfo.value(QString(TLDeviceMountPath)).toString();
    // The string tests come first, so no device is built for a path that is empty or relative.
    if (path.isEmpty() || !QDir::isAbsolutePath(path) || !isLocalFolderDevice(deviceInfo, devices))
        return {};
    QString folder = QDir::cleanPath(path);
    // A destination may not have been created yet, so permissions are judged on the nearest
    // ancestor that exists. With "/mnt/disk/a/b" where only "/mnt/disk" exists, the walk tries
    // "/mnt/disk/a/b", then "/mnt/disk/a", and stops at "/mnt/disk". The comparison with "/" ends
    // the walk at the root.
    while (!QFileInfo::exists(folder) && folder != QStringLiteral("/"))
        folder = QFileInfo(folder).path();
    return folder;
}

} // namespace

// Both faces are kept by reference and must outlive the dispatcher. An empty authorizer is allowed
// and refuses control methods to everyone but root; an empty account lookup makes each uid count
// as having no account.
TLCommandDispatcher::TLCommandDispatcher(TLBackupManagerFace &manager, TLRestoreServiceFace &restore,
                                         Authorizer authorizer, AccountLookup accounts, const TLDevicesFactory *devices)
    : _manager(manager), _restore(restore), _authorizer(std::move(authorizer)), _accounts(std::move(accounts)),
      _devices(devices ? *devices : TLDevicesFactory::sharedInstance())
{
}

TLCommandDispatcher::AccountLookup TLCommandDispatcher::systemAccounts()
{
    return [](uid_t uid) -> std::optional<Account> {
        // The strings of the passwd entry live in this buffer, so the name is copied into a
        // QString before the buffer goes away. An entry too large for it makes getpwuid_r fail,
        // which is answered like an unknown uid.
        std::vector<char> buffer(16384);
        passwd entry{};
        passwd *found = nullptr;
        // getpwuid_r returns 0 with a null result when the uid simply does not exist, so both the
        // return code and the pointer must be tested.
        if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
            return std::nullopt;
        return Account{QString::fromLocal8Bit(found->pw_name), found->pw_gid};
    };
}

std::optional<TLCommandResult> TLCommandDispatcher::checkArguments(const Method &method,
                                                                   const QVariantList &arguments) const
{
    // The count is settled first because the loop below, and checkAccess() after it, index the
    // list by the method's declared positions.
    if (arguments.size() != method.arguments.size())
        return invalid(QStringLiteral("%1 takes %2 arguments, not %3")
                           .arg(method.member())
                           .arg(method.arguments.size())
                           .arg(arguments.size()));
    const QStringList names = method.argumentNames();
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const ArgumentKind kind = method.arguments.at(i);
        // The type ids must be equal; QVariant's conversions are not used. checkOne() can then
        // call toString(), toMap() or toList() without a value of another type being silently
        // converted.
        if (arguments.at(i).typeId() != TLDaemonCommands::qtTypeOf(TLDaemonCommands::signatureOf(kind)))
            return invalid(QStringLiteral("%1: expected D-Bus type %2").arg(names.at(i), TLDaemonCommands::signatureOf(kind)));
        if (auto error = checkOne(kind, names.at(i), arguments.at(i)))
            return invalid(*error);
    }
    return std::nullopt;
}

// Decides in stages, each one returning at the first refusal: the method's access class, start-up,
// ownership of plans and handles, then destination folders. For a non-root caller it also replaces
// entries of `arguments`, so the list must not be forwarded as it was before this call.
std::optional<TLCommandResult> TLCommandDispatcher::checkAccess(const Method &method, const TLCommandCaller &caller,
                                                                QVariantList &arguments) const
{
    if (method.access == Access::RootOnly && !caller.isRoot())
        return denied(QStringLiteral("%1 is for root only").arg(method.member()));
    // The root test stands before the authorizer, so root is never made to wait for an
    // authorisation dialog. A missing authorizer counts as a refusal.
    if (method.access == Access::Control && !caller.isRoot() &&
        !(_authorizer && _authorizer(caller, QString::fromLatin1(kControlAction))))
        return denied(QStringLiteral("%1 acts on every user's backups: authorisation was refused").arg(method.member()));

    // Placed before the ownership lookups, so a guarded method called during start-up answers "not
    // ready" and not "unknown plan".
    if (method.guarded && !_manager.isInitializationDone())
        return TLCommandResult::error(QString(TLDaemonCommands::kNotReadyError),
                                      QStringLiteral("The daemon is still starting"));

    // Plans and handles: root reaches every one; anyone else only their own, and another user's
    // answers as unknown, so a caller cannot learn which identifiers exist.
    const qsizetype planIndex = indexOfKind(method, ArgumentKind::PlanId) >= 0
                                    ? indexOfKind(method, ArgumentKind::PlanId)
                                    : indexOfKind(method, ArgumentKind::OptionalPlanId);
    // Only these access classes tie a plan identifier argument to its owner here. A plan
    // identifier inside a plan info is handled separately below.
    const bool needsOwnPlan = method.access == Access::OwnPlan || method.access == Access::OwnPlanChange ||
                              method.access == Access::DestinationRead;
    if (planIndex >= 0 && needsOwnPlan) {
        const QString planId = arguments.at(planIndex).toString();
        // Can be empty only for an optional identifier; the call then names no plan and there is
        // no owner to compare.
        if (!planId.isEmpty()) {
            const std::optional<uid_t> owner = _manager.ownerOfPlan(planId);
            // A plan without an owner is unknown to root as well. If uid 1001 owns the plan, root
            // and 1001 pass, while 1000 gets the unknown-plan answer.
            if (!owner || (!caller.isRoot() && *owner != caller.uid))
                return unknownPlan(planId);
        }
    }
    const qsizetype handleIndex = indexOfKind(method, ArgumentKind::Handle);
    // Unlike plans, handles are checked whatever the method's access class: any method that takes
    // one needs an owner for it.
    if (handleIndex >= 0) {
        const QString handle = arguments.at(handleIndex).toString();
        const std::optional<uid_t> owner = _restore.ownerOfHandle(handle);
        if (!owner || (!caller.isRoot() && *owner != caller.uid))
            return unknownHandle(handle);
    }

    // A plan info: its own identifier is a plan of the caller's (a change) or a new one.
    const qsizetype infoIndex = indexOfKind(method, ArgumentKind::PlanInfo);
    std::unique_ptr<TLBackupPlanInfo> info;
    if (infoIndex >= 0) {
        // Not tested for null because checkOne() has already decoded this same form with success.
        // The object is kept, since the non-root part below edits it and encodes it again.
        info = TLCoder::decodeAs<TLBackupPlanInfo>(arguments.at(infoIndex));
        const std::optional<uid_t> owner = _manager.ownerOfPlan(info->id());
        // The two classes treat a missing owner in opposite ways: for a new plan it means the
        // identifier is free, for a change it means there is nothing to change. A new plan may
        // also reuse an identifier the caller already owns.
        if (method.access == Access::NewPlan && owner && !caller.isRoot() && *owner != caller.uid)
            return denied(QStringLiteral("Backup plan identifier \"%1\" is taken").arg(info->id()));
        if (method.access == Access::OwnPlanChange && (!owner || (!caller.isRoot() && *owner != caller.uid)))
            return unknownPlan(info->id());
    }

    // Root leaves here, so its uid, gid, creator and user name arguments are forwarded exactly as
    // sent, and no destination folder is checked for it.
    if (caller.isRoot())
        return std::nullopt;

    // Values a caller may not choose become its own.
    const std::optional<Account> account = _accounts ? _accounts(caller.uid) : std::nullopt;
    // The group falls back in steps: the account's primary group, else the first of the
    // connection's groups, else the uid's own number. Uid 1000 with no account and groups {50, 27}
    // gets 50; with no groups it gets 1000.
    const gid_t gid = account ? account->gid : (caller.groups.isEmpty() ? caller.uid : caller.groups.first());
    // Works on a copy and returns it. insert() replaces an existing entry, so a creator uid or gid
    // supplied by the caller does not survive.
    auto forceDevice = [&](QVariantMap device) {
        device.insert(QString(TLDeviceCreatorUID), uint(caller.uid));
        device.insert(QString(TLDeviceCreatorGID), uint(gid));
        return device;
    };
    // Answers whether the caller's own permissions, not the daemon's, allow the access. The mode
    // and owner of each folder are read with stat() and judged by AccessCheck for the caller's
    // uid, gid and groups.
    auto mayAccess = [&](const QVariantMap &device, platform::fs::AccessCheck::Access access) {
        const QString folder = existingDestinationFolder(device, _devices);
        if (folder.isEmpty())
            return true; // not a local folder: nothing on this computer to protect
        struct stat st {};
        // A folder that cannot be examined counts as not accessible.
        if (::stat(QFile::encodeName(folder).constData(), &st) != 0)
            return false;
        std::vector<gid_t> groups(caller.groups.cbegin(), caller.groups.cend());
        if (!platform::fs::AccessCheck::allows(access, st.st_mode, st.st_uid, st.st_gid, caller.uid, gid, groups))
            return false;
        // The caller must reach the folder too: it and every folder above it let the caller pass.
        for (QString at = folder;; at = QFileInfo(at).path()) {
            if (::stat(QFile::encodeName(at).constData(), &st) != 0 ||
                !platform::fs::AccessCheck::allows(platform::fs::AccessCheck::Access::Execute, st.st_mode, st.st_uid,
                                                   st.st_gid, caller.uid, gid, groups))
                return false;
            if (at == QStringLiteral("/"))
                return true;
        }
    };

    switch (method.access) {
    case Access::OwnSettings:
        // Methods of this class begin either with a uid or with a settings form. A uid is simply
        // replaced; a settings form has to be rebuilt so that the uid inside it can be replaced
        // too.
        if (method.arguments.first() == ArgumentKind::Uid) {
            arguments[0] = uint(caller.uid);
        } else {
            std::unique_ptr<TLGlobalSettingsInfo> settings = TLCoder::decodeAs<TLGlobalSettingsInfo>(arguments.at(0));
            settings->setUid(caller.uid);
            arguments[0] = TLCoder::encode(*settings, TLCoder::Kind::Keyed);
        }
        break;
    case Access::NewPlan:
    case Access::OwnPlanChange:
        if (info) {
            info->setUID(caller.uid);
            info->setGID(gid);
            // The creator is forced before the check, so the dictionary that is checked is the one
            // that is forwarded. The list entry is replaced only after the check passes.
            info->setDeviceInfo(forceDevice(info->deviceInfo()));
            if (!mayAccess(info->deviceInfo(), platform::fs::AccessCheck::Access::Write))
                return denied(QStringLiteral("The destination cannot be written by uid %1").arg(caller.uid));
            // Must be encoded back, because forward() passes on the argument list and not this
            // object. Without it the caller's original uid, gid and creator would reach the face.
            arguments[infoIndex] = TLCoder::encode(*info, TLCoder::Kind::Keyed);
        }
        // A device sent as an argument of its own gets the same treatment as the one inside a plan
        // info.
        if (const qsizetype deviceIndex = indexOfKind(method, ArgumentKind::DeviceInfo); deviceIndex >= 0) {
            const QVariantMap device = forceDevice(arguments.at(deviceIndex).toMap());
            if (!mayAccess(device, platform::fs::AccessCheck::Access::Write))
                return denied(QStringLiteral("The destination cannot be written by uid %1").arg(caller.uid));
            arguments[deviceIndex] = device;
        }
        break;
    case Access::DestinationRead:
        // Reading changes nothing in the dictionary: it is checked as sent, with Read in place of
        // Write, and the creator entries are left alone.
        if (const qsizetype deviceIndex = indexOfKind(method, ArgumentKind::DeviceInfo); deviceIndex >= 0 &&
            !mayAccess(arguments.at(deviceIndex).toMap(), platform::fs::AccessCheck::Access::Read))
            return denied(QStringLiteral("The destination cannot be read by uid %1").arg(caller.uid));
        break;
    default:
        break;
    }

    // Restores run as the caller and write for the caller.
    if (const qsizetype uidIndex = indexOfKind(method, ArgumentKind::Uid);
        uidIndex >= 0 && method.access != Access::OwnSettings) {
        arguments[uidIndex] = uint(caller.uid);
        if (const qsizetype gidIndex = indexOfKind(method, ArgumentKind::Gid); gidIndex >= 0)
            arguments[gidIndex] = uint(gid);
        // The second user name is the user the files are restored for.
        const qsizetype firstUser = indexOfKind(method, ArgumentKind::UserName);
        // Acts only when two user names stand side by side. With user names at positions 3 and 4,
        // firstUser is 3 and position 4 is overwritten; position 3 stays as the caller sent it.
        if (firstUser >= 0 && firstUser + 1 < arguments.size() &&
            method.arguments.at(firstUser + 1) == ArgumentKind::UserName) {
            // The group has fallbacks for a uid without an account, but a user name cannot be
            // derived from a number, so the call is refused.
            if (!account)
                return denied(QStringLiteral("uid %1 has no account to restore for").arg(caller.uid));
            arguments[firstUser + 1] = account->userName;
        }
    }
    return std::nullopt;
}

// `arguments` is taken by value because checkAccess() edits it; the sender's list stays untouched.
TLCommandResult TLCommandDispatcher::dispatch(const Method &method, const TLCommandCaller &caller, QVariantList arguments)
{
    if (auto refused = checkArguments(method, arguments)) {
        notifyRefusedRestore(method, caller, arguments, *refused);
        return *refused;
    }
    // Tested after the arguments, so a malformed call to an unimplemented method is reported as
    // malformed, and before access, so nobody is asked to authorise a call that cannot run.
    if (!method.implemented)
        return TLCommandErrors::notSupported(method);
    if (auto refused = checkAccess(method, caller, arguments)) {
        notifyRefusedRestore(method, caller, arguments, *refused);
        return *refused;
    }
    try {
        // The arguments are by now the rewritten ones, so the faces can take the uid, gid and
        // creator entries of a non-root call as settled.
        return forward(method, caller, arguments);
    } catch (const std::exception &e) {
        KLOG_ERROR(QStringLiteral("%1 Exception name:%2 reason:%3")
                       .arg(QStringLiteral("Exception caught."), QStringLiteral("std::exception"), QString::fromUtf8(e.what())));
        return TLCommandResult::error(QString(TLDaemonCommands::kFailedError),
                                      caller.isRoot() ? QString::fromUtf8(e.what())
                                                      : QStringLiteral("The daemon could not carry out %1").arg(method.member()));
    }
}

void TLCommandDispatcher::notifyRefusedRestore(const Method &method, const TLCommandCaller &caller,
                                               const QVariantList &arguments, const TLCommandResult &refusal) const
{
    // The restore requests: one-way methods 30 to 44, each naming its request first.
    if (!_notifier || method.number < 30 || method.number > 44 || caller.uniqueName.isEmpty())
        return;
    // This also runs after checkArguments() has refused, when count and types are unproven.
    // value() gives an invalid QVariant past the end of the list where at() would assert, and the
    // type test keeps a number from being turned into an identifier.
    const QString requestId = arguments.value(0).typeId() == QMetaType::QString ? arguments.value(0).toString() : QString();
    // checkString() returns a reason when the string is bad, so a filled optional means the
    // identifier is not fit to be echoed and no notification is sent.
    if (requestId.isEmpty() || TLCommandArguments::checkString(QStringLiteral("request"), requestId))
        return;
    const qsizetype planIndex = indexOfKind(method, ArgumentKind::PlanId);
    const QString planId = planIndex >= 0 && arguments.value(planIndex).typeId() == QMetaType::QString
                               ? arguments.value(planIndex).toString()
                               : QString();
    // A refusal without a message still has to say something, so the error name takes its place.
    const QString failure = refusal.errorMessage().isEmpty() ? refusal.errorName() : refusal.errorMessage();
    _notifier(TLClientProxy::packRestoreCompletedNotification(requestId, planId.isEmpty() ? QString() : planId, QString(),
                                                              {TLErrorInfo::errorInfoWithMessage(failure)}),
              TLNotificationAudience::connection(caller.uniqueName, caller.uid));
}

TLCommandResult TLCommandDispatcher::forward(const Method &method, const TLCommandCaller &caller,
                                             const QVariantList &arguments)
{
    platform::Logger &logger = platform::Logger::instance();
    // These numbers are answered here and skip the routing below. Access has already been decided
    // in dispatch(), so no further test is made before, for example, the log level is changed.
    switch (method.number) {
    case 1:
        return TLCommandResult::value(_manager.isInitializationDone());
    case 63:
        logger.setLevel(arguments.at(0).toInt());
        return TLCommandResult::none();
    case 64:
        return TLCommandResult::value(logger.getLevel());
    case 65:
        return TLCommandResult::value(logger.logFilePath());
    default:
        break;
    }
    TLCommandResult result = isRestoreServiceMethod(method) ? _restore.forward(method, caller, arguments)
                                                            : _manager.forward(method, caller, arguments);
    // Errors, root's results and methods of other access classes pass through unchanged; what
    // follows narrows plan listings for a non-root caller.
    if (result.isError() || caller.isRoot() || method.access != Access::OwnPlans)
        return result;

    // Lists of plans: only the caller's own.
    auto isOwn = [&](const QString &planId) {
        // Ownership is asked of the manager for each plan rather than read from the returned form.
        // A plan with no owner is left out.
        const std::optional<uid_t> owner = _manager.ownerOfPlan(planId);
        return owner && *owner == caller.uid;
    };
    // A map result is keyed by plan identifier, so the keys alone decide and the values need no
    // decoding.
    if (result.value().typeId() == QMetaType::QVariantMap) {
        QVariantMap byPlan = result.value().toMap();
        // erase() invalidates the erased iterator and returns the next one, so the loop advances
        // by assignment and has no increment of its own.
        for (auto it = byPlan.begin(); it != byPlan.end();)
            it = isOwn(it.key()) ? std::next(it) : byPlan.erase(it);
        return TLCommandResult::value(byPlan);
    }
    QVariantList own;
    // Any other result is read as a list of plan infos, and a value that is not a list yields an
    // empty one. Each form is decoded only to learn its identifier; the original form is returned.
    // One that cannot be decoded is dropped, since its owner cannot be established.
    for (const QVariant &form : result.value().toList()) {
        const std::unique_ptr<TLBackupPlanInfo> info = TLCoder::decodeAs<TLBackupPlanInfo>(form);
        if (info && isOwn(info->id()))
            own << form;
    }
    return TLCommandResult::value(own);
}
