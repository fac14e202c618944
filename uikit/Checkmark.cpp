/*
 * Paints the check mark by wrapping a QPainter in a y-up CGContext as high as the widget, building
 * the path and stroking it.
 */
#include "uikit/Checkmark.h"

#include "uikit/DrawingUtils.h"

#include <QPainter>

namespace hvui {

Checkmark::Checkmark(QWidget *parent) : QWidget(parent)
{
}

void Checkmark::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    CGContext context(&painter, CGContext::Orientation::YUp, height());
    CGContext::CurrentScope current(&context);
    context.saveGState();
    // The 5 matches the line width set below: the shape keeps its points far enough inside the
    // bounds for a stroke that wide.
    addCheckmarkShapeToPath(&context, CGRect(0, 0, width(), height()), 5);
    context.setRGBStrokeColor(0.13f, 0.55f, 0.74f, 1);
    context.setLineWidth(5);
    context.setLineCap(Qt::RoundCap);
    context.setLineJoin(Qt::RoundJoin);
    context.strokePath();
    context.restoreGState();
}

} // namespace hvui
