/*
 * Paints the main window's background into a cached pixmap and serves later paints from it.
 * paintEvent redraws the cache through drawBackground when the size, pixel ratio or active state
 * has changed, then copies the exposed part. drawBackground nests shaded rounded rectangles from
 * the outside in, each narrowing the clip for what follows.
 */
#include "app/mainwindow/FrontParlorView.h"

#include "platform/ui/CGContext.h"
#include "uikit/DrawingUtils.h"
#include "uikit/GradientButtonCell.h"
#include "uikit/GradientShading.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>

namespace hvapp {

namespace {

using platform::ui::CGContext;
using platform::ui::CGPoint;
using platform::ui::CGRect;

CGRect inset(const CGRect &r, double by)
{
    return {r.minX() + by, r.minY() + by, r.width() - 2 * by, r.height() - 2 * by};
}

// Clips further to the rounded rectangle and fills it with the scheme's shading.
void layer(CGContext *c, const CGRect &rect, float oval, int scheme, CGPoint from, CGPoint to)
{
    c->beginPath();
    hvui::addRoundedRectToPath(c, rect, oval, oval, 0);
    c->clip();
    hvui::doSimpleAxialShading(c, from, to, scheme, 0, 0);
}

} // namespace

FrontParlorView::FrontParlorView(QWidget *parent) : QWidget(parent) {}

void FrontParlorView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The window's shape follows the rounded frame drawn below.
    if (QWidget *top = window(); top && top->testAttribute(Qt::WA_TranslucentBackground))
        top->update();
}

void FrontParlorView::paintEvent(QPaintEvent *event)
{
    const qreal ratio = devicePixelRatioF();
    const bool active = isActiveWindow();
    // The cache is sized in device pixels: 1024 by 730 at ratio 1.5 needs 1536 by 1095.
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    if (_drawn.isNull() || _drawn.size() != pixels || _drawn.devicePixelRatio() != ratio || _drawnActive != active) {
        _drawn = QPixmap(pixels);
        _drawn.setDevicePixelRatio(ratio);
        _drawn.fill(Qt::transparent);
        // This painter ends with the block, before the pixmap is read below.
        QPainter painter(&_drawn);
        drawBackground(painter, active);
        _drawnActive = active;
    }
    QPainter painter(this);
    const QRect exposed = event->rect();
    // The target is in logical units, the source in device pixels: at ratio 2 an exposed x of 10
    // reads from 20.
    painter.drawPixmap(exposed, _drawn, QRectF(QPointF(exposed.topLeft()) * ratio, QSizeF(exposed.size()) * ratio));
}

void FrontParlorView::drawBackground(QPainter &painter, bool active) const
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    CGContext context(&painter, CGContext::Orientation::YUp, height());
    CGContext::CurrentScope scope(&context);
    CGContext *c = &context;
    const CGRect F(0, 0, width(), height());

    // The layers' clips add up, so the state is saved here and restored at the end.
    c->saveGState();
    c->setShouldAntialias(true);
    layer(c, F, 8.0f, 6, CGPoint{F.minX(), F.height()}, CGPoint{F.minX(), F.minY()});
    const CGRect R1 = inset(F, 1.0);
    layer(c, R1, 7.5f, 7, CGPoint{R1.minX(), R1.minY()}, CGPoint{R1.minX(), R1.height()});
    const CGRect R2 = inset(F, 2.0);
    layer(c, R2, 7.0f, 8, CGPoint{R2.minX(), R2.minY()}, CGPoint{R2.minX(), R2.height()});
    const QImage overlay = hvui::GradientButtonCell::namedImage(QStringLiteral("UniversalBGOverlay"));
    // Measured from the top edge: a height of 730 puts the picture's origin at y 256.
    if (!overlay.isNull())
        c->drawImage(overlay, CGPoint{0, F.height() - 474});
    // Last, so that it also covers the overlay.
    if (!active)
        layer(c, R2, 7.0f, 29, CGPoint{R2.minX(), R2.minY()}, CGPoint{R2.minX(), R2.height()});
    c->restoreGState();
}

} // namespace hvapp
