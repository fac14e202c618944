/*
 * Carries a daemon notification from an untyped dictionary to typed virtual calls on the
 * registered targets. dispatchNotification() finds the selector's decoder in a static table; the
 * decoder reads the arguments through Arguments and returns a Call that owns the converted values.
 * The executor then runs deliver(), which applies that one Call to the targets in turn. Targets
 * and their mutex live in State, which queued tasks hold weakly, so a task that outlives its
 * dispatcher finds nothing to do. Conversion happens on the sender's thread, handlers run where
 * the executor decides.
 */
#include "engine/model/notifications/TLDaemonNotificationsDispatcher.h"

#include "engine/model/base/TLException.h"
#include "platform/core/Logger.h"

#include <QCoreApplication>
#include <QHash>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <iterator>
#include <mutex>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

// Kept apart from the dispatcher so that a running delivery can hold it alive by itself, even if
// the dispatcher is destroyed meanwhile.
struct TLDaemonNotificationsDispatcher::State {
    // Mutable so that the const isRegistered() can lock it. It is not recursive: code that holds
    // it must neither call isRegistered() nor run a handler, since a handler may register or
    // unregister targets.
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<NSDaemonNotifications>> targets; // guarded by mutex; registration order

    // Compares addresses only and never dereferences the target.
    bool isRegistered(const NSDaemonNotifications *target) const
    {
        std::lock_guard lock(mutex);
        return std::any_of(targets.begin(), targets.end(), [target](const auto &t) { return t.get() == target; });
    }
};

namespace {

using Call = std::function<void(NSDaemonNotifications &)>;

// The selector comes from another process: a log line repeats at most this much of it.
constexpr qsizetype kLoggedSelectorLength = 200;

// Bool and the floating-point types are left out on purpose of the integer readers below:
// boolean() tests for Bool first, and a double such as 1.0 is rejected as the wrong kind.
bool isIntegerKind(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

// Meaningful only for values that isIntegerKind() accepts. Callers use it to pick the 64-bit
// conversion that fits and to know whether a negative value is possible at all.
bool isSignedKind(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
        return true;
    default:
        return false;
    }
}

// Reads the arguments of one notification by position ("param1" is 1), each as its handler's
// type. A missing argument reads as the empty value of its type; one of the wrong kind fails
// the reading and is named in problem().
class Arguments {
public:
    // Keeps a reference, not a copy, so the dictionary must outlive this object. Decoded calls
    // copy their values and do not depend on it.
    explicit Arguments(const QVariantMap &userInfo) : _userInfo(userInfo) {}

    const QString &problem() const { return _problem; }

    bool string(int k, QString *out)
    {
        const QVariant v = value(k);
        // An absent key yields an invalid QVariant. The output is left as it was here, so the null
        // string comes from the caller's freshly initialized value.
        if (!v.isValid())
            return true;
        if (v.typeId() != QMetaType::QString)
            return fail(k, "a string");
        *out = v.toString();
        return true;
    }

    // A boolean, or an integer number read as non-zero (older peers send numbers).
    bool boolean(int k, bool *out)
    {
        const QVariant v = value(k);
        *out = false;
        if (!v.isValid())
            return true;
        // For example, true, 1 and -5 read as true and 0 as false, while the string "true" or the
        // number 1.0 fails the reading.
        if (v.typeId() == QMetaType::Bool)
            *out = v.toBool();
        else if (isIntegerKind(v))
            *out = isSignedKind(v) ? v.toLongLong() != 0 : v.toULongLong() != 0;
        else
            return fail(k, "a boolean");
        return true;
    }

    // A value object from its dictionary form.
    template <class T>
    bool object(int k, T *out)
    {
        const QVariant v = value(k);
        // The empty value is built by the same constructor as a real one, so a missing object gets
        // whatever defaults T applies to absent keys.
        if (!v.isValid()) {
            *out = T(QVariantMap());
            return true;
        }
        if (v.typeId() != QMetaType::QVariantMap)
            return fail(k, "a dictionary");
        *out = T(v.toMap());
        return true;
    }

