/*
 * Registers the three forms of the internal-drive panel during static initialization, and offers a
 * principal object that describes the panel and makes the controller for the role asked for. Forms
 * and controllers are matched through the bundle name and the add view's name, so both have to be
 * the same at registration and in makeController.
 */
#include "plugins/setup/BuiltinDiskPanel/TLInternalHDDBaseController.h"
#include "plugins/setup/common/TLPanelPrincipal.h"

#include "engine/ui/NSCatImage.h"

#include "ui_View.h"
#include "ui_ChangeDeviceView.h"
#include "ui_ReattachDeviceView.h"

namespace {

constexpr const char *kBundleName = "BuiltinDiskPanel";

// The add view is named "View" in this bundle.
constexpr const char *kAddViewName = "View";

const bool kInterfacesRegistered =
    registerPanelForms<Ui::View, Ui::ChangeDeviceView, Ui::ReattachDeviceView>(kBundleName, kAddViewName);

} // namespace

// The internal-drive panel: rank 5, the generic hard-disk icon.
class TLBuiltinDiskPanel : public TLPanelPrincipal {
public:
    // The address only has to lie inside this library: it tells bundleOfCode which bundle the code
    // belongs to.
    TLBuiltinDiskPanel()
        : TLPanelPrincipal(TLPanelBundle::bundleOfCode(reinterpret_cast<const void *>(&kInterfacesRegistered)),
                           QStringLiteral("Internal Drive Plugin Name"), QStringLiteral("Interval Drive Plugin Description"), 5)
    {
    }
    bool hasCustomImage() const override { return false; }

protected:
    QImage makeImage() const override { return pictureOfIcon(NSCatImage::appleGenericHardDiskIcon()); }
    std::unique_ptr<TLPanelController> makeController(Role role) override
    {
        return controllerForRole<TLInternalHDDAddController, TLInternalHDDChangeController, TLInternalHDDReattachController>(
            role, kBundleName, kAddViewName);
    }
};

TL_DEVICE_UI_PLUGIN(TLBuiltinDiskPanel)
