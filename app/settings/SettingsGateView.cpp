/*
 * Paints through a y-up context that is made current only while the paint event runs; the divider
 * call takes just a rectangle.
 */
#include "app/settings/SettingsGateView.h"

#include "uikit/DrawingUtils.h"

#include <QPainter>

namespace hvapp {

using hvui::CGContext;
using hvui::CGRect;

void SettingsGateView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    CGContext context(&painter, CGContext::Orientation::YUp, height());
    CGContext::CurrentScope current(&context);
    hvui::drawVerticalInnerSectionDivider(CGRect(width() / 2.0, 0, 10, height() - 4));
}

} // namespace hvapp
