/*
 * Makes a y-up context current while painting, because the kit's divider call is given a rectangle
 * but no context to draw into.
 */
#include "app/settings/LeftSettingsComponentView.h"

#include "uikit/DrawingUtils.h"

#include <QPainter>

namespace hvapp {

using hvui::CGContext;
using hvui::CGRect;

void LeftSettingsComponentView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    CGContext context(&painter, CGContext::Orientation::YUp, height());
    CGContext::CurrentScope current(&context);
    hvui::drawVerticalInnerSectionDivider(CGRect(width() - 19.0, 0, 10, height() - 7));
}

} // namespace hvapp
