/*
 * Paints one segment of a gauge: a shaded shape, for some positions a divider line, and two lines
 * of text on top. paintEvent sets up a context whose y axis points up, drawRect picks the shape
 * from the segment's geometry, and drawShape does the shading, the sub-element and the divider in
 * that order. The represented bytes set the segment's weight, whereas the printed size comes from
 * _processedBytes.
 */
#include "app/restore-browser/widgets/HVProgressSegment.h"

#include "uikit/DrawingUtils.h"
#include "uikit/GradientShading.h"
#include "uikit/HVStaticMethods.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>

namespace hvapp {

using platform::ui::CGColor;
using platform::ui::CGPoint;

namespace {

struct SegmentCaptionFont {
    QFont font;
    double lineHeight;
};

// Both fonts are built and measured once, on the first call, and shared by all segments. Any value
// other than 11 returns the 10-pixel font.
const SegmentCaptionFont &segmentBoldHelvetica(int pixels)
{
    static auto make = [](int size) {
        QFont font(QStringLiteral("Helvetica"));
        font.setBold(true);
        font.setPixelSize(size);
        return SegmentCaptionFont{font, QFontMetricsF(font).height()};
    };
    static const SegmentCaptionFont caption = make(11);
    static const SegmentCaptionFont size = make(10);
    return pixels == 11 ? caption : size;
}

// A line whose box has its lower-left corner at `origin` (y up); the box reaches past the
// segment's right edge, as text drawn at a point does.
void drawSegmentText(CGContext *context, CGPoint origin, const QString &text, const SegmentCaptionFont &font,
                     const CGColor &color)
{
    context->drawText(CGRect(origin.x, origin.y, 400, font.lineHeight), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                      text, font.font, color);
}

} // namespace

HVProgressSegment::HVProgressSegment(const CGRect &frame, QWidget *parent) : HVGaugeSegmentView(frame, parent)
{
}

HVProgressSegment::~HVProgressSegment() = default;

std::unique_ptr<HVProgressSegment> HVProgressSegment::progressSegmentWithRepresentedBytes(std::int64_t bytes,
                                                                                         const QString &label)
{
    auto segment = std::make_unique<HVProgressSegment>();
    segment->setRepresentedBytes(bytes);
    segment->setLabel(label);
    return segment;
}

void HVProgressSegment::setRepresentedBytes(std::int64_t bytes)
{
    _represendedBytes = bytes;
    // A float holds whole numbers exactly only up to 2^24, so 16,777,217 becomes 16,777,216 as a
    // weight; the exact count stays in the field.
    setWeight(float(bytes));
}

CGRect HVProgressSegment::getCGFrameRect() const
{
    return CGRect(0, 0, width(), height());
}

QString HVProgressSegment::sizeText() const
{
    // The magnitude of the most negative count is 2^63, which fits the unsigned count.
    const std::uint64_t magnitude = _processedBytes < 0 ? std::uint64_t(0) - std::uint64_t(_processedBytes)
                                                        : std::uint64_t(_processedBytes);
    // The sign is dropped, so −1500 reads like 1500. value() gives an empty string for a missing
    // part, where at() would need the index to exist.
    const QStringList parts = hvui::HVStaticMethods::humanReadableByteSize(magnitude, false);
    return parts.value(0) + QLatin1Char(' ') + parts.value(1);
}

void HVProgressSegment::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    CGContext context(&painter, CGContext::Orientation::YUp, height());
    CGContext::CurrentScope current(&context);
    drawRect(&context);
}

void HVProgressSegment::drawRect(CGContext *context)
{
    const CGRect bounds = getCGFrameRect();
    // Shapes are drawn with hard pixel edges; antialiasing comes back on before the label, which
    // is drawn last so that the shading cannot cover it.
    context->setShouldAntialias(false);
    switch (segmentGeometry()) {
    case 1:
        drawAsTopInRect(bounds, context, true);
        break;
    case 2:
        drawAsBottomInRect(bounds, context, true);
        break;
    case 3:
        drawAsInnerInRect(bounds, context, true);
        break;
    // Any geometry other than 1, 2 or 3 is drawn as a segment that is top and bottom at once.
    default:
        drawAsTopAndBottomInRect(bounds, context, true);
        break;
    }
    context->setShouldAntialias(true);
    drawLabel(context);
}

