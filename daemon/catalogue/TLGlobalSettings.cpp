/*
 * Keeps per-user settings in a map behind one mutex. Each access to the map holds the lock until
 * it is done and readers receive copies, so an answer stays usable after another thread replaces
 * or clears the entries.
 */
#include "daemon/catalogue/TLGlobalSettings.h"

TLGlobalSettings &TLGlobalSettings::sharedInstance()
{
    // Made once, thread-safely, and never destroyed: plan threads may still read it at exit.
    static TLGlobalSettings *settings = new TLGlobalSettings();
    return *settings;
}

void TLGlobalSettings::clear()
{
    std::lock_guard lock(_mutex);
    _settings.clear();
}

QMap<QString, TLGlobalSettingsInfo> TLGlobalSettings::allSettings() const
{
    std::lock_guard lock(_mutex);
    return _settings;
}

std::optional<TLGlobalSettingsInfo> TLGlobalSettings::userSettings(quint32 uid) const
{
    std::lock_guard lock(_mutex);
    const auto found = _settings.constFind(keyForUid(uid));
    if (found == _settings.constEnd())
        return std::nullopt;
    return found.value();
}

void TLGlobalSettings::setUserSettings(const TLGlobalSettingsInfo &settings)
{
    std::lock_guard lock(_mutex);
    _settings.insert(keyForUid(settings.uid()), settings);
}
