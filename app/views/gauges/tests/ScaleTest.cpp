/*
 * Checks the scale drawn with capacities: which ticks it has, where its tabs sit and what they
 * say, and how both look once painted. Kind, capacities and drawing scale are set first;
 * tickValues and tabs then return plain data that can be checked without painting, while
 * renderOwnDrawing paints into an image whose pixels are sampled. Drawing can also change the
 * scale's step, so the order of calls on one object matters.
 */
#include "app/views/gauges/Scale.h"

#include "GaugesTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using hvapp::Scale;
using platform::ui::CGRect;
using testsupport::pixelNear;
using views_tests::pixelUp;
using views_tests::renderOwnDrawing;

namespace {

// Builds a new scale for each call, because a step changed by an earlier kind would carry over
// into later ticks.
std::vector<int> ticksOf(int type, float source, float destination)
{
    views_tests::useApplicationBundle();
    Scale scale(CGRect(0, 0, 60, 400));
    scale.setFScaleType(type);
    scale.setFSourceCapacity(source);
    scale.setFDestinationCapacity(destination);
    scale.setFDrawingScale(1);
    return scale.tickValues();
}

} // namespace

TEST(ScaleTest, TicksByKindAndCapacities)
{
    // Kind 0 stops below the source capacity and kind 1 includes it, so 100 gives a last tick of
    // 75 or 100. Kind 2 covers destination minus source in steps of 100: 500 - 250 gives 0, 100
    // and 200. The fractional rows fit a limit cut to a whole number towards zero: 499.5 - 500
    // becomes 0 and keeps the tick at 0, while 499 - 500 is -1 and leaves none.
    const struct {
        int type;
        float source, destination;
        std::vector<int> ticks;
    } table[] = {
        {0, 100, 0, {0, 25, 50, 75}},
        {1, 100, 0, {0, 25, 50, 75, 100}},
        {1, 99.9f, 0, {0, 25, 50, 75}},
        {2, 250, 500, {0, 100, 200}},
        {2, 500, 499.5f, {0}},
        {2, 500, 499, {}},
        {0, 0.5f, 0, {}},
        {1, 0, 0, {0}},
    };
    for (const auto &row : table)
        EXPECT_EQ(ticksOf(row.type, row.source, row.destination), row.ticks)
            << "kind " << row.type << " source " << row.source << " destination " << row.destination;
}

// Drawing as kind 2 sets the step to 100 for good.
TEST(ScaleTest, KindTwoKeepsItsStepAfterwards)
{
    views_tests::useApplicationBundle();
    Scale scale(CGRect(0, 0, 60, 400));
    scale.setFSourceCapacity(100);
    scale.setFDestinationCapacity(400);
    scale.setFDrawingScale(1);
    EXPECT_EQ(scale.step(), 25);
    scale.setFScaleType(2);
    // The image is not needed; the call is there because drawing is what updates the steps.
    renderOwnDrawing(scale);
    EXPECT_EQ(scale.step(), 100);
    EXPECT_EQ(scale.majorStep(), 200);
    scale.setFScaleType(1);
    renderOwnDrawing(scale);
    // With the step still at 100, a capacity of 100 gives two ticks instead of five. The major
    // step, unlike the step, does go back to 50.
    EXPECT_EQ(scale.tickValues(), (std::vector<int>{0, 100}));
    EXPECT_EQ(scale.majorStep(), 50);
}

// The tabs' offsets, texts and schemes: the backed-up tab's top edge at its level, the
// not-backed-up tab on it (or 14 above the origin), the capacity tab by kind.
TEST(ScaleTest, TabsOffsetsTextsAndSchemes)
{
    views_tests::useApplicationBundle();
    Scale scale(CGRect(0, 0, 60, 400));
    scale.setFDrawingScale(2);
    scale.setFSourceCapacity(100);
    scale.setFBackedUpSpace(40);
    scale.setFNotBackedUpSpace(1234.56f);
    scale.setFDrawBackedupTab(true);
    scale.setFDrawNotBackedupTab(true);
    auto tabs = scale.tabs();
    ASSERT_EQ(tabs.size(), 3u);
    // A tab is 14 high and its offset is its bottom edge: 40 × 2 - 14 = 66.
    EXPECT_EQ(tabs[0].offset, 66);
    EXPECT_EQ(tabs[0].text, QStringLiteral("40.0"));
    EXPECT_EQ(tabs[0].scheme, 2);
    // 66 + 14 = 80. The tab's own amount, 1234.56, affects only its text.
    EXPECT_EQ(tabs[1].offset, 80) << "directly on the backed-up tab";
    EXPECT_EQ(tabs[1].text, QStringLiteral("1234.6"));
    EXPECT_EQ(tabs[1].scheme, 16);
    // 100 × 2 - 14 = 186, so the top edge lies at the capacity.
    EXPECT_EQ(tabs[2].offset, 186);
    EXPECT_EQ(tabs[2].text, QStringLiteral("100.0")) << "no destination: the source capacity";
    EXPECT_EQ(tabs[2].scheme, 1);

    // An amount this small drops the backed-up tab although its flag is still on, so the
    // not-backed-up tab has nothing to rest on.
    scale.setFBackedUpSpace(0.01f);
    tabs = scale.tabs();
    ASSERT_EQ(tabs.size(), 2u);
    EXPECT_EQ(tabs[0].offset, 14) << "bottom edge 14 above the origin";

    // 107 is picked to hit zero exactly: (107 - 100) × 2 - 14 = 0. The raw offset stays 0 and only
    // the adjusted one moves to 1.
    scale.setFDestinationCapacity(107);
    scale.setFScaleType(1);
    tabs = scale.tabs();
    EXPECT_EQ(tabs.back().offset, 0);
    EXPECT_EQ(tabs.back().adjustedOffset, 1) << "an offset of exactly 0 is placed as 1";
    EXPECT_EQ(tabs.back().text, QStringLiteral("107.0"));

    scale.setFDestinationCapacity(5);
    scale.setFScaleType(2);
    tabs = scale.tabs();
    ASSERT_EQ(tabs.size(), 1u) << "kind 2 draws no amount tabs";
    // 400 - 14 = 386, from the view's height and not from any capacity.
    EXPECT_EQ(tabs[0].offset, 386) << "top edge at the view's top";
    EXPECT_EQ(tabs[0].text, QStringLiteral("5.0"));
}

