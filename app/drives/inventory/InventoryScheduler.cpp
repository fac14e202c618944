/*
 * Runs one-shot delays on QTimer: the shared scheduler returns a handle around a heap-allocated
 * QTimer, which deletes itself after it fires or is invalidated, so dropping the handle does not
 * stop it.
 */
#include "app/drives/inventory/InventoryScheduler.h"

#include <QPointer>
#include <QTimer>

namespace hvapp {

namespace {

class QtTimer final : public InventoryTimer {
public:
    QtTimer(std::chrono::milliseconds delay, std::function<void()> action) : _timer(new QTimer)
    {
        _timer->setSingleShot(true);
        QObject::connect(_timer, &QTimer::timeout, _timer, [timer = _timer, action = std::move(action)] {
            // deleteLater rather than delete: the running lambda belongs to this timer's
            // connection and must outlive action().
            timer->deleteLater();
            action();
        });
        _timer->start(delay);
    }
    ~QtTimer() override = default; // a timer that has not fired still fires: the owner invalidates it

    void invalidate() override
    {
        if (_timer) {
            _timer->stop();
            _timer->deleteLater();
        }
    }
    bool isValid() const override { return _timer && _timer->isActive(); }

private:
    // Becomes null once the QTimer is deleted, so a late invalidate() does nothing.
    QPointer<QTimer> _timer;
};

class QtScheduler final : public InventoryScheduler {
public:
    std::shared_ptr<InventoryTimer> schedule(std::chrono::milliseconds delay, std::function<void()> action) override
    {
        return std::make_shared<QtTimer>(delay, std::move(action));
    }
};

} // namespace

InventoryScheduler &InventoryScheduler::qtScheduler()
{
    static QtScheduler *scheduler = new QtScheduler;
    return *scheduler;
}

} // namespace hvapp
