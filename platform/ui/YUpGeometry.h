#pragma once

#include "platform/ui/CGGeometry.h"

#include <QTransform>

class QImage;
class QPainter;
class QString;
class QWidget;

namespace platform::ui {

// Maps y-up geometry (origin at the bottom-left, y growing upward) of an area `height` high to
// Qt's top-left coordinates and back. Unflipped views draw in y-up coordinates through it; their
// text and images are drawn upright all the same, and child widgets are placed by y-up frames in
// their parent.
class YUpGeometry {
public:
    explicit YUpGeometry(qreal height) : _height(height) {}

    qreal height() const { return _height; }
    QPointF toQt(const CGPoint &p) const { return {p.x, _height - p.y}; }
    QRectF toQt(const CGRect &r) const { return {r.minX(), _height - r.maxY(), r.width(), r.height()}; }
    CGPoint fromQt(const QPointF &p) const { return {p.x(), _height - p.y()}; }
    CGRect fromQt(const QRectF &r) const { return {r.x(), _height - r.y() - r.height(), r.width(), r.height()}; }
    // The transform from y-up coordinates to Qt's: a painter given it draws y-up.
    QTransform transform() const { return QTransform(1, 0, 0, -1, 0, _height); }

    // A child's frame in its parent's y-up coordinates (the parent's height is the area's), and the
    // placing of a child by such a frame. A widget without a parent is taken as it stands.
    static CGRect frameOf(const QWidget *child);
    static void setFrame(QWidget *child, const CGRect &frame);

    // Text and images drawn upright in the painter's current coordinates, whatever flip they hold:
    // `rect` is mapped to the device and the text laid out there; the image fills the device
    // rectangle of `rect`.
    static void drawTextUpright(QPainter &painter, const QRectF &rect, int flags, const QString &text);
    static void drawImageUpright(QPainter &painter, const QRectF &rect, const QImage &image);

private:
    qreal _height;
};

} // namespace platform::ui
