/*
 * Turns a notification dictionary received from another process into a typed call on the
 * registered targets. dispatchNotification finds the decoder for the selector, the decoder reads
 * the arguments into a Call, and the executor decides when and on which thread deliver runs that
 * Call. Arguments are checked before anything is queued, so a malformed notification reaches no
 * target. The target list lives in a State shared with the queued tasks through weak references,
 * which lets a task outlive the dispatcher. The list's mutex is not held while handlers run, so
 * they may register, unregister or dispatch.
 */
#include "engine/model/TLDaemonNotificationsDispatcher.h"

#include "engine/model/TLException.h"
#include "platform/core/Logger.h"

#include <QCoreApplication>
#include <QHash>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <iterator>
#include <mutex>
#include <vector>

// Kept apart from the dispatcher and held by shared_ptr, so that queued tasks can refer to it
// weakly and notice when the dispatcher is gone.
struct TLDaemonNotificationsDispatcher::State {
    // Mutable because isRegistered is const and still has to lock.
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<NSDaemonNotifications>> targets; // guarded by mutex; registration order

    // Takes the lock itself, and std::mutex is not recursive, so it must not be called with the
    // mutex held. The pointer is only compared, never dereferenced.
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

// Tells the integer types from the other kinds a QVariant can hold. Bool and double are not among
// them: boolean() tests for Bool separately, and byteCounts() refuses both.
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

// Meant for values that have passed isIntegerKind; only then does false mean unsigned. A signed
// type added there has to be added here as well, or byteCounts() would let its negative values
// through.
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
    // Keeps a reference, not a copy: the dictionary must outlive this object. That holds in
    // dispatchNotification, where both last for the call.
    explicit Arguments(const QVariantMap &userInfo) : _userInfo(userInfo) {}

    // Empty until a reading fails. Decoders stop at the first failure, so it names the first wrong
    // argument.
    const QString &problem() const { return _problem; }

    // A missing argument leaves *out untouched, so the caller has to pass an empty string to get
    // the empty value. Nothing is converted: the number 5 fails instead of becoming "5".
    bool string(int k, QString *out)
    {
        const QVariant v = value(k);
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
        // Unlike string(), this sets *out in all cases, first to false. A number 0 then reads as
        // false, 2 and -1 read as true, and the string "1" fails the reading.
        const QVariant v = value(k);
        *out = false;
        if (!v.isValid())
            return true;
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
        // A missing argument is built from an empty dictionary instead of being left alone, so it
        // passes through the same constructor as a dictionary that lacks all its keys.
        const QVariant v = value(k);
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
        // The dictionaries are read into a local list first, so a failed reading leaves *out as it
        // was.
        QList<QVariantMap> dictionaries;
        if (!dictionaryList(k, &dictionaries))
            return false;
        out->clear();
        out->reserve(dictionaries.size());
        for (const QVariantMap &d : std::as_const(dictionaries))
            out->append(T(d));
        return true;
    }

    // One element of the wrong kind fails the whole list. By then *out may hold the elements
    // before it, so the contents count only when the result is true.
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
            if (element.typeId() != QMetaType::QVariantMap)
                return fail(k, "an array of dictionaries");
            out->append(element.toMap());
        }
        return true;
    }

    // Reads like dictionaryList, with dates as elements. A QDateTime that is null or invalid fails
    // the whole list too, so handlers never see one.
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
            if (element.typeId() != QMetaType::QDateTime || !element.toDateTime().isValid())
                return fail(k, "an array of dates");
            // Converted to UTC so that handlers get one time specification, whatever the sender
            // used: 12:00 at UTC+2 arrives as 10:00 UTC.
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
            // The sign has to be tested before the conversion below: -1 as an unsigned 64-bit
            // number would read as 18446744073709551615 bytes free. Unsigned kinds skip the test,
            // as toLongLong could show their largest values as negative.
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
    // Gives an invalid QVariant when the key is absent, which the readers above take as a missing
    // argument. Position 2 looks up "param2".
    QVariant value(int k) const { return _userInfo.value(QStringLiteral("param%1").arg(k)); }

    // Records the reason and returns false, so that a reader can end with it in one statement. For
    // position 2 and a boolean the text is "param2 is not a boolean".
    bool fail(int k, const char *expected)
    {
        _problem = QStringLiteral("param%1 is not %2").arg(k).arg(QLatin1String(expected));
        return false;
    }

    const QVariantMap &_userInfo;
    QString _problem;
};

