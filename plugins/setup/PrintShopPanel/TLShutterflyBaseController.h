#pragma once

#include "plugins/setup/common/TLPanelController.h"

class QLineEdit;

// The photo-printing panel's controllers: the account's e-mail address and password, nothing
// else. The check logs in to the site (a new photo-printing file manager, dropped at once: no
// ticket is kept) on a worker thread while the window keeps painting with its input dropped; a
// failed login of any kind opens the login-error window. The password leaves only in the
// dictionary and in the login request: the field never shows it and no log line carries it.
// Main thread only.
class TLShutterflyBaseController : public TLPanelController {
    Q_OBJECT
public:
    QVariantMap deviceSettings() const override;
    void setDeviceSettings(const QVariantMap &settings) override;
    bool validateSettings() override;

    // How long the login may take before it counts as failed.
    static constexpr int kLoginSeconds = 10;

    // Asks the site for a ticket with the account; true when it gave one. Any thread.
    static bool logsIn(const QString &email, const QString &password);

public slots:
    // The sign-up link: opens the landing page "photosignup" in the default browser.
    void onSignUpForAFreeShutterflyAccount();

protected:
    explicit TLShutterflyBaseController(const TLPanelBundle &bundle);
    void connectOutlets(QWidget *view) override;

private:
    QLineEdit *_emailTextField = nullptr;
    QLineEdit *_passwordTextField = nullptr;
};

class TLShutterflyAddController : public TLShutterflyBaseController {
    Q_OBJECT
public:
    explicit TLShutterflyAddController(const TLPanelBundle &bundle) : TLShutterflyBaseController(bundle) {}
};

class TLShutterflyChangeController : public TLShutterflyBaseController {
    Q_OBJECT
public:
    explicit TLShutterflyChangeController(const TLPanelBundle &bundle) : TLShutterflyBaseController(bundle) {}
};

// Opens the engine firm's landing page of that name in the default browser (logged at debug
// level); nothing is opened when the engine has no landing address.
void openShutterflyLandingPage(const QString &pageName);
