/*
 * Keeps interface builders in a locked table and runs the one asked for against its owner,
 * followed by the owner's awake hook.
 */
#include "platform/ui/InterfaceRegistry.h"

#include <QMetaObject>
#include <QObject>

namespace platform::ui {

namespace {

QString interfaceKey(const QString &bundle, const QString &name)
{
    return bundle + QLatin1Char('/') + name;
}

} // namespace

// Allocated once and never deleted, so the table outlives static destruction at exit.
InterfaceRegistry &InterfaceRegistry::instance()
{
    static InterfaceRegistry *registry = new InterfaceRegistry();
    return *registry;
}

void InterfaceRegistry::registerInterface(const QString &name, Builder builder, const QString &bundle)
{
    std::lock_guard<std::mutex> hold(_mutex);
    _builders.insert(interfaceKey(bundle, name), std::move(builder));
}

void InterfaceRegistry::unregisterInterface(const QString &name, const QString &bundle)
{
    std::lock_guard<std::mutex> hold(_mutex);
    _builders.remove(interfaceKey(bundle, name));
}

bool InterfaceRegistry::load(const QString &name, QObject *owner, const QString &bundle)
{
    Builder builder;
    {
        // The builder is copied under the lock and run after it is released, so a builder may
        // itself load or register interfaces without deadlocking on the non-recursive mutex.
        std::lock_guard<std::mutex> hold(_mutex);
        builder = _builders.value(interfaceKey(bundle, name));
    }
    // An unknown key yields an empty std::function, which would throw if called.
    if (!builder || !owner)
        return false;
    builder(owner);
    if (owner->metaObject()->indexOfMethod("awakeFromNib()") >= 0)
        QMetaObject::invokeMethod(owner, "awakeFromNib", Qt::DirectConnection);
    return true;
}

} // namespace platform::ui
