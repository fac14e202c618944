/*
 * Provides the photo-printing panel's plug-in object and registers its forms. The add and change
 * forms are picked by name in makeController, while the login-error form is loaded later by its
 * own window class, under the same bundle name. Registration happens during static initialisation,
 * so the names are in the registry before a controller or the error window needs them.
 */
#include "plugins/setup/PrintShopPanel/TLShutterflyBaseController.h"
#include "plugins/setup/PrintShopPanel/TLShutterflyLoginAccountError.h"
#include "plugins/setup/common/TLPanelPrincipal.h"

#include "platform/core/Logger.h"
#include "platform/ui/InterfaceRegistry.h"

#include "ui_ShutterflyView.h"

namespace {

constexpr const char *kBundleName = "PrintShopPanel";

// One form serves the add and the change view; the login-error window is a form of its own.
bool registerForms()
{
    auto &registry = platform::ui::InterfaceRegistry::instance();
    const QString bundle = QString::fromLatin1(kBundleName);
    registry.registerInterface(QStringLiteral("AddDeviceView"), &TLPanelController::buildForm<Ui::ShutterflyView>, bundle);
    registry.registerInterface(QStringLiteral("ChangeDeviceView"), &TLPanelController::buildForm<Ui::ShutterflyView>, bundle);
    registry.registerInterface(QStringLiteral("ShutterflyLoginAccountError"), &TLShutterflyLoginAccountError::buildForm, bundle);
    return true;
}

// Keeps the registration tied to the loading of this module; the constructor also uses its address
// to find the bundle.
const bool kInterfacesRegistered = registerForms();

} // namespace

// The photo-printing panel: rank 5, the bundle's "Shutterfly" TIFF picture; add and change
// only.
class TLPrintShopPanel : public TLPanelPrincipal {
public:
    TLPrintShopPanel()
        : TLPanelPrincipal(TLPanelBundle::bundleOfCode(reinterpret_cast<const void *>(&kInterfacesRegistered)),
                           QStringLiteral("Shutterfly Plugin Name"), QStringLiteral("Shutterfly Plugin Description"), 5)
    {
    }
    bool hasCustomImage() const override { return true; }

protected:
    QImage makeImage() const override
    {
        // Reading a TIFF depends on Qt having an image plug-in for it; without one the picture is
        // null, just as when the file is missing.
        const QImage picture(bundle().resourcePath() + QStringLiteral("/Shutterfly.tiff"));
        if (picture.isNull()) {
            KLOG_ERROR(QStringLiteral("Unable to load large image Shutterfly.tiff"));
            return QImage();
        }
        // The longer side ends at 128 and the other follows: 200 x 400 becomes 64 x 128.
        return picture.scaled(128, 128, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    std::unique_ptr<TLPanelController> makeController(Role role) override
    {
        switch (role) {
        case Role::Add: return controllerWithNib<TLShutterflyAddController>(kBundleName, "AddDeviceView");
        case Role::Change: return controllerWithNib<TLShutterflyChangeController>(kBundleName, "ChangeDeviceView");
        // Null stands for a role this panel does not offer.
        case Role::Reattach: return nullptr;
        }
        // Reached only for a value outside the enumerators above.
        return nullptr;
    }
};

TL_DEVICE_UI_PLUGIN(TLPrintShopPanel)
