#include "plugins/setup/BuiltinDiskPanel/TLInternalHDDBaseController.h"
#include "plugins/setup/common/TLPanelPrincipal.h"

#include "engine/ui/NSCatImage.h"
#include "platform/ui/InterfaceRegistry.h"

#include "ui_View.h"
#include "ui_ChangeDeviceView.h"
#include "ui_ReattachDeviceView.h"

namespace {

constexpr const char *kBundleName = "BuiltinDiskPanel";

const bool kInterfacesRegistered = [] {
    auto &registry = platform::ui::InterfaceRegistry::instance();
    const QString bundle = QString::fromLatin1(kBundleName);
    registry.registerInterface(QStringLiteral("View"), &TLPanelController::buildForm<Ui::View>, bundle);
    registry.registerInterface(QStringLiteral("ChangeDeviceView"), &TLPanelController::buildForm<Ui::ChangeDeviceView>, bundle);
    registry.registerInterface(QStringLiteral("ReattachDeviceView"), &TLPanelController::buildForm<Ui::ReattachDeviceView>, bundle);
    return true;
}();

} // namespace

// The internal-drive panel: rank 5, the generic hard-disk icon.
class TLBuiltinDiskPanel : public TLPanelPrincipal {
public:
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
        switch (role) {
        case Role::Add: return controllerWithNib<TLInternalHDDAddController>(kBundleName, "View");
        case Role::Change: return controllerWithNib<TLInternalHDDChangeController>(kBundleName, "ChangeDeviceView");
        case Role::Reattach: return controllerWithNib<TLInternalHDDReattachController>(kBundleName, "ReattachDeviceView");
        }
        return nullptr;
    }
};

TL_DEVICE_UI_PLUGIN(TLBuiltinDiskPanel)
