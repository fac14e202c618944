#include "plugins/setup/TetheredDiskPanel/TLExternalHDDBaseController.h"
#include "plugins/setup/common/TLPanelPrincipal.h"

#include "engine/ui/NSCatImage.h"
#include "platform/ui/InterfaceRegistry.h"

#include "ui_AddDeviceView.h"
#include "ui_ChangeDeviceView.h"
#include "ui_ReattachDeviceView.h"

namespace {

constexpr const char *kBundleName = "TetheredDiskPanel";

const bool kInterfacesRegistered = [] {
    auto &registry = platform::ui::InterfaceRegistry::instance();
    const QString bundle = QString::fromLatin1(kBundleName);
    registry.registerInterface(QStringLiteral("AddDeviceView"), &TLPanelController::buildForm<Ui::AddDeviceView>, bundle);
    registry.registerInterface(QStringLiteral("ChangeDeviceView"), &TLPanelController::buildForm<Ui::ChangeDeviceView>, bundle);
    registry.registerInterface(QStringLiteral("ReattachDeviceView"), &TLPanelController::buildForm<Ui::ReattachDeviceView>, bundle);
    return true;
}();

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
        switch (role) {
        case Role::Add: return controllerWithNib<TLExternalHDDAddController>(kBundleName, "AddDeviceView");
        case Role::Change: return controllerWithNib<TLExternalHDDChangeController>(kBundleName, "ChangeDeviceView");
        case Role::Reattach: return controllerWithNib<TLExternalHDDReattachController>(kBundleName, "ReattachDeviceView");
        }
        return nullptr;
    }
};

TL_DEVICE_UI_PLUGIN(TLTetheredDiskPanel)
