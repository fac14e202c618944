#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QVariantMap>

class QDialogButtonBox;
class QTimer;
class QLabel;
class QPushButton;
class QVBoxLayout;
class TLDeviceSettingsProtocol;
class TLDeviceUIProtocol;

// The set-up window of a destination kind: shows the settings view of one of the panel's
// controllers (add, change or reattach) under the kind's name, with Cancel and OK. OK asks the
// controller to check its entries (validateSettings) and, when they pass, takes its dictionary
// (deviceSettings) and closes with Accepted; a panel's TLException is caught and logged, and the
// window stays open. The window gives the view back to its controller when it goes.
//
// Panels come from a device (TLGenericDevice::deviceUI) or, for the kinds with no device class
// (online disk, photo printing, photo sharing), by bundle name (panelNamed). The online disk's
// controllers are given the engine's "InternetDiskHost" and "InternetDiskUserDomain" first.
//
// A controller whose view is a wizard (one that answers the invokable "propertiesTabSelected")
// gets Back and Next beside Cancel and OK, called by name in this order: Next leaves the
// accounts tab ("leaveUsersTab") or, once "canRequestToken" answers YES, the browser step
// ("leaveCompleteAuthorizationTab"); Back returns to the first tab ("selectFirstTab", or
// "selectAuthorizationTab" for a wizard without one) or from the sign-in tab to the accounts
// ("selectUsersTab"). While the browser step shows, "canRequestToken" is asked every 2 seconds.
// OK is offered on the properties tab only; when it passes, the accounts list is saved
// ("saveExistingUsersList" or "refreshExistingUsersList"). The window is the add wizard's
// delegate ("setDelegate").
// Main thread only.
class TLDeviceSetupWindow : public QDialog {
    Q_OBJECT
public:
    enum class Sequence { Add, Change, Reattach };

    // The panel of the bundle "<name>.bundle" in TolvaneKit's Resources folder, loaded once and
    // kept for the process; nullptr (logged) when it cannot be loaded or was built for another
    // version of the panel interface.
    static TLDeviceUIProtocol *panelNamed(const QString &bundleName);

    // settings: the dictionary the controller is filled with (the destination's for Change and
    // Reattach; presets for Add). The panel must outlive the window.
    TLDeviceSetupWindow(TLDeviceUIProtocol *panel, Sequence sequence, const QVariantMap &settings = {},
                        QWidget *parent = nullptr);
    ~TLDeviceSetupWindow() override;

    // Whether the panel gave a settings controller with a view for the sequence.
    bool hasController() const { return _controller != nullptr; }
    TLDeviceSettingsProtocol *controller() const { return _controller; }
    // The dictionary of the confirmed entries; empty until OK passed.
    QVariantMap deviceSettings() const { return _settings; }

    QPushButton *okButton() const;
    QPushButton *cancelButton() const;

    void accept() override;

    // Whether the controller's view is a wizard; its Back and Next buttons (nullptr otherwise).
    bool isWizard() const { return _wizard; }
    QPushButton *backButton() const { return _backButton; }
    QPushButton *nextButton() const { return _nextButton; }
    // How often the browser step asks whether the token can be had.
    static constexpr int kTokenPollMilliseconds = 2000;

private slots:
    void updateWizard();
    void goNext();
    void goBack();
    void pollToken();

private:
    void giveViewBack();
    void setUpWizard(Sequence sequence);
    bool answers(const char *signature) const;
    bool ask(const char *name) const;
    void call(const char *name);

    TLDeviceSettingsProtocol *_controller = nullptr;
    QPointer<QWidget> _view;
    QDialogButtonBox *_buttons = nullptr;
    QVariantMap _settings;
    QPointer<QObject> _controllerObject;
    bool _wizard = false;
    bool _tokenReady = false;
    bool _polling = false;
    QPushButton *_backButton = nullptr;
    QPushButton *_nextButton = nullptr;
    QTimer *_tokenPoll = nullptr;
};
