#include "app/views/gauges/GaugeElementView.h"
#include "app/views/gauges/GaugeView.h"

#include "app/views/ScreenState.h"

#include "GaugesTestSupport.h"

#include <QFontMetricsF>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using hvapp::GaugeElementView;
using hvapp::GaugeView;
using platform::ui::CGRect;
using testsupport::pixelNear;
using views_tests::grey255;
using views_tests::pixelUp;
using views_tests::renderOwnDrawing;

namespace {

const QColor kBackground(255, 0, 255);

// Blue-dominated (the backed-up and excluded blues, greys aside) and yellow-dominated (the
// "new" scheme) pixels.
bool bluish(const QColor &c)
{
    return c.blue() > c.red() + 40;
}
bool yellowish(const QColor &c)
{
    return c.red() > c.blue() + 80 && c.green() > c.blue() + 40;
}

// An element 94 × 60 with neighbours (or not) and its record.
struct Element {
    GaugeElementView previousView;
    GaugeElementView nextView;
    GaugeElementView view{CGRect(0, 0, 94, 60)};

    Element(bool below, bool above)
    {
        view.setPrevious(below ? &previousView : nullptr);
        view.setNext(above ? &nextView : nullptr);
        view.setScheme(30);
        view.setSubScheme(16);
    }
    QImage draw() { return renderOwnDrawing(view, kBackground); }
};

} // namespace

// Each kind's corners: rounded where the kind has no neighbour, square where it meets one; the
// system block ignores its links and has its grey double frame.
TEST(GaugeDrawingTest, ElementCornersFollowTheNeighbours)
{
    views_tests::useApplicationBundle();
    const struct {
        bool below, above, system;
        bool topRounded, bottomRounded;
    } table[] = {
        {false, false, false, true, true},  // unique
        {false, true, false, false, true},  // bottom
        {true, false, false, true, false},  // top
        {true, true, false, false, false},  // inner
        {true, true, true, true, true},     // system
    };
    for (const auto &row : table) {
        Element element(row.below, row.above);
        element.view.setIsSystem(row.system);
        const QImage image = element.draw();
        const std::string at = std::string(row.below ? "below " : "") + (row.above ? "above " : "")
                               + (row.system ? "system" : "");
        // Corner pixels (y up): bottom-left (0, 0), top-left (0, 59), and the right side.
        EXPECT_EQ(pixelUp(image, 0, 59) == kBackground, row.topRounded) << at;
        EXPECT_EQ(pixelUp(image, 93, 59) == kBackground, row.topRounded) << at;
        EXPECT_EQ(pixelUp(image, 0, 0) == kBackground, row.bottomRounded) << at;
        EXPECT_EQ(pixelUp(image, 93, 0) == kBackground, row.bottomRounded) << at;
        // Mid-height, the left edge: the system block's double frame, the others' shading.
        if (row.system) {
            EXPECT_TRUE(pixelNear(image, {0, 30}, grey255(240)));
            EXPECT_TRUE(pixelNear(image, {1, 30}, grey255(77)));
            EXPECT_TRUE(bluish(image.pixelColor(3, 30)));
        } else {
            EXPECT_TRUE(bluish(image.pixelColor(0, 30))) << at;
        }
    }
}

// The stored part grows from the bottom edge by stored ÷ (pending + stored), in the subscheme.
TEST(GaugeDrawingTest, StoredPartFillsItsShareFromTheBottom)
{
    views_tests::useApplicationBundle();
    const struct {
        std::uint64_t pending, stored;
        bool lowYellow, highYellow;
    } table[] = {
        {1000, 0, false, false},   // nothing stored: no part
        {1000, 1000, true, false}, // half
        {0, 5000, true, true},     // all stored: the whole body
        {10, 5000, true, true},
    };
    for (const auto &row : table) {
        Element element(false, false);
        element.view.elementStore()->setPendingBytes(row.pending);
        element.view.elementStore()->setStoredBytes(row.stored);
        const QImage image = element.draw();
        EXPECT_EQ(yellowish(pixelUp(image, 80, 10)), row.lowYellow) << row.pending << "/" << row.stored;
        EXPECT_EQ(yellowish(pixelUp(image, 80, 50)), row.highYellow) << row.pending << "/" << row.stored;
    }
    // Half: the edge lies at 30 points.
    Element half(false, false);
    half.view.elementStore()->setPendingBytes(1000);
    half.view.elementStore()->setStoredBytes(1000);
    const QImage image = half.draw();
    EXPECT_TRUE(yellowish(pixelUp(image, 80, 27)));
    EXPECT_FALSE(yellowish(pixelUp(image, 80, 32)));
    // A top block's bottom line in grey 77.
    Element top(true, false);
    EXPECT_TRUE(pixelNear(top.draw(), {40, 59}, grey255(77)));
}

