#pragma once

#include "engine/model/plans/TLGlobalSettingsInfo.h"

#include <QMap>
#include <QString>

#include <mutex>
#include <optional>

// The daemon's cache of per-user global settings: one TLGlobalSettingsInfo per user that has
// settings, kept under the user id written in decimal ("501"). The master database fills it at
// start-up (TLMasterDBManager::loadGlobalSettings) and writes it back whole after a client
// changes a user's settings; clients and the plans' scans read it in between.
//
// The process's cache is sharedInstance(), made on first use and never destroyed; other
// instances serve tests. Thread-safe: one lock guards the map, and every answer is a copy.
class TLGlobalSettings {
public:
    static TLGlobalSettings &sharedInstance();

    // An empty cache.
    TLGlobalSettings() = default;
    TLGlobalSettings(const TLGlobalSettings &) = delete;
    TLGlobalSettings &operator=(const TLGlobalSettings &) = delete;

    // The key of a user's settings: the user id in decimal.
    static QString keyForUid(quint32 uid) { return QString::number(uid); }

    // Forgets every user's settings.
    void clear();
    // A copy of the map, keyed as keyForUid() says.
    QMap<QString, TLGlobalSettingsInfo> allSettings() const;
    // The user's settings, or nothing when the user has none.
    std::optional<TLGlobalSettingsInfo> userSettings(quint32 uid) const;
    // Keeps settings under their own uid, replacing earlier ones of that user.
    void setUserSettings(const TLGlobalSettingsInfo &settings);

private:
    mutable std::mutex _mutex;
    QMap<QString, TLGlobalSettingsInfo> _settings; // guarded by _mutex
};
