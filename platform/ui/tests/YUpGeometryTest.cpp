#include "platform/ui/YUpGeometry.h"

#include "testsupport/ImageExpectations.h"

#include <QFont>
#include <QPainter>
#include <QWidget>

#include <gtest/gtest.h>

using platform::ui::CGPoint;
using platform::ui::CGRect;
using platform::ui::YUpGeometry;

TEST(YUpGeometryTest, MapsPointsAndRectanglesBothWays)
{
    const YUpGeometry geometry(100);
    EXPECT_EQ(geometry.toQt(CGPoint{10, 0}), QPointF(10, 100));
    EXPECT_EQ(geometry.toQt(CGRect(10, 20, 30, 40)), QRectF(10, 40, 30, 40));
    EXPECT_EQ(geometry.fromQt(QRectF(10, 40, 30, 40)), CGRect(10, 20, 30, 40));
    EXPECT_EQ(geometry.transform().map(QPointF(5, 30)), QPointF(5, 70));
}

// A child placed by a y-up frame sits that far above its parent's bottom edge, and reads back so.
TEST(YUpGeometryTest, PlacesChildFramesFromTheBottom)
{
    testsupport::ensureWidgetApplication();
    QWidget parent;
    parent.resize(200, 100);
    QWidget child(&parent);
    YUpGeometry::setFrame(&child, CGRect(10, 20, 30, 40));
    EXPECT_EQ(child.geometry(), QRect(10, 40, 30, 40));
    EXPECT_EQ(YUpGeometry::frameOf(&child), CGRect(10, 20, 30, 40));
}

// Text drawn under the y-up transform lands in the mapped rectangle and stays upright: a "T"
// has its widest row at the top of its ink.
TEST(YUpGeometryTest, TextIsDrawnUprightInTheMappedRectangle)
{
    testsupport::ensureWidgetApplication();
    QImage image(60, 60, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.setTransform(YUpGeometry(60).transform());
        QFont font(QStringLiteral("Helvetica"));
        font.setPixelSize(24);
        painter.setFont(font);
        painter.setPen(Qt::black);
        YUpGeometry::drawTextUpright(painter, QRectF(0, 0, 60, 30), Qt::AlignCenter, QStringLiteral("T"));
    }
    int top = -1, bottom = -1, widestRow = -1, widest = 0;
    for (int y = 0; y < 60; ++y) {
        int dark = 0;
        for (int x = 0; x < 60; ++x)
            dark += image.pixelColor(x, y).red() < 128 ? 1 : 0;
        if (dark > 0) {
            top = top < 0 ? y : top;
            bottom = y;
        }
        if (dark > widest) {
            widest = dark;
            widestRow = y;
        }
    }
    ASSERT_GE(top, 30) << "the y-up rectangle (0, 0, 60, 30) is the image's lower half";
    EXPECT_LE(bottom, 59);
    EXPECT_LE(widestRow - top, 3) << "the bar of the T is at the top";
}
