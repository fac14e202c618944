/*
 * Paints the dialog's background first and the dividers over it, through a y-up context made
 * current for drawing helpers that take no painter.
 */
#include "uikit/HVFramelessDialogView.h"

#include "uikit/DrawingUtils.h"
#include "uikit/HVStaticMethods.h"

#include "platform/ui/CGContext.h"

#include <QPainter>

namespace hvui {

using platform::ui::CGContext;

HVFramelessDialogView::HVFramelessDialogView(QWidget *parent) : QWidget(parent) {}

void HVFramelessDialogView::setDrawTopDivider(bool flag)
{
    _drawTopDivider = flag;
}

void HVFramelessDialogView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    CGContext context(&painter, CGContext::Orientation::YUp, height());
    CGContext::CurrentScope current(&context);
    HVStaticMethods::buildUpBackgroundInFrame(QRectF(0, 0, width(), height()), true);
    // With y up, the 8 counts from the bottom edge; a 400 by 300 view gives 383 by 248 here.
    _NSRect r(8, 8, width() - 16 - 1, height() - 16 - 36);
    if (_drawTopDivider)
        hvui::drawTopDivider(r);
    r.size.width -= 1;
    drawButtonsRowDivider(r);
}

} // namespace hvui
