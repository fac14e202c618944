/*
 * Turns capacities into tick marks and value tabs and paints them in y-up coordinates, where a
 * capacity times fDrawingScale gives a height in points. paintEvent wraps the painter in a context
 * and hands it to drawRect, which takes its positions from tickValues and tabs and passes each tab
 * to drawTab. Both lists are computed afresh from the fields at each call, so they can be read
 * without painting. drawRect also sets fMajorStep, and fStep for kind 2, so the accessors and
 * description show those values only after a drawing.
 */
#include "app/views/gauges/Scale.h"

#include "platform/core/TLFormat.h"
#include "platform/ui/YUpGeometry.h"
#include "uikit/DrawingUtils.h"
#include "uikit/GradientShading.h"
#include "uikit/HVStaticMethods.h"

#include <QFontMetricsF>
#include <QPainter>

namespace hvapp {

using platform::ui::CGColor;
using platform::ui::CGContext;
using platform::ui::CGPoint;
using platform::ui::CGRect;

namespace {

// Shared by tabTextWidth and drawTab, so the measured width fits the text that is drawn.
QFont scaleFont()
{
    QFont font(QStringLiteral("Helvetica"));
    font.setPixelSize(8);
    return font;
}

// Kinds other than 1 and 2 read as source only, matching the default branches of tickValues and
// tabs.
QString scaleKindText(int type)
{
    switch (type) {
    case 1: return QStringLiteral("Lower Destination Scale Representing Source");
    case 2: return QStringLiteral("Upper Destination Scale Representing Excess HD Capacity");
    default: return QStringLiteral("Source only");
    }
}

} // namespace

Scale::Scale(const CGRect &frame, QWidget *parent) : QWidget(parent)
{
    platform::ui::YUpGeometry::setFrame(this, frame);
}

void Scale::setFTickColor(const QColor &colour)
{
    if (colour.isValid())
        fTickColor = colour;
}

float Scale::tabTextWidth(const QString &text) const
{
    // drawTab starts the text this far from the right edge, so the extra 5 becomes the right
    // margin: a 20-point text in a 40-point column has w = 25 and starts at 15.
    return float(QFontMetricsF(scaleFont()).boundingRect(text).width()) + 5;
}

std::vector<int> Scale::tickValues() const
{
    float step = fStep;
    int limit = 0;
    switch (fScaleType) {
    case 2:
        // Set here as well as in drawRect, so the ticks are the same before the first drawing.
        // Capacities of 500 and 250 give a limit of 250 and ticks at 0, 100 and 200.
        step = 100;
        limit = int(fDestinationCapacity - fSourceCapacity);
        break;
    case 1: limit = int(fSourceCapacity); break;
    // One less than the capacity, so a whole capacity gets no tick of its own: 100 with step 25
    // gives 0, 25, 50, 75, while kind 1 would add 100.
    default: limit = int(fSourceCapacity) - 1; break;
    }
    std::vector<int> values;
    const int s = int(step);
    // A step below 1 truncates to 0 and the loop would never end. A negative limit also gives an
    // empty list.
    if (s <= 0)
        return values;
    for (int i = 0; i <= limit; i += s)
        values.push_back(i);
    return values;
}

std::vector<Scale::Tab> Scale::tabs() const
{
    std::vector<Tab> result;
    auto tab = [](float offset, int scheme, float value) {
        Tab t;
        t.offset = offset;
        t.adjustedOffset = offset == 0 ? 1 : offset;
        t.text = hvui::HVStaticMethods::formatNumber("%3.1f", double(value));
        t.scheme = scheme;
        return t;
    };
    float d = 0;
    if (fDrawBackedupTab && fBackedUpSpace > 0.01f && fScaleType != 2) {
        // The box spans offset + 1 to offset + 14, so taking off 14 puts its top edge at the
        // value's height: 60 at scale 0.5 gives offset 16 and a top at 30.
        result.push_back(tab(fBackedUpSpace * fDrawingScale - 14, 2, fBackedUpSpace));
        d = result.back().adjustedOffset;
    }
    // Stacked 14 above the backed-up tab, which leaves one point between the 13-point boxes.
    // Without that tab d is still 0 and the offset is 14.
    if (fDrawNotBackedupTab && fNotBackedUpSpace > 0.01f && fScaleType != 2)
        result.push_back(tab(d + 14, 16, fNotBackedUpSpace));
    float capacity = 0;
    switch (fScaleType) {
    case 1: capacity = (fDestinationCapacity - fSourceCapacity) * fDrawingScale - 14; break;
    case 2: capacity = float(height()) - 14; break;
    default: capacity = fSourceCapacity * fDrawingScale - 14; break;
    }
    // Added for every kind, and last, so it is drawn over the other tabs where they overlap.
    result.push_back(tab(capacity, 1, fDestinationCapacity > 0 ? fDestinationCapacity : fSourceCapacity));
    return result;
}

void Scale::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    CGContext context(&painter, CGContext::Orientation::YUp, height());
    CGContext::CurrentScope current(&context);
    drawRect(&context);
}

