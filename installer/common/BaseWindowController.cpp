/*
 * Draws the layered background of the installer's windows and builds the links and window actions
 * they share. buildUpBackgroundInFrame() stacks calls to fillLayer(), each of which narrows the
 * clip further, so the order of layers decides what is covered and how far later layers reach. The
 * link methods return an empty QUrl when a host or resource is missing, and the slots that open a
 * page test for that first. One help controller is kept in a static for the whole process until it
 * is released.
 */
#include "installer/common/BaseWindowController.h"

#include "platform/core/Logger.h"
#include "platform/core/SystemVersion.h"
#include "platform/ui/CGContext.h"
#include "platform/ui/CGShading.h"
#include "platform/ui/MainBundle.h"
#include "uikit/DrawingUtils.h"
#include "uikit/GradButton.h"
#include "uikit/HVHelpViewController.h"
#include "uikit/HVStaticMethods.h"

#include <QFile>
#include <QFileInfo>
#include <QTextDocument>
#include <QLocale>
#include <QPainter>
#include <QTextBrowser>
#include <QUrlQuery>
#include <QWidget>

#include <algorithm>
#include <memory>

namespace installer {

namespace {

using platform::ui::CGColor;
using platform::ui::CGContext;
using platform::ui::CGFunction;
using platform::ui::CGPoint;
using platform::ui::CGFloat;
using platform::ui::CGRect;

// A colour from t = 0 to t = 1, linear per component.
struct Ramp {
    // Red, green, blue and alpha in that order, each from 0 to 1.
    float from[4];
    float to[4];
};

// Shading callback: info must point to a live Ramp. The position is clamped, so values outside 0
// to 1 give the end colours. For layer 1, red runs from 167 to 128, so t = 0.5 gives 147.5 / 255,
// about 0.578.
void evaluateRamp(void *info, const float *in, float *out)
{
    const Ramp &ramp = *static_cast<const Ramp *>(info);
    const float t = std::clamp(in[0], 0.0f, 1.0f);
    for (int i = 0; i < 4; ++i)
        out[i] = ramp.from[i] + (ramp.to[i] - ramp.from[i]) * t;
}

// Takes components from 0 to 255, so 204 becomes 0.8; the one alpha applies to both ends.
Ramp ramp8(int r0, int g0, int b0, int r1, int g1, int b1, float alpha = 1.0f)
{
    return {{r0 / 255.0f, g0 / 255.0f, b0 / 255.0f, alpha}, {r1 / 255.0f, g1 / 255.0f, b1 / 255.0f, alpha}};
}

// Equal ends make the colour the same at every point, whatever axis the layer uses.
Ramp flat8(int r, int g, int b, float alpha = 1.0f)
{
    return ramp8(r, g, b, r, g, b, alpha);
}

// One layer: its rounded outline intersected with the clip, then the clip filled with its shading.
void fillLayer(CGContext &context, const CGRect &rect, float oval, Ramp ramp, CGPoint start, CGPoint end)
{
    context.beginPath();
    hvui::addRoundedRectToPath(&context, rect, oval, oval, 0);
    // The clip is not undone here, so each layer stays inside all earlier ones until the caller
    // restores the graphics state.
    context.clip();
    CGFunction function;
    function.callback = &evaluateRamp;
    // Points at this call's own copy of the ramp, so the function must not be used after the
    // return.
    function.info = &ramp;
    platform::ui::drawAxialShading(context, function, start, end, true, true);
}

// Layers 2 to 6 and the wash: the axis from the rectangle's (x, y) to (x, its height).
void fillInnerLayer(CGContext &context, const CGRect &rect, float oval, Ramp ramp)
{
    fillLayer(context, rect, oval, ramp, {rect.minX(), rect.minY()}, {rect.minX(), rect.height()});
}

// The origin stays and y runs upwards, so the top edge comes down by 35 points: a layer 386 high
// becomes 351 and leaves a strip free above it.
CGRect lowered(CGRect rect)
{
    rect.size.height -= 35;
    return rect;
}

// Returns a reference to the pointer itself, so creating and releasing the controller act on the
// same one.
std::unique_ptr<hvui::HVHelpViewController> &helpController()
{
    static std::unique_ptr<hvui::HVHelpViewController> controller;
    return controller;
}

} // namespace

BaseWindowController::BaseWindowController(QObject *parent) : QObject(parent) {}

BaseWindowController::~BaseWindowController() = default;

const QImage &BaseWindowController::universalBGOverlay()
{
    // Our own picture: a soft light from the top edge fading out downwards, with faint diagonal
    // lines, 474 points high, transparent below.
    static const QImage image = [] {
        QImage picture(1200, 474, QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        QLinearGradient light(0, 0, 0, 474);
        light.setColorAt(0.0, QColor(255, 255, 255, 120));
        light.setColorAt(0.35, QColor(255, 255, 255, 40));
        light.setColorAt(1.0, QColor(255, 255, 255, 0));
        painter.fillRect(picture.rect(), light);
        painter.setPen(QPen(QColor(255, 255, 255, 18), 1));
        // Each line rises to the right by 474 in both directions. Starting at -474 fills the upper
        // left corner, which lines starting at 0 would leave bare.
        for (int x = -474; x < 1200; x += 6)
            painter.drawLine(x, 474, x + 474, 0);
        return picture;
    }();
    return image;
}

void BaseWindowController::buildUpBackgroundInFrame(CGContext &context, const CGRect &frame, bool asKey)
{
    const CGFloat x = frame.minX();
    const CGFloat y = frame.minY();
    const CGFloat h = frame.height();
    // 1: clear.
    context.clearRect(frame);
    // 2.
    context.saveGState();
    context.setShouldAntialias(true);
    // 3: layers 1 to 3, each clip inside the one before.
    fillLayer(context, frame, 8, ramp8(167, 169, 172, 128, 130, 133), {x, h}, {x, y});
    // Each inset of one more point, here and for layer 3, leaves a one-point rim of the layer
    // below visible; the radius shrinks along with it.
    fillInnerLayer(context, frame.insetBy(1), 7.5f, flat8(204, 204, 204));
    fillInnerLayer(context, frame.insetBy(2), 7, flat8(147, 149, 152));
    // 4: the overlay, its lower-left corner at (0, h - 474), inside layer 3's shape.
    context.drawImage(universalBGOverlay(), {0, h - 474});
    // 5: the wash of an inactive window.
    if (!asKey)
        fillInnerLayer(context, frame.insetBy(2), 7, flat8(255, 255, 255, 0.5f));
    // 6: layers 4 to 6.
    fillInnerLayer(context, lowered(frame.insetBy(7)), 4, flat8(64, 64, 64));
    // Layers 4 to 6 step in by one point each, which leaves a dark line and then a white line
    // around the panel.
    fillInnerLayer(context, lowered(frame.insetBy(8)), 3, flat8(255, 255, 255));
    fillInnerLayer(context, lowered(frame.insetBy(9)), 2, ramp8(188, 190, 192, 239, 239, 240));
    // 7.
    context.setShouldAntialias(true);
    // Drops all the clips gathered above; without it, whatever is drawn next in this context would
    // stay confined to the innermost panel.
    context.restoreGState();
}

// Each pointer may be null, as in supportedOSVersion(), which has no use for the third number.
void BaseWindowController::getSystemVersionMajor(unsigned *major, unsigned *minor, unsigned *bugFix)
{
    const platform::core::SystemVersionNumbers numbers = platform::core::SystemVersion::current();
    if (major)
        *major = numbers.major;
    if (minor)
        *minor = numbers.minor;
    if (bugFix)
        *bugFix = numbers.bugFix;
}

bool BaseWindowController::supportedOSVersion()
{
    unsigned major = 0;
    unsigned minor = 0;
    getSystemVersionMajor(&major, &minor, nullptr);
    return supportedOSVersion(major, minor);
}

// Picks the display by the file's suffix, whatever its case, so a name ending in .HTM is loaded as
// a page. A file that cannot be opened leaves the browser as it was.
void BaseWindowController::setMainFrameURL(const QString &path, QTextBrowser *webView)
{
    if (path.isEmpty() || !webView)
        return;
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == u"html" || suffix == u"htm") {
        webView->setSource(QUrl::fromLocalFile(path), QTextDocument::HtmlResource);
        return;
    }
    // Any other file is shown as plain text, never as markup.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // Reads at most 4 MiB, 4194304 bytes; a longer file is shown cut off at that point.
    webView->setPlainText(QString::fromUtf8(file.read(4 * 1024 * 1024)));
}

// May return null when the controller cannot be created, so callers must check. The static keeps
// ownership: callers must not delete the result or hold it past releaseSharedHelpViewController().
hvui::HVHelpViewController *BaseWindowController::sharedHelpViewController()
{
    // Made on first use; a window description that cannot be loaded is tried again next time.
    std::unique_ptr<hvui::HVHelpViewController> &controller = helpController();
    if (!controller)
        controller = hvui::HVHelpViewController::create();
    return controller.get();
}

void BaseWindowController::releaseSharedHelpViewController()
{
    helpController().reset();
}

QUrl BaseWindowController::supportURL(const QString &host)
{
    if (host.isEmpty())
        return {};
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    // Strict mode refuses a host with characters that do not belong in one, such as a slash. The
    // address then becomes invalid and the result is empty.
    url.setHost(host, QUrl::StrictMode);
    if (!url.isValid())
        return {};
    url.setPath(QStringLiteral("/"));
    return url;
}

QUrl BaseWindowController::supportURL()
{
    return supportURL(platform::ui::MainBundle::infoString(QStringLiteral("HVSupportSiteHost")));
}

// Builds on supportURL(host), so a missing or invalid host gives an empty result here too and no
// query is added.
QUrl BaseWindowController::privacyPolicyURL(const QString &host, const QString &language)
{
    QUrl url = supportURL(host);
    if (url.isEmpty())
        return {};
    QUrlQuery query;
    // QUrlQuery expects values that are already percent-encoded, so a raw & or % in the language
    // would otherwise be misread as part of the query's syntax.
    const auto escaped = [](const QString &value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); };
    query.addQueryItem(QStringLiteral("id"), escaped(QStringLiteral("hvkestrove")));
    query.addQueryItem(QStringLiteral("type"), escaped(QStringLiteral("privacypolicy")));
    query.addQueryItem(QStringLiteral("lang"), escaped(language));
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return url;
}

