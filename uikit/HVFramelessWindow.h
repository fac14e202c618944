#pragma once

#include <QPointF>
#include <QRectF>
#include <QWidget>

namespace hvui {

// The suite's borderless window: a frameless, translucent top-level widget that draws its own
// background and is moved by dragging anywhere in it. It can become the active window. A drag keeps
// the window's top 23 points below the primary screen's top edge (the top panel); x is never
// limited. Where clients cannot place their windows (Wayland), the compositor moves it instead.
// Main thread only.
class HVFramelessWindow : public QWidget {
    Q_OBJECT
public:
    // Always borderless, whatever flags the caller had in mind; centred on the primary screen.
    explicit HVFramelessWindow(const QRect &contentRect = QRect(0, 0, 400, 300), QWidget *parent = nullptr);

    bool canBecomeKeyWindow() const { return true; }
    bool canBecomeMainWindow() const { return true; }
    bool dragFlag() const { return _dragFlag; }
    QPointF initialLocation() const { return _initialLocation; }

    // The window's new top-left corner for a pointer at `cursor` (global, y down) when the press was
    // `initial` from the window's corner: the window's top stays `topMargin` below the screen's top.
    static QPoint draggedOrigin(QPointF cursor, QPointF initial, const QRect &screen, int topMargin);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QPointF _initialLocation;
    bool _dragFlag = false;
};

// Where a window goes when it is centred on the primary screen; used by the kit's windows.
void centreOnPrimaryScreen(QWidget *window);
// Starts a move by the compositor where the windowing system does not let clients place windows;
// answers whether it did.
bool startCompositorMove(QWidget *window);

} // namespace hvui
