/*
 * Looks preferences up in two layers: the values of a property list file, then the registered
 * defaults, which live in memory and are not written out. A change updates memory first and then
 * rewrites the whole file. Both constructors and synchronize load through setStorePath.
 */
#include "platform/ui/UserDefaults.h"

#include "platform/plist/PropertyList.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <map>
#include <memory>
#include <stdexcept>

namespace platform::ui {

namespace {
QString keyOfPath(const QString &keyPath)
{
    // The 7 is the length of "values.", so "values.volume" gives "volume"; a path without the
    // prefix is taken as the key itself.
    return keyPath.startsWith(QStringLiteral("values.")) ? keyPath.mid(7) : keyPath;
}
} // namespace

UserDefaults &UserDefaults::standard()
{
    static UserDefaults defaults;
    return defaults;
}

UserDefaults::UserDefaults()
{
    setStorePath(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                 + QStringLiteral("/hvkestrove/UserDefaults.plist"));
}

UserDefaults::UserDefaults(const QString &path) { setStorePath(path); }

UserDefaults &UserDefaults::domain(const QString &name)
{
    if (name.isEmpty() || name == QLatin1StringView(".") || name == QLatin1StringView("..") ||
        name.contains(QLatin1Char('/')) || name.contains(QChar(0)))
        throw std::invalid_argument("a defaults domain is one plain path component");
    static std::map<QString, std::unique_ptr<UserDefaults>> domains;
    // A new name gets an empty slot, filled just below. The object sits on the heap and is not
    // replaced later, so references handed out stay valid.
    std::unique_ptr<UserDefaults> &slot = domains[name];
    if (!slot)
        slot.reset(new UserDefaults(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                                    QStringLiteral("/hvkestrove/") + name + QStringLiteral(".plist")));
    return *slot;
}

void UserDefaults::synchronize() { setStorePath(_path); }

void UserDefaults::setStorePath(const QString &path)
{
    _path = path;
    // This replaces the whole map, so a missing file leaves no stored values; registered defaults
    // are untouched.
    _values = QFileInfo::exists(path) ? plist::readDictionaryFile(path) : QVariantMap();
}

void UserDefaults::registerDefaults(const QVariantMap &defaults)
{
    for (auto it = defaults.begin(); it != defaults.end(); ++it)
        _registered.insert(it.key(), it.value());
}

QVariant UserDefaults::value(const QString &key) const
{
    // The test is for the key's presence, so even a stored invalid value hides the registered
    // default.
    return _values.contains(key) ? _values.value(key) : _registered.value(key);
}

bool UserDefaults::setValue(const QString &key, const QVariant &value)
{
    _values.insert(key, value);
    // The folder may not exist before the first write.
    QDir().mkpath(QFileInfo(_path).path());
    return plist::writeFile(_path, _values);
}

QVariant UserDefaults::valueForKeyPath(const QString &keyPath) const { return value(keyOfPath(keyPath)); }

bool UserDefaults::setValueForKeyPath(const QString &keyPath, const QVariant &value)
{
    return setValue(keyOfPath(keyPath), value);
}

} // namespace platform::ui
