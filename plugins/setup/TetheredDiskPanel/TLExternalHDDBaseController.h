#pragma once

#include "plugins/setup/common/TLLocalDiskController.h"

// The external-drive panel's controllers: a folder on an external disk (a disk image is allowed
// for Add and Change, not for Reattach), with the probe file for Add and Change.
class TLExternalHDDBaseController : public TLLocalDiskController {
    Q_OBJECT
protected:
    TLExternalHDDBaseController(const TLPanelBundle &bundle, Role role) : TLLocalDiskController(bundle, Disk::External, role) {}
};

class TLExternalHDDAddController : public TLExternalHDDBaseController {
    Q_OBJECT
public:
    explicit TLExternalHDDAddController(const TLPanelBundle &bundle) : TLExternalHDDBaseController(bundle, Role::Add) {}
};

class TLExternalHDDChangeController : public TLExternalHDDBaseController {
    Q_OBJECT
public:
    explicit TLExternalHDDChangeController(const TLPanelBundle &bundle) : TLExternalHDDBaseController(bundle, Role::Change) {}
};

class TLExternalHDDReattachController : public TLExternalHDDBaseController {
    Q_OBJECT
public:
    explicit TLExternalHDDReattachController(const TLPanelBundle &bundle) : TLExternalHDDBaseController(bundle, Role::Reattach) {}
};
