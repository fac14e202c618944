#pragma once

#include "engine/model/base/TLInfoObject.h"

#include <QMetaType>

// Dictionary keys (also the keyed coder's keys), in key order.
inline constexpr QLatin1StringView GLOBALSETTINGSINFO_UID{"Uid"};
inline constexpr QLatin1StringView GLOBALSETTINGSINFO_AUTODELETE{"Autodelete"};

// The settings the daemon keeps for one user: whose they are, and whether files and folders
// removed from the user's sources are removed from the user's backups as well. The daemon
// stores one record per user id in the master database, answers it to clients, and sends it
// in dictionary form when the settings change; the agent rebuilds it from there. The
// identifier is not used.
//
// Both forms hold "Uid" as an unsigned 32-bit number and "Autodelete" as a boolean, always
// written; reading, a missing key gives 0 or false, and a number of any kind is accepted.
// Coder order: the identifier, then the key order. Nothing is masked.
//
// A value type; copy() carries the user id and the flag but not the identifier. Not
// thread-safe: one record per thread, copies for the others.
class TLGlobalSettingsInfo : public TLInfoObject {
public:
    // User 0, autodelete off.
    TLGlobalSettingsInfo();
    explicit TLGlobalSettingsInfo(const QVariantMap &dictionary);
    explicit TLGlobalSettingsInfo(TLCoder &coder);

    static TLGlobalSettingsInfo globalSettingsInfo() { return TLGlobalSettingsInfo(); }
    static TLGlobalSettingsInfo globalSettingsInfoWithDictionary(const QVariantMap &dictionary)
    {
        return TLGlobalSettingsInfo(dictionary);
    }

    QString className() const override;
    void encodeWithCoder(TLCoder &coder) const override;
    QVariantMap toDictionary(bool mask) const override;
    std::unique_ptr<TLInfoObject> copy() const override;

    quint32 uid() const { return _uid; }
    bool autodelete() const { return _autodelete; }
    void setUid(quint32 uid) { _uid = uid; }
    void setAutodelete(bool autodelete) { _autodelete = autodelete; }

private:
    quint32 _uid = 0;
    bool _autodelete = false;
};

Q_DECLARE_METATYPE(TLGlobalSettingsInfo)