// The title and size texts: their white strokes lie in the two line boxes whose lower-left
// corners are (6, h − 16) and (6, h − 27), y up; their shadows one point higher.
TEST(GaugeDrawingTest, LabelTextsAtTheirOrigins)
{
    views_tests::useApplicationBundle();
    Element element(false, false);
    element.view.setScheme(1); // the excluded grey-blue: no white in the shading
    element.view.setTitle(QStringLiteral("Documents"));
    element.view.elementStore()->setTallyBytes(3200000);
    EXPECT_EQ(element.view.labelSize(), QStringLiteral("3.2 MB"));
    const QImage image = element.draw();
    QFont title(QStringLiteral("Helvetica"));
    title.setBold(true);
    title.setPixelSize(11);
    QFont size = title;
    size.setPixelSize(10);
    const double titleHeight = QFontMetricsF(title).height();
    const double sizeHeight = QFontMetricsF(size).height();
    // Qt rows of the two boxes (the image is 60 high).
    const double titleTop = 60 - (60 - 16 + titleHeight), titleBottom = 60 - (60 - 16);
    const double sizeTop = 60 - (60 - 27 + sizeHeight), sizeBottom = 60 - (60 - 27);
    int whiteInTitle = 0, whiteInSize = 0, whiteElsewhere = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() < 250 || c.green() < 250 || c.blue() < 250)
                continue;
            if (x >= 6 && y >= titleTop && y < titleBottom)
                ++whiteInTitle;
            else if (x >= 6 && y >= sizeTop && y < sizeBottom)
                ++whiteInSize;
            else
                ++whiteElsewhere;
        }
    }
    EXPECT_GT(whiteInTitle, 20);
    EXPECT_GT(whiteInSize, 10);
    EXPECT_EQ(whiteElsewhere, 0);
}

// A destination system block is titled "Versions" and labels its pending bytes; its hover
// shows two lines with the tally. A destination category shows three lines with its stored
// files; titles stay plain text.
TEST(GaugeDrawingTest, LabelAndHoverTextsBySideAndKind)
{
    views_tests::useApplicationBundle();
    GaugeElementView block;
    block.setTitle(QStringLiteral("<b>Mail</b>"));
    block.elementStore()->setStore(hvapp::GaugeElementStore::Tally, hvapp::Store{12, 2000000});
    block.elementStore()->setPendingBytes(5000);
    block.elementStore()->setStoredBytes(3000000);
    block.elementStore()->setStoredFiles(1204);
    EXPECT_EQ(block.labelSize(), QStringLiteral("2.0 MB")) << "a source block labels its tally";
    EXPECT_EQ(block.hoverText(), QStringLiteral("<b>Mail</b>\n2.0 MB\n12 Files"));
    block.setType(1);
    EXPECT_EQ(block.labelSize(), QStringLiteral("3.0 MB"));
    EXPECT_EQ(block.hoverText(), QStringLiteral("<b>Mail</b>\n3.0 MB\n1204 Files"));
    block.setIsSystem(true);
    EXPECT_EQ(block.labelTitle(), QStringLiteral("Versions"));
    EXPECT_EQ(block.labelSize(), QStringLiteral("5.0 KB"));
    EXPECT_EQ(block.hoverText(), QStringLiteral("Versions\n2.0 MB"));
    block.setType(0);
    EXPECT_EQ(block.labelTitle(), QStringLiteral("<b>Mail</b>"));
    EXPECT_EQ(block.labelSize(), QStringLiteral("2.0 MB"));
}

