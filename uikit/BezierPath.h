#pragma once

#include "platform/ui/CGGeometry.h"

#include <QColor>
#include <QList>
#include <QPainterPath>

namespace hvui {

using platform::ui::CGFloat;
using platform::ui::CGPoint;
using platform::ui::CGRect;

// A path in user coordinates drawn into the current context, and the process-wide default line
// width of one-line strokes. Main thread.
class BezierPath {
public:
    // The default line width every one-line stroke uses; it stays as last set (1 at start; 0 is
    // the thinnest line the device shows).
    static CGFloat defaultLineWidth();
    static void setDefaultLineWidth(CGFloat width);
    // Strokes one straight line at the default width in the current context's stroke colour; the
    // context's current path is left alone.
    static void strokeLineFromPoint(CGPoint from, CGPoint to);

    // A new path holding the rounded rectangle of appendBezierPathWithRoundedRect.
    static BezierPath bezierPathWithRoundedRect(CGRect rect, CGFloat cornerRadius);
    // Nothing for an empty rectangle; the plain rectangle when the radius is not positive; else,
    // with the radius at most half the smaller side, a move to (mid x, max y), four arcs through
    // the corners (min x, max y), (min x, min y), (max x, min y), (max x, max y) and a close.
    void appendBezierPathWithRoundedRect(CGRect rect, CGFloat cornerRadius);

    const QPainterPath &path() const { return _path; }
    // Fills the path in the current context's fill colour (nothing outside a drawing).
    void fill() const;

private:
    QPainterPath _path;
};

// The two colours that alternate in table rows: white 0.95 and 0.85, opaque. Every item view of
// the application gets them through the application palette, set on the event loop's first turn
// after the application object is made.
QList<QColor> controlAlternatingRowBackgroundColors();

} // namespace hvui