// One entry per selector: reads the arguments and answers the call of the handler, or an
// empty call when an argument is of the wrong kind.
using Decoder = Call (*)(Arguments &);

// Built on the first call and constant afterwards, so iterators into it stay valid for the life of
// the process. Initialization of a function-local static is thread-safe in C++. The keys must
// match the sender's selectors exactly, colons included.
const QHash<QString, Decoder> &selectorTable()
{
    static const QHash<QString, Decoder> table{
        {QStringLiteral("addBackupPlanNotification:succeeded:"),
         [](Arguments &a) -> Call {
             QString planId;
             bool succeeded = false;
             // The readings are joined with ||, so the first failure ends them, and the empty Call
             // returned is what makes dispatchNotification reject the notification.
             if (!a.string(1, &planId) || !a.boolean(2, &succeeded))
                 return {};
             // Captures by value because the Call may run long after this decoder's locals and the
             // notification dictionary are gone. It runs once per target, so the targets receive
             // the same decoded values.
             return [=](NSDaemonNotifications &t) { t.addBackupPlanNotification(planId, succeeded); };
         }},
        {QStringLiteral("removeBackupPlanNotification:succeeded:"),
         [](Arguments &a) -> Call {
             QString planId;
             bool succeeded = false;
             if (!a.string(1, &planId) || !a.boolean(2, &succeeded))
                 return {};
             return [=](NSDaemonNotifications &t) { t.removeBackupPlanNotification(planId, succeeded); };
         }},
        {QStringLiteral("modifyBackupPlanNotification:succeeded:"),
         [](Arguments &a) -> Call {
             QString planId;
             bool succeeded = false;
             if (!a.string(1, &planId) || !a.boolean(2, &succeeded))
                 return {};
             return [=](NSDaemonNotifications &t) { t.modifyBackupPlanNotification(planId, succeeded); };
         }},
        {QStringLiteral("fileTransferNotification:transferInfo:"),
         [](Arguments &a) -> Call {
             QString planId;
             TLTransferInfo transferInfo;
             if (!a.string(1, &planId) || !a.object(2, &transferInfo))
                 return {};
             return [=](NSDaemonNotifications &t) { t.fileTransferNotification(planId, transferInfo); };
         }},
        {QStringLiteral("backupPlanPropertiesChangedNotification:newProperties:"),
         [](Arguments &a) -> Call {
             QString planId;
             TLBackupPlanProperties properties;
             if (!a.string(1, &planId) || !a.object(2, &properties))
                 return {};
             return [=](NSDaemonNotifications &t) { t.backupPlanPropertiesChangedNotification(planId, properties); };
         }},
        {QStringLiteral("backupFailedNoRetryNotification:"),
         [](Arguments &a) -> Call {
             QString planId;
             if (!a.string(1, &planId))
                 return {};
             return [=](NSDaemonNotifications &t) { t.backupFailedNoRetryNotification(planId); };
         }},
        {QStringLiteral("deviceFreeSpaceNotification:"),
         [](Arguments &a) -> Call {
             QMap<QString, quint64> freeSpace;
             // A missing argument gives an empty map and still calls the handler; a single
             // negative or non-integer count drops the notification.
             if (!a.byteCounts(1, &freeSpace))
                 return {};
             return [=](NSDaemonNotifications &t) { t.deviceFreeSpaceNotification(freeSpace); };
         }},
        {QStringLiteral("initializingNotification"),
         [](Arguments &) -> Call { return [](NSDaemonNotifications &t) { t.initializingNotification(); }; }},
        {QStringLiteral("initializationDoneNotification"),
         [](Arguments &) -> Call { return [](NSDaemonNotifications &t) { t.initializationDoneNotification(); }; }},
        {QStringLiteral("incompatibleBackupPlansNotification"),
         [](Arguments &) -> Call {
             return [](NSDaemonNotifications &t) { t.incompatibleBackupPlansNotification(); };
         }},
        {QStringLiteral("pausedNotification"),
         [](Arguments &) -> Call { return [](NSDaemonNotifications &t) { t.pausedNotification(); }; }},
        {QStringLiteral("resumedNotification"),
         [](Arguments &) -> Call { return [](NSDaemonNotifications &t) { t.resumedNotification(); }; }},
        {QStringLiteral("globalSettingsUpdatedNotification:"),
         [](Arguments &a) -> Call {
             TLGlobalSettingsInfo settings;
             if (!a.object(1, &settings))
                 return {};
             return [=](NSDaemonNotifications &t) { t.globalSettingsUpdatedNotification(settings); };
         }},
        {QStringLiteral("directoryContentsNotification:files:directories:isLastBatch:"),
         [](Arguments &a) -> Call {
             QString requestId;
             QList<QVariantMap> files;
             QList<QVariantMap> directories;
             bool isLastBatch = false;
             // The positions follow the parts of the selector: request id, files, directories,
             // last-batch flag. A missing flag reads as false, so such a batch does not count as
             // the last one.
             if (!a.string(1, &requestId) || !a.dictionaryList(2, &files) || !a.dictionaryList(3, &directories)
                 || !a.boolean(4, &isLastBatch))
                 return {};
             return [=](NSDaemonNotifications &t) {
                 t.directoryContentsNotification(requestId, files, directories, isLastBatch);
             };
         }},
        {QStringLiteral("versionsNotification:versions:"),
         [](Arguments &a) -> Call {
             QString requestId;
             QList<TLVersionInfo> versions;
             if (!a.string(1, &requestId) || !a.objectList(2, &versions))
                 return {};
             return [=](NSDaemonNotifications &t) { t.versionsNotification(requestId, versions); };
         }},
        {QStringLiteral("searchResultsNotification:files:isLastBatch:"),
         [](Arguments &a) -> Call {
             QString requestId;
             QList<QVariantMap> files;
             bool isLastBatch = false;
             if (!a.string(1, &requestId) || !a.dictionaryList(2, &files) || !a.boolean(3, &isLastBatch))
                 return {};
             return [=](NSDaemonNotifications &t) { t.searchResultsNotification(requestId, files, isLastBatch); };
         }},
        {QStringLiteral("fetchSnapshotsResultsNotification:snapshots:isLastBatch:"),
         [](Arguments &a) -> Call {
             QString requestId;
             QList<QDateTime> snapshots;
             bool isLastBatch = false;
             // The snapshot dates reach the handler in UTC, in the order in which they were sent.
             if (!a.string(1, &requestId) || !a.dateList(2, &snapshots) || !a.boolean(3, &isLastBatch))
                 return {};
             return [=](NSDaemonNotifications &t) {
                 t.fetchSnapshotsResultsNotification(requestId, snapshots, isLastBatch);
             };
         }},
        {QStringLiteral("restoringNotification:path:"),
         [](Arguments &a) -> Call {
             QString requestId;
             QString path;
             if (!a.string(1, &requestId) || !a.string(2, &path))
                 return {};
             return [=](NSDaemonNotifications &t) { t.restoringNotification(requestId, path); };
         }},
        {QStringLiteral("restoreCompletedNotification:backupPlanId:path:failedFiles:"),
         [](Arguments &a) -> Call {
             QString requestId;
             QString planId;
             QString path;
             QList<TLErrorInfo> failedFiles;
             if (!a.string(1, &requestId) || !a.string(2, &planId) || !a.string(3, &path)
                 || !a.objectList(4, &failedFiles))
                 return {};
             return [=](NSDaemonNotifications &t) {
                 t.restoreCompletedNotification(requestId, planId, path, failedFiles);
             };
         }},
        {QStringLiteral("restoredFilesNotification:"),
         [](Arguments &a) -> Call {
             QVariant restoredFiles;
             // The result is not tested because any() accepts every value. A missing argument
             // reaches the handler as an invalid QVariant, so the handler has to check the type
             // itself.
             a.any(1, &restoredFiles);
             return [=](NSDaemonNotifications &t) { t.restoredFilesNotification(restoredFiles); };
         }},
        {QStringLiteral("addedFailedTransferNotification:forBackupPlan:"),
         [](Arguments &a) -> Call {
             TLErrorInfo failedTransfer;
             QString planId;
             // In the three failed-transfer selectors the error info comes first and the plan id
             // second, the reverse of the other selectors that carry a plan id and an object.
             if (!a.object(1, &failedTransfer) || !a.string(2, &planId))
                 return {};
             return [=](NSDaemonNotifications &t) { t.addedFailedTransferNotification(failedTransfer, planId); };
         }},
        {QStringLiteral("removedFailedTransferNotification:forBackupPlan:"),
         [](Arguments &a) -> Call {
             TLErrorInfo failedTransfer;
             QString planId;
             if (!a.object(1, &failedTransfer) || !a.string(2, &planId))
                 return {};
             return [=](NSDaemonNotifications &t) { t.removedFailedTransferNotification(failedTransfer, planId); };
         }},
        {QStringLiteral("updatedFailedTransferNotification:forBackupPlan:"),
         [](Arguments &a) -> Call {
             TLErrorInfo failedTransfer;
             QString planId;
             if (!a.object(1, &failedTransfer) || !a.string(2, &planId))
                 return {};
             return [=](NSDaemonNotifications &t) { t.updatedFailedTransferNotification(failedTransfer, planId); };
         }},
    };
    return table;
}

} // namespace