// Tracking: one rectangle at most, over the bounds inset by 3 vertically.
TEST(GaugeDrawingTest, TrackingKeepsOneRectangle)
{
    views_tests::useApplicationBundle();
    GaugeElementView block(CGRect(0, 0, 94, 40));
    EXPECT_EQ(block.trackingTag(), 0);
    block.enableTracking(true);
    const int first = block.trackingTag();
    EXPECT_NE(first, 0);
    block.enableTracking(true);
    EXPECT_NE(block.trackingTag(), 0);
    EXPECT_NE(block.trackingTag(), first) << "the first was removed, a new one made";
    EXPECT_EQ(block.trackingRect(), CGRect(0, 3, 94, 34));
    block.enableTracking(false);
    EXPECT_EQ(block.trackingTag(), 0);
    EXPECT_FALSE(block.hasMouseTracking());
}

// The well's seven fills at mid-height on the left edge, inside the 28-point margins; the stack
// frame's two greys at its left edge.
TEST(GaugeDrawingTest, WellFillsAndStackFrame)
{
    views_tests::useApplicationBundle();
    GaugeView gauge(CGRect(0, 0, 112, 400));
    gauge.gaugeElement()[0]->elementStore()->setPendingBytes(1000000);
    gauge.setUILocationID(hvapp::kFPARLOR_BACKUP_SCREEN);
    gauge.updateGauge();
    ASSERT_FLOAT_EQ(gauge.elementStackHeight(), 46);
    const QImage image = renderOwnDrawing(gauge, kBackground);
    const int levels[] = {240, 77, 153, 177, 190, 198, 204, 204};
    for (int x = 0; x < 8; ++x)
        EXPECT_TRUE(pixelNear(image, {x, 100}, grey255(levels[x]), 1)) << "x " << x;
    EXPECT_EQ(pixelUp(image, 56, 27), kBackground) << "below the well";
    EXPECT_EQ(pixelUp(image, 56, 372), kBackground) << "above the well";
    EXPECT_TRUE(pixelNear(image, {56, 400 - 1 - 28}, grey255(240), 1)) << "the well's outer fill";
    // Stack frame (7, 35, 98, 50).
    EXPECT_TRUE(pixelNear(image, QPoint(7, 400 - 1 - 60), grey255(240), 1));
    EXPECT_TRUE(pixelNear(image, QPoint(8, 400 - 1 - 60), grey255(77), 1));
    EXPECT_TRUE(pixelNear(image, QPoint(104, 400 - 1 - 60), grey255(240), 1));
    EXPECT_TRUE(pixelNear(image, QPoint(20, 400 - 1 - 60), grey255(77), 1)) << "inside: the blocks draw over it";
}

// A gauge of a size not drawn before makes its well; every painter it uses ends with its state
// given back (Qt warns otherwise, and a later restore would undo the caller's state).
QStringList painterWarnings;
void recordPainterWarnings(QtMsgType, const QMessageLogContext &, const QString &message)
{
    if (message.contains(QLatin1String("QPainter")))
        painterWarnings.append(message);
}

TEST(GaugeDrawingTest, AWellOfANewSizeLeavesEveryPainterBalanced)
{
    views_tests::useApplicationBundle();
    GaugeView gauge(CGRect(0, 0, 113, 401));
    gauge.gaugeElement()[0]->elementStore()->setPendingBytes(1000000);
    gauge.setUILocationID(hvapp::kFPARLOR_BACKUP_SCREEN);
    gauge.updateGauge();
    painterWarnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(recordPainterWarnings);
    const QImage image = renderOwnDrawing(gauge, kBackground);
    qInstallMessageHandler(previous);
    EXPECT_TRUE(painterWarnings.isEmpty()) << painterWarnings.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(pixelNear(image, {1, 100}, grey255(77), 1)) << "the well drawn";
}

