/*
 * Keeps two tables in step under one lock: each uid's connection names, oldest first, and each
 * name's uid. Adding and removing change both, so a name found in one is also in the other, and a
 * uid without names has no list. Lookups by name use the second table; the names to notify are
 * read from the first.
 */
#include "daemon/backup/server/TLNotificationListeners.h"

std::optional<QString> TLNotificationListeners::add(const QString &uniqueName, uid_t uid)
{
    std::lock_guard lock(_mutex);
    if (_uidOf.contains(uniqueName))
        return std::nullopt;
    QStringList &names = _byUid[uid];
    std::optional<QString> dropped;
    // With 32 names held, the first is taken out before the 33rd goes in, so the list stays at 32.
    if (names.size() >= kMaxPerUid) {
        dropped = names.takeFirst();
        _uidOf.remove(*dropped);
    }
    names.append(uniqueName);
    _uidOf.insert(uniqueName, uid);
    return dropped;
}

void TLNotificationListeners::remove(const QString &uniqueName)
{
    std::lock_guard lock(_mutex);
    const auto it = _uidOf.constFind(uniqueName);
    if (it == _uidOf.cend())
        return;
    // Copied out first, because the erase below invalidates the iterator.
    const uid_t uid = *it;
    _uidOf.erase(it);
    QStringList &names = _byUid[uid];
    names.removeOne(uniqueName);
    if (names.isEmpty())
        _byUid.remove(uid);
}

QStringList TLNotificationListeners::recipients(uid_t uid) const
{
    // Copies of the characters, not of the lists: a list or name shared with the stored ones
    // would be released on another thread inside Qt, where ThreadSanitizer sees no ordering.
    std::lock_guard lock(_mutex);
    QStringList names;
    const auto copyOf = [&](uid_t listener) {
        const auto found = _byUid.constFind(listener);
        if (found == _byUid.cend())
            return;
        for (const QString &name : *found)
            names.append(QString(name.constData(), name.size()));
    };
    copyOf(uid);
    // For uid 0 root's list is already in the answer; a second pass would name each listener
    // twice.
    if (uid != 0)
        copyOf(0);
    return names;
}

QStringList TLNotificationListeners::listenersOf(uid_t uid) const
{
    std::lock_guard lock(_mutex);
    return _byUid.value(uid);
}

bool TLNotificationListeners::contains(const QString &uniqueName) const
{
    std::lock_guard lock(_mutex);
    return _uidOf.contains(uniqueName);
}

int TLNotificationListeners::size() const
{
    std::lock_guard lock(_mutex);
    return static_cast<int>(_uidOf.size());
}
