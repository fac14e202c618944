/*
 * Implements Core Graphics style drawing on a QPainter. Path points are mapped through the current
 * transform as they are added, so the path and the clips are held in device space and later
 * transform changes do not move them. The graphics state, clips included, is a value copied to and
 * from a stack, while the path lies outside it. Before each painting step prepareDevicePainting()
 * sets the painter's transform and clip afresh from that state. The context saves the painter when
 * made and restores it when destroyed, so the painter must outlive it.
 */
#include "platform/ui/CGContext.h"

#include <QFont>
#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPathStroker>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace platform::ui {

namespace {

// One stack per thread, holding pointers it does not own. CurrentScope objects must end in reverse
// order of creation, because the destructor removes whatever is on top.
thread_local std::vector<CGContext *> tCurrentContexts;

// One pass of a box blur of `radius` along rows (or columns) of a premultiplied image.
void boxBlurPass(QImage &image, int radius, bool horizontal)
{
    const int w = image.width();
    const int h = image.height();
    const int lines = horizontal ? h : w;
    const int length = horizontal ? w : h;
    // A copy of the line is needed: the results overwrite the image in place, and the window still
    // has to read the unblurred pixels behind it.
    std::vector<QRgb> source(length);
    const int span = 2 * radius + 1;
    for (int line = 0; line < lines; ++line) {
        auto pixel = [&](int i) -> QRgb & {
            return horizontal ? reinterpret_cast<QRgb *>(image.scanLine(line))[i]
                              : reinterpret_cast<QRgb *>(image.scanLine(i))[line];
        };
        for (int i = 0; i < length; ++i)
            source[i] = pixel(i);
        // Running sums over the window of 2 * radius + 1 pixels, so the cost does not grow with
        // the radius. Pixels beyond the ends add nothing but still count in the divisor, which
        // fades the edges: with radius 1, alphas 0, 255, 0 become 85, 85, 85. Averaging the
        // channels separately is right only because they are premultiplied.
        int sums[4] = {0, 0, 0, 0};
        auto add = [&](int i, int sign) {
            if (i < 0 || i >= length)
                return;
            const QRgb c = source[i];
            sums[0] += sign * qAlpha(c);
            sums[1] += sign * qRed(c);
            sums[2] += sign * qGreen(c);
            sums[3] += sign * qBlue(c);
        };
        for (int i = -radius; i <= radius; ++i)
            add(i, 1);
        for (int i = 0; i < length; ++i) {
            pixel(i) = qRgba(sums[1] / span, sums[2] / span, sums[3] / span, sums[0] / span);
            add(i - radius, -1);
            add(i + radius + 1, 1);
        }
    }
}

// The angle of `p` seen from `c`, in QPainterPath::arcTo's degrees.
qreal arcAngleDegrees(QPointF c, QPointF p)
{
    // The vertical difference is negated because y grows downwards while arcTo counts angles
    // counter-clockwise: a point straight above the centre gives 90.
    return std::atan2(-(p.y() - c.y()), p.x() - c.x()) * 180 / std::numbers::pi;
}

} // namespace

CGContext::CGContext(QPainter *painter, Orientation orientation, qreal height)
    : _painter(painter), _base(painter->worldTransform())
{
    // Flips the y axis: with a height of 100, the user point (5, 10) lands at (5, 90).
    if (orientation == Orientation::YUp)
        _state.ctm = QTransform(1, 0, 0, -1, 0, height);
    _painter->save();
}

CGContext::~CGContext()
{
    _painter->restore();
}

CGContext *CGContext::current()
{
    return tCurrentContexts.empty() ? nullptr : tCurrentContexts.back();
}

CGContext::CurrentScope::CurrentScope(CGContext *context)
{
    tCurrentContexts.push_back(context);
}

CGContext::CurrentScope::~CurrentScope()
{
    tCurrentContexts.pop_back();
}

void CGContext::saveGState()
{
    // The current path is not part of the state, so it survives both saving and restoring.
    _stack.push_back(_state);
}

void CGContext::restoreGState()
{
    // A restore without a matching save is ignored.
    if (_stack.empty())
        return;
    _state = std::move(_stack.back());
    _stack.pop_back();
}

void CGContext::translateCTM(CGFloat tx, CGFloat ty)
{
    // The new step goes on the left so that it applies to user points before the existing
    // transform. In a y-up context of height 100, translating by (0, 10) moves the origin to
    // device y 90, not 110.
    _state.ctm = QTransform::fromTranslate(tx, ty) * _state.ctm;
}

void CGContext::scaleCTM(CGFloat sx, CGFloat sy)
{
    _state.ctm = QTransform::fromScale(sx, sy) * _state.ctm;
}