// Locked: the well and the message, no labels and no stack frame; write-protected: its own
// message, which wins when both are set.
TEST(GaugeDrawingTest, LockAndWriteProtectMessages)
{
    views_tests::useApplicationBundle();
    auto draw = [](bool locked, bool ntfs) {
        GaugeView gauge(CGRect(0, 0, 112, 400));
        gauge.gaugeElement()[0]->elementStore()->setPendingBytes(1000000);
        gauge.setUILocationID(hvapp::kFPARLOR_BACKUP_SCREEN);
        gauge.updateGauge();
        gauge.setIsLocked(locked);
        gauge.setIsNTFS(ntfs);
        return renderOwnDrawing(gauge, Qt::white);
    };
    const QImage open = draw(false, false);
    const QImage locked = draw(true, false);
    const QImage ntfs = draw(false, true);
    const QImage both = draw(true, true);
    auto darkPixels = [](const QImage &image, int yUpFrom, int yUpTo) {
        int count = 0;
        for (int y = image.height() - yUpTo; y < image.height() - yUpFrom; ++y)
            for (int x = 10; x < 102; ++x) // inside the well's rings
                count += image.pixelColor(x, y).lightness() < 130 ? 1 : 0;
        return count;
    };
    // The top label (y 342 up) and the bottom label (below 27) on the open gauge only.
    EXPECT_GT(darkPixels(open, 342, 360), 20);
    EXPECT_GT(darkPixels(open, 0, 27), 20);
    for (const QImage *image : {&locked, &ntfs}) {
        EXPECT_EQ(darkPixels(*image, 342, 360), 0);
        EXPECT_EQ(darkPixels(*image, 0, 27), 0);
        EXPECT_TRUE(pixelNear(*image, QPoint(7, 400 - 1 - 60), grey255(204), 1)) << "no stack frame";
        // The message inside its rectangle: from (W.h ÷ 2 − 32) up 143, W.h = 344.
        EXPECT_GT(darkPixels(*image, 140, 283), 50);
        EXPECT_EQ(darkPixels(*image, 283, 340), 0);
    }
    EXPECT_NE(locked, ntfs);
    EXPECT_EQ(both, ntfs);
}

// The block's paint keeps its shapes and its label between paints: what it shows is its drawing
// of the moment, after each change of what the drawing depends on.
TEST(GaugeDrawingTest, KeptPaintFollowsEveryChange)
{
    views_tests::useApplicationBundle();
    Element element(false, false);
    element.view.setTitle(QStringLiteral("Music"));
    element.view.elementStore()->setPendingBytes(3000);
    element.view.elementStore()->setStoredBytes(1000);
    element.view.elementStore()->setTallyBytes(4000000);
    auto painted = [&] {
        QImage image(element.view.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(kBackground);
        element.view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    };
    const std::vector<std::function<void()>> changes{
        [] {},
        [&] { element.view.elementStore()->setStoredBytes(2500); },
        [&] { element.view.elementStore()->setTallyBytes(9000000); },
        [&] { element.view.setSubScheme(30); },
        [&] { element.view.setPrevious(&element.previousView); },
        [&] { element.view.setTitle(QStringLiteral("Movies")); },
        [&] { element.view.setIsSystem(true); },
        [&] { element.view.setType(1); },
    };
    int step = 0;
    for (const auto &change : changes) {
        change();
        EXPECT_TRUE(testsupport::imagesMatch(painted(), element.draw(), 2, 0,
                                             QStringLiteral("gauge-element-kept-%1").arg(step)))
            << "after change " << step;
        ++step;
    }
}

// The gauge keeps its own drawing (well, labels, stack frame, message) between paints, and paints
// afresh after each change of what it shows.
TEST(GaugeDrawingTest, GaugeKeptPaintFollowsEveryChange)
{
    views_tests::useApplicationBundle();
    GaugeView gauge(CGRect(0, 0, 112, 400));
    gauge.setUILocationID(hvapp::kFPARLOR_BACKUP_SCREEN);
    auto painted = [&] {
        QImage image(gauge.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(kBackground);
        gauge.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
        return image;
    };
    const std::vector<std::function<void()>> changes{
        [] {},
        [&] {
            gauge.gaugeElement()[0]->elementStore()->setPendingBytes(1000000);
            gauge.updateGauge();
        },
        [&] {
            gauge.gaugeElement()[1]->elementStore()->setPendingBytes(1000000);
            gauge.updateGauge();
        },
        [&] { gauge.setVolumePath(QStringLiteral("/")); },
        [&] { gauge.setIsLocked(true); },
        [&] { gauge.setIsNTFS(true); },
        [&] { gauge.setIsLocked(false); },
        [&] { gauge.setIsNTFS(false); },
    };
    int step = 0;
    for (const auto &change : changes) {
        change();
        EXPECT_TRUE(testsupport::imagesMatch(painted(), renderOwnDrawing(gauge, kBackground), 2, 0,
                                             QStringLiteral("gauge-kept-%1").arg(step)))
            << "after change " << step;
        ++step;
    }
}
