#include "platform/ui/CGShading.h"

#include "platform/ui/CGContext.h"

#include "testsupport/ImageExpectations.h"

#include <QPainter>

#include <gtest/gtest.h>

using platform::ui::CGColor;
using platform::ui::CGContext;
using platform::ui::CGFunction;
using platform::ui::CGRect;
using testsupport::pixelNear;

namespace {

void greyRamp(void *, const float *in, float *out)
{
    out[0] = out[1] = out[2] = in[0];
    out[3] = 1;
}

// A 10 × 40 image whose column is shaded from y 10 to y 30 with `function`.
QImage shadedColumn(const CGFunction &function, bool extendStart, bool extendEnd)
{
    testsupport::ensureWidgetApplication();
    QImage image(10, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::red);
    QPainter painter(&image);
    CGContext context(&painter);
    platform::ui::drawAxialShading(context, function, {0, 10}, {0, 30}, extendStart, extendEnd);
    return image;
}

QColor grey(double t)
{
    return QColor::fromRgbF(t, t, t);
}

} // namespace

// The callback runs from 0 at the start point to 1 at the end; only the band between the two
// perpendiculars is painted unless an end is extended.
TEST(CGShadingTest, BandAndExtensions)
{
    CGFunction ramp;
    ramp.callback = greyRamp;
    const QImage band = shadedColumn(ramp, false, false);
    EXPECT_TRUE(pixelNear(band, {5, 5}, Qt::red));
    EXPECT_TRUE(pixelNear(band, {5, 10}, grey(0.025)));
    EXPECT_TRUE(pixelNear(band, {5, 20}, grey(0.525)));
    EXPECT_TRUE(pixelNear(band, {5, 29}, grey(0.975)));
    EXPECT_TRUE(pixelNear(band, {5, 35}, Qt::red));

    const QImage before = shadedColumn(ramp, true, false);
    EXPECT_TRUE(pixelNear(before, {5, 2}, grey(0)));
    EXPECT_TRUE(pixelNear(before, {5, 35}, Qt::red));

    const QImage both = shadedColumn(ramp, true, true);
    EXPECT_TRUE(pixelNear(both, {5, 2}, grey(0)));
    EXPECT_TRUE(pixelNear(both, {5, 38}, grey(1)));
}

// The input is clipped to the function's domain and each output clamped to its range.
TEST(CGShadingTest, DomainClipsTheInputAndRangesClampTheOutput)
{
    CGFunction f;
    f.callback = greyRamp;
    f.domain[0] = 0.3f;
    f.domain[1] = 0.7f;
    for (int i = 0; i < 3; ++i) {
        f.range[2 * i] = 0.4f;
        f.range[2 * i + 1] = 1;
    }
    EXPECT_FLOAT_EQ(f.evaluate(0.1f).components[0], 0.4f) << "0.1 is clipped to 0.3, then clamped to 0.4";
    EXPECT_FLOAT_EQ(f.evaluate(0.5f).components[0], 0.5f);
    EXPECT_FLOAT_EQ(f.evaluate(0.9f).components[0], 0.7f);

    const QImage image = shadedColumn(f, false, false);
    EXPECT_TRUE(pixelNear(image, {5, 11}, grey(0.4)));
    EXPECT_TRUE(pixelNear(image, {5, 20}, grey(0.525)));
    EXPECT_TRUE(pixelNear(image, {5, 28}, grey(0.7)));
}
