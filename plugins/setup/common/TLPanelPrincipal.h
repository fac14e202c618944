#pragma once

#include "engine/destinations/TLDeviceUIProtocol.h"
#include "plugins/setup/common/TLPanelBundle.h"
#include "plugins/setup/common/TLPanelController.h"
#include "platform/ui/InterfaceRegistry.h"

#include <QIcon>
#include <QImage>

#include <memory>

// The part every panel's principal class shares: the picture made on the first request and
// kept, the kind's texts from the bundle's table, and the add, change and reattach controllers,
// each made on its first request and kept (a controller whose interface cannot be loaded is not
// kept, and the next request tries again). Main thread only.
class TLPanelPrincipal : public TLDeviceUIProtocol {
public:
    ~TLPanelPrincipal() override;

    // Null in a process without a GUI application.
    QImage deviceImage() const override;
    QString name() const override { return _bundle.localizedString(_nameKey); }
    QString deviceDescription() const override { return _bundle.localizedString(_descriptionKey); }
    qint32 deviceRank() const override { return _rank; }
    QObject *newDeviceController() override { return controller(Role::Add); }
    QObject *changeDeviceController() override { return controller(Role::Change); }
    QObject *reattachDeviceController() override { return controller(Role::Reattach); }

    // An icon drawn into a 128 × 128 image.
    static QImage pictureOfIcon(const QIcon &icon);

protected:
    enum class Role { Add, Change, Reattach };

    TLPanelPrincipal(const TLPanelBundle &bundle, QString nameKey, QString descriptionKey, qint32 rank);
    const TLPanelBundle &bundle() const { return _bundle; }
    // A new controller with its interface loaded; nullptr when the interface cannot be loaded.
    virtual std::unique_ptr<TLPanelController> makeController(Role role) = 0;
    // The kind's picture, 128 × 128.
    virtual QImage makeImage() const = 0;

    // Makes a controller of class C and loads its interface; nullptr when it cannot be loaded.
    template <class C>
    std::unique_ptr<TLPanelController> controllerWithNib(const char *bundleName, const char *nibName)
    {
        auto controller = std::make_unique<C>(_bundle);
        if (!controller->loadNib(QString::fromLatin1(bundleName), QString::fromLatin1(nibName)))
            return nullptr;
        return controller;
    }

    // The controller of a role: of class Add, Change or Reattach, with its role's view.
    template <class Add, class Change, class Reattach>
    std::unique_ptr<TLPanelController> controllerForRole(Role role, const char *bundleName, const char *addViewName = "AddDeviceView")
    {
        switch (role) {
        case Role::Add: return controllerWithNib<Add>(bundleName, addViewName);
        case Role::Change: return controllerWithNib<Change>(bundleName, "ChangeDeviceView");
        case Role::Reattach: return controllerWithNib<Reattach>(bundleName, "ReattachDeviceView");
        }
        return nullptr;
    }

private:
    QObject *controller(Role role);

    const TLPanelBundle &_bundle;
    const QString _nameKey;
    const QString _descriptionKey;
    const qint32 _rank;
    mutable QImage _image;
    std::unique_ptr<TLPanelController> _controllers[3];
};

// A panel's three views, its bundle's forms "AddDeviceView" (or another add view's name),
// "ChangeDeviceView" and "ReattachDeviceView", registered under the bundle's name. Each bundle
// calls it once, with its own forms' classes.
template <class AddForm, class ChangeForm, class ReattachForm>
bool registerPanelForms(const char *bundleName, const char *addViewName = "AddDeviceView")
{
    auto &registry = platform::ui::InterfaceRegistry::instance();
    const QString bundle = QString::fromLatin1(bundleName);
    registry.registerInterface(QString::fromLatin1(addViewName), &TLPanelController::buildForm<AddForm>, bundle);
    registry.registerInterface(QStringLiteral("ChangeDeviceView"), &TLPanelController::buildForm<ChangeForm>, bundle);
    registry.registerInterface(QStringLiteral("ReattachDeviceView"), &TLPanelController::buildForm<ReattachForm>, bundle);
    return true;
}
