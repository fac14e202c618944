#pragma once

#include <QLatin1StringView>
#include <QList>
#include <QString>

#include <optional>

// The daemon's command protocol: every method a client may call, in declaration order, with how it
// travels on the bus. One D-Bus method per protocol method on the interface
// NSTolvaneIPC::daemonCommandsInterface(), named by the selector with each ":" written "_"
// ("isPaused" and "isPaused_" are two methods). Methods that return nothing are one-way: clients
// send them as no-reply calls and the interface description marks them with the NoReply
// annotation. Value objects and filters travel as their keyed coder forms (a{sv}); dictionaries
// as a{sv}, lists as av, both through the bus codec (platform/ipc/BusCodec.h).
//
// The table is the one description of the protocol: the server's dispatch, the client's calls and
// the introspection data all come from it. Thread-safe (constant data).
namespace TLDaemonCommands {

// What one argument is, which fixes its D-Bus type and the check it passes on arrival.
enum class ArgumentKind {
    PlanId,          // s   a plan identifier (one path component)
    OptionalPlanId,  // s   a plan identifier, or "" for none
    PlanInfo,        // a{sv} keyed coder form of TLBackupPlanInfo
    GlobalSettings,  // a{sv} keyed coder form of TLGlobalSettingsInfo
    DeviceInfo,      // a{sv} a device dictionary
    PlanInfoDictionary, // a{sv} a plan info's dictionary form
    OtherInfo,       // a{sv} a plan's other information
    Filter,          // a{sv} keyed coder form of a selection filter; empty for none
    SnapshotDate,    // a{sv} {"$date": seconds since 2001}; empty for none
    VersionFiles,    // a{sv} path to version identifier
    RequestId,       // s
    Handle,          // s   a handle registerDevice_forBackupPlan_ answered
    Path,            // s   an absolute path
    OptionalPath,    // s   an absolute path, or "" for none
    Paths,           // av  absolute paths
    UserName,        // s
    Keyword,         // s
    VersionId,       // s
    MetadataId,      // s
    Uid,             // u
    Gid,             // u
    Options,         // u
    Bool,            // b
    LogLevel,        // i
};

// Who may call a method, and how its arguments are narrowed to the caller (root may do all).
enum class Access {
    Anyone,          // no plan, handle or request involved
    RootOnly,        // refused to everyone but root
    Control,         // acts on every user's plans: root, or a caller the control action authorises
    OwnPlan,         // the plan identifier must name one of the caller's plans
    OwnPlans,        // answers about the caller's plans only
    OwnHandle,       // the handle must be one the caller registered
    OwnRequest,      // the request identifier is the caller's own
    OwnSettings,     // the uid, or the settings' uid, is forced to the caller's
    NewPlan,         // a new plan: its uid, gid and creator ids forced, its destination writable
    OwnPlanChange,   // one of the caller's plans, ids forced, its destination writable
    DestinationRead, // a destination the caller may read (and its own plan when one is named)
};

struct Method {
    int number;               // the protocol's declaration number
    QLatin1StringView selector;
    QList<ArgumentKind> arguments;
    QLatin1StringView result; // D-Bus signature of the answer; empty for a one-way method
    bool guarded;             // answers NotReady until the daemon's start-up is done
    Access access;
    bool implemented = true;  // false: the daemon answers NotSupported

    bool isOneWay() const { return result.isEmpty(); }
    // The selector with each ":" written "_".
    QString member() const;
    // The D-Bus signature of the arguments, in order.
    QString inSignature() const;
    // Argument names for the interface description: the selector's keywords in order.
    QStringList argumentNames() const;
};

// Every method, in declaration order (numbers 1 to 65, some out of numeric order as declared).
const QList<Method> &methods();
// The method of a D-Bus member name, or nothing.
const Method *methodForMember(const QString &member);
const Method *methodForNumber(int number);

QLatin1StringView signatureOf(ArgumentKind kind);
// The Qt type of a value of one of the protocol's signatures as the bus codec carries it: the type
// a decoded argument or answer has, and the type a value must have to be sent with it (bool for b,
// uint for u, qulonglong for t, int for i, QString for s, QVariantList for av, QVariantMap for
// a{sv}); QMetaType::UnknownType for any other signature.
int qtTypeOf(QLatin1StringView signature);

// The interface element of the introspection data ("<interface name=...>...</interface>").
QString interfaceXml();

// Errors the daemon answers with, besides org.freedesktop.DBus.Error.InvalidArgs, AccessDenied
// and NotSupported.
inline constexpr QLatin1StringView kNotReadyError{"com.hvkestrove.TLDaemonCommands.Error.NotReady"};
inline constexpr QLatin1StringView kUnknownBackupPlanError{"com.hvkestrove.TLDaemonCommands.Error.UnknownBackupPlan"};
inline constexpr QLatin1StringView kUnknownHandleError{"com.hvkestrove.TLDaemonCommands.Error.UnknownHandle"};
inline constexpr QLatin1StringView kFailedError{"com.hvkestrove.TLDaemonCommands.Error.Failed"};

} // namespace TLDaemonCommands
