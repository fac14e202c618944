/*
 * Moves a borderless window by its own mouse handlers. A press stores the pointer's offset from
 * the frame's corner, then offers the move to the compositor. If that is refused, move events
 * place the window from the stored offset until the release ends the drag.
 */
#include "uikit/HVFramelessWindow.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>

namespace hvui {

namespace {
QRect primaryScreenGeometry()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect();
}
} // namespace

void centreOnPrimaryScreen(QWidget *window)
{
    const QRect screen = primaryScreenGeometry();
    // Without a primary screen the window stays where it is. On a 1920 by 1080 screen at 0,0 a 400
    // by 300 window lands at 759,389.
    if (!screen.isEmpty())
        window->move(screen.center() - QPoint(window->width() / 2, window->height() / 2));
}

bool startCompositorMove(QWidget *window)
{
    if (!QGuiApplication::platformName().startsWith(QStringLiteral("wayland")))
        return false;
    QWindow *handle = window->windowHandle();
    return handle && handle->startSystemMove();
}

HVFramelessWindow::HVFramelessWindow(const QRect &contentRect, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowOpacity(1.0);
    resize(contentRect.size());
    centreOnPrimaryScreen(this);
}

QPoint HVFramelessWindow::draggedOrigin(QPointF cursor, QPointF initial, const QRect &screen, int topMargin)
{
    QPointF origin = cursor - initial;
    // With the screen top at 0 and a margin of 23, a y of 10 becomes 23.
    if (!screen.isEmpty() && origin.y() < screen.top() + topMargin)
        origin.setY(screen.top() + topMargin);
    return origin.toPoint();
}

void HVFramelessWindow::mousePressEvent(QMouseEvent *event)
{
    _dragFlag = true;
    _initialLocation = event->globalPosition() - QPointF(frameGeometry().topLeft());
    // Once the compositor has the move, mouseMoveEvent() must not place the window as well.
    if (startCompositorMove(this))
        _dragFlag = false;
    event->accept();
}

void HVFramelessWindow::mouseMoveEvent(QMouseEvent *event)
{
    if (!_dragFlag)
        return;
    move(draggedOrigin(event->globalPosition(), _initialLocation, primaryScreenGeometry(), 23));
    event->accept();
}

void HVFramelessWindow::mouseReleaseEvent(QMouseEvent *event)
{
    _dragFlag = false;
    event->accept();
}

} // namespace hvui
