#pragma once

#include "daemon/backup/server/TLCommandTargets.h"

// The restore service's face while the daemon has none: it knows no handle, and answers every
// command NotSupported.
class TLUnavailableRestoreService final : public TLRestoreServiceFace {
public:
    std::optional<uid_t> ownerOfHandle(const QString &handle) const override;
    TLCommandResult forward(const TLDaemonCommands::Method &method, const TLCommandCaller &caller,
                            const QVariantList &arguments) override;
};
