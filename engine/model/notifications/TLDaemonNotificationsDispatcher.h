#pragma once

#include "engine/model/notifications/NSDaemonNotifications.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>

class QObject;

// Turns the daemon's notifications into calls of the handlers of registered targets
// (NSDaemonNotifications). The entry, dispatchNotification(), takes the notification's user
// information: the client selector under "selector" and its arguments under "param1" to
// "param4". The selector is looked up in a fixed table of the selectors the suite knows (see
// knownSelectors()); each entry checks and converts the arguments to the handler's types and
// calls that handler. Nothing outside the table is ever called, and no value is ever taken
// for an address.
//
// Delivery runs on the thread the executor names: the entry converts the arguments at once,
// then hands one task per notification to the executor, which calls the targets registered
// when the task runs, in registration order. A target registered twice is called twice; a
// target unregistered before or during a delivery is not called by it. Tasks run in the order
// the executor runs them (a queued executor keeps the order of one sending thread).
//
// Targets are kept alive while registered. Thread-safe: the entry may be called on any thread
// (the bus thread), registration on any thread; the handlers run on the executor's thread.
class TLDaemonNotificationsDispatcher {
public:
    using Task = std::function<void()>;
    // Runs (or arranges to run) a task on the thread deliveries belong to.
    using Executor = std::function<void(Task)>;

    enum class Outcome {
        Queued,   // the arguments were good; the task went to the executor
        Ignored,  // no selector, or one outside the table: nothing happens (debug log)
        Rejected, // an argument of the wrong kind: nothing is called (warning log)
    };

    // Runs the task at once, on the calling thread (tests, tools without an event loop).
    static Executor inlineExecutor();
    // Queues the task to the thread of `context` (Qt's queued invocation): the task runs when
    // that thread's event loop gets to it, and is dropped when `context` is gone by then. The
    // executor must not be called while `context` is being destroyed.
    static Executor queuedExecutor(QObject *context);
    // Queues the task to the thread of the application object (QCoreApplication); without an
    // application object there is no loop to deliver on, and the task is dropped with a warning.
    static Executor applicationThreadExecutor();

    // The process's dispatcher, made on first use with applicationThreadExecutor() and never
    // destroyed. The bus subscription feeding it calls dispatchNotification().
    static TLDaemonNotificationsDispatcher &sharedDaemonNotificationsDispatcher();

    // A dispatcher of its own (tests, or a second event loop). Raises kTLInvalidParameterException
    // when `executor` is empty. Tasks still queued when it is destroyed do nothing.
    explicit TLDaemonNotificationsDispatcher(Executor executor);
    ~TLDaemonNotificationsDispatcher();
    TLDaemonNotificationsDispatcher(const TLDaemonNotificationsDispatcher &) = delete;
    TLDaemonNotificationsDispatcher &operator=(const TLDaemonNotificationsDispatcher &) = delete;

    // Appends the target (kept alive until unregistered). Raises kTLInvalidParameterException
    // for a null target.
    void registerTarget(std::shared_ptr<NSDaemonNotifications> target);
    // Removes every occurrence of the target; an unknown target is ignored.
    void unregisterTarget(const NSDaemonNotifications *target);

    // The entry: checks the user information and queues the delivery. See Outcome.
    Outcome dispatchNotification(const QVariantMap &userInfo);

    // The selectors of the table, sorted.
    static QStringList knownSelectors();

private:
    struct State;
    static void deliver(State &state, const QString &selector,
                        const std::function<void(NSDaemonNotifications &)> &call);

    std::shared_ptr<State> _state; // shared with the queued tasks, which hold it weakly
    Executor _executor;
};
