/*
 * Paints the window background in the look for the window's activation, then lays the flagged
 * dividers over it through one y-up context.
 */
#include "app/views/windows/OB00View.h"

#include "platform/ui/CGContext.h"
#include "uikit/DrawingUtils.h"
#include "uikit/HVStaticMethods.h"

#include <QEvent>
#include <QPainter>

namespace hvapp {

using platform::ui::CGContext;
using platform::ui::CGRect;

OB00View::OB00View(QWidget *parent) : QWidget(parent) {}

void OB00View::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    CGContext context(&painter, CGContext::Orientation::YUp, height());
    CGContext::CurrentScope current(&context);
    hvui::HVStaticMethods::buildUpBackgroundInFrame(QRectF(0, 0, width(), height()), isActiveWindow());
    // A 760 by 520 view gives (8, 8, 743, 468); with y up, its top edge lies at 476, 44 points
    // below the view's top.
    const CGRect r(8, 8, width() - 16 - 1, height() - 16 - 36);
    if (_drawTopLine)
        hvui::drawTopDivider(r);
    if (_drawEcoLine)
        hvui::drawEcoDivider(r);
    if (_drawBottomLine)
        hvui::drawButtonsRowDivider(r);
}

void OB00View::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange)
        update();
}

} // namespace hvapp
