/*
 * Builds gauges in memory and compares their segment frames, separator groups and painted pixels
 * with worked-out numbers. A gauge takes raw segment pointers through addSegment; separators split
 * the list into groups, and weights divide the content height among the segments. Segment frames
 * run y-up from the bottom, while the rendered images run y-down, so the pixel checks convert with
 * 370 minus y. The painting tests show the widget off screen and render its children into a
 * transparent image, so alpha tells drawn from undrawn.
 */
#include "app/restore-browser/widgets/HVGaugeView.h"
#include "app/restore-browser/widgets/HVProgressSegment.h"

#include "testsupport/ImageExpectations.h"

#include <QImage>

#include <gtest/gtest.h>

#include <array>
#include <vector>

using hvapp::HVGaugeSegmentView;
using hvapp::HVGaugeView;
using hvapp::HVProgressSegment;
using platform::ui::CGRect;

namespace {

struct GaugeLayoutCase {
    const char *name;
    std::vector<float> weights;
    std::vector<unsigned> separators;
    std::vector<unsigned> hidden;
    std::vector<double> heights; // expected, bottom up
    std::vector<double> origins; // expected y, empty: not checked
    std::vector<int> geometries; // expected, empty: not checked
};

// A new gauge (112 × 370): content rectangle (9, 37) 94 × 324.
std::unique_ptr<HVGaugeView> gaugeFor(const GaugeLayoutCase &row)
{
    auto gauge = std::make_unique<HVGaugeView>();
    // Segments go in first and bottom up: index 0 becomes the lowest. There is no explicit
    // updateLayout() here, so the frames checked later come from the add, separator and weight
    // calls themselves.
    for (std::size_t i = 0; i < row.weights.size(); ++i) {
        auto *segment = new HVGaugeSegmentView();
        // Hiding happens before the segment joins the gauge, so the layout meets it already hidden
        // and exempts it from the minimum height.
        for (unsigned h : row.hidden)
            if (h == i)
                segment->hide();
        gauge->addSegment(segment);
    }
    // Defined once the segments are in, so indices such as 2 and 7 in the last row meet a gauge
    // that already holds its two segments.
    for (unsigned s : row.separators)
        gauge->defineSeparatorAtIndex(s);
    // Weights come last, so the final shares are worked out with the groups and their gaps in
    // place.
    for (std::size_t i = 0; i < row.weights.size(); ++i)
        gauge->segmentAtIndex(unsigned(i))->setWeight(row.weights[i]);
    return gauge;
}

} // namespace

// Three groups cost two gaps of 6, leaving 324 − 12 = 312. Equal weights give 104 each, starting
// at 37, 37 + 104 + 6 = 147 and 257. With weights 1000, 1, 1 the small shares fall under the
// minimum of 28 and are raised to it, and the large one gets 312 − 56 = 256. Geometry tells the
// place in a group: 4 alone, 2 bottom, 3 middle, 1 top.
TEST(HVGaugeViewTest, LayoutSharesTheContentHeightByWeightWithTheMinimumAndTheGaps)
{
    testsupport::ensureWidgetApplication();
    const std::vector<GaugeLayoutCase> table = {
        {"equal weights, three groups", {1, 1, 1}, {1, 2}, {}, {104, 104, 104}, {37, 147, 257}, {4, 4, 4}},
        {"one large weight first", {1000, 1, 1}, {1, 2}, {}, {256, 28, 28}, {37, 299, 333}, {4, 4, 4}},
        {"one large weight last", {1, 1, 1000}, {1, 2}, {}, {28, 28, 256}, {37, 71, 105}, {}},
        // 318 × 1/1001: the hidden segment keeps its near-zero share.
        {"hidden tiny weight not clamped", {1000, 1}, {1}, {1}, {318 * 1000.0 / 1001, 318 * 1.0 / 1001}, {}, {4, 4}},
        // 324 − 2 × 6 = 312 shared by 12: 26 each, below the minimum, whatever the weights.
        {"twelve segments below the average",
         {1, 50, 1, 1, 1, 1, 1, 1, 1, 1, 1, 9},
         {1, 2},
         {},
         std::vector<double>(12, 26.0),
         {},
         {4, 4, 2, 3, 3, 3, 3, 3, 3, 3, 3, 1}},
        // Each share divides 0 by 0, which counts as 1: the whole height each.
        {"all weights zero", {0, 0, 0}, {1, 2}, {}, {312, 312, 312}, {37, 355, 673}, {}},
        {"four segments without separators", {1, 1, 1, 1}, {}, {}, {81, 81, 81, 81}, {37, 118, 199, 280}, {2, 3, 3, 1}},
        // −5 is stored as 0: the segment is clamped to 28 and the other gets 318 − 28.
        {"negative weight stored as zero", {-5, 1}, {1}, {}, {28, 290}, {37, 71}, {4, 4}},
        // Separators at 0 and at the count are ignored: one group.
        {"separators out of range ignored", {1, 1}, {0, 2, 7}, {}, {162, 162}, {37, 199}, {2, 1}},
    };
    for (const GaugeLayoutCase &row : table) {
        SCOPED_TRACE(row.name);
        auto gauge = gaugeFor(row);
        // Must hold before the loop below, which dereferences segmentAtIndex() for the row's
        // indices; an index past the end gives null.
        ASSERT_EQ(gauge->segmentCount(), row.weights.size());
        for (std::size_t i = 0; i < row.heights.size(); ++i) {
            HVGaugeSegmentView *segment = gauge->segmentAtIndex(unsigned(i));
            // The weights are floats, so a share like 318 × 1000/1001 is compared with a
            // tolerance. Width and x do not depend on the weights and are compared as doubles.
            EXPECT_NEAR(segment->frame().height(), row.heights[i], 1e-3) << "segment " << i;
            EXPECT_DOUBLE_EQ(segment->frame().width(), 94) << "segment " << i;
            EXPECT_DOUBLE_EQ(segment->frame().minX(), 9) << "segment " << i;
            if (!row.origins.empty())
                EXPECT_NEAR(segment->frame().minY(), row.origins[i], 1e-3) << "segment " << i;
            if (!row.geometries.empty())
                EXPECT_EQ(segment->segmentGeometry(), row.geometries[i]) << "segment " << i;
        }
    }
    // A segment outside a gauge shows that the setter itself turns a negative weight into 0,
    // without help from the layout.
    HVGaugeSegmentView lone;
    lone.setWeight(-5);
    EXPECT_EQ(lone.weight(), 0.0f);
}