    // Value objects from an array of their dictionary forms.
    template <class T>
    bool objectList(int k, QList<T> *out)
    {
        QList<QVariantMap> dictionaries;
        // All elements are checked to be dictionaries before the first T is built; on failure the
        // problem text is already set by dictionaryList().
        if (!dictionaryList(k, &dictionaries))
            return false;
        out->clear();
        out->reserve(dictionaries.size());
        for (const QVariantMap &d : std::as_const(dictionaries))
            out->append(T(d));
        return true;
    }

    bool dictionaryList(int k, QList<QVariantMap> *out)
    {
        const QVariant v = value(k);
        out->clear();
        if (!v.isValid())
            return true;
        if (v.typeId() != QMetaType::QVariantList)
            return fail(k, "an array of dictionaries");
        const QVariantList list = v.toList();
        out->reserve(list.size());
        for (const QVariant &element : list) {
            // One element of the wrong kind rejects the whole argument rather than being skipped,
            // so a handler never gets a silently shortened list.
            if (element.typeId() != QMetaType::QVariantMap)
                return fail(k, "an array of dictionaries");
            out->append(element.toMap());
        }
        return true;
    }

    bool dateList(int k, QList<QDateTime> *out)
    {
        const QVariant v = value(k);
        out->clear();
        if (!v.isValid())
            return true;
        if (v.typeId() != QMetaType::QVariantList)
            return fail(k, "an array of dates");
        const QVariantList list = v.toList();
        out->reserve(list.size());
        for (const QVariant &element : list) {
            // QDateTime can hold an invalid date while having the right type, hence the second
            // test.
            if (element.typeId() != QMetaType::QDateTime || !element.toDateTime().isValid())
                return fail(k, "an array of dates");
            // Same instant, expressed in UTC: 12:00 at an offset of +02:00 becomes 10:00 UTC.
            out->append(element.toDateTime().toUTC());
        }
        return true;
    }

    // A dictionary of byte counts: non-negative integer numbers.
    bool byteCounts(int k, QMap<QString, quint64> *out)
    {
        const QVariant v = value(k);
        out->clear();
        if (!v.isValid())
            return true;
        if (v.typeId() != QMetaType::QVariantMap)
            return fail(k, "a dictionary of byte counts");
        const QVariantMap map = v.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            const QVariant &count = it.value();
            // The sign must be tested before the unsigned conversion below. A count of -1 would
            // otherwise wrap to 18446744073709551615, the largest value, which for free space
            // means that the destination does not report it.
            if (!isIntegerKind(count) || (isSignedKind(count) && count.toLongLong() < 0))
                return fail(k, "a dictionary of byte counts");
            out->insert(it.key(), count.toULongLong());
        }
        return true;
    }

    // Any property-list value, as it is.
    bool any(int k, QVariant *out)
    {
        *out = value(k);
        return true;
    }

private:
    // Positions count from 1, so value(2) looks up "param2". The result is invalid when the key is
    // absent, which the readers treat as a missing argument.
    QVariant value(int k) const { return _userInfo.value(QStringLiteral("param%1").arg(k)); }

    // Always answers false, so a reader can record the problem and leave in one statement. For k =
    // 2 and "a boolean" the text is "param2 is not a boolean".
    bool fail(int k, const char *expected)
    {
        _problem = QStringLiteral("param%1 is not %2").arg(k).arg(QLatin1String(expected));
        return false;
    }

    const QVariantMap &_userInfo;
    QString _problem;
};

// One argument of a handler, read by the type of the handler's parameter.
bool read(Arguments &a, int k, QString *out) { return a.string(k, out); }
// These plain overloads win over the templates below for the same type. That is what sends
// QList<QVariantMap> and QList<QDateTime> to their own readers instead of to objectList().
bool read(Arguments &a, int k, bool *out) { return a.boolean(k, out); }
bool read(Arguments &a, int k, QList<QVariantMap> *out) { return a.dictionaryList(k, out); }
bool read(Arguments &a, int k, QList<QDateTime> *out) { return a.dateList(k, out); }
bool read(Arguments &a, int k, QMap<QString, quint64> *out) { return a.byteCounts(k, out); }
bool read(Arguments &a, int k, QVariant *out) { return a.any(k, out); }
// More specialized than the general template that follows, so a list such as QList<TLVersionInfo>
// is read element by element and not as one object.
template <class T>
bool read(Arguments &a, int k, QList<T> *out)
{
    return a.objectList(k, out);
}
// Catches the remaining parameter types, which must be constructible from a QVariantMap. A handler
// with, say, an int parameter would not compile until it has a read() overload of its own.
template <class T>
bool read(Arguments &a, int k, T *out)
{
    return a.object(k, out);
}

