/*
 * Shows a picture, a welcome text and two buttons, and is controlled by small XML requests.
 * callFunction parses a request into a name and string arguments, applies it to the buttons or
 * stored values, and logs it if accepted. Clicks travel the other way, through the button cells'
 * target and action to the delegate. Painting reads the current movie frame or the still image, so
 * each new frame only has to ask for an update.
 */
#include "app/shell/startup/WelcomeAnimationView.h"

#include "uikit/GradButton.h"
#include "uikit/GradientButtonCell.h"
#include "uikit/HVStaticMethods.h"

#include <QMovie>
#include <QPainter>
#include <QXmlStreamReader>

namespace hvapp {

namespace {

const QString kWelcomeKey = QStringLiteral("WELCOME_ANIMATION_WELCOMETOHVKESTROVE");

// The function name and its string arguments; false when the text is not one invoke element
// holding an arguments element of string elements.
bool parseRequest(const QString &request, QString &name, QStringList &arguments)
{
    QXmlStreamReader xml(request);
    // No document type: nothing of the text is declared or expanded.
    while (!xml.atEnd() && !xml.isStartElement()) {
        if (xml.readNext() == QXmlStreamReader::DTD)
            return false;
    }
    if (!xml.isStartElement() || xml.name() != QStringLiteral("invoke"))
        return false;
    name = xml.attributes().value(QStringLiteral("name")).toString();
    // Ends at the close of invoke. An invoke without arguments passes with an empty list, which
    // callFunction then rejects, as its functions take one or two.
    while (xml.readNextStartElement()) {
        if (xml.name() != QStringLiteral("arguments"))
            return false;
        while (xml.readNextStartElement()) {
            if (xml.name() != QStringLiteral("string"))
                return false;
            // A child element inside the string puts the reader into an error state, which the
            // final check turns into a refusal.
            arguments.append(xml.readElementText());
        }
    }
    // Reads on to the end so that malformed text after the root element also fails the request.
    while (!xml.atEnd())
        xml.readNext();
    return !xml.hasError() && !name.isEmpty();
}

} // namespace

WelcomeAnimationView::WelcomeAnimationView(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    // Right clicks stay with the window.
    setContextMenuPolicy(Qt::NoContextMenu);
    _backUpButton = new hvui::GradButton(this);
    _customizeButton = new hvui::GradButton(this);
    _backUpButton->setObjectName(QStringLiteral("welcomeBackUpButton"));
    _customizeButton->setObjectName(QStringLiteral("welcomeCustomizeButton"));
    for (hvui::GradButton *button : {_backUpButton, _customizeButton}) {
        hvui::HVStaticMethods::prepareButton(button);
        button->setFScheme(25);
        button->resize(180, 29);
        button->setFRolloverFlag(true);
        button->setFShadowFlag(true);
        button->cell()->setTarget(this);
    }
    // Actions are given as text, so these must stay equal to the names of the Q_INVOKABLE methods.
    _backUpButton->cell()->setAction("backUpClicked");
    _customizeButton->cell()->setAction("customizeClicked");
    // Must follow the resize above, because the layout reads the button's width and height.
    layOutButtons();
}

WelcomeAnimationView::~WelcomeAnimationView() = default;

bool WelcomeAnimationView::loadMovie(const QString &path)
{
    delete _movie;
    _movie = nullptr;
    _still = QImage();
    auto *movie = new QMovie(path, QByteArray(), this);
    // A single frame, or a count the format cannot tell (0), goes to the still image instead.
    if (movie->isValid() && movie->frameCount() > 1) {
        _movie = movie;
        connect(_movie, &QMovie::frameChanged, this, [this] { update(); });
        _movie->start();
        _loaded = true;
    } else {
        delete movie;
        _still = QImage(path);
        _loaded = !_still.isNull();
    }
    update();
    return _loaded;
}

bool WelcomeAnimationView::callFunction(const QString &request)
{
    QString name;
    QStringList arguments;
    if (!parseRequest(request, name, arguments))
        return false;
    if (name == QStringLiteral("setHardwareType") && arguments.size() == 2) {
        // Only the exact text "1" means a laptop; "true" or an empty argument gives false.
        _laptop = arguments[0] == QStringLiteral("1");
        _productId = arguments[1];
    } else if (name == QStringLiteral("setBackUpButton") && arguments.size() == 1) {
        _backUpButton->setText(arguments[0]);
        _backUpButton->update();
    } else if (name == QStringLiteral("setCustomizeButton") && arguments.size() == 1) {
        _customizeButton->setText(arguments[0]);
        _customizeButton->update();
    } else if (name == QStringLiteral("setTextString") && arguments.size() == 2) {
        _texts.insert(arguments[0], arguments[1]);
        update();
    } else {
        // Also reached when a known name comes with the wrong number of arguments; returning here
        // keeps the request out of the log.
        return false;
    }
    _requests.append({name, arguments});
    return true;
}

void WelcomeAnimationView::backUpClicked(QObject *sender)
{
    (void)sender;
    // The delegate is optional; without one a click does nothing.
    if (_delegate)
        _delegate->welcomeAnimationCall(this, QStringLiteral("backup"));
}

void WelcomeAnimationView::customizeClicked(QObject *sender)
{
    (void)sender;
    if (_delegate)
        _delegate->welcomeAnimationCall(this, QStringLiteral("setup"));
}

void WelcomeAnimationView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QImage frame = _movie ? _movie->currentImage() : _still;
    if (!frame.isNull()) {
        // Fits the frame inside the view without distortion and centres it: 800 × 600 in a 640 ×
        // 400 view becomes 533 × 400, drawn at x 53, y 0.
        const QSize size = frame.size().scaled(this->size(), Qt::KeepAspectRatio);
        painter.drawImage(QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size), frame);
    }
    // Of the stored texts only this key is painted; the others are just kept for text().
    const QString welcome = _texts.value(kWelcomeKey);
    if (!welcome.isEmpty()) {
        QFont font(QStringLiteral("Helvetica"));
        font.setPixelSize(18);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(hvui::HVStaticMethods::gray70Color());
        painter.drawText(QRect(0, 12, width(), 28), Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, welcome);
    }
}

void WelcomeAnimationView::resizeEvent(QResizeEvent *) { layOutButtons(); }

void WelcomeAnimationView::layOutButtons()
{
    // Two buttons side by side in the lower half, centred.
    const int w = _backUpButton->width();
    const int h = _backUpButton->height();
    const int gap = 60;
    // At width 640 with 180-wide buttons, left is (640 - 360 - 60) / 2 = 110 and the second button
    // starts at 350, leaving 110 on the right too.
    const int left = (width() - 2 * w - gap) / 2;
    const int top = height() - h - 24;
    _backUpButton->move(left, top);
    _customizeButton->move(left + w + gap, top);
}

} // namespace hvapp