// Runs the task on the calling thread before dispatchNotification returns. The handlers have then
// already run when the caller sees Queued.
TLDaemonNotificationsDispatcher::Executor TLDaemonNotificationsDispatcher::inlineExecutor()
{
    return [](Task task) { task(); };
}

// Delivers on the thread the context object lives in, once its event loop reaches the task. The
// QPointer turns null when the object is destroyed, so a later notification is dropped with a
// warning instead of using a dangling pointer.
TLDaemonNotificationsDispatcher::Executor TLDaemonNotificationsDispatcher::queuedExecutor(QObject *context)
{
    return [context = QPointer<QObject>(context)](Task task) {
        QObject *receiver = context.data();
        if (!receiver) {
            KLOG_WARN(QStringLiteral("The delivery thread's object is gone: daemon notification dropped"));
            return;
        }
        // The receiver is also the context of the queued call: if it is destroyed before the event
        // is handled, Qt discards the event.
        QMetaObject::invokeMethod(receiver, std::move(task), Qt::QueuedConnection);
    };
}

// Looks the application up for each task, not once at creation. The executor can therefore be made
// before the QCoreApplication exists, but notifications that arrive before then are dropped.
TLDaemonNotificationsDispatcher::Executor TLDaemonNotificationsDispatcher::applicationThreadExecutor()
{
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
    // Tests the member, because the parameter has been moved from and its content can no longer be
    // relied on.
    TL_PARAMETER_ASSERT_TEXT(static_cast<bool>(_executor), "executor != nil");
}

