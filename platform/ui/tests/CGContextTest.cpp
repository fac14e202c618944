#include "platform/ui/CGContext.h"

#include "testsupport/ImageExpectations.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <functional>

using platform::ui::CGColor;
using platform::ui::CGContext;
using platform::ui::CGRect;
using testsupport::pixelNear;

namespace {

const QColor kBackground(200, 200, 200);

// Draws into a fresh image of the given size through a context of the given orientation.
QImage drawn(int w, int h, CGContext::Orientation orientation, const std::function<void(CGContext &)> &draw)
{
    testsupport::ensureWidgetApplication();
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(kBackground);
    QPainter painter(&image);
    CGContext context(&painter, orientation, h);
    draw(context);
    return image;
}

// The rows of column `x` that are not the background.
std::vector<int> paintedRows(const QImage &image, int x)
{
    std::vector<int> rows;
    for (int y = 0; y < image.height(); ++y) {
        if (image.pixelColor(x, y) != kBackground)
            rows.push_back(y);
    }
    return rows;
}

} // namespace

// A path added under a scale inside a save and restore stays where and as it was built: the
// restore gives back the transform, not the path.
TEST(CGContextTest, PathBuiltUnderAScaleKeepsItsShapeAfterTheRestore)
{
    const QImage image = drawn(40, 30, CGContext::Orientation::Flipped, [](CGContext &c) {
        c.saveGState();
        c.translateCTM(10, 10);
        c.scaleCTM(20, 10);
        c.addEllipseInRect(CGRect(0, 0, 1, 1));
        c.restoreGState();
        EXPECT_FALSE(c.isPathEmpty());
        c.setFillColor(CGColor(0, 0, 0, 1));
        c.fillPath();
        EXPECT_TRUE(c.isPathEmpty()) << "a fill consumes the path";
    });
    EXPECT_TRUE(pixelNear(image, {20, 15}, Qt::black));
    EXPECT_TRUE(pixelNear(image, {11, 15}, Qt::black)) << "the oval reaches x 10 to 30";
    EXPECT_TRUE(pixelNear(image, {28, 15}, Qt::black));
    EXPECT_TRUE(pixelNear(image, {10, 10}, kBackground)) << "the oval's corner stays empty";
    EXPECT_TRUE(pixelNear(image, {20, 22}, kBackground)) << "the oval is 10 high, not 20";
}

// Fixed rule: a one-point line on an integer coordinate, antialiasing off, fills the one pixel
// row below it on the screen: row y in a flipped view, y-up row y − 1 (device row height − y) in
// an unflipped one.
TEST(CGContextTest, OnePointLineOnAnIntegerCoordinateFillsTheRowBelowIt)
{
    struct Case {
        CGContext::Orientation orientation;
        qreal width;
        int row;
    };
    const Case cases[] = {
        {CGContext::Orientation::Flipped, 1, 10},
        {CGContext::Orientation::Flipped, 0, 10},
        {CGContext::Orientation::YUp, 1, 30 - 10},
        {CGContext::Orientation::YUp, 0, 30 - 10},
    };
    for (const Case &k : cases) {
        const QImage image = drawn(20, 30, k.orientation, [&](CGContext &c) {
            c.setShouldAntialias(false);
            c.setLineWidth(k.width);
            c.setStrokeColor(CGColor(0, 0, 0, 1));
            c.strokeLineSegment({0, 10}, {20, 10});
        });
        EXPECT_EQ(paintedRows(image, 5), std::vector<int>{k.row})
            << "orientation " << int(k.orientation) << ", width " << k.width;
    }
}

// Saving and restoring brings back colours, antialiasing, line width and clip together.
TEST(CGContextTest, RestoreBringsBackTheWholeState)
{
    const QImage image = drawn(30, 10, CGContext::Orientation::Flipped, [](CGContext &c) {
        c.setFillColor(CGColor(1, 0, 0, 1));
        c.saveGState();
        c.setFillColor(CGColor(0, 0, 1, 1));
        c.setShouldAntialias(false);
        c.clipToRect(CGRect(0, 0, 10, 10));
        c.fillRect(CGRect(0, 0, 20, 10));
        c.restoreGState();
        EXPECT_TRUE(c.shouldAntialias());
        c.fillRect(CGRect(20, 0, 10, 10));
    });
    EXPECT_TRUE(pixelNear(image, {5, 5}, Qt::blue));
    EXPECT_TRUE(pixelNear(image, {15, 5}, kBackground)) << "clipped away";
    EXPECT_TRUE(pixelNear(image, {25, 5}, Qt::red)) << "colour and clip restored";
}

