#pragma once

#include "daemon/backup/server/TLCommandTargets.h"

class TLBackupManager;

// The backup manager as the command server reaches it: the global state, the plan registry (plans
// added, removed, changed, moved, paused and resumed; their definitions, properties and failures),
// the destination query and each user's global settings. What no component serves yet answers
// NotSupported. Plans that clients add are made and started on the manager's plan thread.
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
    TLCommandResult addBackupPlan(const QVariantList &arguments);

    TLBackupManager &_manager;
};
