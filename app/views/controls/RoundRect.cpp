/*
 * Paints the box in three layers, each a gradient drawn through a rounded clip: the border over
 * the whole view, the panel over what lies inside a one-point rim, then the band. The layers share
 * one saved graphics state, so each clip narrows the one before, and the order of the steps
 * matters.
 */
#include "app/views/controls/RoundRect.h"

#include "uikit/DrawingUtils.h"
#include "uikit/GradientShading.h"

#include <QPainter>

using platform::ui::CGContext;
using platform::ui::CGPoint;
using platform::ui::CGRect;

namespace hvapp {

RoundRect::RoundRect(QWidget *parent) : QWidget(parent)
{
    setCursor(Qt::PointingHandCursor);
}

void RoundRect::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    CGContext context(&painter, CGContext::Orientation::YUp, height());
    CGContext::CurrentScope current(&context);
    CGContext *c = &context;
    const CGRect B(0, 0, width(), height());

    c->saveGState();
    c->setShouldAntialias(true);
    // The border's grey, light at the top.
    c->beginPath();
    hvui::addRoundedRectToPath(c, B, 8, 8, 0);
    c->clip();
    hvui::doSimpleAxialShading(c, CGPoint{B.minX(), B.height()}, CGPoint{B.minX(), B.minY()}, 6, 0, 0);
    // The white panel one point inside.
    const CGRect I(B.minX() + 1, B.minY() + 1, B.width() - 2, B.height() - 2);
    c->beginPath();
    hvui::addRoundedRectToPath(c, I, 7.5f, 7.5f, 0);
    c->clip();
    hvui::doSimpleAxialShading(c, CGPoint{I.minX(), I.minY()}, CGPoint{I.minX(), I.height()}, 26, 0, 0);
    // The header band: the panel's top 20 points, its two top corners round.
    c->beginPath();
    // The rectangle keeps the panel's full height and so runs past its top, where the panel's clip
    // cuts it. In a view 50 high it starts at y 29 and the panel ends at 49.
    hvui::addRoundedRectToPath(c, CGRect(I.minX(), I.minY() + I.height() - 20, I.width(), I.height()), 7, 7, 2);
    c->clip();
    hvui::doSimpleAxialShading(c, CGPoint{I.minX(), I.minY()}, CGPoint{I.minX(), I.height()}, 8, 0, 0);
    c->restoreGState();
}

} // namespace hvapp
