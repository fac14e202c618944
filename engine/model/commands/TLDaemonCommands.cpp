/*
 * Holds the daemon's command table and derives from it the forms other code needs: bus member
 * names, argument signatures, Qt types and introspection XML. Everything is computed from the
 * fields of a row, so a protocol change starts in the table. An argument kind passes through
 * signatureOf to a D-Bus signature, and from there through qtTypeOf to the type a QVariant must
 * have. Look-ups hand out pointers into the table, which is built once during static
 * initialisation and not changed afterwards, so they stay valid and need no lock.
 */
#include "engine/model/commands/TLDaemonCommands.h"

#include "engine/model/notifications/NSTolvaneIPC.h"

#include <QHash>
#include <QMetaType>
#include <QStringList>

namespace TLDaemonCommands {

namespace {

using K = ArgumentKind;
using A = Access;

// Never destroyed, like the look-up table below: bus threads may read it while the process exits.
const QList<Method> &kMethods = *new const QList<Method>{
        {1, QLatin1StringView("isInitializationDone"), {}, QLatin1StringView("b"), false, A::Anyone},
        {2, QLatin1StringView("daemonIsStarted"), {}, QLatin1StringView("b"), false, A::Anyone, false},
        {3, QLatin1StringView("isPaused"), {}, QLatin1StringView("b"), false, A::Anyone},
        {4, QLatin1StringView("isPaused:"), {K::PlanId}, QLatin1StringView("b"), false, A::OwnPlan},
        {5, QLatin1StringView("isThrottling"), {}, QLatin1StringView("b"), false, A::Anyone},
        {6, QLatin1StringView("queryGlobalSettings:"), {K::Uid}, QLatin1StringView("a{sv}"), false, A::OwnSettings},
        {7, QLatin1StringView("updateGlobalSettings:"), {K::GlobalSettings}, QLatin1StringView(""), false, A::OwnSettings},
        {8, QLatin1StringView("registeredBackupPlans"), {}, QLatin1StringView("av"), true, A::OwnPlans},
        {9, QLatin1StringView("backupPlanInfoForId:"), {K::PlanId}, QLatin1StringView("a{sv}"), true, A::OwnPlan},
        {10, QLatin1StringView("backupPlanPropertiesForId:"), {K::PlanId}, QLatin1StringView("a{sv}"), true, A::OwnPlan},
        {11, QLatin1StringView("getTotalTipNotDeletedCount:"), {K::PlanId}, QLatin1StringView("u"), true, A::OwnPlan},
        {12, QLatin1StringView("getTotalTipNotDeletedSpace:"), {K::PlanId}, QLatin1StringView("t"), true, A::OwnPlan},
        {13, QLatin1StringView("allBackupPlanProperties"), {}, QLatin1StringView("a{sv}"), true, A::OwnPlans},
        {14, QLatin1StringView("pause"), {}, QLatin1StringView(""), false, A::Control},
        {15, QLatin1StringView("pause:"), {K::PlanId}, QLatin1StringView(""), false, A::OwnPlan},
        {16, QLatin1StringView("resume"), {}, QLatin1StringView(""), false, A::Control},
        {17, QLatin1StringView("resume:"), {K::PlanId}, QLatin1StringView(""), false, A::OwnPlan},
        {18, QLatin1StringView("enableThrottling:"), {K::Bool}, QLatin1StringView(""), false, A::Control},
        {19, QLatin1StringView("startDaemon"), {}, QLatin1StringView(""), false, A::Anyone, false},
        {20, QLatin1StringView("stopDaemon"), {}, QLatin1StringView(""), false, A::Anyone, false},
        {21, QLatin1StringView("addBackupPlan:"), {K::PlanInfo}, QLatin1StringView(""), true, A::NewPlan},
        {22, QLatin1StringView("removeBackupPlan:"), {K::PlanId}, QLatin1StringView(""), true, A::OwnPlan},
        {23, QLatin1StringView("modifyBackupPlan:changeSettings:"), {K::PlanInfo, K::Bool}, QLatin1StringView(""), true, A::OwnPlanChange},
        {24, QLatin1StringView("relocateBackupPlan:to:"), {K::PlanId, K::DeviceInfo}, QLatin1StringView(""), true, A::OwnPlanChange},
        {25, QLatin1StringView("setOtherInfo:forBackupPlan:"), {K::OtherInfo, K::PlanId}, QLatin1StringView(""), true, A::OwnPlan},
        {26, QLatin1StringView("verifyBackupPlan:"), {K::PlanId}, QLatin1StringView(""), false, A::OwnPlan},
        {27, QLatin1StringView("numberOfFailedFilesNoRetry:"), {K::PlanId}, QLatin1StringView("u"), false, A::OwnPlan},
        {28, QLatin1StringView("registerDevice:forBackupPlan:"), {K::DeviceInfo, K::PlanInfoDictionary}, QLatin1StringView("s"), false, A::DestinationRead},
        {29, QLatin1StringView("unregisterDevice:"), {K::Handle}, QLatin1StringView(""), false, A::OwnHandle},
        {30, QLatin1StringView("restoreLastVersionOfFile:fromPath:toPath:forBackupPlan:"), {K::RequestId, K::Path, K::Path, K::PlanId}, QLatin1StringView(""), false, A::OwnPlan},
        {31, QLatin1StringView("restoreLastVersionOfFiles:fromPaths:toPath:forBackupPlan:"), {K::RequestId, K::Paths, K::Path, K::PlanId}, QLatin1StringView(""), false, A::OwnPlan},
        {32, QLatin1StringView("restoreVersion:havingVersionId:andMetadataId:fromPath:toPath:forBackupPlan:"), {K::RequestId, K::VersionId, K::MetadataId, K::Path, K::Path, K::PlanId}, QLatin1StringView(""), false, A::OwnPlan},
        {33, QLatin1StringView("recursiveRestore:fromPath:toPath:forBackupPlan:andFilter:snapshotDate:options:dontRestore:otherVersionFiles:"), {K::RequestId, K::Path, K::OptionalPath, K::PlanId, K::Filter, K::SnapshotDate, K::Options, K::Paths, K::VersionFiles}, QLatin1StringView(""), false, A::OwnPlan},
        {34, QLatin1StringView("restoreVersion:havingVersionId:andMetadataId:fromPath:toPath:forDestinationDevice:andBackupPlan:"), {K::RequestId, K::VersionId, K::MetadataId, K::Path, K::Path, K::Handle, K::PlanInfoDictionary}, QLatin1StringView(""), false, A::OwnHandle},
        {35, QLatin1StringView("recursiveRestore:fromPath:toPath:forDestinationDevice:andBackupPlan:andFilter:snapshotDate:options:dontRestore:otherVersionFiles:"), {K::RequestId, K::Path, K::OptionalPath, K::Handle, K::PlanInfoDictionary, K::Filter, K::SnapshotDate, K::Options, K::Paths, K::VersionFiles}, QLatin1StringView(""), false, A::OwnHandle},
        {36, QLatin1StringView("restoreLastVersionOfFile:fromPath:srcUser:toUser:uid:gid:forBackupPlan:"), {K::RequestId, K::Path, K::UserName, K::UserName, K::Uid, K::Gid, K::PlanId}, QLatin1StringView(""), false, A::OwnPlan},
        {37, QLatin1StringView("restoreLastVersionOfFiles:fromPaths:srcUser:toUser:uid:gid:forBackupPlan:"), {K::RequestId, K::Paths, K::UserName, K::UserName, K::Uid, K::Gid, K::PlanId}, QLatin1StringView(""), false, A::OwnPlan},
        {38, QLatin1StringView("restoreLastVersionOfFiles:fromPaths:toPath:forDestinationDevice:andBackupPlan:"), {K::RequestId, K::Paths, K::Path, K::Handle, K::PlanInfoDictionary}, QLatin1StringView(""), false, A::OwnHandle},
        {39, QLatin1StringView("restoreLastVersionOfFiles:fromPaths:srcUser:toUser:uid:gid:forDestinationDevice:andBackupPlan:"), {K::RequestId, K::Paths, K::UserName, K::UserName, K::Uid, K::Gid, K::Handle, K::PlanInfoDictionary}, QLatin1StringView(""), false, A::OwnHandle},
        {40, QLatin1StringView("restoreVersion:havingVersionId:andMetadataId:fromPath:srcUser:toUser:uid:gid:forBackupPlan:"), {K::RequestId, K::VersionId, K::MetadataId, K::Path, K::UserName, K::UserName, K::Uid, K::Gid, K::PlanId}, QLatin1StringView(""), false, A::OwnPlan},
        {41, QLatin1StringView("recursiveRestore:fromPath:fromUser:toUser:uid:gid:forBackupPlan:andFilter:snapshotDate:options:dontRestore:otherVersionFiles:"), {K::RequestId, K::Path, K::UserName, K::UserName, K::Uid, K::Gid, K::PlanId, K::Filter, K::SnapshotDate, K::Options, K::Paths, K::VersionFiles}, QLatin1StringView(""), false, A::OwnPlan},
        {42, QLatin1StringView("restoreVersion:havingVersionId:andMetadataId:fromPath:srcUser:toUser:uid:gid:forDestinationDevice:andBackupPlan:"), {K::RequestId, K::VersionId, K::MetadataId, K::Path, K::UserName, K::UserName, K::Uid, K::Gid, K::Handle, K::PlanInfoDictionary}, QLatin1StringView(""), false, A::OwnHandle},
        {43, QLatin1StringView("recursiveRestore:fromPath:fromUser:toUser:uid:gid:forDestinationDevice:andBackupPlan:andFilter:snapshotDate:options:dontRestore:otherVersionFiles:"), {K::RequestId, K::Path, K::UserName, K::UserName, K::Uid, K::Gid, K::Handle, K::PlanInfoDictionary, K::Filter, K::SnapshotDate, K::Options, K::Paths, K::VersionFiles}, QLatin1StringView(""), false, A::OwnHandle},
        {44, QLatin1StringView("restoreAllDeleted:forBackupPlan:andFilter:"), {K::RequestId, K::PlanId, K::Filter}, QLatin1StringView(""), false, A::OwnPlan},
        {45, QLatin1StringView("isDestinationConnectedForPlanId:"), {K::PlanId}, QLatin1StringView("b"), true, A::OwnPlan},
        {46, QLatin1StringView("queryBackupDestination:forBackupPlan:"), {K::DeviceInfo, K::OptionalPlanId}, QLatin1StringView("a{sv}"), false, A::DestinationRead},
        {47, QLatin1StringView("directoriesFromDirectory:forBackupPlan:andFilter:options:"), {K::Path, K::PlanId, K::Filter, K::Options}, QLatin1StringView("av"), false, A::OwnPlan},
        {48, QLatin1StringView("directoriesFromDirectory:forDestinationDevice:andBackupPlan:andFilter:options:"), {K::Path, K::Handle, K::PlanInfoDictionary, K::Filter, K::Options}, QLatin1StringView("av"), false, A::OwnHandle},
        {49, QLatin1StringView("requestDirectoryContents:path:forBackupPlan:andFilter:options:"), {K::RequestId, K::Path, K::PlanId, K::Filter, K::Options}, QLatin1StringView(""), false, A::OwnPlan},
        {50, QLatin1StringView("requestDirectoryContents:path:forDestinationDevice:andFilter:options:"), {K::RequestId, K::Path, K::Handle, K::Filter, K::Options}, QLatin1StringView(""), false, A::OwnHandle},
        {51, QLatin1StringView("abortDirectoryContentsRequest:"), {K::RequestId}, QLatin1StringView(""), false, A::OwnRequest},
        {52, QLatin1StringView("requestVersions:path:forBackupPlan:"), {K::RequestId, K::Path, K::PlanId}, QLatin1StringView(""), false, A::OwnPlan},
        {53, QLatin1StringView("requestVersions:path:forDestinationDevice:"), {K::RequestId, K::Path, K::Handle}, QLatin1StringView(""), false, A::OwnHandle},
        {54, QLatin1StringView("abortVersionsRequest:"), {K::RequestId}, QLatin1StringView(""), false, A::OwnRequest},
        {55, QLatin1StringView("requestSnapshots:forBackupPlan:andFilter:"), {K::RequestId, K::PlanId, K::Filter}, QLatin1StringView(""), false, A::OwnPlan},
        {56, QLatin1StringView("requestSnapshots:forDestinationDevice:andFilter:"), {K::RequestId, K::Handle, K::Filter}, QLatin1StringView(""), false, A::OwnHandle},
        {57, QLatin1StringView("abortSnapshotsRequest:"), {K::RequestId}, QLatin1StringView(""), false, A::OwnRequest},
        {58, QLatin1StringView("search:keyword:inBackupPlan:options:"), {K::RequestId, K::Keyword, K::PlanId, K::Options}, QLatin1StringView(""), false, A::OwnPlan},
        {59, QLatin1StringView("search:keyword:forDestinationDevice:options:"), {K::RequestId, K::Keyword, K::Handle, K::Options}, QLatin1StringView(""), false, A::OwnHandle},
        {60, QLatin1StringView("abortSearchRequest:"), {K::RequestId}, QLatin1StringView(""), false, A::OwnRequest},
        {61, QLatin1StringView("abortRestoreRequest:"), {K::RequestId}, QLatin1StringView(""), false, A::OwnRequest},
        {62, QLatin1StringView("queryFailedTransfers:"), {K::PlanId}, QLatin1StringView("a{sv}"), false, A::OwnPlan},
        {63, QLatin1StringView("setLogLevel:"), {K::LogLevel}, QLatin1StringView(""), false, A::RootOnly},
        {64, QLatin1StringView("logLevel"), {}, QLatin1StringView("i"), false, A::Anyone},
        {65, QLatin1StringView("logFilePath"), {}, QLatin1StringView("s"), false, A::Anyone},
};

// Makes text fit for a double-quoted XML attribute: toHtmlEscaped replaces the ampersand, both
// angle brackets and the double quote, but leaves the apostrophe alone. The attributes in
// interfaceXml must therefore keep their double quotes.
QString escapedXml(const QString &text)
{
    return text.toHtmlEscaped();
}

} // namespace

// Several kinds share one D-Bus type: PlanId and Path both travel as "s", so the signature alone
// cannot tell them apart. The client checks arguments against this result and interfaceXml
// publishes it, so changing a case changes the protocol.
QLatin1StringView signatureOf(ArgumentKind kind)
{
    // There is no default case, so a compiler that warns about unhandled enumerators can point at
    // a new ArgumentKind that lacks a signature.
    switch (kind) {
    case K::PlanId:
    case K::OptionalPlanId:
    case K::RequestId:
    case K::Handle:
    case K::Path:
    case K::OptionalPath:
    case K::UserName:
    case K::Keyword:
    case K::VersionId:
    case K::MetadataId:
        return QLatin1StringView("s");
    case K::PlanInfo:
    case K::GlobalSettings:
    case K::DeviceInfo:
    case K::PlanInfoDictionary:
    case K::OtherInfo:
    case K::Filter:
    case K::SnapshotDate:
    case K::VersionFiles:
        return QLatin1StringView("a{sv}");
    case K::Paths:
        return QLatin1StringView("av");
    case K::Uid:
    case K::Gid:
    case K::Options:
        return QLatin1StringView("u");
    case K::Bool:
        return QLatin1StringView("b");
    case K::LogLevel:
        return QLatin1StringView("i");
    }
    // Reached only for a value outside the listed kinds. qtTypeOf has no row for "v" and answers
    // UnknownType for it.
    return QLatin1StringView("v");
}

// Compares the whole signature with seven rows, so "av" and "a{sv}" are told apart and a joined
// signature such as "ss" matches nothing. The types are exact: "u" means UInt, which a QVariant
// holding an int does not have, even when the number would fit.
int qtTypeOf(QLatin1StringView signature)
{
    static const struct {
        QLatin1StringView signature;
        int type;
    } kinds[] = {
        {QLatin1StringView("b"), QMetaType::Bool},         {QLatin1StringView("u"), QMetaType::UInt},
        {QLatin1StringView("t"), QMetaType::ULongLong},    {QLatin1StringView("i"), QMetaType::Int},
        {QLatin1StringView("s"), QMetaType::QString},      {QLatin1StringView("av"), QMetaType::QVariantList},
        {QLatin1StringView("a{sv}"), QMetaType::QVariantMap},
    };
    for (const auto &kind : kinds)
        if (kind.signature == signature)
            return kind.type;
    // An empty signature, as one-way methods have for their result, also ends here. UnknownType is
    // 0, which is the typeId of an invalid QVariant too, so comparing the two tells something only
    // for a signature that has a row.
    return QMetaType::UnknownType;
}

// D-Bus member names may hold letters, digits and underscores but no colon. The last colon is kept
// as an underscore too: "pause:" becomes "pause_" and stays distinct from "pause". A new selector
// with an underscore of its own could collide with another one, and methodForMember would then
// find the later row.
QString Method::member() const
{
    QString name = QString(selector);
    name.replace(u':', u'_');
    return name;
}

// Joins the signatures without separators, as D-Bus does. Method 47 takes a path, a plan
// identifier, a filter and options, which gives "s" + "s" + "a{sv}" + "u" = "ssa{sv}u". A method
// without arguments gives an empty string.
QString Method::inSignature() const
{
    QString signature;
    for (ArgumentKind kind : arguments)
        signature += signatureOf(kind);
    return signature;
}

// Gives exactly as many names as there are arguments, which interfaceXml relies on when it indexes
// both lists together. The colon that ends a selector would add an empty last part, so empty parts
// are skipped: "modifyBackupPlan:changeSettings:" gives two names for two arguments.
QStringList Method::argumentNames() const
{
    // "restoreVersion:havingVersionId:..." names its arguments "restoreVersion", "havingVersionId", ...
    QStringList names = QString(selector).split(u':', Qt::SkipEmptyParts);
    // Fills up with numbered names if a selector has fewer keywords than arguments; the number is
    // the zero-based position, so a missing second name becomes "arg1".
    while (names.size() < arguments.size())
        names << QStringLiteral("arg%1").arg(names.size());
    // A selector without a colon still splits into one part, its own name. For "isPaused", which
    // has no arguments, cutting to length 0 drops it.
    return names.mid(0, arguments.size());
}

// Returns the table itself, not a copy, so pointers to its rows stay good for the life of the
// process. The table is filled by this file's static initialisation; code that runs during another
// file's static initialisation must not count on it being ready.
const QList<Method> &methods()
{
    return kMethods;
}

// Takes the bus name, as in "isPaused_", not the selector, as in "isPaused:". The hash is built on
// the first call, and C++ makes other threads wait until that is done; later calls just read it.
// The match is case-sensitive, and an unknown name gives nullptr, which the caller has to test.
const Method *methodForMember(const QString &member)
{
    // Never destroyed: the bus's threads may still look a member up while the process exits.
    static const auto *byMember = [] {
        auto *table = new QHash<QString, const Method *>;
        // Bound by reference because the address is stored: a copy made per iteration would leave
        // dangling pointers in the hash.
        for (const Method &method : kMethods)
            table->insert(method.member(), &method);
        return table;
    }();
    return byMember->value(member, nullptr);
}

// Compares the stored number, so the result does not depend on a row's position. Numbers run from
// 1 to 65, and 0 or 66 gives nullptr; were a number used twice, the first row would win.
const Method *methodForNumber(int number)
{
    for (const Method &method : kMethods)
        if (method.number == number)
            return &method;
    return nullptr;
}

// Builds the text afresh on each call. Rows with implemented set to false, such as startDaemon,
// are listed like the rest, and the guard flag and access rule do not appear, so being listed does
// not mean that a call will succeed. The result is one interface element without the node element
// that introspection data needs around it.
QString interfaceXml()
{
    QString xml = QStringLiteral("  <interface name=\"%1\">\n").arg(NSTolvaneIPC::daemonCommandsInterface());
    for (const Method &method : kMethods) {
        xml += QStringLiteral("    <method name=\"%1\">\n").arg(escapedXml(method.member()));
        const QStringList names = method.argumentNames();
        for (qsizetype i = 0; i < method.arguments.size(); ++i)
            xml += QStringLiteral("      <arg name=\"%1\" type=\"%2\" direction=\"in\"/>\n")
                       .arg(escapedXml(names.at(i)), escapedXml(QString(signatureOf(method.arguments.at(i)))));
        // An empty result leaves no value to describe, so the annotation takes the place of the
        // out argument. This holds for pause, resume and enableThrottling_ as well, although the
        // client waits for their empty reply.
        if (method.isOneWay())
            xml += QStringLiteral("      <annotation name=\"org.freedesktop.DBus.Method.NoReply\" value=\"true\"/>\n");
        else
            xml += QStringLiteral("      <arg name=\"result\" type=\"%1\" direction=\"out\"/>\n")
                       .arg(escapedXml(QString(method.result)));
        xml += QStringLiteral("    </method>\n");
    }
    xml += QStringLiteral("  </interface>\n");
    return xml;
}

} // namespace TLDaemonCommands
