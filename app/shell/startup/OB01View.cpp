/*
 * Paints the whole view in one pass, back to front. A y-up CGContext is made current first, since
 * the hvui background and divider calls are handed no context; the highlight goes last, over them.
 */
#include "app/shell/startup/OB01View.h"

#include "platform/ui/CGContext.h"
#include "uikit/DrawingUtils.h"
#include "uikit/HVStaticMethods.h"

#include <QEvent>
#include <QPainter>

namespace hvapp {

using platform::ui::CGContext;
using platform::ui::CGRect;

OB01View::OB01View(QWidget *parent) : QWidget(parent) {}

void OB01View::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    CGContext context(&painter, CGContext::Orientation::YUp, height());
    CGContext::CurrentScope current(&context);
    context.setShouldAntialias(true);
    hvui::HVStaticMethods::buildUpBackgroundInFrame(QRectF(0, 0, width(), height()), isActiveWindow());
    // With y up, the extra 36 points come off the top: at height 500 the rectangle runs from y 8
    // to y 456.
    const CGRect r(8, 8, width() - 16 - 1, height() - 16 - 36);
    hvui::drawTopDivider(r);
    hvui::drawEcoDivider(r);
    hvui::drawButtonsRowDivider(r);
    if (_drawGroupingHighlight) {
        context.saveGState();
        context.beginPath();
        hvui::addRoundedRectToPath(&context, CGRect(22, 100, 595, 400), 9, 9, 0);
        context.setRGBFillColor(0, 0, 0, 0.12f);
        context.fillPath();
        context.restoreGState();
    }
}

void OB01View::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The background depends on isActiveWindow(), so a change of activation needs a repaint.
    if (event->type() == QEvent::ActivationChange)
        update();
}

} // namespace hvapp
