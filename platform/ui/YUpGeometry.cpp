/*
 * Converts widget frames between Qt's top-left coordinates and y-up ones, and draws text and
 * images upright under a flipped painter. Frames are computed from the parent's height at the time
 * of the call.
 */
#include "platform/ui/YUpGeometry.h"

#include <QImage>
#include <QPainter>
#include <QWidget>

namespace platform::ui {

CGRect YUpGeometry::frameOf(const QWidget *child)
{
    const QRectF geometry(child->geometry());
    if (!child->parentWidget())
        return CGRect::fromQRectF(geometry);
    // In a parent 100 high, a child at Qt y 10 and 20 high gets y = 100 - 10 - 20 = 70.
    return YUpGeometry(child->parentWidget()->height()).fromQt(geometry);
}

void YUpGeometry::setFrame(QWidget *child, const CGRect &frame)
{
    const QRectF qt = child->parentWidget() ? YUpGeometry(child->parentWidget()->height()).toQt(frame)
                                            : frame.toQRectF();
    child->setGeometry(qt.toRect());
}

void YUpGeometry::drawTextUpright(QPainter &painter, const QRectF &rect, int flags, const QString &text)
{
    // Mapped before the reset, while the caller's transform still applies.
    const QRectF device = painter.worldTransform().mapRect(rect);
    painter.save();
    painter.resetTransform();
    painter.drawText(device, flags, text);
    painter.restore();
}

void YUpGeometry::drawImageUpright(QPainter &painter, const QRectF &rect, const QImage &image)
{
    const QRectF device = painter.worldTransform().mapRect(rect);
    painter.save();
    painter.resetTransform();
    painter.drawImage(device, image);
    painter.restore();
}

} // namespace platform::ui
