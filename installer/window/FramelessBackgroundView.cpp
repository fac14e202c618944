/*
 * Paints the layered window background in a y-up context, then gives the subclass its turn through
 * drawOver. Activation changes trigger a repaint because the look depends on them; AboutView pins
 * the active look and adds its divider.
 */
#include "installer/window/FramelessBackgroundView.h"

#include "installer/common/BaseWindowController.h"
#include "platform/ui/CGContext.h"
#include "uikit/DrawingUtils.h"

#include <QEvent>
#include <QPainter>

namespace installer {

using platform::ui::CGContext;
using platform::ui::CGRect;

FramelessBackgroundView::FramelessBackgroundView(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

bool FramelessBackgroundView::event(QEvent *event)
{
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate)
        update();
    return QWidget::event(event);
}

void FramelessBackgroundView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    CGContext context(&painter, CGContext::Orientation::YUp, height());
    // draw3LineOfRect receives a rectangle and no context, so the context has to stay current
    // until drawOver returns.
    CGContext::CurrentScope current(&context);
    const bool key = _alwaysKey || (window() && window()->isActiveWindow());
    BaseWindowController::buildUpBackgroundInFrame(context, CGRect(0, 0, width(), height()), key);
    drawOver(painter);
}

AboutView::AboutView(QWidget *parent) : FramelessBackgroundView(parent)
{
    setAlwaysKey(true);
}

void AboutView::drawOver(QPainter &)
{
    // Inset by 9 and 11, 35 off the height; six lines from y = r.height - 31 upwards.
    const CGRect r(9, 11, width() - 18, height() - 22 - 35);
    // In a 240-high view r.height is 240 - 57 = 183, so the lines start at y = 152, which is 88
    // below the top.
    hvui::draw3LineOfRect(CGRect(r.minX() + 1, r.height() - 31, r.width() - 2, 6));
}

} // namespace installer