// Reads the handler's arguments from "param1" on, in order, and answers the call of the
// handler with them, or an empty call at the first argument of the wrong kind.
template <class... Params, std::size_t... I>
Call decodeCall(Arguments &a, void (NSDaemonNotifications::*handler)(Params...), std::index_sequence<I...>)
{
    // Holds plain values: a parameter of type const QString & gets a QString slot. The slots start
    // value-initialized, so a bool begins as false and a string as null. The fold over && reads
    // from left to right and stops at the first failure, so problem() names the earliest bad
    // argument. With no parameters the fold is true and the call is made without arguments.
    std::tuple<std::remove_cvref_t<Params>...> values;
    if (!(read(a, int(I) + 1, &std::get<I>(values)) && ...))
        return {};
    // Copies the values into the call, which can then run later on another thread, after the
    // notification's dictionary is gone. Targets receive them as const, so one handler cannot
    // change what the next one sees. The call through the member pointer is virtual and reaches
    // the override.
    return [handler, values](NSDaemonNotifications &target) {
        std::apply([&](const auto &...value) { (target.*handler)(value...); }, values);
    };
}

// Deduces the parameter list from the handler's signature and numbers it: for two parameters the
// indices are 0 and 1, read from "param1" and "param2".
template <class... Params>
Call decodeCall(Arguments &a, void (NSDaemonNotifications::*handler)(Params...))
{
    return decodeCall(a, handler, std::index_sequence_for<Params...>());
}

// Takes the handler as a template argument, so each handler gets a plain function of its own whose
// address fits the table's Decoder type.
template <auto Handler>
Call decode(Arguments &a)
{
    return decodeCall(a, Handler);
}

// One entry per selector: reads the arguments and answers the call of the handler, or an
// empty call when an argument is of the wrong kind.
using Decoder = Call (*)(Arguments &);

const QHash<QString, Decoder> &selectorTable()
{
    using N = NSDaemonNotifications;
    // Built once on first use, which C++ makes thread-safe, and only read afterwards, so lookups
    // need no lock. Keys must match the sent selector exactly, colons included. A new handler
    // needs an entry here, or its notification is ignored; its argument types follow from its
    // signature.
    static const QHash<QString, Decoder> table{
        {QStringLiteral("addBackupPlanNotification:succeeded:"), &decode<&N::addBackupPlanNotification>},
        {QStringLiteral("removeBackupPlanNotification:succeeded:"), &decode<&N::removeBackupPlanNotification>},
        {QStringLiteral("modifyBackupPlanNotification:succeeded:"), &decode<&N::modifyBackupPlanNotification>},
        {QStringLiteral("fileTransferNotification:transferInfo:"), &decode<&N::fileTransferNotification>},
        {QStringLiteral("backupPlanPropertiesChangedNotification:newProperties:"),
         &decode<&N::backupPlanPropertiesChangedNotification>},
        {QStringLiteral("backupFailedNoRetryNotification:"), &decode<&N::backupFailedNoRetryNotification>},
        {QStringLiteral("deviceFreeSpaceNotification:"), &decode<&N::deviceFreeSpaceNotification>},
        {QStringLiteral("initializingNotification"), &decode<&N::initializingNotification>},
        {QStringLiteral("initializationDoneNotification"), &decode<&N::initializationDoneNotification>},
        {QStringLiteral("incompatibleBackupPlansNotification"), &decode<&N::incompatibleBackupPlansNotification>},
        {QStringLiteral("pausedNotification"), &decode<&N::pausedNotification>},
        {QStringLiteral("resumedNotification"), &decode<&N::resumedNotification>},
        {QStringLiteral("globalSettingsUpdatedNotification:"), &decode<&N::globalSettingsUpdatedNotification>},
        {QStringLiteral("directoryContentsNotification:files:directories:isLastBatch:"),
         &decode<&N::directoryContentsNotification>},
        {QStringLiteral("versionsNotification:versions:"), &decode<&N::versionsNotification>},
        {QStringLiteral("searchResultsNotification:files:isLastBatch:"), &decode<&N::searchResultsNotification>},
        {QStringLiteral("fetchSnapshotsResultsNotification:snapshots:isLastBatch:"),
         &decode<&N::fetchSnapshotsResultsNotification>},
        {QStringLiteral("restoringNotification:path:"), &decode<&N::restoringNotification>},
        {QStringLiteral("restoreCompletedNotification:backupPlanId:path:failedFiles:"),
         &decode<&N::restoreCompletedNotification>},
        {QStringLiteral("restoredFilesNotification:"), &decode<&N::restoredFilesNotification>},
        {QStringLiteral("addedFailedTransferNotification:forBackupPlan:"), &decode<&N::addedFailedTransferNotification>},
        {QStringLiteral("removedFailedTransferNotification:forBackupPlan:"),
         &decode<&N::removedFailedTransferNotification>},
        {QStringLiteral("updatedFailedTransferNotification:forBackupPlan:"),
         &decode<&N::updatedFailedTransferNotification>},
    };
    return table;
}

} // namespace

