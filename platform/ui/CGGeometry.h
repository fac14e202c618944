#pragma once

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace platform::ui {

// The drawing code's own small geometry and colour values. A rectangle is an origin and a size in
// the coordinates of whoever draws: y grows upward in an unflipped view and downward in a flipped
// one, so min y is the bottom edge of an unflipped view and the top edge of a flipped one.
using CGFloat = double;

struct CGPoint {
    CGFloat x = 0;
    CGFloat y = 0;
    QPointF toQPointF() const { return {x, y}; }
    friend bool operator==(const CGPoint &, const CGPoint &) = default;
};

struct CGSize {
    CGFloat width = 0;
    CGFloat height = 0;
    friend bool operator==(const CGSize &, const CGSize &) = default;
};

struct CGRect {
    CGPoint origin;
    CGSize size;

    CGRect() = default;
    CGRect(CGFloat x, CGFloat y, CGFloat w, CGFloat h) : origin{x, y}, size{w, h} {}
    static CGRect fromQRectF(const QRectF &r) { return {r.x(), r.y(), r.width(), r.height()}; }
    QRectF toQRectF() const { return {origin.x, origin.y, size.width, size.height}; }

    CGFloat minX() const { return origin.x; }
    CGFloat minY() const { return origin.y; }
    CGFloat maxX() const { return origin.x + size.width; }
    CGFloat maxY() const { return origin.y + size.height; }
    CGFloat midX() const { return origin.x + size.width / 2; }
    CGFloat midY() const { return origin.y + size.height / 2; }
    CGFloat width() const { return size.width; }
    CGFloat height() const { return size.height; }
    bool isEmpty() const { return size.width <= 0 || size.height <= 0; }
    // The rectangle moved in by k on every side.
    CGRect insetBy(CGFloat k) const { return {origin.x + k, origin.y + k, size.width - 2 * k, size.height - 2 * k}; }

    friend bool operator==(const CGRect &, const CGRect &) = default;
};

// The window-system rectangle and point of the view code: the same four (two) numbers.
using _NSRect = CGRect;
using _NSPoint = CGPoint;

// A colour as four components (red, green, blue, alpha) from 0 to 1, in the generic RGB space.
struct CGColor {
    float components[4] = {0, 0, 0, 1};

    CGColor() = default;
    CGColor(float r, float g, float b, float a) : components{r, g, b, a} {}
    static CGColor gray(float white, float alpha = 1) { return {white, white, white, alpha}; }
    QColor toQColor() const { return QColor::fromRgbF(components[0], components[1], components[2], components[3]); }
    friend bool operator==(const CGColor &, const CGColor &) = default;
};

} // namespace platform::ui
