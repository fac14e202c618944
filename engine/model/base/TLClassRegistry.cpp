/*
 * Keeps a mutex-guarded map from class name to factory, which registrars fill and clear and
 * decoding reads. Each access holds the lock only for the map operation itself.
 */
#include "engine/model/base/TLClassRegistry.h"

TLClassRegistry &TLClassRegistry::instance()
{
    static TLClassRegistry *registry = new TLClassRegistry; // never destroyed: registrars leave at exit
    return *registry;
}

bool TLClassRegistry::registerClass(const QString &className, Factory factory)
{
    if (className.isEmpty() || !factory)
        return false;
    std::lock_guard lock(_mutex);
    return _factories.emplace(className, std::move(factory)).second;
}

void TLClassRegistry::unregisterClass(const QString &className)
{
    std::lock_guard lock(_mutex);
    _factories.erase(className);
}

// Hands out a copy, so the factory runs after the lock is released; a factory that decodes nested
// objects comes back here, and the mutex is not recursive.
TLClassRegistry::Factory TLClassRegistry::factoryFor(const QString &className) const
{
    std::lock_guard lock(_mutex);
    const auto it = _factories.find(className);
    return it == _factories.end() ? Factory() : it->second;
}

bool TLClassRegistry::isRegistered(const QString &className) const
{
    std::lock_guard lock(_mutex);
    return _factories.count(className) != 0;
}

QStringList TLClassRegistry::classNames() const
{
    std::lock_guard lock(_mutex);
    QStringList names;
    for (const auto &entry : _factories)
        names.append(entry.first);
    return names;
}
