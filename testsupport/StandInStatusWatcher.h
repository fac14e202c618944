#pragma once

#include <QDBusVirtualObject>
#include <QStringList>

#include <mutex>

namespace testsupport {

// The tray's watcher (org.kde.StatusNotifierWatcher) as a test stands in for it: a host is
// registered, and each item that registers is kept as "<bus name> <object path>". Register it on
// a connection of the test's session bus:
//   connection.registerVirtualObject(StandInStatusWatcher::kPath, &watcher);
//   connection.registerService(StandInStatusWatcher::kService);
// Its calls arrive on the bus thread; items() is thread-safe.
class StandInStatusWatcher final : public QDBusVirtualObject {
public:
    static constexpr const char *kService = "org.kde.StatusNotifierWatcher";
    static constexpr const char *kPath = "/StatusNotifierWatcher";

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;
    QString introspect(const QString &) const override;
    QStringList items() const;

private:
    mutable std::mutex _mutex;
    QStringList _items;
};

} // namespace testsupport
