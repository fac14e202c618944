/*
 * Fills the whole widget with the kit's background, reading the window's activation at each paint,
 * and repaints when it changes.
 */
#include "app/views/windows/SampleBackground.h"

#include "platform/ui/CGContext.h"
#include "uikit/HVStaticMethods.h"

#include <QEvent>
#include <QPainter>

namespace hvapp {

void SampleBackground::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    platform::ui::CGContext context(&painter, platform::ui::CGContext::Orientation::YUp, height());
    // The background call is handed no context, so this one must be current first.
    platform::ui::CGContext::CurrentScope current(&context);
    hvui::HVStaticMethods::buildUpBackgroundInFrame(QRectF(0, 0, width(), height()), isActiveWindow());
}

void SampleBackground::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange)
        update();
}

} // namespace hvapp