// Two groups leave 324 − 6 = 318, so both segments get 159: the lower at y 37, the upper at 202.
// The hidden one keeps its share and its place in the group list and loses just its drawing.
TEST(HVGaugeViewTest, GroupsAndTheirFramesFollowTheSeparatorsAndAGroupOfHiddenSegmentsHasNone)
{
    testsupport::ensureWidgetApplication();
    HVGaugeView gauge;
    auto *low = new HVGaugeSegmentView();
    auto *hiddenTop = new HVGaugeSegmentView();
    hiddenTop->hide();
    gauge.addSegment(low);
    gauge.addSegment(hiddenTop);
    gauge.defineSeparatorAtIndex(1);
    low->setWeight(1);
    hiddenTop->setWeight(1);
    const auto groups = gauge.segmentGroups();
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[0], QList<HVGaugeSegmentView *>{low});
    EXPECT_EQ(groups[1], QList<HVGaugeSegmentView *>{hiddenTop});

    // show() is needed so the children count as visible and get painted; the attribute keeps the
    // window off the screen.
    gauge.setAttribute(Qt::WA_DontShowOnScreen);
    gauge.show();
    QImage image(gauge.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // DrawChildren alone leaves out the widget's own window background, so pixels that nobody
    // painted stay transparent.
    gauge.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // The lower group's frame: light rim 2 points out, dark block 1 point out, left of x 9.
    const int lowRow = 370 - int(low->frame().midY());
    // The lower segment's middle is 37 + 79.5 = 116.5, cut to 116, so image row 254. Columns 7 and
    // 8 lie just outside the content, which starts at x 9.
    EXPECT_TRUE(testsupport::pixelNear(image, {7, lowRow}, QColor(240, 240, 240)));
    EXPECT_TRUE(testsupport::pixelNear(image, {8, lowRow}, QColor(77, 77, 77)));
    // The hidden group: no frame, the innermost body grey shows where it would be.
    const int hiddenRow = 370 - int(hiddenTop->frame().midY());
    // Column 7 would be light rim if the group had a frame, and column 20 would be segment fill.
    // Both show the same grey, so neither was drawn.
    EXPECT_TRUE(testsupport::pixelNear(image, {7, hiddenRow}, QColor(204, 204, 204)));
    EXPECT_TRUE(testsupport::pixelNear(image, {20, hiddenRow}, QColor(204, 204, 204)));
}

