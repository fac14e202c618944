#include "platform/ui/UserDefaults.h"

#include "platform/plist/PropertyList.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace platform::ui {

namespace {
QString keyOfPath(const QString &keyPath)
{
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

void UserDefaults::setStorePath(const QString &path)
{
    _path = path;
    _values = QFileInfo::exists(path) ? plist::readDictionaryFile(path) : QVariantMap();
}

void UserDefaults::registerDefaults(const QVariantMap &defaults)
{
    for (auto it = defaults.begin(); it != defaults.end(); ++it)
        _registered.insert(it.key(), it.value());
}

QVariant UserDefaults::value(const QString &key) const
{
    return _values.contains(key) ? _values.value(key) : _registered.value(key);
}

bool UserDefaults::setValue(const QString &key, const QVariant &value)
{
    _values.insert(key, value);
    QDir().mkpath(QFileInfo(_path).path());
    return plist::writeFile(_path, _values);
}

QVariant UserDefaults::valueForKeyPath(const QString &keyPath) const { return value(keyOfPath(keyPath)); }

bool UserDefaults::setValueForKeyPath(const QString &keyPath, const QVariant &value)
{
    return setValue(keyOfPath(keyPath), value);
}

} // namespace platform::ui
