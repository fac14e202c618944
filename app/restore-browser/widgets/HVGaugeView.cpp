/*
 * Lays out and paints the gauge. Layout first settles the heights, sharing the content height by
 * weight in repeated passes until no segment has to be raised to the minimum; it then stacks the
 * origins from the bottom and rebuilds the groups from the sorted separators. Painting only reads
 * the stored groups and frames, so a replaced segment joins its group's block after the next
 * updateLayout(). The list may mix subviews, which Qt deletes with the gauge, and segments that
 * are merely listed, which the destructor deletes.
 */
#include "app/restore-browser/widgets/HVGaugeView.h"

#include "platform/ui/YUpGeometry.h"
#include "uikit/DrawingUtils.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cstdio>

namespace hvapp {

using platform::ui::CGColor;
using platform::ui::YUpGeometry;

float safeDivide(float numerator, float denominator)
{
    // Weights are never negative, so in the sizing pass a total of 0 means the numerator is 0 too
    // and nothing is printed. A lone segment of weight 0 thus gets all the remaining height.
    if (denominator != 0)
        return numerator / denominator;
    if (numerator != 0)
        std::fprintf(stderr, "%s:%u: failed assertion `%s'\n", __FILE__, unsigned(__LINE__), "0 == numerator");
    return 1.0f;
}

namespace {

void fillGaugeRounded(CGContext *context, const CGRect &rect, float oval, int grey)
{
    context->beginPath();
    hvui::addRoundedRectToPath(context, rect, oval, oval, 0);
    context->setFillColor(CGColor::gray(float(grey) / 255.0f));
    context->fillPath();
}

const QFont &gaugeLabelFont()
{
    static const QFont font = [] {
        QFont f(QStringLiteral("Helvetica"));
        // A pixel size, unlike a point size, does not vary with the screen's resolution.
        f.setPixelSize(11);
        return f;
    }();
    return font;
}

} // namespace

HVGaugeView::HVGaugeView(QWidget *parent) : QWidget(parent)
{
    setFrame(CGRect(0, 0, 112, 370));
}

HVGaugeView::HVGaugeView(const CGRect &frame, QWidget *parent) : HVGaugeView(parent)
{
    setFrame(frame);
}

HVGaugeView::~HVGaugeView()
{
    // Subviews go with the gauge; the listed segments that are not subviews are the gauge's too.
    for (HVGaugeSegmentView *segment : std::as_const(_segments)) {
        // Runs before QWidget's destructor deletes the children, so parentWidget() still tells the
        // two kinds apart and no subview is deleted twice.
        if (segment && segment->parentWidget() != this)
            delete segment;
    }
}

HVGaugeView *HVGaugeView::withSegmentCount(unsigned count, const std::function<HVGaugeSegmentView *()> &make,
                                           QWidget *parent)
{
    auto *gauge = new HVGaugeView(parent);
    // These segments have no parent, so Qt never paints them inside the gauge; they still take
    // part in layout and their group blocks are drawn.
    for (unsigned i = 0; i < count; ++i)
        gauge->_segments.append(make());
    gauge->updateLayout();
    return gauge;
}

CGRect HVGaugeView::frame() const
{
    return YUpGeometry::frameOf(this);
}

void HVGaugeView::setFrame(const CGRect &frame)
{
    YUpGeometry::setFrame(this, frame);
}

void HVGaugeView::addSegment(HVGaugeSegmentView *segment)
{
    if (!segment)
        return;
    _segments.append(segment);
    segment->setParent(this);
    segment->placeOnFrame();
    // setParent() leaves a widget invisible, so it must be shown again, unless it was hidden on
    // purpose.
    if (!segment->isHiddenSegment())
        segment->show();
    updateLayout();
}

void HVGaugeView::replaceSegmentAtIndex(unsigned index, HVGaugeSegmentView *segment)
{
    if (index >= segmentCount() || !segment)
        return;
    HVGaugeSegmentView *old = _segments[qsizetype(index)];
    _segments[qsizetype(index)] = segment;
    // The list is searched after the swap, so an old segment that is still listed elsewhere, or
    // was replaced by itself, survives. An old subview stays a child of the gauge.
    if (old && old->parentWidget() != this && !_segments.contains(old))
        old->deleteLater();
}

HVGaugeSegmentView *HVGaugeView::segmentAtIndex(unsigned index) const
{
    return index < segmentCount() ? _segments[qsizetype(index)] : nullptr;
}

void HVGaugeView::defineSeparatorAtIndex(unsigned index)
{
    if (index == 0 || index >= segmentCount())
        return;
    // A set, so defining the same separator twice still takes only one gap from the height.
    _separators.insert(index);
    updateLayout();
}

QList<unsigned> HVGaugeView::separators() const
{
    QList<unsigned> list(_separators.begin(), _separators.end());
    // The set has no order, and layoutSegments() needs ascending boundaries to form its groups.
    std::sort(list.begin(), list.end());
    return list;
}

void HVGaugeView::setSeparatorHeight(double height)
{
    _separatorHeight = height;
    updateLayout();
}

QList<QList<HVGaugeSegmentView *>> HVGaugeView::segmentGroups() const
{
    QList<QList<HVGaugeSegmentView *>> groups;
    for (const auto &group : _segmentGroups) {
        QList<HVGaugeSegmentView *> plain;
        // The entry is null if the segment has been deleted since the last layout.
        for (const QPointer<HVGaugeSegmentView> &segment : group)
            plain.append(segment.data());
        groups.append(plain);
    }
    return groups;
}

CGRect HVGaugeView::gaugeBodyRect() const
{
    return CGRect(0, kBodyBottomStrip, width(), height() - kBodyBottomStrip);
}

CGRect HVGaugeView::gaugeContentRect() const
{
    return gaugeBodyRect().insetBy(kContentInset);
}

void HVGaugeView::layoutSegments()
{
    const unsigned n = segmentCount();
    const CGRect content = gaugeContentRect();
    // At the default size the content is 370 - 28 - 2 × 9 = 324 high; one separator of 6 leaves
    // 318 for the segments.
    double remaining = content.height() - double(_separators.size()) * _separatorHeight;
    // With no segment the average is not a number, and nothing below uses it.
    const double average = n ? remaining / double(n) : 0;
    // When the minimum cannot be met for all, weights are ignored and the height is split evenly:
    // 12 segments in 324 get 27 each.
    if (n && average < kMinimumSegmentHeight) {
        for (HVGaugeSegmentView *segment : std::as_const(_segments))
            segment->setFrameSize(content.width(), average);
    } else if (n) {
        QList<unsigned> pending;
        for (unsigned i = 0; i < n; ++i)
            pending.append(i);
        // Ends because every pass that answers true has also removed at least one segment from
        // pending. As the average is at least the minimum, clamped segments never use up more than
        // the height available.
        while (continueProcessingSegmentsAtIndexes(pending, &remaining)) {
        }
    }

    // Origins can only be set now, since each one depends on the final heights of the segments
    // below it.
    double y = content.minY();
    for (unsigned i = 0; i < n; ++i) {
        if (_separators.contains(i))
            y += _separatorHeight;
        HVGaugeSegmentView *segment = _segments[qsizetype(i)];
        segment->setFrameOrigin(content.minX(), y);
        y += segment->frameHeight();
    }

    _segmentGroups.clear();
    // With 5 segments and a separator at 2 the boundaries are 0, 2, 5. Segments 0 and 1 become
    // bottom and top (2, 1), and segments 2 to 4 become bottom, inner, top (2, 3, 1).
    QList<unsigned> boundaries = separators();
    boundaries.prepend(0);
    boundaries.append(n);
    for (qsizetype b = 0; b + 1 < boundaries.size(); ++b) {
        const unsigned start = boundaries[b];
        const unsigned next = boundaries[b + 1];
        const unsigned end = std::min(next, n);
        QList<QPointer<HVGaugeSegmentView>> group;
        for (unsigned i = start; i < end; ++i) {
            HVGaugeSegmentView *segment = _segments[qsizetype(i)];
            if (next - start == 1)
                segment->setSegmentGeometry(4);
            else if (i == start)
                segment->setSegmentGeometry(2);
            else if (i == end - 1)
                segment->setSegmentGeometry(1);
            else
                segment->setSegmentGeometry(3);
            group.append(segment);
        }
        _segmentGroups.append(group);
    }
}

bool HVGaugeView::continueProcessingSegmentsAtIndexes(QList<unsigned> &pending, double *remaining)
{
    std::sort(pending.begin(), pending.end());
    const CGRect content = gaugeContentRect();
    float total = 0;
    for (unsigned i : std::as_const(pending))
        total += _segments[qsizetype(i)]->weight();
    for (unsigned i : std::as_const(pending)) {
        HVGaugeSegmentView *segment = _segments[qsizetype(i)];
        // All shares come from the same remaining height; it is reduced only in the loop below.
        // With weights 1, 1, 1, 37 and 324 to share, the first three get 8.1 each and are raised
        // to 28. That leaves 240, which the next pass gives whole to the last one.
        segment->setFrameSize(content.width(), *remaining * double(safeDivide(segment->weight(), total)));
    }
    bool clamped = false;
    QList<unsigned> still;
    for (unsigned i : std::as_const(pending)) {
        HVGaugeSegmentView *segment = _segments[qsizetype(i)];
        // A hidden segment keeps its weighted share, however small, and is never raised to the
        // minimum.
        if (!segment->isHiddenSegment() && segment->frameHeight() < kMinimumSegmentHeight) {
            segment->setFrameHeight(kMinimumSegmentHeight);
            *remaining -= kMinimumSegmentHeight;
            clamped = true;
        } else {
            still.append(i);
        }
    }
    pending = still;
    return clamped;
}

void HVGaugeView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    CGContext context(&painter, CGContext::Orientation::YUp, height());
    CGContext::CurrentScope current(&context);
    drawBackgroundInRect(&context, CGRect(0, 0, width(), height()));
}

