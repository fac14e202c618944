/*
 * Provides the external-drive panel's plug-in object, with a form and a controller for each of the
 * three roles. The forms are registered under the bundle name during static initialisation, and
 * controllerForRole later uses that same name. Both template lists run Add, Change, Reattach;
 * swapping two entries would compile and give a role the wrong form or controller.
 */
#include "plugins/setup/TetheredDiskPanel/TLExternalHDDBaseController.h"
#include "plugins/setup/common/TLPanelPrincipal.h"

#include "engine/ui/NSCatImage.h"

#include "ui_AddDeviceView.h"
#include "ui_ChangeDeviceView.h"
#include "ui_ReattachDeviceView.h"

namespace {

constexpr const char *kBundleName = "TetheredDiskPanel";

// Its initialiser performs the registration, and its address lets the constructor find the bundle.
const bool kInterfacesRegistered =
    registerPanelForms<Ui::AddDeviceView, Ui::ChangeDeviceView, Ui::ReattachDeviceView>(kBundleName);

} // namespace

// The external-drive panel: rank 3, the generic removable-media icon.
class TLTetheredDiskPanel : public TLPanelPrincipal {
public:
    TLTetheredDiskPanel()
        : TLPanelPrincipal(TLPanelBundle::bundleOfCode(reinterpret_cast<const void *>(&kInterfacesRegistered)),
                           QStringLiteral("Removable Drive Plugin Name"), QStringLiteral("Removable Drive Plugin Description"), 3)
    {
    }
    bool hasCustomImage() const override { return false; }

protected:
    QImage makeImage() const override { return pictureOfIcon(NSCatImage::appleGenericRemovableMediaIcon()); }
    std::unique_ptr<TLPanelController> makeController(Role role) override
    {
        return controllerForRole<TLExternalHDDAddController, TLExternalHDDChangeController, TLExternalHDDReattachController>(
            role, kBundleName);
    }
};

TL_DEVICE_UI_PLUGIN(TLTetheredDiskPanel)
