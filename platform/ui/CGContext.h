#pragma once

#include "platform/ui/CGGeometry.h"

#include <QBrush>
#include <QPainterPath>
#include <QTransform>
#include <QVector>

#include <vector>

class QFont;
class QImage;
class QPainter;
class QString;

namespace platform::ui {

// A drawing context over a QPainter that keeps the rules the kit's drawing code relies on:
//  - a graphics-state stack (transform, clip, antialiasing, fill and stroke colours, line width,
//    cap, join, dash and shadow) saved and restored as a whole;
//  - a current path kept in device space as it is built, so a path added inside a save and
//    restore (under a scale that makes round corners into ovals) stays in place and keeps its
//    shape after the restore; filling and clipping consume it, stroking too;
//  - a shadow drawn under each painted shape: the shape's blurred mask at the offset, the offset
//    in screen directions with y up, whatever the transform.
// Device space is the painter's own coordinates when the context is made. A context made for an
// unflipped view starts with a transform that makes its user space y-up.
// Not thread-safe; one context draws on the thread that painted it. The painter must outlive it.
class CGContext {
public:
    enum class Orientation { Flipped, YUp };
    // `height` is the view's height, needed by a y-up context to put its origin at the bottom.
    explicit CGContext(QPainter *painter, Orientation orientation = Orientation::Flipped, qreal height = 0);
    ~CGContext();
    CGContext(const CGContext &) = delete;
    CGContext &operator=(const CGContext &) = delete;

    QPainter *painter() const { return _painter; }

    // The context the current view's drawing goes to on this thread (null outside a drawing), and
    // the scope that makes a context current for its lifetime (scopes nest).
    static CGContext *current();
    class CurrentScope {
    public:
        explicit CurrentScope(CGContext *context);
        ~CurrentScope();
        CurrentScope(const CurrentScope &) = delete;
        CurrentScope &operator=(const CurrentScope &) = delete;
    };

    void saveGState();
    void restoreGState();

    // Transform: user space to device space.
    QTransform ctm() const { return _state.ctm; }
    void translateCTM(CGFloat tx, CGFloat ty);
    void scaleCTM(CGFloat sx, CGFloat sy);
    bool isYUp() const { return _state.ctm.m22() < 0; }

    void setShouldAntialias(bool on) { _state.antialias = on; }
    bool shouldAntialias() const { return _state.antialias; }
    void setFillColor(const CGColor &color) { _state.fill = color; }
    void setStrokeColor(const CGColor &color) { _state.stroke = color; }
    void setRGBFillColor(float r, float g, float b, float a) { _state.fill = CGColor(r, g, b, a); }
    void setRGBStrokeColor(float r, float g, float b, float a) { _state.stroke = CGColor(r, g, b, a); }
    void setGrayFillColor(float white, float alpha) { _state.fill = CGColor::gray(white, alpha); }
    CGColor fillColor() const { return _state.fill; }
    CGColor strokeColor() const { return _state.stroke; }
    // 0 is the thinnest line the device shows (one pixel).
    void setLineWidth(CGFloat width) { _state.lineWidth = width; }
    CGFloat lineWidth() const { return _state.lineWidth; }
    void setLineCap(Qt::PenCapStyle cap) { _state.cap = cap; }
    void setLineJoin(Qt::PenJoinStyle join) { _state.join = join; }
    // Lengths alternate on and off, in user units; no lengths: solid lines.
    void setLineDash(CGFloat phase, const QVector<CGFloat> &lengths);

    // Shadow under every shape painted from now on: `offset` right and up on the screen, `blur`
    // the blur radius in pixels. The one-argument form uses black at alpha 1/3.
    void setShadowWithColor(CGSize offset, CGFloat blur, const CGColor &color);
    void setShadow(CGSize offset, CGFloat blur);
    void clearShadow() { _state.shadow = false; }

    // Path building (user coordinates; each point is mapped to the device as it is added).
    void beginPath() { _path = QPainterPath(); }
    bool isPathEmpty() const { return _path.elementCount() == 0; }
    // The current path in device coordinates.
    const QPainterPath &devicePath() const { return _path; }
    // Puts back a path taken from devicePath().
    void setDevicePath(const QPainterPath &path) { _path = path; }
    // The current point in user coordinates (the origin when the path is empty).
    CGPoint currentPoint() const;
    void moveToPoint(CGFloat x, CGFloat y);
    void addLineToPoint(CGFloat x, CGFloat y);
    // A line toward (x1, y1) ending where a circle of `radius` touching both the line from the
    // current point to (x1, y1) and the line from (x1, y1) to (x2, y2) begins, then the arc of that
    // circle to where it touches the second line. Without a current point, moves to (x1, y1).
    void addArcToPoint(CGFloat x1, CGFloat y1, CGFloat x2, CGFloat y2, CGFloat radius);
    void addRect(const CGRect &rect);
    // What addArcToPoint adds after `from`, all in one space: a line to where the circle touches the
    // first line and the arc, or a line to `p1` when no circle fits. Starts at `from`.
    static QPainterPath arcToPointSegment(QPointF from, QPointF p1, QPointF p2, qreal radius);
    void addEllipseInRect(const CGRect &rect);
    // Adds a path given in user coordinates.
    void addPath(const QPainterPath &userPath);
    void closePath();

    // Painting. Each consumes the current path.
    void fillPath();
    void eoFillPath();
    void strokePath();
    void clip();
    void eoClip();
    void clipToRect(const CGRect &rect);
    void fillRect(const CGRect &rect);
    void strokeRect(const CGRect &rect);
    // Sets the rectangle's pixels to transparent.
    void clearRect(const CGRect &rect);
    void strokeLineSegment(CGPoint from, CGPoint to);

    // Paints the clip (intersected with `userArea`, given in user coordinates, unless empty) with a
    // brush whose geometry is in user coordinates. Keeps the current path.
    void paintClip(const QBrush &brush, const QPainterPath &userArea = QPainterPath());
    // Whether a clip is set (else the whole device is painted).
    bool hasClip() const { return !_state.clips.isEmpty(); }
    // The device's area in user coordinates.
    QRectF userBounds() const;

    // Text laid out in a user rectangle, upright on the screen whatever the orientation.
    void drawText(const CGRect &rect, int flags, const QString &text, const QFont &font, const CGColor &color);
    // An image whose lower-left corner on the screen lies at `point`, upright.
    void drawImage(const QImage &image, CGPoint point);

private:
    struct GState {
        QTransform ctm;
        QVector<QPainterPath> clips; // device coordinates, intersected in order
        bool antialias = true;
        CGColor fill{0, 0, 0, 1};
        CGColor stroke{0, 0, 0, 1};
        CGFloat lineWidth = 1;
        Qt::PenCapStyle cap = Qt::FlatCap;
        Qt::PenJoinStyle join = Qt::MiterJoin;
        CGFloat dashPhase = 0;
        QVector<CGFloat> dash;
        bool shadow = false;
        CGSize shadowOffset;
        CGFloat shadowBlur = 0;
        CGColor shadowColor{0, 0, 0, 1.0f / 3};
    };

    void prepareDevicePainting();
    void paintDevicePath(const QPainterPath &devicePath, const QBrush &brush);
    void paintShadow(const QPainterPath &devicePath);
    QPainterPath strokedDevicePath() const;
    void clipWith(QPainterPath devicePath);

    QPainter *_painter;
    QTransform _base;
    GState _state;
    std::vector<GState> _stack;
    QPainterPath _path;
};

} // namespace platform::ui