// A clip consumes the path and clips intersect until the restore.
TEST(CGContextTest, ClipsIntersectAndConsumeThePath)
{
    const QImage image = drawn(30, 30, CGContext::Orientation::Flipped, [](CGContext &c) {
        c.addRect(CGRect(0, 0, 20, 20));
        c.clip();
        EXPECT_TRUE(c.isPathEmpty());
        c.addRect(CGRect(10, 10, 20, 20));
        c.clip();
        c.setFillColor(CGColor(0, 0, 0, 1));
        c.fillRect(CGRect(0, 0, 30, 30));
    });
    EXPECT_TRUE(pixelNear(image, {15, 15}, Qt::black));
    EXPECT_TRUE(pixelNear(image, {5, 5}, kBackground));
    EXPECT_TRUE(pixelNear(image, {25, 25}, kBackground));
}

// Arc-to-point rounds a corner with the given radius and ends on the second line.
TEST(CGContextTest, ArcToPointRoundsTheCorner)
{
    const QImage image = drawn(40, 40, CGContext::Orientation::Flipped, [](CGContext &c) {
        c.moveToPoint(0, 0);
        c.addArcToPoint(30, 0, 30, 30, 10);
        c.addLineToPoint(30, 30);
        c.addLineToPoint(0, 30);
        c.closePath();
        c.setFillColor(CGColor(0, 0, 0, 1));
        c.fillPath();
    });
    EXPECT_TRUE(pixelNear(image, {29, 0}, kBackground)) << "the corner at (30, 0) is cut by the arc";
    EXPECT_TRUE(pixelNear(image, {19, 1}, Qt::black, 60)) << "the arc begins 10 before the corner";
    EXPECT_TRUE(pixelNear(image, {28, 12}, Qt::black)) << "and ends 10 past it";
    EXPECT_TRUE(pixelNear(image, {15, 15}, Qt::black));
}

// A shadow lies under the shape at its offset, right and down on the screen for (3, −6), in a
// flipped and in a y-up context alike.
TEST(CGContextTest, ShadowOffsetIsInScreenDirections)
{
    for (auto orientation : {CGContext::Orientation::Flipped, CGContext::Orientation::YUp}) {
        const QImage image = drawn(40, 40, orientation, [](CGContext &c) {
            c.setShadowWithColor({3, -6}, 2, CGColor(0, 0, 0, 1));
            c.setFillColor(CGColor(1, 1, 1, 1));
            c.fillRect(CGRect(10, 15, 10, 10));
        });
        // The shape covers device x 10..20 and y 15..25 in both orientations.
        EXPECT_TRUE(pixelNear(image, {15, 20}, Qt::white)) << int(orientation);
        EXPECT_LT(image.pixelColor(21, 28).red(), 120) << "shadow right and below, " << int(orientation);
        EXPECT_TRUE(pixelNear(image, {9, 12}, kBackground)) << "nothing left and above, " << int(orientation);
    }
}

// Clearing makes the pixels transparent; text and images are upright in a y-up context.
TEST(CGContextTest, ClearRectAndUprightImage)
{
    QImage marker(4, 4, QImage::Format_ARGB32_Premultiplied);
    marker.fill(Qt::blue);
    for (int x = 0; x < 4; ++x)
        marker.setPixelColor(x, 0, Qt::red); // the image's top row
    const QImage image = drawn(20, 20, CGContext::Orientation::YUp, [&](CGContext &c) {
        c.clearRect(CGRect(0, 0, 5, 5));
        c.drawImage(marker, {10, 10}); // lower-left corner at y-up (10, 10): device rows 6..9
    });
    EXPECT_EQ(image.pixelColor(2, 17).alpha(), 0);
    EXPECT_TRUE(pixelNear(image, {11, 6}, Qt::red)) << "the image's top row is on top";
    EXPECT_TRUE(pixelNear(image, {11, 9}, Qt::blue));
    EXPECT_TRUE(pixelNear(image, {11, 10}, kBackground));
}
