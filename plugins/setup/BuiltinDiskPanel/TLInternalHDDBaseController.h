#pragma once

#include "plugins/setup/common/TLLocalDiskController.h"

// The internal-drive panel's controllers: a folder on an internal disk, by default "Tolvane Backups"
// in the home folder (made when missing); the probe file for Add only, and Change checks only the
// base entries.
class TLInternalHDDBaseController : public TLLocalDiskController {
    Q_OBJECT
protected:
    TLInternalHDDBaseController(const TLPanelBundle &bundle, Role role) : TLLocalDiskController(bundle, Disk::Internal, role) {}
};

class TLInternalHDDAddController : public TLInternalHDDBaseController {
    Q_OBJECT
public:
    explicit TLInternalHDDAddController(const TLPanelBundle &bundle) : TLInternalHDDBaseController(bundle, Role::Add) {}
};

class TLInternalHDDChangeController : public TLInternalHDDBaseController {
    Q_OBJECT
public:
    explicit TLInternalHDDChangeController(const TLPanelBundle &bundle) : TLInternalHDDBaseController(bundle, Role::Change) {}
};

class TLInternalHDDReattachController : public TLInternalHDDBaseController {
    Q_OBJECT
public:
    explicit TLInternalHDDReattachController(const TLPanelBundle &bundle) : TLInternalHDDBaseController(bundle, Role::Reattach) {}
};