TLDaemonNotificationsDispatcher::Executor TLDaemonNotificationsDispatcher::inlineExecutor()
{
    // The handlers have finished by the time dispatchNotification() returns, and a handler that
    // dispatches again nests inside the current delivery.
    return [](Task task) { task(); };
}

TLDaemonNotificationsDispatcher::Executor TLDaemonNotificationsDispatcher::queuedExecutor(QObject *context)
{
    // QPointer turns null when the object is destroyed, so a later call drops the task instead of
    // using a dangling pointer.
    return [context = QPointer<QObject>(context)](Task task) {
        QObject *receiver = context.data();
        if (!receiver) {
            KLOG_WARN(QStringLiteral("The delivery thread's object is gone: daemon notification dropped"));
            return;
        }
        // Forced queuing defers the task even if the caller is already on the receiver's thread,
        // so a handler never runs inside the dispatch call.
        QMetaObject::invokeMethod(receiver, std::move(task), Qt::QueuedConnection);
    };
}

TLDaemonNotificationsDispatcher::Executor TLDaemonNotificationsDispatcher::applicationThreadExecutor()
{
    // Looks the application object up for each task, so a dispatcher may be made before the
    // application exists; only tasks handed over while there is none are dropped.
    return [](Task task) {
        QCoreApplication *application = QCoreApplication::instance();
        if (!application) {
            KLOG_WARN(QStringLiteral("No application event loop: daemon notification dropped"));
            return;
        }
        QMetaObject::invokeMethod(application, std::move(task), Qt::QueuedConnection);
    };
}

TLDaemonNotificationsDispatcher &TLDaemonNotificationsDispatcher::sharedDaemonNotificationsDispatcher()
{
    // Never destroyed: deliveries queued late in the process and callers in other static
    // destructors must still find it.
    static TLDaemonNotificationsDispatcher *const shared = new TLDaemonNotificationsDispatcher(applicationThreadExecutor());
    return *shared;
}

TLDaemonNotificationsDispatcher::TLDaemonNotificationsDispatcher(Executor executor)
    : _state(std::make_shared<State>()), _executor(std::move(executor))
{
    // Tests the member, because the parameter has already been moved from at this point.
    TL_PARAMETER_ASSERT_TEXT(static_cast<bool>(_executor), "executor != nil");
}

// Drops the dispatcher's strong reference to the state. Queued tasks then fail to lock their weak
// one and end without calling a target.
TLDaemonNotificationsDispatcher::~TLDaemonNotificationsDispatcher() = default;

void TLDaemonNotificationsDispatcher::registerTarget(std::shared_ptr<NSDaemonNotifications> target)
{
    TL_PARAMETER_ASSERT_TEXT(target != nullptr, "target != nil");
    // Duplicates are not looked for, which is why a target added twice is called twice. A target
    // added during a delivery is not in that delivery's snapshot and is first called by the next
    // one.
    std::lock_guard lock(_state->mutex);
    _state->targets.push_back(std::move(target));
}

