/*
 * Provides the online-disk panel's plug-in object: three forms registered during static
 * initialisation, one controller class per role, and an icon put together from two pictures. Form
 * and controller lists both run Add, Change, Reattach, and that order is what ties a role to its
 * form and class.
 */
#include "plugins/setup/WebVolumePanel/TLInternetDiskBaseController.h"
#include "plugins/setup/common/TLPanelPrincipal.h"

#include "engine/ui/NSCatImage.h"

#include "ui_AddDeviceView.h"
#include "ui_ChangeDeviceView.h"
#include "ui_ReattachDeviceView.h"

namespace {

constexpr const char *kBundleName = "WebVolumePanel";

// Evaluated when the module is loaded; the constructor needs its address to find the bundle.
const bool kInterfacesRegistered =
    registerPanelForms<Ui::AddDeviceView, Ui::ChangeDeviceView, Ui::ReattachDeviceView>(kBundleName);

} // namespace

// The online-disk panel: rank 1, the generic file-server icon badged with the "Steadfile" picture
// (a PNG of the bundle; without it, the plain icon).
class TLWebVolumePanel : public TLPanelPrincipal {
public:
    TLWebVolumePanel()
        : TLPanelPrincipal(TLPanelBundle::bundleOfCode(reinterpret_cast<const void *>(&kInterfacesRegistered)),
                           QStringLiteral("TolvaneInternetDisk Plugin Name"), QStringLiteral("TolvaneInternetDisk Plugin Description"), 1)
    {
    }
    bool hasCustomImage() const override { return true; }

protected:
    QImage makeImage() const override
    {
        const QImage base = pictureOfIcon(NSCatImage::appleGenericFileServerIcon());
        const QImage badge(bundle().resourcePath() + QStringLiteral("/Steadfile.png"));
        // The badge is an extra: without it the panel still has a usable icon, so nothing is
        // logged.
        if (badge.isNull())
            return base;
        return NSCatImage::putBadge(base, badge, 1, QSize(48, 48));
    }
    std::unique_ptr<TLPanelController> makeController(Role role) override
    {
        // Every role has a controller here, Reattach included.
        return controllerForRole<TLInternetDiskAddController, TLInternetDiskChangeController, TLInternetDiskReattachController>(
            role, kBundleName);
    }
};

TL_DEVICE_UI_PLUGIN(TLWebVolumePanel)
