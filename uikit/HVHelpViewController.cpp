/*
 * Shows local help pages in a borderless window and hands web addresses to the user's browser. A
 * flow tag is localized into a file name, checked against the Resources folder and loaded into the
 * page view, whose links and images pass the same check. Outgoing addresses are built or compared
 * with hosts from the application's Info.plist and leave through one replaceable opener. The
 * window's close event is caught by the controller's event filter, which ends the modal loop.
 */
#include "uikit/HVHelpViewController.h"

#include "uikit/DrawingUtils.h"
#include "uikit/HVFramelessWindow.h"
#include "uikit/HVStaticMethods.h"

#include "platform/core/Logger.h"
#include "platform/ui/CGContext.h"
#include "platform/ui/InterfaceRegistry.h"
#include "platform/ui/MainBundle.h"
#include "platform/ui/ModalSession.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>

namespace hvui {

using platform::ui::MainBundle;

namespace {
HVHelpViewController::UrlOpener &urlOpener()
{
    static HVHelpViewController::UrlOpener opener;
    return opener;
}

QString helpText(const char *key)
{
    return MainBundle::localizedString(QString::fromLatin1(key));
}

// The entry goes through a strict QUrl host parse, so text holding a path or a space gives an
// empty string. Callers treat empty as "no such site".
QString siteHost(const char *key)
{
    const QString host = MainBundle::infoString(QString::fromLatin1(key));
    QUrl probe;
    probe.setScheme(QStringLiteral("https"));
    probe.setHost(host, QUrl::StrictMode);
    return host.isEmpty() || !probe.isValid() || probe.host().isEmpty() ? QString() : probe.host();
}

// Reserved characters are escaped too: "&" becomes "%26", so a value cannot start a new query
// parameter.
QString escapedComponent(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// The help view: the standard background (as the active window only when it is), and the three
// lines below the header.
class HVHelpView : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        platform::ui::CGContext context(&painter, platform::ui::CGContext::Orientation::YUp, height());
        platform::ui::CGContext::CurrentScope current(&context);
        HVStaticMethods::buildUpBackgroundInFrame(QRectF(0, 0, width(), height()), isActiveWindow());
        const platform::ui::CGRect inner(9, 11, width() - 18, height() - 22 - 35);
        draw3LineOfRect(platform::ui::CGRect(inner.minX() + 1, inner.height() - 31, inner.minX() + inner.width() - 1, 6));
    }
};
} // namespace

HVHelpBrowser::HVHelpBrowser(QWidget *parent) : QTextBrowser(parent)
{
    // With both settings off, a click only emits anchorClicked, and the handler below decides what
    // happens to the link.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl &link) {
        const QUrl url = source().resolved(link);
        if (url.scheme() == QStringLiteral("https")) {
            if (HVHelpViewController::isAllowedExternal(url))
                HVHelpViewController::openExternal(url);
            // An https link ends here whether it was opened or not; it is never tried as a file.
            return;
        }
        const QString file = resourceFile(url);
        if (!file.isEmpty())
            setSource(QUrl::fromLocalFile(file));
    });
}

QString HVHelpBrowser::resourceFile(const QUrl &url)
{
    // Only file URLs and names without a scheme go on; the latter are looked up relative to
    // Resources.
    if (!url.isLocalFile() && !url.scheme().isEmpty())
        return {};
    // Canonical paths have symbolic links and ".." resolved and are empty for a missing file. Both
    // sides of the prefix test below must be canonical, or a link inside the folder could lead
    // outside it unnoticed.
    const QString resources = QFileInfo(MainBundle::resourcePath()).canonicalFilePath();
    if (resources.isEmpty())
        return {};
    const QString path = url.isLocalFile() ? url.toLocalFile() : QDir(resources).filePath(url.path());
    const QString canonical = QFileInfo(path).canonicalFilePath();
    // The added slash keeps a sibling such as "Resources2" from matching the prefix "Resources".
    if (canonical.isEmpty() || !canonical.startsWith(resources + QLatin1Char('/')) || !QFileInfo(canonical).isFile())
        return {};
    return canonical;
}

// QTextBrowser asks here for the page itself as well as its images and style sheets, so
// setSource() is covered by the same check. An invalid QVariant means nothing is loaded.
QVariant HVHelpBrowser::loadResource(int type, const QUrl &name)
{
    const QString file = resourceFile(source().resolved(name));
    if (file.isEmpty())
        return {};
    return QTextBrowser::loadResource(type, QUrl::fromLocalFile(file));
}

