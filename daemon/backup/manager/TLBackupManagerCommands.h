#pragma once

#include "daemon/backup/server/TLCommandTargets.h"

class TLBackupManager;

// The backup manager as the command server reaches it: the global state, the registry's owners
// of plans and each user's global settings. What no component serves yet answers NotSupported;
// plan commands never get here while no plan runs (the server answers UnknownBackupPlan).
//
// Thread-safe: every answer reads the manager's locked state or the settings cache.
class TLBackupManagerCommands final : public TLBackupManagerFace {
public:
    explicit TLBackupManagerCommands(TLBackupManager &manager) : _manager(manager) {}

    bool isInitializationDone() const override;
    std::optional<uid_t> ownerOfPlan(const QString &planId) const override;
    TLCommandResult forward(const TLDaemonCommands::Method &method, const TLCommandCaller &caller,
                            const QVariantList &arguments) override;

private:
    TLCommandResult queryGlobalSettings(const QVariantList &arguments) const;
    TLCommandResult updateGlobalSettings(const QVariantList &arguments);

    TLBackupManager &_manager;
};