void CGContext::setLineDash(CGFloat phase, const QVector<CGFloat> &lengths)
{
    _state.dashPhase = phase;
    _state.dash = lengths;
}

void CGContext::setShadowWithColor(CGSize offset, CGFloat blur, const CGColor &color)
{
    // Offset and blur are used in device units by paintShadow(); the current transform does not
    // scale or turn them.
    _state.shadow = true;
    _state.shadowOffset = offset;
    _state.shadowBlur = blur;
    _state.shadowColor = color;
}

void CGContext::setShadow(CGSize offset, CGFloat blur)
{
    setShadowWithColor(offset, blur, CGColor(0, 0, 0, 1.0f / 3));
}

CGPoint CGContext::currentPoint() const
{
    if (isPathEmpty())
        return {};
    // The point is mapped back through the transform in force now, so after a transform change it
    // differs from the coordinates it was added with.
    const QPointF p = _state.ctm.inverted().map(_path.currentPosition());
    return {p.x(), p.y()};
}

void CGContext::moveToPoint(CGFloat x, CGFloat y)
{
    _path.moveTo(_state.ctm.map(QPointF(x, y)));
}

void CGContext::addLineToPoint(CGFloat x, CGFloat y)
{
    _path.lineTo(_state.ctm.map(QPointF(x, y)));
}

// Rounds the corner at p1 between the legs to from and p2. For from (10, 0), p1 (0, 0), p2 (0, 10)
// and radius 2 the angle is 90 degrees: the arc touches the legs at (2, 0) and (0, 2), and its
// centre is (2, 2).
QPainterPath CGContext::arcToPointSegment(QPointF from, QPointF p1, QPointF p2, qreal radius)
{
    QPainterPath segment;
    segment.moveTo(from);
    QPointF u1 = from - p1;
    QPointF u2 = p2 - p1;
    const qreal l1 = std::hypot(u1.x(), u1.y());
    const qreal l2 = std::hypot(u2.x(), u2.y());
    if (l1 == 0 || l2 == 0 || radius <= 0) {
        segment.lineTo(p1);
        return segment;
    }
    u1 /= l1;
    u2 /= l2;
    // Rounding can push the product slightly past 1, where acos gives NaN, hence the clamp.
    const qreal theta = std::acos(std::clamp(u1.x() * u2.x() + u1.y() * u2.y(), -1.0, 1.0));
    // Without this case an angle near 0 would divide by a vanishing tangent, and one near 180
    // degrees would leave a bisector of no length.
    if (theta < 1e-9 || std::numbers::pi - theta < 1e-9) { // the three points on one line
        segment.lineTo(p1);
        return segment;
    }
    const qreal tangent = radius / std::tan(theta / 2);
    const QPointF t1 = p1 + u1 * tangent;
    const QPointF t2 = p1 + u2 * tangent;
    QPointF bisector = u1 + u2;
    bisector /= std::hypot(bisector.x(), bisector.y());
    const QPointF centre = p1 + bisector * (radius / std::sin(theta / 2));
    const qreal startAngle = arcAngleDegrees(centre, t1);
    // Brings the sweep into the range above -180 up to 180, so the short way round is taken. In
    // the example above the start is 90; an end of 180 or -180 gives 90 either way.
    qreal sweep = arcAngleDegrees(centre, t2) - startAngle;
    while (sweep > 180)
        sweep -= 360;
    while (sweep <= -180)
        sweep += 360;
    segment.lineTo(t1);
    segment.arcTo(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), startAngle, sweep);
    return segment;
}

void CGContext::addArcToPoint(CGFloat x1, CGFloat y1, CGFloat x2, CGFloat y2, CGFloat radius)
{
    if (isPathEmpty()) {
        moveToPoint(x1, y1);
        return;
    }
    // The corner is built in user space and mapped afterwards, so the radius scales with the
    // transform and an uneven scale makes the arc elliptical.
    const QPointF from = _state.ctm.inverted().map(_path.currentPosition());
    const QPainterPath segment = arcToPointSegment(from, QPointF(x1, y1), QPointF(x2, y2), radius);
    // The segment's first element is the current point itself.
    const QPainterPath device = _state.ctm.map(segment);
    // Elements are copied singly because addPath() would start a new subpath and break the outline
    // at this corner. A curve takes three elements, its first control point and two more, so the
    // index skips two extra.
    for (int i = 1; i < device.elementCount(); ++i) {
        const QPainterPath::Element el = device.elementAt(i);
        if (el.isLineTo()) {
            _path.lineTo(el.x, el.y);
        } else if (el.isCurveTo()) {
            const QPainterPath::Element c2 = device.elementAt(i + 1);
            const QPainterPath::Element end = device.elementAt(i + 2);
            _path.cubicTo(QPointF(el.x, el.y), QPointF(c2.x, c2.y), QPointF(end.x, end.y));
            i += 2;
        }
    }
}

