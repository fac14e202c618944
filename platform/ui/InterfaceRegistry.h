#pragma once

#include <QHash>
#include <QString>

#include <functional>
#include <mutex>

class QObject;

namespace platform::ui {

// Interface files by name. The code that owns an interface (a form compiled from a Designer file)
// registers a builder under its name, per bundle (empty: the application's). Loading a name runs
// the builder with the owner, which builds the form and connects the owner's outlets, then calls
// the owner's awake hook (an invokable "awakeFromNib", when it has one) before the load returns.
// Thread-safe registration; loading happens on the thread that owns the widgets (the main thread).
class InterfaceRegistry {
public:
    using Builder = std::function<void(QObject *owner)>;

    static InterfaceRegistry &instance();

    // A later registration of the same name and bundle replaces the earlier one.
    void registerInterface(const QString &name, Builder builder, const QString &bundle = QString());
    void unregisterInterface(const QString &name, const QString &bundle = QString());
    // Builds the named interface for `owner`; an unknown name loads nothing and answers false.
    bool load(const QString &name, QObject *owner, const QString &bundle = QString());

private:
    InterfaceRegistry() = default;

    std::mutex _mutex;
    QHash<QString, Builder> _builders; // guarded by _mutex; keyed "bundle/name"
};

} // namespace platform::ui
