/*
 * Loads panel plug-ins by name and runs the dialog around one of their settings controllers.
 * panelNamed fills a process-wide table; the constructor picks the controller for the sequence,
 * embeds its view and fills it, and accept() validates and keeps the resulting dictionary. A
 * wizard's controller is driven through Qt's meta-object by method name: answers() tests for an
 * optional method, ask() reads a bool and call() performs a step. The controller holds the current
 * tab, so updateWizard() asks for it again after a step and derives the buttons and the token
 * timer from the answers.
 */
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
#include <QTimer>
#include <QVBoxLayout>

#include <map>
#include <memory>

namespace {

const QString kInternetDiskPanel = QStringLiteral("WebVolumePanel");

// Members are destroyed in reverse order, so the panel goes before the bundle that holds its code;
// keep the bundle first.
struct NamedPanel {
    std::shared_ptr<TLBundle> bundle; // keeps the code
    std::unique_ptr<TLDeviceUIProtocol> panel;
};

std::map<QString, NamedPanel> &namedPanels()
{
    // Allocated once and not freed, so panels handed out stay valid and no panel destructor runs
    // during exit.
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
    // A name with a slash could lead out of the resources folder, so it is refused like an empty
    // one.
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
    // The version is checked before create() runs, because calls on an object built for another
    // interface could reach the wrong virtual functions.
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
        // Inserted after the presets, so a given setting replaces a preset with the same key.
        for (auto it = settings.constBegin(); it != settings.constEnd(); ++it)
            given.insert(it.key(), it.value());
        try {
            _controller->setDeviceSettings(given);
        } catch (...) {
            TL_LOG_CAUGHT();
        }
        // answers(), ask() and call() work on this pointer, so it must be set before
        // setUpWizard().
        _controllerObject = object;
        setUpWizard(sequence);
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

// Detaches the view, which the layout made a child of this window, before QWidget's destructor
// would delete it. The guarded pointer is null when there was no view or it has already been
// destroyed, and then nothing is done.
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
    // OK is disabled on a wizard's other tabs, but accept() can also be called directly, so the
    // tab is asked again.
    if (!_controller || (_wizard && !ask("propertiesTabSelected")))
        return;
    try {
        if (!_controller->validateSettings())
            return;
        _settings = _controller->deviceSettings();
    } catch (...) {
        TL_LOG_CAUGHT();
        return;
    }
    // call() catches what these methods throw, so a failed save of the list does not keep the
    // window open.
    if (_wizard) {
        if (answers("saveExistingUsersList()"))
            call("saveExistingUsersList");
        else if (answers("refreshExistingUsersList()"))
            call("refreshExistingUsersList");
    }
    QDialog::accept();
}

// Takes a normalised signature with parentheses and argument types, while ask() and call() take
// the bare name. Only methods known to the meta-object (signals, slots and invokables) are found.
bool TLDeviceSetupWindow::answers(const char *signature) const
{
    return _controllerObject && _controllerObject->metaObject()->indexOfMethod(signature) >= 0;
}

// Runs the method directly, so the result is there on return. A missing object, an unknown method
// or one that does not return bool gives false.
bool TLDeviceSetupWindow::ask(const char *name) const
{
    bool answer = false;
    if (_controllerObject)
        QMetaObject::invokeMethod(_controllerObject.data(), name, Qt::DirectConnection, Q_RETURN_ARG(bool, answer));
    return answer;
}

void TLDeviceSetupWindow::call(const char *name)
{
    if (!_controllerObject)
        return;
    try {
        QMetaObject::invokeMethod(_controllerObject.data(), name, Qt::DirectConnection);
    } catch (...) {
        TL_LOG_CAUGHT();
    }
    // The buttons are refreshed even after an exception, since the step may have changed the tab
    // before it threw.
    updateWizard();
}

void TLDeviceSetupWindow::setUpWizard(Sequence sequence)
{
    // This one method marks a wizard; for other controllers no extra buttons or timer are created
    // and updateWizard() returns at once.
    _wizard = answers("propertiesTabSelected()");
    if (!_wizard)
        return;
    _backButton = _buttons->addButton(tr("Back"), QDialogButtonBox::ActionRole);
    _backButton->setObjectName(QStringLiteral("backButton"));
    _nextButton = _buttons->addButton(tr("Next"), QDialogButtonBox::ActionRole);
    _nextButton->setObjectName(QStringLiteral("nextButton"));
    connect(_backButton, &QPushButton::clicked, this, &TLDeviceSetupWindow::goBack);
    connect(_nextButton, &QPushButton::clicked, this, &TLDeviceSetupWindow::goNext);
    _tokenPoll = new QTimer(this);
    _tokenPoll->setInterval(kTokenPollMilliseconds);
    connect(_tokenPoll, &QTimer::timeout, this, &TLDeviceSetupWindow::pollToken);
    // Connected by string because the controller's class is known here only through its
    // meta-object. The buttons and the timer must exist by now, as updateWizard() uses them.
    if (answers("wizardTabChanged()"))
        connect(_controllerObject.data(), SIGNAL(wizardTabChanged()), this, SLOT(updateWizard()));
    if (answers("setDelegate(QObject*)")) {
        QObject *delegate = this;
        QMetaObject::invokeMethod(_controllerObject.data(), "setDelegate", Qt::DirectConnection, Q_ARG(QObject *, delegate));
    }
    if (sequence == Sequence::Add && answers("selectFirstTab()"))
        call("selectFirstTab");
    updateWizard();
}

void TLDeviceSetupWindow::updateWizard()
{
    if (!_wizard)
        return;
    const bool properties = ask("propertiesTabSelected");
    const bool complete = ask("completeAuthorizationTabSelected");
    const bool users = answers("usersTabSelected()") && ask("usersTabSelected");
    const bool first = answers("firstTabSelected()") ? ask("firstTabSelected") : ask("authorizationTabSelected");
    if (complete) {
        // start() on a running timer begins the interval anew, so frequent refreshes could put off
        // the poll.
        if (!_tokenPoll->isActive())
            _tokenPoll->start();
    } else {
        _tokenPoll->stop();
        // Leaving the step forgets the token answer, so coming back polls afresh.
        _tokenReady = false;
    }
    okButton()->setEnabled(properties);
    // On the browser step Next stays off at first; a tick where canRequestToken answers true sets
    // _tokenReady, and the refresh after it turns Next on.
    _nextButton->setEnabled(users || (complete && _tokenReady));
    _backButton->setEnabled(!first);
    if (properties)
        okButton()->setDefault(true);
    else
        _nextButton->setDefault(true);
}

void TLDeviceSetupWindow::pollToken()
{
    // The question may wait on the site while the window keeps running: one at a time.
    if (!_wizard || _tokenReady || _polling || !ask("completeAuthorizationTabSelected"))
        return;
    _polling = true;
    _tokenReady = ask("canRequestToken");
    _polling = false;
    // If the tab changed while the question ran, this also clears the answer just stored.
    updateWizard();
}

// _tokenReady is only as fresh as the last poll, so canRequestToken is asked again before the
// browser step is left.
void TLDeviceSetupWindow::goNext()
{
    if (answers("usersTabSelected()") && ask("usersTabSelected")) {
        call("leaveUsersTab");
    } else if (ask("completeAuthorizationTabSelected") && ask("canRequestToken")) {
        call("leaveCompleteAuthorizationTab");
    }
}

// On the authorization tab of a wizard without selectUsersTab() there is nowhere to return to, and
// Back does nothing.
void TLDeviceSetupWindow::goBack()
{
    if (ask("propertiesTabSelected") || ask("completeAuthorizationTabSelected")) {
        call(answers("selectFirstTab()") ? "selectFirstTab" : "selectAuthorizationTab");
    } else if (ask("authorizationTabSelected") && answers("selectUsersTab()")) {
        call("selectUsersTab");
    }
}