void TLDaemonNotificationsDispatcher::unregisterTarget(const NSDaemonNotifications *target)
{
    // The removed references are released outside the lock: a target's destructor may
    // register or unregister others.
    std::vector<std::shared_ptr<NSDaemonNotifications>> removed;
    {
        std::lock_guard lock(_state->mutex);
        auto &targets = _state->targets;
        // Stable, so the remaining targets keep their registration order. With A, B, A, C and A to
        // be removed, B and C move to the front and both references to A go to the removed list.
        // An unknown target leaves that list empty.
        auto kept = std::stable_partition(targets.begin(), targets.end(),
                                          [target](const auto &t) { return t.get() != target; });
        std::move(kept, targets.end(), std::back_inserter(removed));
        targets.erase(kept, targets.end());
    }
}

TLDaemonNotificationsDispatcher::Outcome TLDaemonNotificationsDispatcher::dispatchNotification(const QVariantMap &userInfo)
{
    const QVariant selectorValue = userInfo.value(QStringLiteral("selector"));
    // A missing selector fails the type test, since an invalid QVariant has no string type.
    if (selectorValue.typeId() != QMetaType::QString || selectorValue.toString().isEmpty()) {
        KLOG_DEBUG(QStringLiteral("Ignored a daemon notification without a selector"));
        return Outcome::Ignored;
    }
    const QString selector = selectorValue.toString();
    const auto entry = selectorTable().constFind(selector);
    if (entry == selectorTable().cend()) {
        KLOG_DEBUG(QStringLiteral("Ignored daemon notification %1: no client handler of that name")
                       .arg(selector.left(kLoggedSelectorLength)));
        return Outcome::Ignored;
    }

    Arguments arguments(userInfo);
    Call call;
    try {
        // Runs the value objects' constructors on data from the other process. An exception from
        // them is logged and rejects this one notification instead of reaching the caller.
        call = entry.value()(arguments);
    } catch (...) {
        TL_LOG_CAUGHT();
        return Outcome::Rejected;
    }
    // An empty call is the decoder's sign that an argument had the wrong kind.
    if (!call) {
        // The selector needs no shortening here, as it equals one of the table's keys.
        KLOG_WARN(QStringLiteral("Dropped daemon notification %1: %2").arg(selector, arguments.problem()));
        return Outcome::Rejected;
    }

    // The task captures no pointer to the dispatcher. Locking the weak reference keeps the state,
    // and with it the mutex, alive until the delivery ends.
    _executor([state = std::weak_ptr<State>(_state), selector, call = std::move(call)] {
        if (const std::shared_ptr<State> alive = state.lock())
            deliver(*alive, selector, call);
    });
    // Tells only that the task was handed over: the executor may still drop it, or no registered
    // target may handle it.
    return Outcome::Queued;
}

void TLDaemonNotificationsDispatcher::deliver(State &state, const QString &selector, const Call &call)
{
    // A snapshot keeps the targets alive through the calls; each is checked again just before
    // its call, so one unregistered by an earlier handler is skipped.
    std::vector<std::shared_ptr<NSDaemonNotifications>> snapshot;
    {
        std::lock_guard lock(state.mutex);
        snapshot = state.targets;
    }
    // A handler may dispatch in turn (inline executor): keep the caller's flag.
    const bool callerNotImplemented = NSDaemonNotifications::t_notImplemented;
    // Counts calls that did not end in a default handler, and serves only the debug line at the
    // end.
    int receivers = 0;
    for (const auto &target : snapshot) {
        // Locks and unlocks for this check alone, so the mutex is free again when the handler
        // runs.
        if (!state.isRegistered(target.get()))
            continue;
        // Must be cleared before each call, or the mark of a target that does not handle the
        // notification would carry over to the next one.
        NSDaemonNotifications::t_notImplemented = false;
        try {
            call(*target);
        } catch (...) {
            // The loop goes on with the next target. One that threw before reaching a default
            // handler still counts as a receiver, because its flag is down.
            TL_LOG_CAUGHT();
        }
        if (!NSDaemonNotifications::t_notImplemented)
            ++receivers;
    }
    // For a nested delivery, the outer loop reads the flag after its own handler returns and must
    // find it as that handler left it.
    NSDaemonNotifications::t_notImplemented = callerNotImplemented;
    if (receivers == 0)
        KLOG_DEBUG(QStringLiteral("No registered target handles %1").arg(selector));
}

QStringList TLDaemonNotificationsDispatcher::knownSelectors()
{
    QStringList selectors = selectorTable().keys();
    // QHash gives its keys in no defined order, so sorting makes the result the same on each call.
    selectors.sort();
    return selectors;
}