void CGContext::addRect(const CGRect &rect)
{
    // Corners are mapped one by one, so under a rotation the result is a turned rectangle and not
    // its bounding box.
    moveToPoint(rect.minX(), rect.minY());
    addLineToPoint(rect.maxX(), rect.minY());
    addLineToPoint(rect.maxX(), rect.maxY());
    addLineToPoint(rect.minX(), rect.maxY());
    closePath();
}

void CGContext::addEllipseInRect(const CGRect &rect)
{
    QPainterPath ellipse;
    ellipse.addEllipse(rect.toQRectF());
    addPath(ellipse);
}

void CGContext::addPath(const QPainterPath &userPath)
{
    _path.addPath(_state.ctm.map(userPath));
}

void CGContext::closePath()
{
    if (!isPathEmpty())
        _path.closeSubpath();
}

void CGContext::prepareDevicePainting()
{
    // Paths and clips already include the current transform, so only the base transform may be
    // applied, and it must be set before the clips, which the painter reads in its current
    // coordinates.
    _painter->setWorldTransform(_base);
    _painter->setRenderHint(QPainter::Antialiasing, _state.antialias);
    _painter->setClipping(false);
    // The first clip replaces whatever the painter had and the rest narrow it. Rebuilding from the
    // list is what lets restoreGState() widen the clip again, as intersecting alone could not.
    for (qsizetype i = 0; i < _state.clips.size(); ++i)
        _painter->setClipPath(_state.clips.at(i), i == 0 ? Qt::ReplaceClip : Qt::IntersectClip);
}

void CGContext::paintShadow(const QPainterPath &devicePath)
{
    // Three passes each spread the shape by one radius, so the margin is three radii plus a pixel.
    // A blur of 5 gives radius 3 and margin 10.
    const int radius = std::max(1, int(std::lround(_state.shadowBlur / 2)));
    const int margin = 3 * radius + 1;
    const QRect bounds = devicePath.boundingRect().toAlignedRect().adjusted(-margin, -margin, margin, margin);
    if (bounds.isEmpty())
        return;
    QImage mask(bounds.size(), QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
        // The inner scope ends this painter before the blur writes to the image's pixels directly.
        QPainter maskPainter(&mask);
        maskPainter.setRenderHint(QPainter::Antialiasing, _state.antialias);
        maskPainter.translate(-bounds.topLeft());
        maskPainter.fillPath(devicePath, _state.shadowColor.toQColor());
    }
    // Three box passes in each direction come close to a Gaussian blur. With a blur of 0 the
    // shadow keeps its sharp edge.
    if (_state.shadowBlur > 0) {
        for (int pass = 0; pass < 3; ++pass) {
            boxBlurPass(mask, radius, true);
            boxBlurPass(mask, radius, false);
        }
    }
    // The offset is right and up on the screen.
    _painter->drawImage(QPointF(bounds.x() + _state.shadowOffset.width, bounds.y() - _state.shadowOffset.height), mask);
}

void CGContext::paintDevicePath(const QPainterPath &devicePath, const QBrush &brush)
{
    // Comes before the shadow, which is clipped too; the shadow is then drawn first so that the
    // shape covers it.
    prepareDevicePainting();
    if (_state.shadow)
        paintShadow(devicePath);
    _painter->fillPath(devicePath, brush);
}

void CGContext::fillPath()
{
    // Works on a copy so that the fill rule is set for this painting only. As in Core Graphics,
    // painting uses up the current path.
    QPainterPath path = _path;
    path.setFillRule(Qt::WindingFill);
    paintDevicePath(path, _state.fill.toQColor());
    beginPath();
}

void CGContext::eoFillPath()
{
    QPainterPath path = _path;
    // Even-odd leaves a hole where one rectangle lies inside another, whichever way the two were
    // drawn.
    path.setFillRule(Qt::OddEvenFill);
    paintDevicePath(path, _state.fill.toQColor());
    beginPath();
}

QPainterPath CGContext::strokedDevicePath() const
{
    // Stroked in user space so that the width and dashes scale with the transform; a width of
    // 0 is one device pixel.
    const QPainterPath user = _state.ctm.inverted().map(_path);
    QPainterPathStroker stroker;
    const bool hairline = _state.lineWidth <= 0;
    // The mean scale of the transform: scaling by 2 and 8 gives 4, so a hairline is 1/4 unit wide
    // in user space.
    const qreal scale = std::sqrt(std::abs(_state.ctm.determinant()));
    stroker.setWidth(hairline ? (scale > 0 ? 1 / scale : 1) : _state.lineWidth);
    stroker.setCapStyle(_state.cap);
    stroker.setJoinStyle(_state.join);
    // The stroker measures dashes in line widths: lengths 6 and 4 at width 2 become 3 and 2. It
    // also needs an even count, so an odd pattern is repeated once, 3 becoming 3, 3.
    if (!_state.dash.isEmpty()) {
        const qreal unit = hairline ? 1 : _state.lineWidth;
        QVector<qreal> pattern;
        for (CGFloat length : _state.dash)
            pattern << length / unit;
        if (pattern.size() % 2)
            pattern += pattern;
        stroker.setDashPattern(pattern);
        stroker.setDashOffset(_state.dashPhase / unit);
    }
    QPainterPath outline = stroker.createStroke(user);
    // Where a stroke crosses itself its outline overlaps; the winding rule keeps those parts
    // filled.
    outline.setFillRule(Qt::WindingFill);
    return _state.ctm.map(outline);
}