// Fills the controller's outlets. The widgets are children of the window, directly or through the
// view, so deleting the window frees them all.
struct HelpOutlets {
    static void build(QObject *owner)
    {
        auto *c = qobject_cast<HVHelpViewController *>(owner);
        if (!c)
            return;
        c->_window = new HVFramelessWindow(QRect(0, 0, 640, 520));
        auto *view = new HVHelpView(c->_window);
        view->setGeometry(0, 0, 640, 520);
        c->_headerText = new QLabel(view);
        c->_headerText->setTextFormat(Qt::PlainText);
        c->_headerText->setGeometry(20, 10, 400, 24);
        c->_aboutBtn = new QPushButton(view);
        c->_aboutBtn->setFlat(true);
        c->_aboutBtn->setGeometry(420, 10, 200, 24);
        c->_notificationText = new QLabel(view);
        c->_notificationText->setTextFormat(Qt::PlainText);
        c->_notificationText->setGeometry(20, 486, 300, 22);
        // Has the same rectangle as the notification label; being created later, it lies on top.
        c->_supportBtn = new QPushButton(view);
        c->_supportBtn->setFlat(true);
        c->_supportBtn->setGeometry(20, 486, 300, 22);
        c->_webView = new HVHelpBrowser(view);
        c->_webView->setGeometry(12, 50, 616, 426);
        QObject::connect(c->_supportBtn, &QPushButton::clicked, c, [c] { c->openSupportURL(); });
        QObject::connect(c->_aboutBtn, &QPushButton::clicked, c, [c] { c->showAboutBox(); });
    }
};

void buildHelpInterface(QObject *owner)
{
    HelpOutlets::build(owner);
}

namespace {
// Registers the builder during static initialization, so that load() in create() can find "Help"
// by name.
const bool kHelpInterfaceRegistered = [] {
    platform::ui::InterfaceRegistry::instance().registerInterface(QStringLiteral("Help"), &buildHelpInterface);
    return true;
}();

void styleLink(QPushButton *link, const QString &text, bool rightAligned)
{
    link->setText(text);
    QPalette palette = link->palette();
    palette.setColor(QPalette::ButtonText, HVStaticMethods::blueColor());
    link->setPalette(palette);
    QFont font = link->font();
    font.setUnderline(true);
    link->setFont(font);
    link->setStyleSheet(rightAligned ? QStringLiteral("text-align: right; border: none;") : QStringLiteral("text-align: left; border: none;"));
}
} // namespace

std::unique_ptr<HVHelpViewController> HVHelpViewController::create(const QVariantMap &volumeDict)
{
    (void)kHelpInterfaceRegistered;
    std::unique_ptr<HVHelpViewController> controller(new HVHelpViewController);
    // The second test catches a builder that returned without making a window; the code below uses
    // the outlets unchecked.
    if (!platform::ui::InterfaceRegistry::instance().load(QStringLiteral("Help"), controller.get()) || !controller->_window) {
        KLOG_ERROR(QStringLiteral("Help.xib not loaded!"));
        return nullptr;
    }
    controller->_headerText->setText(helpText("INFO_LABEL_INFO"));
    styleLink(controller->_aboutBtn, helpText("TRAYBEACON_MAC_ABOUTHVKESTROVE"), true);
    styleLink(controller->_supportBtn, helpText("INFO_HYPERLINK_SUPPORT"), false);
    QPalette palette = controller->_notificationText->palette();
    palette.setColor(QPalette::WindowText, HVStaticMethods::gray77Color());
    controller->_notificationText->setPalette(palette);
    controller->_volumeDict = volumeDict;
    controller->_window->installEventFilter(controller.get());
    return controller;
}

HVHelpViewController::~HVHelpViewController()
{
    delete _window;
}

bool HVHelpViewController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _window) {
        // The event is only observed: the base class result is returned below, so the window still
        // closes after the loop has been told to stop.
        if (event->type() == QEvent::Close) {
            _keepGoing = false;
            _isModal = false;
            platform::ui::ModalSession::stopModal();
        } else if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate) {
            // HVHelpView paints its background by isActiveWindow(), so a change of activation
            // needs a repaint.
            _window->update();
        }
    }
    return QObject::eventFilter(watched, event);
}

