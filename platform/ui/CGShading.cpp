/*
 * Paints a linear colour ramp by sampling a callback's colours into gradient stops and filling the
 * context's clip with them. Each stop goes through evaluate, which limits the callback's input and
 * outputs. The gradient pads without end on both sides, so an end that is not extended is cut off
 * by a band-shaped path.
 */
#include "platform/ui/CGShading.h"

#include "platform/ui/CGContext.h"

#include <QLinearGradient>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <set>

namespace platform::ui {

// std::clamp needs its low bound first, so each pair is ordered here and a reversed range such as
// {1, 0} still turns 1.5 into 1. With no callback the colour starts as opaque black.
CGColor CGFunction::evaluate(float t) const
{
    float in = std::clamp(t, std::min(domain[0], domain[1]), std::max(domain[0], domain[1]));
    float out[4] = {0, 0, 0, 1};
    if (callback)
        callback(info, &in, out);
    for (int i = 0; i < 4; ++i)
        out[i] = std::clamp(out[i], std::min(range[2 * i], range[2 * i + 1]), std::max(range[2 * i], range[2 * i + 1]));
    return CGColor(out[0], out[1], out[2], out[3]);
}

void drawAxialShading(CGContext &context, const CGFunction &function, CGPoint start, CGPoint end,
                      bool extendStart, bool extendEnd)
{
    const QPointF s = start.toQPointF();
    const QPointF e = end.toQPointF();
    const QPointF axis = e - s;
    const qreal length = std::hypot(axis.x(), axis.y());
    if (length == 0)
        return;

    // The colour ramp, sampled evenly and at the domain's ends, where a clipped callback bends
    // (the colour callbacks are linear between them, so a few samples are exact).
    std::set<float> inputs;
    constexpr int kSamples = 8;
    for (int i = 0; i <= kSamples; ++i)
        inputs.insert(float(i) / kSamples);
    // A domain of {0.3, 1} adds a stop at 0.3, between the samples 0.25 and 0.375, so the constant
    // part ends exactly there.
    for (float bound : function.domain) {
        if (bound > 0 && bound < 1)
            inputs.insert(bound);
    }
    QLinearGradient gradient(s, e);
    gradient.setSpread(QGradient::PadSpread);
    for (float t : inputs)
        gradient.setColorAt(t, function.evaluate(t).toQColor());

    if (extendStart && extendEnd) {
        context.paintClip(gradient);
        return;
    }
    // The band between the perpendiculars, reaching past the device on the extended side.
    const QRectF bounds = context.userBounds();
    // Long enough to pass every device corner from either end: for a 300 by 400 device with the
    // start at its centre and a length of 100, this is 500 + 0 + 100 = 600.
    const qreal far = std::hypot(bounds.width(), bounds.height()) + std::hypot(s.x() - bounds.center().x(), s.y() - bounds.center().y()) +
                      length;
    const QPointF along = axis / length;
    const QPointF across(-along.y(), along.x());
    const QPointF from = extendStart ? s - along * far : s;
    const QPointF to = extendEnd ? e + along * far : e;
    QPainterPath band;
    band.moveTo(from + across * far);
    band.lineTo(to + across * far);
    band.lineTo(to - across * far);
    band.lineTo(from - across * far);
    band.closeSubpath();
    context.paintClip(gradient, band);
}

} // namespace platform::ui