// Gives up the dispatcher's reference to the State. Tasks still queued then fail to lock their
// weak pointer and do nothing, while a delivery already running keeps the State alive until it
// ends.
TLDaemonNotificationsDispatcher::~TLDaemonNotificationsDispatcher() = default;

// Duplicates are not filtered out: a target registered twice is called twice per notification. The
// dispatcher shares ownership, so a target stays alive until it is unregistered or the State goes
// away.
void TLDaemonNotificationsDispatcher::registerTarget(std::shared_ptr<NSDaemonNotifications> target)
{
    TL_PARAMETER_ASSERT_TEXT(target != nullptr, "target != nil");
    std::lock_guard lock(_state->mutex);
    _state->targets.push_back(std::move(target));
}

// Removes all registrations of the target, and does nothing if there are none. It does not wait
// for a handler already running on another thread; the snapshot in deliver keeps the target alive
// until that delivery is over.
void TLDaemonNotificationsDispatcher::unregisterTarget(const NSDaemonNotifications *target)
{
    // The removed references are released outside the lock: a target's destructor may
    // register or unregister others.
    std::vector<std::shared_ptr<NSDaemonNotifications>> removed;
    {
        std::lock_guard lock(_state->mutex);
        auto &targets = _state->targets;
        // A stable partition, so the remaining targets keep their registration order, which is
        // also the order in which they are called.
        auto kept = std::stable_partition(targets.begin(), targets.end(),
                                          [target](const auto &t) { return t.get() != target; });
        std::move(kept, targets.end(), std::back_inserter(removed));
        targets.erase(kept, targets.end());
    }
}

