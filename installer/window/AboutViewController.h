#pragma once

#include "installer/common/BaseWindowController.h"
#include "uikit/HVFramelessWindow.h"

#include <QPointer>

class QPushButton;

// The About window of the updater and the uninstaller: its view, the product's name and copyright,
// and two link buttons ("INFO_HYPERLINK_ABOUT" grey, right-aligned; "INFO_HYPERLINK_SUPPORT"
// blue, left-aligned; both underlined) whose actions do nothing. Main thread only.
namespace installer {

class AboutView;
class HVWindowButtonsControl;

class AboutViewController : public BaseWindowController {
    Q_OBJECT
public:
    explicit AboutViewController(QObject *parent = nullptr);
    ~AboutViewController() override;

    void showWindow();
    hvui::HVFramelessWindow *window() const { return _window; }
    AboutView *fAboutView() const { return _aboutView; }
    QPushButton *fLicAgreementButton() const { return _licence; }
    QPushButton *fPrivacyPolicyButton() const { return _privacy; }

public slots:
    void doLicenseAgreement() {}
    void doPrivacyPolicy() {}

private:
    QPointer<hvui::HVFramelessWindow> _window;
    AboutView *_aboutView = nullptr;
    QPushButton *_licence = nullptr;
    QPushButton *_privacy = nullptr;
};

} // namespace installer
