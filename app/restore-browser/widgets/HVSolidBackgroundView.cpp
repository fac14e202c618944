/*
 * Paints a filled rectangle with a black frame over the whole widget; setColor stores the fill and
 * schedules the repaint.
 */
#include "app/restore-browser/widgets/HVSolidBackgroundView.h"

#include "platform/ui/CGContext.h"

#include <QPainter>

namespace hvapp {

using platform::ui::CGColor;
using platform::ui::CGContext;
using platform::ui::CGRect;

HVSolidBackgroundView::HVSolidBackgroundView(QWidget *parent) : QWidget(parent)
{
}

HVSolidBackgroundView::~HVSolidBackgroundView() = default;

void HVSolidBackgroundView::setColor(const QColor &color)
{
    _color = color;
    update();
}

void HVSolidBackgroundView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    CGContext context(&painter, CGContext::Orientation::YUp, height());
    const CGRect bounds(0, 0, width(), height());
    // The alpha is passed on too, so a translucent colour lets what lies behind show through.
    context.setFillColor(CGColor(float(_color.redF()), float(_color.greenF()), float(_color.blueF()), float(_color.alphaF())));
    // Filling comes first, since a later fill would paint over the frame.
    context.fillRect(bounds);
    // The line is centred on the bounds: its inner half shows, one point wide.
    context.setStrokeColor(CGColor(0, 0, 0, 1));
    context.setLineWidth(2);
    context.strokeRect(bounds);
}

} // namespace hvapp
