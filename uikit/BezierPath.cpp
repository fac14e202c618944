/*
 * Builds rounded-rectangle paths and draws them, or single lines, into the current CGContext;
 * without a current context drawing does nothing. The default line width is one process-wide value
 * read at each stroke, so a change reaches every later line. Separately, creating the application
 * object queues a palette change that gives item views their two row colours.
 */
#include "uikit/BezierPath.h"

#include "platform/ui/CGContext.h"

#include <QApplication>
#include <QPalette>

#include <algorithm>
#include <atomic>

namespace hvui {

using platform::ui::CGContext;

namespace {

std::atomic<CGFloat> gDefaultLineWidth{1};

// Table rows of every item view alternate between the kit's two colours.
void applyAlternatingRowColors()
{
    auto *application = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!application)
        return;
    const QList<QColor> colors = controlAlternatingRowBackgroundColors();
    // Starting from the palette that item views already have keeps its other roles unchanged.
    QPalette palette = QApplication::palette("QAbstractItemView");
    palette.setColor(QPalette::Base, colors.at(0));
    palette.setColor(QPalette::AlternateBase, colors.at(1));
    QApplication::setPalette(palette, "QAbstractItemView");
}

// The application object is not complete when start-up functions run (its widget palettes are
// set afterwards), so the palette is set from its event loop's first turn.
void scheduleAlternatingRowColors()
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), &applyAlternatingRowColors, Qt::QueuedConnection);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(scheduleAlternatingRowColors)

CGFloat BezierPath::defaultLineWidth()
{
    return gDefaultLineWidth.load(std::memory_order_relaxed);
}

void BezierPath::setDefaultLineWidth(CGFloat width)
{
    gDefaultLineWidth.store(width, std::memory_order_relaxed);
}

void BezierPath::strokeLineFromPoint(CGPoint from, CGPoint to)
{
    CGContext *context = CGContext::current();
    if (!context)
        return;
    // The line width is set inside a saved state, so the caller's own width is back after the
    // stroke.
    context->saveGState();
    context->setLineWidth(defaultLineWidth());
    context->strokeLineSegment(from, to);
    context->restoreGState();
}

BezierPath BezierPath::bezierPathWithRoundedRect(CGRect rect, CGFloat cornerRadius)
{
    BezierPath path;
    path.appendBezierPathWithRoundedRect(rect, cornerRadius);
    return path;
}

void BezierPath::appendBezierPathWithRoundedRect(CGRect rect, CGFloat cornerRadius)
{
    if (rect.isEmpty())
        return;
    if (cornerRadius <= 0) {
        _path.addRect(rect.toQRectF());
        return;
    }
    // Two arcs share each side, so half the smaller side is the largest radius that fits: a 100 by
    // 20 rectangle asked for radius 15 gets 10.
    const CGFloat radius = std::min(cornerRadius, std::min(rect.width(), rect.height()) / 2);
    const QPointF corners[] = {{rect.minX(), rect.maxY()}, {rect.minX(), rect.minY()}, {rect.maxX(), rect.minY()},
                               {rect.maxX(), rect.maxY()}};
    const QPointF start(rect.midX(), rect.maxY());
    _path.moveTo(start);
    for (int i = 0; i < 4; ++i) {
        const QPointF next = i < 3 ? corners[i + 1] : start;
        // Each arc is computed from where the path now ends, so the corners must be taken in this
        // order. The last one aims at the start point, which puts the closing line on the side
        // where the outline began.
        _path.connectPath(CGContext::arcToPointSegment(_path.currentPosition(), corners[i], next, radius));
    }
    _path.closeSubpath();
}

void BezierPath::fill() const
{
    CGContext *context = CGContext::current();
    if (!context)
        return;
    // The context's own path is set aside and put back, so a caller halfway through building one
    // does not lose it.
    const QPainterPath kept = context->devicePath();
    context->beginPath();
    context->addPath(_path);
    context->fillPath();
    context->setDevicePath(kept);
}

QList<QColor> controlAlternatingRowBackgroundColors()
{
    return {QColor::fromRgbF(0.95f, 0.95f, 0.95f), QColor::fromRgbF(0.85f, 0.85f, 0.85f)};
}

} // namespace hvui
