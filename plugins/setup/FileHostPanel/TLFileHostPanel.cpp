/*
 * Sets up the FTP panel as a plug-in: static initialization registers its three forms under the
 * bundle name, and the principal object later picks one of the three FTP controllers by role.
 * makeController passes the same name, so the two have to change together.
 */
#include "plugins/setup/FileHostPanel/TLFTPBaseController.h"
#include "plugins/setup/common/TLPanelPrincipal.h"

#include "engine/ui/NSCatImage.h"

#include "ui_AddDeviceView.h"
#include "ui_ChangeDeviceView.h"
#include "ui_ReattachDeviceView.h"

namespace {

constexpr const char *kBundleName = "FileHostPanel";

const bool kInterfacesRegistered =
    registerPanelForms<Ui::AddDeviceView, Ui::ChangeDeviceView, Ui::ReattachDeviceView>(kBundleName);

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
        // No add view name is given here or at registration, so both rely on the default.
        return controllerForRole<TLFTPAddController, TLFTPChangeController, TLFTPReattachController>(
            role, kBundleName);
    }
};

TL_DEVICE_UI_PLUGIN(TLFileHostPanel)