void HVGaugeView::resizeEvent(QResizeEvent *event)
{
    // No layout: the segments keep their y-up frames, so a new height moves them with the bottom.
    QWidget::resizeEvent(event);
    for (HVGaugeSegmentView *segment : std::as_const(_segments)) {
        // Segments that are not subviews have no position that depends on the gauge's height.
        if (segment->parentWidget() == this)
            segment->placeOnFrame();
    }
}

void HVGaugeView::drawBackgroundInRect(CGContext *context, const CGRect &)
{
    struct Step {
        int inset;
        int grey;
        float oval;
    };
    static constexpr Step kSteps[] = {{0, 240, 9}, {1, 77, 8}, {2, 153, 7}, {3, 177, 6},
                                      {4, 190, 6}, {5, 198, 6}, {6, 204, 6}};
    context->saveGState();
    const CGRect body = gaugeBodyRect();
    // Painted from the outside in: each fill covers all but a one-unit rim of the previous one, so
    // the order of the table makes the bevel.
    for (const Step &step : kSteps)
        fillGaugeRounded(context, body.insetBy(step.inset), step.oval, step.grey);
    drawLabel(context);
    // Must follow the body fills, which would otherwise cover the blocks.
    drawGroupBackgrounds(context);
    context->restoreGState();
}

