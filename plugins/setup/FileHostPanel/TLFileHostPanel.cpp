#include "plugins/setup/FileHostPanel/TLFTPBaseController.h"
#include "plugins/setup/common/TLPanelPrincipal.h"

#include "engine/ui/NSCatImage.h"
#include "platform/ui/InterfaceRegistry.h"

#include "ui_AddDeviceView.h"
#include "ui_ChangeDeviceView.h"
#include "ui_ReattachDeviceView.h"

namespace {

constexpr const char *kBundleName = "FileHostPanel";

const bool kInterfacesRegistered = [] {
    auto &registry = platform::ui::InterfaceRegistry::instance();
    const QString bundle = QString::fromLatin1(kBundleName);
    registry.registerInterface(QStringLiteral("AddDeviceView"), &TLPanelController::buildForm<Ui::AddDeviceView>, bundle);
    registry.registerInterface(QStringLiteral("ChangeDeviceView"), &TLPanelController::buildForm<Ui::ChangeDeviceView>, bundle);
    registry.registerInterface(QStringLiteral("ReattachDeviceView"), &TLPanelController::buildForm<Ui::ReattachDeviceView>, bundle);
    return true;
}();

} // namespace

// The FTP-server panel: rank 6, the generic file-server icon.
class TLFileHostPanel : public TLPanelPrincipal {
public:
    TLFileHostPanel()
        : TLPanelPrincipal(TLPanelBundle::bundleOfCode(reinterpret_cast<const void *>(&kInterfacesRegistered)),
                           QStringLiteral("FTP Plugin Name"), QStringLiteral("FTP Plugin Description"), 6)
    {
    }
    bool hasCustomImage() const override { return false; }

protected:
    QImage makeImage() const override { return pictureOfIcon(NSCatImage::appleGenericFileServerIcon()); }
    std::unique_ptr<TLPanelController> makeController(Role role) override
    {
        switch (role) {
        case Role::Add: return controllerWithNib<TLFTPAddController>(kBundleName, "AddDeviceView");
        case Role::Change: return controllerWithNib<TLFTPChangeController>(kBundleName, "ChangeDeviceView");
        case Role::Reattach: return controllerWithNib<TLFTPReattachController>(kBundleName, "ReattachDeviceView");
        }
        return nullptr;
    }
};

TL_DEVICE_UI_PLUGIN(TLFileHostPanel)
