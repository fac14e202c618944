#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace platform::ui {

// The user's preferences: defaults registered by the application at start, and the values set,
// kept in one property list per user written whole and atomically at every change
// ("$XDG_CONFIG_HOME/hvkestrove/UserDefaults.plist" unless a test points it elsewhere). Key paths
// of the form "values.X" name key X, as the interface's bindings write them. Main thread.
class UserDefaults {
public:
    static UserDefaults &standard();
    // A named domain beside the application's: another program's own defaults (its bundle id) or
    // the suite's global domain (kGlobalDomain), kept in "<config>/hvkestrove/<name>.plist". Made
    // at the first call; the name must be one plain path component, else the call raises
    // std::invalid_argument.
    static UserDefaults &domain(const QString &name);
    static constexpr const char *kGlobalDomain = "global";
    // Reads the store file again (another program may have written it).
    void synchronize();

    void setStorePath(const QString &path); // reads the file there (tests)
    QString storePath() const { return _path; }
    void registerDefaults(const QVariantMap &defaults);
    QVariant value(const QString &key) const;
    bool setValue(const QString &key, const QVariant &value);
    QVariant valueForKeyPath(const QString &keyPath) const;
    bool setValueForKeyPath(const QString &keyPath, const QVariant &value);

private:
    UserDefaults();
    explicit UserDefaults(const QString &path);

    QString _path;
    QVariantMap _registered;
    QVariantMap _values;
};

} // namespace platform::ui