void HVGaugeView::drawLabel(CGContext *context)
{
    if (_bottomLabel.isEmpty())
        return;
    const QFontMetricsF metrics(gaugeLabelFont());
    const double textWidth = metrics.horizontalAdvance(_bottomLabel);
    const double textHeight = metrics.height();
    // Centred across the gauge and within the lowest 20 units: a text 14 high starts at y 3. A
    // text wider than the gauge overhangs equally on both sides.
    const CGRect line((width() - textWidth) / 2, (kLabelBand - textHeight) / 2, textWidth, textHeight);
    context->drawText(line, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, _bottomLabel, gaugeLabelFont(),
                      CGColor::gray(0.29f));
}

void HVGaugeView::drawGroupBackgrounds(CGContext *context)
{
    for (const auto &group : std::as_const(_segmentGroups)) {
        bool anyShown = false;
        bool first = true;
        double minX = 0, minY = 0, maxX = 0, maxY = 0;
        for (const QPointer<HVGaugeSegmentView> &segment : group) {
            if (!segment)
                continue;
            // One visible segment is enough to draw the block, and the block then spans the frames
            // of the group's hidden segments as well.
            anyShown = anyShown || !segment->isHiddenSegment();
            const CGRect f = segment->frame();
            // Taking the first frame as it is keeps the zero start values from stretching the
            // block to the gauge's corner.
            if (first) {
                minX = f.minX(), minY = f.minY(), maxX = f.maxX(), maxY = f.maxY();
                first = false;
            } else {
                minX = std::min(minX, f.minX()), minY = std::min(minY, f.minY());
                maxX = std::max(maxX, f.maxX()), maxY = std::max(maxY, f.maxY());
            }
        }
        if (!anyShown)
            continue;
        // Grows 2 units beyond the segments. The content is inset by 9 and the innermost body fill
        // by 6, so the block still keeps 1 unit clear of that fill's sides.
        const CGRect block = CGRect(minX, minY, maxX - minX, maxY - minY).insetBy(-2);
        fillGaugeRounded(context, block, 9, 240);
        fillGaugeRounded(context, block.insetBy(1), 8, 77);
    }
}

} // namespace hvapp
