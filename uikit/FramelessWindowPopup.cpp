#include "uikit/FramelessWindowPopup.h"

#include "uikit/DrawingUtils.h"
#include "uikit/GradientShading.h"
#include "uikit/HVFramelessWindow.h"

#include "platform/ui/CGContext.h"

#include <QBitmap>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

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
    if (view) {
        view->setParent(this);
        // The window is as large as its content, which grows with its text (also while hidden,
        // when no resize event reaches anyone).
        connect(view, &RolloverView::fittedToText, this, [this](QSize size) {
            resize(size);
            shapeToContent();
        });
        resize(view->size());
    }
    shapeToContent();
}

void FramelessWindowPopup::shapeToContent()
{
    if (!_rolloverView || _rolloverView->size().isEmpty()) {
        clearMask();
        return;
    }
    QImage shape(_rolloverView->size(), QImage::Format_ARGB32_Premultiplied);
    shape.fill(Qt::transparent);
    _rolloverView->render(&shape, QPoint(), QRegion(), QWidget::RenderFlags());
    setMask(QBitmap::fromImage(shape.createAlphaMask()));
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

namespace {
// The text view's margins in the view: 20 above (10 of them above the bubble's body), 25 below
// (the pointer's 15 and 10 inside the body).
constexpr int kTextTop = 20;
constexpr int kTextBottom = 25;
} // namespace

RolloverView::RolloverView(const QRect &frame, QWidget *parent)
    : QWidget(parent), _textView(new QPlainTextEdit(this)), _minimumHeight(frame.height())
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
    _textView->installEventFilter(this);
    connect(_textView->document(), &QTextDocument::contentsChanged, this, &RolloverView::fitToText);
    layOutTextView();
}

void RolloverView::layOutTextView()
{
    // At (15, 25) from the bottom-left corner, 80 narrower and 45 lower than the view.
    const int textHeight = height() - kTextTop - kTextBottom;
    _textView->setGeometry(15, height() - kTextBottom - textHeight, width() - 80, textHeight);
}

void RolloverView::resizeEvent(QResizeEvent *)
{
    layOutTextView();
}

bool RolloverView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _textView && event->type() == QEvent::FontChange)
        fitToText();
    return QWidget::eventFilter(watched, event);
}

qreal RolloverView::textHeight() const
{
    // The lines as the text view lays them out: each paragraph wrapped to the view's width in its
    // font and wrap mode, each line's height with its leading. The width is the view's own, not its
    // viewport's, which a hidden view has not laid out yet.
    const QTextDocument *document = _textView->document();
    const qreal width = _textView->contentsRect().width() - 2 * document->documentMargin();
    qreal height = 2 * document->documentMargin();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        QTextLayout layout(block.text(), _textView->font());
        layout.setTextOption(document->defaultTextOption());
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLeadingIncluded(true);
            line.setLineWidth(width);
            height += line.height();
        }
        layout.endLayout();
    }
    return height;
}

void RolloverView::fitToText()
{
    const int needed = int(std::ceil(textHeight())) + kTextTop + kTextBottom;
    const int fitted = std::max(_minimumHeight, needed);
    if (fitted == height())
        return;
    resize(width(), fitted);
    // A hidden view gets its resize event only when shown; the text view follows at once.
    layOutTextView();
    Q_EMIT fittedToText(size());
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