// Ignored means there was no usable selector or no decoder for it, Rejected means the arguments
// could not be read. Queued says only that the task was handed to the executor, which may still
// drop it, and not that a target handled it.
TLDaemonNotificationsDispatcher::Outcome TLDaemonNotificationsDispatcher::dispatchNotification(const QVariantMap &userInfo)
{
    const QVariant selectorValue = userInfo.value(QStringLiteral("selector"));
    if (selectorValue.typeId() != QMetaType::QString || selectorValue.toString().isEmpty()) {
        KLOG_DEBUG(QStringLiteral("Ignored a daemon notification without a selector"));
        return Outcome::Ignored;
    }
    const QString selector = selectorValue.toString();
    // The selector is looked up before the arguments are touched, so a notification this side does
    // not know costs no decoding and is logged at debug level only.
    const auto entry = selectorTable().constFind(selector);
    if (entry == selectorTable().cend()) {
        KLOG_DEBUG(QStringLiteral("Ignored daemon notification %1: no client handler of that name")
                       .arg(selector.left(kLoggedSelectorLength)));
        return Outcome::Ignored;
    }

    Arguments arguments(userInfo);
    Call call;
    // Decoding builds value objects from data of another process. An exception from one of them
    // ends here as Rejected and does not reach the caller.
    try {
        call = entry.value()(arguments);
    } catch (...) {
        TL_LOG_CAUGHT();
        return Outcome::Rejected;
    }
    if (!call) {
        // The selector is logged in full here because it matched a table key, so its length is
        // bounded, unlike that of an unknown one.
        KLOG_WARN(QStringLiteral("Dropped daemon notification %1: %2").arg(selector, arguments.problem()));
        return Outcome::Rejected;
    }

    // Captures the State weakly and not the dispatcher, so the task neither extends the life of
    // the targets nor touches a destroyed object. The selector goes along for the log line in
    // deliver.
    _executor([state = std::weak_ptr<State>(_state), selector, call = std::move(call)] {
        if (const std::shared_ptr<State> alive = state.lock())
            deliver(*alive, selector, call);
    });
    return Outcome::Queued;
}

// Works on the State it is given and needs no dispatcher, which may be gone by the time a queued
// task runs. Targets registered after the snapshot was taken do not get this notification.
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
    int receivers = 0;
    for (const auto &target : snapshot) {
        if (!state.isRegistered(target.get()))
            continue;
        // Cleared before each call, so that a flag left by the previous target is not charged to
        // this one.
        NSDaemonNotifications::t_notImplemented = false;
        // Caught per target: a handler that throws is logged and the targets after it are still
        // called.
        try {
            call(*target);
        } catch (...) {
            TL_LOG_CAUGHT();
        }
        // A target that leaves the flag set is not counted. One that threw with the flag still
        // clear is counted, since it did have a handler.
        if (!NSDaemonNotifications::t_notImplemented)
            ++receivers;
    }
    // Without this, a nested delivery would leave its own flag behind and the outer loop would
    // misjudge the target whose handler started it.
    NSDaemonNotifications::t_notImplemented = callerNotImplemented;
    if (receivers == 0)
        KLOG_DEBUG(QStringLiteral("No registered target handles %1").arg(selector));
}

// Sorted because QHash gives its keys in no defined order; callers get the same list on each run.
QStringList TLDaemonNotificationsDispatcher::knownSelectors()
{
    QStringList selectors = selectorTable().keys();
    selectors.sort();
    return selectors;
}