void HVProgressSegment::drawShape(const CGRect &rect, CGContext *context, bool asOuter, float oval, int corners,
                                  bool divider)
{
    // The inner form uses the sub-element's scheme and state and stops there, with no sub-element
    // or divider of its own.
    if (!asOuter) {
        drawShading(context, rect, _subElementScheme, _subElementState, oval, corners);
        return;
    }
    drawShading(context, rect, _scheme, _state, oval, corners);
    drawSubElementRect(rect, context);
    if (divider) {
        // On the segment's lowest row of pixels: lines are not antialiased, and one on the edge
        // itself would fall on the row below the segment.
        context->setStrokeColor(CGColor::gray(77 / 255.0f));
        // With y pointing up and minY at 0, this is 0.5, the middle of the bottom pixel row. The
        // line comes after the shading and sub-element so that it stays visible.
        const double y = rect.minY() + 0.5;
        context->strokeLineSegment(CGPoint{0, y}, CGPoint{rect.width(), y});
    }
}

void HVProgressSegment::drawAsTopInRect(const CGRect &rect, CGContext *context, bool asOuter)
{
    // The four shape functions differ only in radius, corner code and divider. Top and inner
    // segments get the line along their lower edge; bottom and single ones do not.
    drawShape(rect, context, asOuter, 9, 2, true);
}

void HVProgressSegment::drawAsInnerInRect(const CGRect &rect, CGContext *context, bool asOuter)
{
    drawShape(rect, context, asOuter, 0, 0, true);
}

void HVProgressSegment::drawAsBottomInRect(const CGRect &rect, CGContext *context, bool asOuter)
{
    drawShape(rect, context, asOuter, 9, 4, false);
}

void HVProgressSegment::drawAsTopAndBottomInRect(const CGRect &rect, CGContext *context, bool asOuter)
{
    drawShape(rect, context, asOuter, 9, 0, false);
}

void HVProgressSegment::drawShading(CGContext *context, const CGRect &rect, int scheme, int state, float radius,
                                    int rectType)
{
    // The clip set below must not reach the divider or the label, so the state is saved and
    // restored around it.
    context->saveGState();
    // For any other scheme nothing is painted.
    if (scheme == 1 || scheme == 2 || scheme == 16) {
        context->beginPath();
        hvui::addRoundedRectToPath(context, rect, radius, radius, rectType);
        context->clip();
        // The shading is done in two halves that meet in the middle: at height 40 the first runs
        // from y 40 to 20, the second from 20 to 0. Using height() as the top edge relies on the
        // rectangle starting at y 0, as getCGFrameRect provides.
        hvui::doGaugeAxialShading(context, CGPoint{rect.minX(), rect.height()}, CGPoint{rect.minX(), rect.height() / 2},
                                  scheme, state, 1);
        context->beginPath();
        hvui::addRoundedRectToPath(context, rect, radius, radius, rectType);
        context->clip();
        hvui::doGaugeAxialShading(context, CGPoint{rect.minX(), rect.height() / 2}, CGPoint{rect.minX(), rect.minY()},
                                  scheme, state, 0);
    }
    context->restoreGState();
}

// Draws nothing here; drawShape calls it between the shading and the divider.
void HVProgressSegment::drawSubElementRect(const CGRect &, CGContext *)
{
}

void HVProgressSegment::drawLabel(CGContext *context)
{
    const CGRect b = getCGFrameRect();
    const CGColor shadow(0, 0, 0, 0.3f);
    const CGColor white(1, 1, 1, 1);
    const SegmentCaptionFont &caption = segmentBoldHelvetica(11);
    const SegmentCaptionFont &size = segmentBoldHelvetica(10);
    const QString sizeLine = sizeText();
    // Each line is drawn twice, first the shadow and then the white text one unit lower, so the
    // shadow shows above the letters. At height 40 the label boxes start at y 25 and 24, the size
    // boxes at 14 and 13. Swapping the order would lay the shadow over the white text.
    drawSegmentText(context, CGPoint{b.minX() + 6, b.height() - 15}, _label, caption, shadow);
    drawSegmentText(context, CGPoint{b.minX() + 6, b.height() - 16}, _label, caption, white);
    drawSegmentText(context, CGPoint{b.minX() + 6, b.height() - 26}, sizeLine, size, shadow);
    drawSegmentText(context, CGPoint{b.minX() + 6, b.height() - 27}, sizeLine, size, white);
}

} // namespace hvapp
