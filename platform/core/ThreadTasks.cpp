/*
 * Passes work between threads through a locked queue: post() appends and then wakes the owning
 * thread's loop, customEvent() drains the queue there, and runAndWait() adds a promise that
 * carries completion or an exception back.
 */
#include "platform/core/ThreadTasks.h"

#include "platform/core/Logger.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#include <future>

namespace platform {

void ThreadTasks::post(std::function<void()> work)
{
    {
        std::lock_guard lock(_mutex);
        _work.push_back(std::move(work));
    }
    QCoreApplication::postEvent(this, new QEvent(QEvent::User));
}

void ThreadTasks::runAndWait(const std::function<void()> &work)
{
    // Waiting here would block the very loop that has to run the work.
    if (QThread::currentThread() == thread()) {
        work();
        return;
    }
    std::promise<void> done;
    std::future<void> ran = done.get_future();
    // Captures by reference, so this frame has to outlast the work; ran.get() waits for it.
    post([&work, &done] {
        try {
            work();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    ran.get();
}

void ThreadTasks::customEvent(QEvent *)
{
    // One wake-up event per post: each runs what is queued by then (later events find less).
    for (;;) {
        std::function<void()> next;
        {
            std::lock_guard lock(_mutex);
            if (_work.empty())
                return;
            // Taken out under the lock but run after its release, so work may itself call post()
            // without deadlock.
            next = std::move(_work.front());
            _work.pop_front();
        }
        try {
            next();
        } catch (const std::exception &e) {
            KLOG_ERROR(QStringLiteral("Exception caught. Exception name:std::exception reason:%1").arg(QString::fromUtf8(e.what())));
        } catch (...) {
            KLOG_ERROR(QStringLiteral("Exception caught. Exception name:unknown reason:unknown"));
        }
    }
}

} // namespace platform