void Scale::drawRect(CGContext *context)
{
    // Off for the ticks so that each fills one crisp pixel row; switched on again below for the
    // tabs' round corners and text.
    context->setShouldAntialias(false);
    if (fTickColor)
        context->setStrokeColor(CGColor(float(fTickColor->redF()), float(fTickColor->greenF()),
                                        float(fTickColor->blueF()), float(fTickColor->alphaF())));
    context->setLineWidth(1);
    fMajorStep = 50;
    if (fScaleType == 2) {
        fStep = 100;
        fMajorStep = 2 * fStep;
    }
    for (int value : tickValues()) {
        // On the pixel row of the value, its centre half a point up (lines are not antialiased).
        const double y = value * double(fDrawingScale) + 0.5;
        context->strokeLineSegment(CGPoint{0, y}, CGPoint{double(fTicWidth), y});
    }
    context->setShouldAntialias(true);
    for (const Tab &tab : tabs())
        drawTab(context, tab);
}

void Scale::drawTab(CGContext *context, const Tab &tab)
{
    const float w = tabTextWidth(tab.text);
    context->saveGState();
    // At offset 0 the box runs from 1 to 14, and the adjusted offset of 1 makes the shading cover
    // the same span.
    const CGRect inner(0, tab.offset + 1, 37, 13);
    context->setLineWidth(1);
    context->beginPath();
    hvui::addRoundedRectToPath(context, inner, 4, 4, 1);
    context->clip();
    // The shading is two 6.5-point bands, upper then lower, meeting at d + 6.5. The last argument
    // tells the bands apart, and its order is reversed between the two functions: 1 then 0 for
    // scheme 16, 0 then 1 for the others.
    const double d = tab.adjustedOffset;
    if (tab.scheme == 16) {
        // The simple shading has no gradient for this scheme: the gauges' "new" colours fill it.
        hvui::doGaugeAxialShading(context, CGPoint{0, d + 13}, CGPoint{0, d + 6.5}, 16, 0, 1);
        hvui::doGaugeAxialShading(context, CGPoint{0, d + 6.5}, CGPoint{0, d}, 16, 0, 0);
    } else {
        hvui::doSimpleAxialShading(context, CGPoint{0, d + 13}, CGPoint{0, d + 6.5}, tab.scheme, hvui::kStateNormal, 0);
        hvui::doSimpleAxialShading(context, CGPoint{0, d + 6.5}, CGPoint{0, d}, tab.scheme, hvui::kStateNormal, 1);
    }
    // Drops the clip before the border is stroked, since the clip would cut off the outer half of
    // the line; the outline is then built again for the stroke.
    context->restoreGState();
    context->beginPath();
    hvui::addRoundedRectToPath(context, inner, 4, 4, 1);
    context->setStrokeColor(CGColor(0.39f, 0.39f, 0.39f, 1));
    context->setLineWidth(1);
    context->strokePath();
    const QFont font = scaleFont();
    // The text is bottom-aligned, so lowering its rectangle by the descent brings the baseline to
    // d + 5.
    const QFontMetricsF metrics(font);
    // The text's baseline at (W − w, d′ + 5).
    context->drawText(CGRect(width() - w, d + 5 - metrics.descent(), w + 2, metrics.height()),
                      Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine, tab.text, font, CGColor(1, 1, 1, 1));
}

QString Scale::description() const
{
    const QString colour = fTickColor ? fTickColor->name(QColor::HexArgb) : QStringLiteral("(null)");
    // The arguments must keep the order and types of the placeholders, hence the casts to double
    // and to a void pointer.
    return TLFormat::format(
        QStringLiteral("\nScale           address: %p\n                  fType: %@\n        fSourceCapacity: %f\n   "
                       "fDestinationCapacity: %f\n         fBackedUpSpace: %f\n      fNotBackedUpSpace: %f\n        "
                       "     fMajorStep: %f\n             fMinorStep: %f\n                  fStep: %f\n          "
                       "fDrawingScale: %f\n              fTicWidth: %f\n             fTickColor: %@\n"),
        static_cast<const void *>(this), scaleKindText(fScaleType), double(fSourceCapacity),
        double(fDestinationCapacity), double(fBackedUpSpace), double(fNotBackedUpSpace), double(fMajorStep),
        double(fMinorStep), double(fStep), double(fDrawingScale), double(fTicWidth), colour);
}

} // namespace hvapp
