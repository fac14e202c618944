#pragma once

#include "platform/ui/CGGeometry.h"

#include <QColor>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QUrl>

class QTextBrowser;
class QWidget;

namespace hvui {
class GradButton;
class HVHelpViewController;
} // namespace hvui

namespace platform::ui {
class CGContext;
}

// The updater's and the uninstaller's window-controller base (unrelated to the application's
// class of the same name): the layered background of their borderless views, the three text
// colours, the one help window, the support, privacy-policy and licence links, the system-version
// probe, a local page loaded into a text browser, the buttons' preparation, and the close and
// minimise actions of the borderless window. Main thread only.
namespace installer {

class BaseWindowController : public QObject {
    Q_OBJECT
public:
    explicit BaseWindowController(QObject *parent = nullptr);
    ~BaseWindowController() override;

    // The background of a borderless view of frame (y-up), in the context: six rounded layers, the
    // overlay picture inside layer 3 and, for a window that is not the key window, a white wash
    // over layer 3 under layers 4 to 6.
    static void buildUpBackgroundInFrame(platform::ui::CGContext &context, const platform::ui::CGRect &frame, bool asKey);
    static void buildUpBackgroundInFrame(platform::ui::CGContext &context, const platform::ui::CGRect &frame)
    {
        buildUpBackgroundInFrame(context, frame, true);
    }
    // The picture drawn over layer 3 ("UniversalBGOverlay"), 474 points high.
    static const QImage &universalBGOverlay();

    // The running system's version (platform/core SystemVersion); each pointer given is written.
    static void getSystemVersionMajor(unsigned *major, unsigned *minor, unsigned *bugFix);
    // 10.5 and later within 10.
    static bool supportedOSVersion();
    static bool supportedOSVersion(unsigned major, unsigned minor) { return major <= 10 && minor >= 5; }

    // Loads the local file into the browser; with no path or no browser, nothing.
    static void setMainFrameURL(const QString &path, QTextBrowser *webView);

    static hvui::HVHelpViewController *sharedHelpViewController();
    // Ends the help window before the application object goes (at the end of main).
    static void releaseSharedHelpViewController();
    static QColor sharedBlueTextColor() { return QColor::fromRgbF(0.03515625, 0.55859375, 0.73046875, 1.0); }
    static QColor shared77GrayTextColor() { return QColor::fromRgbF(0.23, 0.23, 0.23, 1.0); }
    static QColor shared70GrayTextColor() { return QColor::fromRgbF(0.3, 0.3, 0.3, 1.0); }

    // The support site's address (its host the bundle's "HVSupportSiteHost"), path "/"; empty
    // without a host.
    static QUrl supportURL();
    static QUrl supportURL(const QString &host);
    // The product site (its host "HVProductSiteHost"), path "/", query
    // "id=hvkestrove&type=privacypolicy&lang=<two letters>", the values escaped.
    static QUrl privacyPolicyURL(const QString &host, const QString &language);
    QUrl privacyPolicyURL() const;
    // The program's resource named by "INSTALL_LABEL_USEAGREE"; empty when there is none.
    static QUrl EULAURL();

    // The kit's gradient cell with the old title, action and target, its title white.
    static void prepareButton(hvui::GradButton *button);

    void setFFramelessWindow(QWidget *window) { _window = window; }
    QWidget *fFramelessWindow() const { return _window; }

public slots:
    void openSupportURL();
    void doPrivacyPolicy();
    // Hides the window; minimises it; nothing.
    void doClose();
    void doMinimize();
    void doMaximize() {}

private:
    QPointer<QWidget> _window;
};

} // namespace installer