// Ticks in the tick colour on their rows, 5 points long; the tabs' fills (the not-backed-up tab
// in the gauges' "new" colours, not empty), outline and white text, right-aligned.
TEST(ScaleTest, TicksAndTabsOnThePixels)
{
    views_tests::useApplicationBundle();
    Scale scale(CGRect(0, 0, 60, 300));
    scale.setFDrawingScale(2);
    scale.setFSourceCapacity(100);
    scale.setFTickColor(QColor(200, 0, 0));
    scale.setFTickColor(QColor());
    scale.setFBackedUpSpace(40);
    scale.setFNotBackedUpSpace(20);
    scale.setFDrawBackedupTab(true);
    scale.setFDrawNotBackedupTab(true);
    ASSERT_TRUE(scale.tickColor());
    EXPECT_EQ(*scale.tickColor(), QColor(200, 0, 0)) << "an invalid colour keeps the former";
    const QImage image = renderOwnDrawing(scale, Qt::white);
    // Image rows count down from the top, so a height of y lies in row 299 - y. Value 25 is 50 up,
    // in row 249.
    for (int value : {25, 75}) {
        EXPECT_TRUE(pixelNear(image, {0, 299 - value * 2}, QColor(200, 0, 0))) << value;
        EXPECT_TRUE(pixelNear(image, {4, 299 - value * 2}, QColor(200, 0, 0))) << value;
        EXPECT_TRUE(pixelNear(image, {5, 299 - value * 2}, Qt::white)) << "5 points long";
        EXPECT_TRUE(pixelNear(image, {2, 299 - value * 2 - 1}, Qt::white)) << "one row";
    }
    // A tick for 100 would lie 200 up, at the capacity itself.
    EXPECT_FALSE(pixelNear(image, {2, 299 - 200}, QColor(200, 0, 0), 40)) << "kind 0 stops below the capacity";
    // Backed-up tab: box from 66 up 14; the blue of scheme 2 inside; outline at its right edge.
    const QColor inside = pixelUp(image, 20, 70);
    // Comparing channels by a margin checks the hue without fixing the exact shade at this point.
    EXPECT_GT(inside.blue(), inside.red() + 30) << "scheme 2 blue";
    // 84 up lies inside the second tab, which spans 80 to 94.
    const QColor notBacked = pixelUp(image, 20, 84);
    EXPECT_GT(notBacked.red(), notBacked.blue() + 60) << "scheme 16: the gauges' new colours";
    EXPECT_LT(pixelUp(image, 37, 72).lightness(), 200) << "the outline's right edge";
    EXPECT_TRUE(pixelNear(image, {39, 299 - 72}, Qt::white)) << "nothing right of the box but the text";
    // The text ends 5 points inside the right edge, right-aligned past the 38-point box: on a dark
    // ground its white strokes lie between W − w and W − 5 + 1.
    const QImage dark = renderOwnDrawing(scale, Qt::black);
    // The width is asked from the scale, since it depends on the font in use.
    const float w = scale.tabTextWidth(QStringLiteral("40.0"));
    // Both start outside the scanned columns. If no bright pixel is found, maxX stays -1 and the
    // check against 48 fails, so missing text cannot pass.
    int minX = 60, maxX = -1;
    for (int y = 299 - 80; y <= 299 - 66; ++y)
        for (int x = 38; x < 60; ++x)
            if (dark.pixelColor(x, y).lightness() > 128) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
            }
    // The text starts at 60 - w; the extra point allows for soft glyph edges.
    EXPECT_GE(minX, int(60 - w) - 1);
    // 60 - 5 = 55, with one point of slack.
    EXPECT_LE(maxX, 56);
    EXPECT_GT(maxX, 48);
    // The capacity tab hangs from the source capacity: 186 up.
    EXPECT_LT(pixelUp(image, 20, 192).lightness(), 230);
}

// Nothing is drawn here, so the step still reads 25 although kind 2 is set. A kind outside the
// known ones, such as 7, is described as the source scale.
TEST(ScaleTest, DescriptionNamesTheKindAndTheFields)
{
    views_tests::useApplicationBundle();
    Scale scale(CGRect(0, 0, 60, 300));
    scale.setFSourceCapacity(250);
    scale.setFScaleType(2);
    const QString text = scale.description();
    EXPECT_TRUE(text.startsWith(QStringLiteral("\nScale           address: 0x")));
    EXPECT_TRUE(text.contains(QStringLiteral("\n                  fType: Upper Destination Scale Representing Excess HD Capacity\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\n        fSourceCapacity: 250.000000\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\n                  fStep: 25.000000\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\n              fTicWidth: 5.000000\n")));
    scale.setFScaleType(7);
    EXPECT_TRUE(scale.description().contains(QStringLiteral("fType: Source only\n")));
}
