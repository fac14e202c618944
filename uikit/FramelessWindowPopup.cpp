#include "uikit/FramelessWindowPopup.h"

#include "uikit/DrawingUtils.h"
#include "uikit/GradientShading.h"
#include "uikit/HVFramelessWindow.h"

#include "platform/ui/CGContext.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>

namespace hvui {

using platform::ui::CGContext;
using platform::ui::CGRect;

// A tool-tip window: window systems never give it the focus or activate it when it is shown or
// clicked (on X11 it bypasses the window manager), which is what a hover pop-up needs.
FramelessWindowPopup::FramelessWindowPopup(const QRect &contentRect, QWidget *parent)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus | Qt::WindowStaysOnTopHint)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setWindowOpacity(1.0);
    resize(contentRect.size());
    centreOnPrimaryScreen(this);
}

void FramelessWindowPopup::setRolloverView(RolloverView *view)
{
    if (view == _rolloverView)
        return;
    delete _rolloverView;
    _rolloverView = view;
    if (view)
        view->setParent(this);
}

void FramelessWindowPopup::mousePressEvent(QMouseEvent *event)
{
    _initialLocation = event->globalPosition() - QPointF(frameGeometry().topLeft());
    startCompositorMove(this);
    event->accept();
}

void FramelessWindowPopup::mouseMoveEvent(QMouseEvent *event)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    move(HVFramelessWindow::draggedOrigin(event->globalPosition(), _initialLocation, screen ? screen->geometry() : QRect(), 0));
    event->accept();
}

RolloverView::RolloverView(const QRect &frame, QWidget *parent)
    : QWidget(parent), _textView(new QPlainTextEdit(this))
{
    setGeometry(frame);
    _textView->setReadOnly(true);
    _textView->setTextInteractionFlags(Qt::NoTextInteraction);
    _textView->setFrameShape(QFrame::NoFrame);
    _textView->setFocusPolicy(Qt::NoFocus);
    _textView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _textView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _textView->viewport()->setAutoFillBackground(false);
    _textView->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    _textView->document()->setDocumentMargin(0);
    layOutTextView();
}

void RolloverView::layOutTextView()
{
    // At (15, 25) from the bottom-left corner, 80 narrower and 45 lower than the view.
    const int textHeight = height() - 45;
    _textView->setGeometry(15, height() - 25 - textHeight, width() - 80, textHeight);
}

void RolloverView::resizeEvent(QResizeEvent *)
{
    layOutTextView();
}

void RolloverView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    CGContext context(&painter, CGContext::Orientation::YUp, height());
    CGContext::CurrentScope current(&context);
    context.saveGState();
    const CGRect body(0, 0, width() - 50, height() - 10);
    addBubbleShapeToPath(&context, body, {20, 15}, 5, 5, 0);
    context.clip();
    doSimpleAxialShading(&context, {body.minX(), body.minY() - 1}, {body.minX(), body.height() + 4}, 22, 0, 0);
    context.restoreGState();
}

} // namespace hvui