void CGContext::strokePath()
{
    paintDevicePath(strokedDevicePath(), _state.stroke.toQColor());
    beginPath();
}

void CGContext::clipWith(QPainterPath devicePath)
{
    _state.clips.append(std::move(devicePath));
}

void CGContext::clip()
{
    QPainterPath path = _path;
    path.setFillRule(Qt::WindingFill);
    clipWith(path);
    beginPath();
}

void CGContext::eoClip()
{
    QPainterPath path = _path;
    path.setFillRule(Qt::OddEvenFill);
    clipWith(path);
    beginPath();
}

void CGContext::clipToRect(const CGRect &rect)
{
    // Goes straight to the clip list, so unlike clip() it leaves the current path alone.
    QPainterPath path;
    path.addRect(rect.toQRectF());
    clipWith(_state.ctm.map(path));
}

void CGContext::fillRect(const CGRect &rect)
{
    QPainterPath path;
    path.addRect(rect.toQRectF());
    paintDevicePath(_state.ctm.map(path), _state.fill.toQColor());
}

void CGContext::strokeRect(const CGRect &rect)
{
    // strokePath() uses up the current path, so the caller's path is put aside and brought back.
    const QPainterPath kept = _path;
    beginPath();
    addRect(rect);
    strokePath();
    _path = kept;
}

void CGContext::strokeLineSegment(CGPoint from, CGPoint to)
{
    const QPainterPath kept = _path;
    beginPath();
    moveToPoint(from.x, from.y);
    addLineToPoint(to.x, to.y);
    strokePath();
    _path = kept;
}

void CGContext::clearRect(const CGRect &rect)
{
    QPainterPath path;
    path.addRect(rect.toQRectF());
    // Paints directly and not through paintDevicePath(), so that no shadow is drawn. The nested
    // save keeps the clearing mode from reaching later drawing.
    prepareDevicePainting();
    _painter->save();
    _painter->setCompositionMode(QPainter::CompositionMode_Clear);
    _painter->fillPath(_state.ctm.map(path), Qt::black);
    _painter->restore();
}

QRectF CGContext::userBounds() const
{
    const QPaintDevice *device = _painter->device();
    const QRectF deviceRect(0, 0, device->width(), device->height());
    // Inverts the whole way from user space to the device. Under a rotation the result is the
    // enclosing box, so it still covers the device.
    return (_state.ctm * _base).inverted().mapRect(deviceRect);
}

void CGContext::paintClip(const QBrush &brush, const QPainterPath &userArea)
{
    prepareDevicePainting();
    // Set after the clips are in place, so that the brush, such as a gradient, is laid out in user
    // coordinates while the clips stay where they were. An empty area means everything the clip
    // lets through.
    _painter->setWorldTransform(_state.ctm * _base);
    if (userArea.isEmpty())
        _painter->fillRect(userBounds(), brush);
    else
        _painter->fillPath(userArea, brush);
}

void CGContext::drawText(const CGRect &rect, int flags, const QString &text, const QFont &font, const CGColor &color)
{
    prepareDevicePainting();
    _painter->setFont(font);
    _painter->setPen(color.toQColor());
    // Only the rectangle goes through the transform. The letters are drawn under the base
    // transform, so they stay upright in a y-up context and the font size does not follow
    // scaleCTM().
    _painter->drawText(_state.ctm.mapRect(rect.toQRectF()), flags, text);
}

void CGContext::drawImage(const QImage &image, CGPoint point)
{
    if (image.isNull())
        return;
    const qreal w = image.width();
    const qreal h = image.height();
    // The point is the image's lower left corner on the screen in both orientations: with y down,
    // an image 20 high at y 50 covers 30 to 50. Only the mapped box is used, so the picture is not
    // flipped.
    const QRectF user = isYUp() ? QRectF(point.x, point.y, w, h) : QRectF(point.x, point.y - h, w, h);
    prepareDevicePainting();
    _painter->drawImage(_state.ctm.mapRect(user), image);
}

} // namespace platform::ui
