/*
 * Covers another widget with a spinner and keeps input from reaching it. cover() places the
 * overlay as a sibling on top and installs it as an event filter on the covered view, so keys sent
 * to a view that still has the focus are caught too. The overlay's own mouse and key handlers
 * accept what lands on it directly.
 */
#include "app/restore-browser/widgets/OverlayView.h"

#include "uikit/SpinningIndicator.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>

namespace hvapp {

OverlayView::OverlayView(const QRect &frame, QWidget *parent) : QWidget(parent), _progress(new hvui::SpinningIndicator(this))
{
    setGeometry(frame);
    setFocusPolicy(Qt::StrongFocus);
    centreProgress();
    _progress->resize(30, 30);
    _progress->show();
}

OverlayView::~OverlayView()
{
    if (_covered) {
        _covered->removeEventFilter(this);
        if (auto *area = qobject_cast<QAbstractScrollArea *>(_covered.data()))
            area->viewport()->removeEventFilter(this);
    }
}

void OverlayView::cover(QWidget *view)
{
    if (!view)
        return;
    _covered = view;
    // Qt hides a widget when its parent changes, so the cover has to be shown after this call. The
    // geometry is copied once, at the time of the call.
    setParent(view->parentWidget());
    setGeometry(view->geometry());
    view->installEventFilter(this);
    // A scroll area gets its mouse and wheel events on the viewport, so a filter on the view alone
    // would miss them.
    if (auto *area = qobject_cast<QAbstractScrollArea *>(view))
        area->viewport()->installEventFilter(this);
    raise();
}

QWidget *OverlayView::progress() const
{
    return _progress;
}

bool OverlayView::isAnimating() const
{
    return _progress->animating();
}

void OverlayView::centreProgress()
{
    // Uses the fixed size of 30, so it works before the spinner is resized. A 200 by 100 cover
    // puts it at 85, 35.
    _progress->move((width() - 30) / 2, (height() - 30) / 2);
}

void OverlayView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    centreProgress();
}

namespace {

bool overlayBlocksEvent(const QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    // Accepting this keeps Qt from running a shortcut for the key; it then arrives as a plain key
    // press, which is blocked as well.
    case QEvent::ShortcutOverride:
    case QEvent::ContextMenu:
        return true;
    default:
        return false;
    }
}

} // namespace

bool OverlayView::eventFilter(QObject *watched, QEvent *event)
{
    // The filter stays installed while the cover is hidden, so visibility decides whether input is
    // dropped. Other events, such as paint and resize, still reach the view.
    if (isVisible() && overlayBlocksEvent(event)) {
        event->accept();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

bool OverlayView::event(QEvent *event)
{
    // Tab and back-tab never move the focus away from under the cover.
    if (event->type() == QEvent::KeyPress) {
        // Called directly because QWidget::event would use Tab for moving the focus.
        keyPressEvent(static_cast<QKeyEvent *>(event));
        return true;
    }
    return QWidget::event(event);
}

void OverlayView::mousePressEvent(QMouseEvent *event) { event->accept(); }
void OverlayView::mouseReleaseEvent(QMouseEvent *event) { event->accept(); }
void OverlayView::mouseMoveEvent(QMouseEvent *event) { event->accept(); }
void OverlayView::keyPressEvent(QKeyEvent *event) { event->accept(); }

} // namespace hvapp
