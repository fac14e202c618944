#include "app/settings/OB03View.h"

#include "platform/ui/CGContext.h"
#include "uikit/DrawingUtils.h"
#include "uikit/HVStaticMethods.h"

#include <QEvent>
#include <QPainter>

namespace hvapp {

using platform::ui::CGContext;
using platform::ui::CGRect;

OB03View::OB03View(QWidget *parent) : QWidget(parent) {}

void OB03View::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    CGContext context(&painter, CGContext::Orientation::YUp, height());
    CGContext::CurrentScope current(&context);
    hvui::HVStaticMethods::buildUpBackgroundInFrame(QRectF(0, 0, width(), height()), isActiveWindow());
    const CGRect r(8, 8, width() - 16 - 1, height() - 16 - 36);
    hvui::drawTopDivider(r);
    hvui::drawButtonsRowDivider(r);
    // The pages are as wide as the main window's (650 points), so the divider stands at their left
    // edge rather than in the middle of the window; it ends where the middle's divider does and
    // starts over the guidance line, which runs under the column and the pages.
    hvui::drawVerticalInnerSectionDivider(CGRect(kPagesX - 6, r.minY() + 62, 10, r.height() - 156));
}

void OB03View::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange)
        update();
}

} // namespace hvapp
