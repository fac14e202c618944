/*
 * Draws the three window buttons as one prepared picture per look and turns mouse and activation
 * events into look changes. Events set _look and ask for a repaint, and paintEvent copies the
 * matching strip. Hover looks are shown while the window is key; otherwise the control stays grey
 * until activation. A press only changes the look, and the release decides by its own position
 * what happens to the window.
 */
#include "installer/window/HVWindowButtonsControl.h"

#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <array>

namespace installer {

namespace {

// The size has to hold the three button rectangles: zoom starts at x = 50 and is 14 wide, ending
// at 64, and the buttons reach down to 6 + 14 = 20 of the 21 rows.
constexpr int kWidth = 64;
constexpr int kHeight = 21;

// Our own artwork: three round buttons, each drawn in the look's colours, with its sign when the
// pointer is over the control or the button is pressed.
QImage drawStrip(HVWindowButtonsControl::Look look)
{
    using Look = HVWindowButtonsControl::Look;
    QImage strip(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    strip.fill(Qt::transparent);
    QPainter painter(&strip);
    painter.setRenderHint(QPainter::Antialiasing);
    const std::array<QRect, 3> rects{HVWindowButtonsControl::closeRect(), HVWindowButtonsControl::minimizeRect(),
                                     HVWindowButtonsControl::zoomRect()};
    const std::array<QColor, 3> colours{QColor(224, 82, 74), QColor(232, 178, 56), QColor(92, 176, 72)};
    const std::array<Look, 3> pressedLooks{Look::ClosePressed, Look::MinimizePressed, Look::ZoomPressed};
    const bool signs = look == Look::Rollover || look == Look::ClosePressed || look == Look::MinimizePressed || look == Look::ZoomPressed;
    for (int i = 0; i < 3; ++i) {
        // Half a pixel comes off each side so that the one-pixel outline stays inside the button's
        // square: 14 wide becomes 13, from 8.5 to 21.5 for the close button.
        const QRectF r = QRectF(rects[i]).adjusted(0.5, 0.5, -0.5, -0.5);
        QColor fill = look == Look::Inactive ? QColor(196, 198, 201) : colours[i];
        // Just the button that matches the pressed look is darkened; the other two keep their
        // colours but still show their signs.
        if (look == pressedLooks[i])
            fill = fill.darker(150);
        // The highlight sits 30% down from the top, which makes the button look lit from above;
        // for a 13-wide circle its radius is 9.1.
        QRadialGradient shine(r.center().x(), r.top() + r.height() * 0.3, r.width() * 0.7);
        shine.setColorAt(0, fill.lighter(135));
        shine.setColorAt(1, fill);
        painter.setPen(QPen(look == Look::Inactive ? QColor(150, 152, 156) : fill.darker(140), 1));
        painter.setBrush(shine);
        painter.drawEllipse(r);
        if (!signs)
            continue;
        painter.setPen(QPen(QColor(70, 30, 20, 200), 1.6, Qt::SolidLine, Qt::RoundCap));
        const QPointF c = r.center();
        // Half the length of a stroke: the cross spans 6.4 each way, and the straight strokes, 0.5
        // longer at both ends, span 7.4.
        const qreal k = 3.2;
        if (i == 0) {
            painter.drawLine(QPointF(c.x() - k, c.y() - k), QPointF(c.x() + k, c.y() + k));
            painter.drawLine(QPointF(c.x() - k, c.y() + k), QPointF(c.x() + k, c.y() - k));
        } else {
            painter.drawLine(QPointF(c.x() - k - 0.5, c.y()), QPointF(c.x() + k + 0.5, c.y()));
            // Zoom adds an upright stroke to the level one and so gets a plus, while minimise
            // keeps the minus.
            if (i == 2)
                painter.drawLine(QPointF(c.x(), c.y() - k - 0.5), QPointF(c.x(), c.y() + k + 0.5));
        }
    }
    return strip;
}

} // namespace

const QImage &HVWindowButtonsControl::imageFor(Look look)
{
    // The six strips, made when the class is first used ("window_buttons_mac_disabled",
    // "..._default", "..._rollover", "..._close", "..._minimize", "..._expand").
    static const std::array<QImage, 6> strips{drawStrip(Look::Inactive), drawStrip(Look::Normal), drawStrip(Look::Rollover),
                                              drawStrip(Look::ClosePressed), drawStrip(Look::MinimizePressed),
                                              drawStrip(Look::ZoomPressed)};
    // The enum value is the index, so the strips above must stand in the order in which Look
    // declares its values.
    return strips[static_cast<int>(look)];
}

HVWindowButtonsControl::HVWindowButtonsControl(const QRect &frame, QWidget *parent) : QWidget(parent)
{
    setGeometry(frame.x(), frame.y(), kWidth, kHeight);
    setFixedSize(kWidth, kHeight);
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    _look = Look::Inactive;
}

bool HVWindowButtonsControl::windowIsKey() const
{
    return window() && window()->isActiveWindow();
}

void HVWindowButtonsControl::showLook(Look look)
{
    _look = look;
    update();
}

void HVWindowButtonsControl::windowDidBecomeKey()
{
    _look = Look::Normal;
    // The pointer may rest over the control: the pointer-over look without any movement.
    if (rect().contains(mapFromGlobal(QCursor::pos())))
        _look = Look::Rollover;
    update();
}

void HVWindowButtonsControl::windowDidResignKey()
{
    showLook(Look::Inactive);
}

bool HVWindowButtonsControl::event(QEvent *event)
{
    // Only this control's own window's activation reaches it.
    if (event->type() == QEvent::WindowActivate)
        windowDidBecomeKey();
    else if (event->type() == QEvent::WindowDeactivate)
        windowDidResignKey();
    return QWidget::event(event);
}

void HVWindowButtonsControl::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(QPoint(0, 0), imageFor(_look));
}

void HVWindowButtonsControl::enterEvent(QEnterEvent *)
{
    // In a window that is not key the control stays grey; windowDidBecomeKey checks the pointer
    // later, so the skipped look is not lost.
    if (windowIsKey())
        showLook(Look::Rollover);
}

void HVWindowButtonsControl::leaveEvent(QEvent *)
{
    if (windowIsKey())
        showLook(Look::Normal);
}

void HVWindowButtonsControl::mousePressEvent(QMouseEvent *event)
{
    // Which button was pressed is not remembered beyond the look. A press between the buttons
    // matches no rectangle and leaves the look as it was.
    const QPoint point = event->position().toPoint();
    if (closeRect().contains(point))
        showLook(Look::ClosePressed);
    else if (minimizeRect().contains(point))
        showLook(Look::MinimizePressed);
    else if (zoomRect().contains(point))
        showLook(Look::ZoomPressed);
}

// Taking the event and doing nothing keeps moves from going on to the parent, as QWidget's own
// handler would let them.
void HVWindowButtonsControl::mouseMoveEvent(QMouseEvent *) {}

void HVWindowButtonsControl::mouseReleaseEvent(QMouseEvent *event)
{
    const QPoint point = event->position().toPoint();
    // Qt sends the release to the widget that took the press, even when the pointer has left it,
    // so dragging off the control cancels the action.
    if (!rect().contains(point)) {
        showLook(Look::Normal);
        return;
    }
    if (!windowIsKey()) {
        showLook(Look::Inactive);
        return;
    }
    // Set before the action: if closing or minimising deactivates the window at once, the inactive
    // look that follows is not overwritten.
    _look = Look::Rollover;
    QWidget *target = window();
    if (closeRect().contains(point)) {
        target->close();
    } else if (minimizeRect().contains(point)) {
        target->showMinimized();
    } else if (zoomRect().contains(point)) {
        // Between its standard and its user size.
        if (target->isMaximized())
            target->showNormal();
        else
            target->showMaximized();
    }
    update();
}

} // namespace installer