TEST(HVGaugeViewTest, BodyShowsItsSevenGreysAndTheLabelSitsCentredInTheBottomStrip)
{
    testsupport::ensureWidgetApplication();
    HVGaugeView gauge;
    gauge.setBottomLabel(QStringLiteral("93.1 GB Free"));
    gauge.setAttribute(Qt::WA_DontShowOnScreen);
    gauge.show();
    QImage image(gauge.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    gauge.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // Ordered from the outer edge inward, one pixel per ring; the last value is also the grey that
    // fills the inside of the body.
    const int grey[7] = {240, 77, 153, 177, 190, 198, 204};
    for (int step = 0; step < 7; ++step) {
        SCOPED_TRACE(step);
        EXPECT_TRUE(testsupport::pixelNear(image, {step, 180}, QColor(grey[step], grey[step], grey[step]), 1));
        // The same ring at the body's top edge and right edge.
        EXPECT_TRUE(testsupport::pixelNear(image, {56, step}, QColor(grey[step], grey[step], grey[step]), 1));
        // Column 111 is the last of 112, so the right side is read inward in the same ring order.
        EXPECT_TRUE(testsupport::pixelNear(image, {111 - step, 180}, QColor(grey[step], grey[step], grey[step]), 1));
    }
    // The strip under the body is the label's alone: transparent except for the text's grey ink,
    // which stays within the strip and about the centre.
    int inkLeft = 112, inkRight = -1, inkTop = 370, inkBottom = -1;
    // The bounds start inverted, so the first inked pixel sets all four, and inkRight stays −1 if
    // nothing was drawn. Rows 342 to 369 are the 28 points under the body.
    for (int y = 342; y < 370; ++y) {
        for (int x = 0; x < 112; ++x) {
            if (qAlpha(image.pixel(x, y)) == 0)
                continue;
            inkLeft = std::min(inkLeft, x), inkRight = std::max(inkRight, x);
            inkTop = std::min(inkTop, y), inkBottom = std::max(inkBottom, y);
        }
    }
    ASSERT_GE(inkRight, 0) << "the label drew nothing";
    // For ink centred in columns 0 to 111 the two ends add up to 111, for example 20 and 91. A
    // difference of 4 in the sum means the centre is off by 2 pixels.
    EXPECT_LE(std::abs((inkLeft + inkRight) - 111), 4) << inkLeft << ".." << inkRight;
    EXPECT_GE(inkTop, 350) << "the label lies in the lowest 20 points";
    EXPECT_LE(inkBottom, 369);
    EXPECT_GT(inkLeft, 2);
    EXPECT_LT(inkRight, 109);

    // An empty label leaves the strip untouched.
    gauge.setBottomLabel(QString());
    // The image must be cleared again, since rendering paints over what is there and the earlier
    // label's ink would remain.
    image.fill(Qt::transparent);
    gauge.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    for (int y = 342; y < 370; ++y)
        for (int x = 0; x < 112; ++x)
            ASSERT_EQ(qAlpha(image.pixel(x, y)), 0) << x << "," << y;
}

TEST(HVGaugeViewTest, SegmentDrawsTheLightHalfAboveTheDarkHalfOfItsScheme)
{
    testsupport::ensureWidgetApplication();
    HVGaugeView gauge;
    auto *segment = new HVProgressSegment();
    gauge.addSegment(segment);
    segment->setWeight(1);
    gauge.setAttribute(Qt::WA_DontShowOnScreen);
    gauge.show();
    // Geometry 4 means alone in its group, which the check of four cut corners further down
    // depends on.
    ASSERT_EQ(segment->segmentGeometry(), 4);
    QImage image(segment->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    segment->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    const int h = image.height();
    // The halves meet at 324 / 2 = 162, and the sample rows below are derived from this height.
    ASSERT_EQ(h, 324);
    // Scheme 1: light (162, 164, 168) at the top to (131, 132, 134) at the middle, dark
    // (109, 111, 113) from the middle to (145, 147, 150) at the bottom.
    const QColor lightFrom(162, 164, 168), lightTo(131, 132, 134), darkFrom(109, 111, 113), darkTo(145, 147, 150);
    const int x = 80; // right of the caption
    for (double t : {0.25, 0.5, 0.75}) {
        SCOPED_TRACE(t);
        // For t = 0.25 the rows are 40 and 162 + 40 = 202. Adding 0.5 takes the pixel's centre:
        // 40.5 / 162 = 0.25 of the way through the half's gradient, which is where the expected
        // mix is taken.
        const int upper = int(h / 2.0 * t);
        const int lower = h / 2 + int(h / 2.0 * t);
        EXPECT_TRUE(testsupport::pixelNear(image, {x, upper}, testsupport::mix(lightFrom, lightTo, (upper + 0.5) / (h / 2.0)), 3));
        EXPECT_TRUE(testsupport::pixelNear(image, {x, lower}, testsupport::mix(darkFrom, darkTo, (lower + 0.5 - h / 2.0) / (h / 2.0)), 3));
    }
    // All four corners are cut off (alone in its group), the edges between them are shaded.
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    // Column 93 is the last of the segment's 94; column 46 below is near the middle of the edge,
    // away from the corners.
    EXPECT_EQ(qAlpha(image.pixel(93, 0)), 0);
    EXPECT_EQ(qAlpha(image.pixel(0, h - 1)), 0);
    EXPECT_EQ(qAlpha(image.pixel(93, h - 1)), 0);
    EXPECT_EQ(qAlpha(image.pixel(46, 0)), 255);
    EXPECT_EQ(qAlpha(image.pixel(46, h - 1)), 255);
    // A scheme without shading leaves the segment unfilled; the caption still draws.
    segment->setScheme(7);
    segment->setLabel(QStringLiteral("Other"));
    image.fill(Qt::transparent);
    segment->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_EQ(qAlpha(image.pixel(80, h / 2)), 0);
    // Counts the painted pixels in the top left 60 × 30. With no fill behind it, ink there comes
    // from the caption; more than 20 pixels are asked for, not an exact shape, since that depends
    // on the font.
    int ink = 0;
    for (int y = 0; y < 30; ++y)
        for (int xx = 0; xx < 60; ++xx)
            ink += qAlpha(image.pixel(xx, y)) > 0;
    EXPECT_GT(ink, 20) << "the caption";
}

TEST(HVGaugeViewTest, AFrameChangeKeepsTheLayoutAndTheSegmentsOnTheirYUpFrames)
{
    testsupport::ensureWidgetApplication();
    HVGaugeView gauge;
    auto *segment = new HVGaugeSegmentView();
    gauge.addSegment(segment);
    segment->setWeight(1);
    gauge.setAttribute(Qt::WA_DontShowOnScreen);
    gauge.show();
    const CGRect before = segment->frame();
    // Grows the gauge from 370 to 500 high. The segment keeps its y-up frame, but its Qt geometry
    // has to move, because that is measured from the top edge.
    gauge.setFrame(CGRect(0, 0, 112, 500));
    EXPECT_EQ(segment->frame(), before) << "no layout on a frame change";
    // Still 37 points above the bottom edge, now 500 high.
    EXPECT_EQ(segment->geometry().bottom(), 500 - 37 - 1);
    gauge.updateLayout();
    // The content height is the full height less the 28 point label strip and 9 points at both
    // ends: 454.
    EXPECT_DOUBLE_EQ(segment->frame().height(), 500 - 28 - 18);
}

// Zero over zero is a silent 1, which is what makes the all-zero weights row above give whole
// heights. A non-zero numerator gives 1 as well but reports on stderr.
TEST(HVGaugeViewTest, SafeDivideAnswersOneForAZeroDenominatorAndSaysSoForANonZeroNumerator)
{
    EXPECT_FLOAT_EQ(hvapp::safeDivide(3, 4), 0.75f);
    testing::internal::CaptureStderr();
    EXPECT_FLOAT_EQ(hvapp::safeDivide(0, 0), 1.0f);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Reading the captured text ends the capture, so the second call needs a new one.
    testing::internal::CaptureStderr();
    EXPECT_FLOAT_EQ(hvapp::safeDivide(2, 0), 1.0f);
    const std::string err = testing::internal::GetCapturedStderr();
    // File name and message are looked for separately, which leaves the line number between them
    // open.
    EXPECT_NE(err.find("HVGaugeView.cpp:"), std::string::npos) << err;
    EXPECT_NE(err.find(": failed assertion `0 == numerator'\n"), std::string::npos) << err;
}

// withSegmentCount() fills the list without giving the segments a parent widget, unlike a segment
// that is added and then painted as a child of the gauge.
TEST(HVGaugeViewTest, SegmentsMadeByCountAreListedNotShownAndAReplacementChangesOnlyTheList)
{
    testsupport::ensureWidgetApplication();
    std::unique_ptr<HVGaugeView> gauge(HVGaugeView::withSegmentCount<HVProgressSegment>(3));
    ASSERT_EQ(gauge->segmentCount(), 3u);
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_NE(qobject_cast<HVProgressSegment *>(gauge->segmentAtIndex(i)), nullptr);
        EXPECT_EQ(gauge->segmentAtIndex(i)->parentWidget(), nullptr);
        // Without separators the three form one group: bottom 2, middle 3, top 1. The geometry is
        // thus set even though the segments have no parent.
        EXPECT_EQ(gauge->segmentAtIndex(i)->segmentGeometry(), (std::array<int, 3>{2, 3, 1}[i])) << i;
    }
    auto *replacement = new HVGaugeSegmentView();
    // Swaps the list entry alone. The new segment's geometry of 0 shows that no layout ran, since
    // a layout would have made it the middle, 3.
    gauge->replaceSegmentAtIndex(1, replacement);
    EXPECT_EQ(gauge->segmentAtIndex(1), replacement);
    EXPECT_EQ(replacement->parentWidget(), nullptr);
    EXPECT_EQ(replacement->segmentGeometry(), 0) << "no layout";
    EXPECT_EQ(gauge->segmentAtIndex(3), nullptr);
}
