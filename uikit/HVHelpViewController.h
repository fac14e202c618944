#pragma once

#include <QObject>
#include <QString>
#include <QTextBrowser>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;

namespace hvui {

class HVFramelessWindow;

// The help window's page view: local pages only. Pages, links and images resolve inside the
// application's Resources folder (a regular file there, reached without leaving it); an https link
// to an allowed host goes to the user's browser; nothing else opens or loads.
class HVHelpBrowser : public QTextBrowser {
    Q_OBJECT
public:
    explicit HVHelpBrowser(QWidget *parent = nullptr);
    QVariant loadResource(int type, const QUrl &name) override;
    // The Resources file a link or a name points at; empty when it is outside or not a regular file.
    static QString resourceFile(const QUrl &url);
};

// The help window: a page by help flow tag (the tag's localized text names a page file in
// Resources), a header, a support link and an about link, in a borderless window from the "Help"
// interface. Shown at once or modally until closed. Main thread only.
class HVHelpViewController : public QObject {
    Q_OBJECT
public:
    // Null (with "Help.xib not loaded!" logged) when the interface cannot be loaded.
    static std::unique_ptr<HVHelpViewController> create(const QVariantMap &volumeDict = {});
    ~HVHelpViewController() override;

    QString flowTag() const { return _flowTag; }
    void setFlowTag(const QString &tag) { _flowTag = tag; }
    QVariantMap volumeDict() const { return _volumeDict; }
    void setVolumeDict(const QVariantMap &record) { _volumeDict = record; }

    // Loads the page the tag names; a tag naming no page (or naming anything but one plain file
    // name in Resources) hides the page view.
    void setContent(const QString &flowTag);
    void showWindow();
    void showWindowModally();
    bool isModal() const { return _isModal; }

    // The support page's address: the support site (https host "HVSupportSiteHost" of the
    // application's Info.plist) with the language, version, system, product and serial, every
    // value escaped as a query component. Empty without a valid host.
    QUrl supportURL() const;
    void openSupportURL();
    void showAboutBox();

    HVFramelessWindow *window() const { return _window; }
    HVHelpBrowser *webView() const { return _webView; }
    QLabel *headerText() const { return _headerText; }

    // Where addresses leave for the user's browser (tests replace it); answers the previous one.
    using UrlOpener = std::function<void(const QUrl &)>;
    static UrlOpener setUrlOpener(UrlOpener opener);
    static void openExternal(const QUrl &url);
    // The hosts whose https links leave for the browser: the support and product sites.
    static bool isAllowedExternal(const QUrl &url);

    friend struct HelpOutlets;

signals:
    // The about link: the application shows its about box.
    void aboutRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    HVHelpViewController() = default;

    bool _isModal = false;
    bool _keepGoing = true;
    QString _flowTag;
    QVariantMap _volumeDict;
    HVFramelessWindow *_window = nullptr;
    QLabel *_headerText = nullptr;
    QLabel *_notificationText = nullptr;
    QPushButton *_aboutBtn = nullptr;
    QPushButton *_supportBtn = nullptr;
    HVHelpBrowser *_webView = nullptr;
};

// Builds the "Help" interface for a help controller (the kit registers it).
void buildHelpInterface(QObject *owner);

} // namespace hvui
