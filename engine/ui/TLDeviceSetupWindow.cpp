#include "engine/ui/TLDeviceSetupWindow.h"

#include "engine/destinations/TLDeviceDictionary.h"
#include "engine/destinations/TLDeviceSettingsProtocol.h"
#include "engine/destinations/TLDeviceUIProtocol.h"
#include "engine/model/base/TLException.h"
#include "engine/model/support/NSVendorSettings.h"
#include "engine/model/support/TLBundle.h"
#include "engine/model/support/TLBundleSettings.h"
#include "platform/core/Logger.h"
#include "platform/core/TLFormat.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <map>
#include <memory>

namespace {

const QString kInternetDiskPanel = QStringLiteral("WebVolumePanel");

struct NamedPanel {
    std::shared_ptr<TLBundle> bundle; // keeps the code
    std::unique_ptr<TLDeviceUIProtocol> panel;
};

std::map<QString, NamedPanel> &namedPanels()
{
    static auto *panels = new std::map<QString, NamedPanel>;
    return *panels;
}

bool isInternetDiskPanel(const TLDeviceUIProtocol *panel)
{
    const auto found = namedPanels().find(kInternetDiskPanel);
    return found != namedPanels().end() && found->second.panel.get() == panel;
}

// The engine's presets of the online disk; a setting that is not there is left out.
QVariantMap internetDiskPresets()
{
    QVariantMap presets;
    const QString host = NSVendorSettings::internetDiskHost();
    const QString domain = NSVendorSettings::internetDiskUserDomain();
    if (!host.isNull())
        presets.insert(TLDeviceDestinationHost, host);
    if (!domain.isNull())
        presets.insert(TLDeviceDestinationUserDomain, domain);
    return presets;
}

} // namespace

TLDeviceUIProtocol *TLDeviceSetupWindow::panelNamed(const QString &bundleName)
{
    std::map<QString, NamedPanel> &panels = namedPanels();
    if (const auto found = panels.find(bundleName); found != panels.end())
        return found->second.panel.get();
    const QString resources = TLBundleSettings::resourcePath();
    const QString path = resources + QStringLiteral("/") + bundleName + QStringLiteral(".bundle");
    QString reason;
    std::shared_ptr<TLBundle> bundle = bundleName.isEmpty() || bundleName.contains(u'/') || resources.isEmpty()
                                           ? nullptr
                                           : TLBundle::bundleWithPath(path, &reason);
    if (!bundle || !bundle->load(QString(), &reason)) {
        KLOG_ERROR(TLFormat::format(QStringLiteral("Unable to load the UI bundle at path %@"), path));
        KLOG_DEBUG(reason);
        return nullptr;
    }
    const auto version = reinterpret_cast<TLDeviceUIInterfaceVersionFunction>(bundle->principalClassSymbol("interfaceVersion"));
    const auto create = reinterpret_cast<TLDeviceUICreateFunction>(bundle->principalClassSymbol("create"));
    if (!version || !create || version() != TLDeviceUIInterfaceVersion) {
        KLOG_ERROR(TLFormat::format(QStringLiteral("Unable to get the principal class for UI bundle at path %@"), path));
        return nullptr;
    }
    std::unique_ptr<TLDeviceUIProtocol> panel;
    try {
        panel.reset(create());
    } catch (...) {
        TL_LOG_CAUGHT();
    }
    if (!panel) {
        KLOG_ERROR(TLFormat::format(QStringLiteral("Unable instantiate the class named %@"), bundle->principalClassName()));
        return nullptr;
    }
    TLDeviceUIProtocol *made = panel.get();
    panels.emplace(bundleName, NamedPanel{std::move(bundle), std::move(panel)});
    return made;
}

TLDeviceSetupWindow::TLDeviceSetupWindow(TLDeviceUIProtocol *panel, Sequence sequence, const QVariantMap &settings,
                                         QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("deviceSetupWindow"));
    auto *layout = new QVBoxLayout(this);
    auto *title = new QLabel(this);
    title->setObjectName(QStringLiteral("kindName"));
    title->setTextFormat(Qt::PlainText);
    QFont font = title->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.2);
    title->setFont(font);
    layout->addWidget(title);
    _buttons = new QDialogButtonBox(QDialogButtonBox::Cancel | QDialogButtonBox::Ok, this);
    connect(_buttons, &QDialogButtonBox::accepted, this, &TLDeviceSetupWindow::accept);
    connect(_buttons, &QDialogButtonBox::rejected, this, &TLDeviceSetupWindow::reject);
    if (!panel) {
        layout->addWidget(_buttons);
        okButton()->setEnabled(false);
        return;
    }
    const QString name = panel->name();
    title->setText(name);
    setWindowTitle(name);

    QObject *object = nullptr;
    switch (sequence) {
    case Sequence::Add: object = panel->newDeviceController(); break;
    case Sequence::Change: object = panel->changeDeviceController(); break;
    case Sequence::Reattach: object = panel->reattachDeviceController(); break;
    }
    TLDeviceSettingsProtocol *controller = settingsControllerOfObject(object);
    QWidget *view = controller ? controller->settingsView() : nullptr;
    if (view) {
        _controller = controller;
        _view = view;
        layout->addWidget(view, 1);
        view->show();
        QVariantMap given = isInternetDiskPanel(panel) ? internetDiskPresets() : QVariantMap();
        for (auto it = settings.constBegin(); it != settings.constEnd(); ++it)
            given.insert(it.key(), it.value());
        try {
            _controller->setDeviceSettings(given);
        } catch (...) {
            TL_LOG_CAUGHT();
        }
    } else {
        KLOG_ERROR(TLFormat::format(QStringLiteral("The panel \"%@\" has no settings controller for this step"), name));
        okButton()->setEnabled(false);
    }
    layout->addWidget(_buttons);
}

TLDeviceSetupWindow::~TLDeviceSetupWindow()
{
    giveViewBack();
}

void TLDeviceSetupWindow::giveViewBack()
{
    if (!_view)
        return;
    _view->hide();
    _view->setParent(nullptr);
    _view.clear();
}

QPushButton *TLDeviceSetupWindow::okButton() const
{
    return _buttons->button(QDialogButtonBox::Ok);
}

QPushButton *TLDeviceSetupWindow::cancelButton() const
{
    return _buttons->button(QDialogButtonBox::Cancel);
}

void TLDeviceSetupWindow::accept()
{
    if (!_controller)
        return;
    try {
        if (!_controller->validateSettings())
            return;
        _settings = _controller->deviceSettings();
    } catch (...) {
        TL_LOG_CAUGHT();
        return;
    }
    QDialog::accept();
}