void HVHelpViewController::setContent(const QString &flowTag)
{
    _flowTag = flowTag;
    const QString name = MainBundle::localizedString(flowTag);
    // Rejects names such as "a/b.html" or ".hidden" before a path is built from them; "page.html"
    // goes on to the Resources check.
    const bool plainName = !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.startsWith(QLatin1Char('.'));
    const QString file = plainName ? HVHelpBrowser::resourceFile(QUrl::fromLocalFile(MainBundle::resourcePath() + QLatin1Char('/') + name)) : QString();
    if (file.isEmpty()) {
        // The tag is already stored, and the previous page stays loaded behind the hidden view.
        _webView->hide();
        return;
    }
    _webView->show();
    _webView->setSource(QUrl::fromLocalFile(file));
}

void HVHelpViewController::showWindow()
{
    _window->show();
    _window->raise();
    _window->activateWindow();
}

void HVHelpViewController::showWindowModally()
{
    _isModal = true;
    showWindow();
    // Must be set before the loop, since closing the window last time left it false.
    _keepGoing = true;
    platform::ui::ModalSession session(_window);
    // Each run() handles one slice of the session. The loop ends when the event filter clears the
    // flag or the session reports any other result than "continues".
    while (_keepGoing && session.run() == platform::ui::ModalSession::kRunContinues) {
    }
    session.end();
    _isModal = false;
}

QUrl HVHelpViewController::supportURL() const
{
    const QString host = siteHost("HVSupportSiteHost");
    if (host.isEmpty())
        return {};
    QString version = MainBundle::infoString(QStringLiteral("CFBundleShortVersionString"));
    if (version.startsWith(QStringLiteral("HV Kestrove v")))
        version = version.mid(13);
    const QString system = QStringLiteral("OSX") + HVStaticMethods::operatingSystem();
    // The first two letters of the locale name are the language: "de_DE" passes on "de".
    const QString language = HVStaticMethods::threeLetterCodeForLanguageCode(QLocale().name().left(2)).toLower();
    // The three values go in with a single arg() call. Chained calls would search text already
    // inserted, and an escape such as "%20" would be taken for a place marker.
    QString query = QStringLiteral("stype=home&swlang=%1&ver=%2&os=%3")
                        .arg(escapedComponent(language), escapedComponent(version), escapedComponent(system));
    // An empty record still sends both parameters, with empty values. A filled record sends only
    // those it has: with just a productid of 5, "&product=5" is added and no serial.
    const bool noRecord = _volumeDict.isEmpty();
    if (noRecord || _volumeDict.contains(QStringLiteral("productid")))
        query += QStringLiteral("&product=") + escapedComponent(_volumeDict.value(QStringLiteral("productid")).toString());
    if (noRecord || _volumeDict.contains(QStringLiteral("deviceSerialNumber")))
        query += QStringLiteral("&serial=") + escapedComponent(_volumeDict.value(QStringLiteral("deviceSerialNumber")).toString());
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(host);
    url.setPath(QStringLiteral("/kestrove/"));
    // The values are escaped already, so the query is parsed strictly, without QUrl's repair of
    // malformed input.
    url.setQuery(query, QUrl::StrictMode);
    return url;
}

void HVHelpViewController::openSupportURL()
{
    const QUrl url = supportURL();
    if (url.isEmpty()) {
        KLOG_INFO(QStringLiteral("No support site set; support link not opened"));
        return;
    }
    openExternal(url);
}

void HVHelpViewController::showAboutBox()
{
    // Opens nothing itself; whoever is connected to the signal shows the about box.
    emit aboutRequested();
}

HVHelpViewController::UrlOpener HVHelpViewController::setUrlOpener(UrlOpener opener)
{
    return std::exchange(urlOpener(), std::move(opener));
}

void HVHelpViewController::openExternal(const QUrl &url)
{
    // An empty opener selects the desktop's browser, so setting an empty one restores the default.
    if (urlOpener())
        urlOpener()(url);
    else
        QDesktopServices::openUrl(url);
}

bool HVHelpViewController::isAllowedExternal(const QUrl &url)
{
    // User information is refused because a name before the "@" can make an address look like
    // another host.
    if (url.scheme() != QStringLiteral("https") || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    const QString host = url.host().toLower();
    for (const char *key : {"HVSupportSiteHost", "HVProductSiteHost"}) {
        const QString allowed = siteHost(key).toLower();
        // Hosts must be equal, so a subdomain of an allowed host does not pass, and a key without
        // a valid host matches nothing.
        if (!allowed.isEmpty() && host == allowed)
            return true;
    }
    return false;
}

} // namespace hvui