// Takes the first two letters of the locale's name, so de_DE asks for the page in "de".
QUrl BaseWindowController::privacyPolicyURL() const
{
    return privacyPolicyURL(platform::ui::MainBundle::infoString(QStringLiteral("HVProductSiteHost")), QLocale().name().left(2));
}

// The file name comes from the localised texts, so each language can name its own licence file.
QUrl BaseWindowController::EULAURL()
{
    const QString name = platform::ui::MainBundle::localizedString(QStringLiteral("INSTALL_LABEL_USEAGREE"));
    // One plain file name of the program's resources.
    if (name.isEmpty() || name.contains(u'/') || name == u"." || name == u"..")
        return {};
    // The checks above matter here: with no slash and no dot name, the joined path stays directly
    // in the resource folder.
    const QString path = platform::ui::MainBundle::resourcePath() + u'/' + name;
    if (!QFileInfo(path).isFile())
        return {};
    return QUrl::fromLocalFile(path);
}

void BaseWindowController::prepareButton(hvui::GradButton *button)
{
    hvui::HVStaticMethods::prepareButton(button);
}

// Without a configured host the click is logged and does nothing else.
void BaseWindowController::openSupportURL()
{
    const QUrl url = supportURL();
    if (url.isEmpty()) {
        KLOG_INFO(QStringLiteral("No support site set; support link not opened"));
        return;
    }
    hvui::HVHelpViewController::openExternal(url);
}

void BaseWindowController::doPrivacyPolicy()
{
    const QUrl url = privacyPolicyURL();
    if (url.isEmpty()) {
        KLOG_INFO(QStringLiteral("No product site set; privacy policy link not opened"));
        return;
    }
    hvui::HVHelpViewController::openExternal(url);
}

// Hides the window rather than destroying it, so it can be shown again. The QPointer turns null
// when the widget is deleted, and the action then does nothing.
void BaseWindowController::doClose()
{
    if (_window)
        _window->hide();
}

void BaseWindowController::doMinimize()
{
    if (_window)
        _window->showMinimized();
}

} // namespace installer
