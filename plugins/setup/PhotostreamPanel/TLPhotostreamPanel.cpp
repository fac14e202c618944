/*
 * Provides the photo-sharing panel's plug-in object and registers the forms its controllers are
 * built from. Registration runs during static initialisation, before the panel object can be asked
 * for a controller. makeController then pairs the role with a controller class and one of the
 * registered form names, so a name changed in one place has to change in the other. The same
 * static object gives the constructor an address in this module, from which the panel's bundle is
 * found.
 */
#include "plugins/setup/PhotostreamPanel/TLFlickrAdvancedOptionsController.h"
#include "plugins/setup/PhotostreamPanel/TLFlickrBaseController.h"
#include "plugins/setup/common/TLPanelPrincipal.h"

#include "platform/core/Logger.h"
#include "platform/ui/InterfaceRegistry.h"

#include "ui_FlickrWizardView.h"

namespace {

constexpr const char *kBundleName = "PhotostreamPanel";

// One wizard form serves the add and the change view (the change controller drops its accounts
// tab); the advanced options are a form of their own.
bool registerForms()
{
    auto &registry = platform::ui::InterfaceRegistry::instance();
    const QString bundle = QString::fromLatin1(kBundleName);
    registry.registerInterface(QStringLiteral("AddDeviceView"), &TLPanelController::buildForm<Ui::FlickrWizardView>, bundle);
    registry.registerInterface(QStringLiteral("ChangeDeviceView"), &TLPanelController::buildForm<Ui::FlickrWizardView>, bundle);
    registry.registerInterface(QStringLiteral("FlickrAdvancedOptions"), &TLFlickrAdvancedOptionsController::buildForm, bundle);
    return true;
}

// The initialiser matters for its side effect, and the object's address is what the constructor
// hands to bundleOfCode.
const bool kInterfacesRegistered = registerForms();

} // namespace

// The photo-sharing panel: rank 6, the bundle's "Flickr" picture; add and change only.
class TLPhotostreamPanel : public TLPanelPrincipal {
public:
    TLPhotostreamPanel()
        : TLPanelPrincipal(TLPanelBundle::bundleOfCode(reinterpret_cast<const void *>(&kInterfacesRegistered)),
                           QStringLiteral("Flickr Plugin Name"), QStringLiteral("Flickr Plugin Description"), 6)
    {
    }
    bool hasCustomImage() const override { return false; }

protected:
    QImage makeImage() const override
    {
        // A file that is missing or cannot be decoded gives a null image; the panel then has an
        // empty picture and the log says why.
        const QImage picture(bundle().resourcePath() + QStringLiteral("/Flickr.png"));
        if (picture.isNull()) {
            KLOG_ERROR(QStringLiteral("Unable to load large image Flickr.png"));
            return QImage();
        }
        // The picture is fitted into 128 x 128 without distortion: one of 512 x 256 becomes 128 x
        // 64.
        return picture.scaled(128, 128, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    std::unique_ptr<TLPanelController> makeController(Role role) override
    {
        switch (role) {
        case Role::Add: return controllerWithNib<TLFlickrAddController>(kBundleName, "AddDeviceView");
        case Role::Change: return controllerWithNib<TLFlickrChangeController>(kBundleName, "ChangeDeviceView");
        // Reattach has no view here, so the caller must be ready for null.
        case Role::Reattach: return nullptr;
        }
        return nullptr;
    }
};

TL_DEVICE_UI_PLUGIN(TLPhotostreamPanel)
