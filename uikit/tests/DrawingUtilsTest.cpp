#include "uikit/DrawingUtils.h"

#include "uikit/BezierPath.h"
#include "uikit/tests/KitCanvas.h"

#include <gtest/gtest.h>

#include <functional>

using namespace hvui;
using platform::ui::CGContext;
using testsupport::over;
using testsupport::pixelNear;
using uikit_tests::greyF;
using uikit_tests::renderFlipped;
using uikit_tests::rgb255;

namespace {

const QColor kPaper(Qt::white);

// A shape added by `build` and filled in black on white, in a flipped view.
QImage filledShape(int w, int h, const std::function<void(CGContext *)> &build)
{
    return renderFlipped(w, h, kPaper, [&](CGContext &c) {
        build(&c);
        c.setFillColor(CGColor(0, 0, 0, 1));
        c.fillPath();
    });
}

struct PixelExpectation {
    QPoint at;
    bool filled;
};

void expectFilled(const QImage &image, const std::vector<PixelExpectation> &pixels, const std::string &what)
{
    for (const PixelExpectation &p : pixels)
        EXPECT_TRUE(pixelNear(image, p.at, p.filled ? QColor(Qt::black) : kPaper, 8))
            << what << (p.filled ? ": filled at " : ": empty at ") << p.at.x() << ", " << p.at.y();
}

} // namespace

// Each selector rounds its corners and leaves the others square; oval 0 is the plain rectangle and
// an unknown selector no visible outline.
TEST(DrawingUtilsTest, RoundedRectangleCornerSelectors)
{
    // The pixels just inside the corners of (10, 10, 80, 40): min x/min y, max x/min y, min x/max y,
    // max x/max y (a flipped view: min y is the top).
    const QPoint corners[] = {{10, 10}, {89, 10}, {10, 49}, {89, 49}};
    struct Case {
        int selector;
        bool round[4];
    };
    const Case cases[] = {
        {0, {true, true, true, true}},  {1, {true, false, true, false}}, {2, {false, false, true, true}},
        {3, {false, true, false, true}}, {4, {true, true, false, false}},
    };
    for (const Case &k : cases) {
        const QImage image = filledShape(100, 60, [&](CGContext *c) {
            addRoundedRectToPath(c, CGRect(10, 10, 80, 40), 20, 20, k.selector);
        });
        std::vector<PixelExpectation> pixels{{{50, 30}, true}};
        for (int i = 0; i < 4; ++i)
            pixels.push_back({corners[i], !k.round[i]});
        expectFilled(image, pixels, "selector " + std::to_string(k.selector));
    }

    const QImage plain = filledShape(100, 60, [](CGContext *c) { addRoundedRectToPath(c, CGRect(10, 10, 80, 40), 0, 20, 0); });
    expectFilled(plain, {{{10, 10}, true}, {{89, 49}, true}, {{9, 10}, false}, {{90, 49}, false}, {{89, 50}, false}},
                 "oval width 0");
    const QImage none = filledShape(100, 60, [](CGContext *c) { addRoundedRectToPath(c, CGRect(10, 10, 80, 40), 20, 20, 7); });
    expectFilled(none, {{{50, 30}, false}, {{11, 30}, false}}, "selector 7");
}

// Selector 3 of the clipped form fills the whole rectangle, round at the max-x corners and square
// along the min-x edge, the mirror image of selector 1; the other selectors are the rounded
// rectangle's.
TEST(DrawingUtilsTest, ClippedRoundedRectangle)
{
    const QImage clipped =
        filledShape(100, 60, [](CGContext *c) { addClippedRoundedRectToPath(c, CGRect(10, 10, 80, 40), 6, 6, 3); });
    expectFilled(clipped,
                 {{{60, 12}, true}, {{60, 47}, true}, {{60, 30}, true}, {{20, 30}, true}, {{10, 10}, true}, {{10, 49}, true},
                  {{89, 10}, false}, {{89, 49}, false}},
                 "clipped selector 3");
    const QImage mirrored =
        filledShape(100, 60, [](CGContext *c) { addClippedRoundedRectToPath(c, CGRect(10, 10, 80, 40), 6, 6, 1); });
    EXPECT_TRUE(testsupport::imagesMatch(clipped, mirrored.mirrored(true, false), 2, 0,
                                         QStringLiteral("clipped-selector-3-mirror")));
    const QImage left =
        filledShape(100, 60, [](CGContext *c) { addClippedRoundedRectToPath(c, CGRect(10, 10, 80, 40), 6, 6, 1); });
    expectFilled(left, {{{60, 30}, true}, {{89, 10}, true}, {{10, 10}, false}}, "clipped selector 1");
}

// The tab of the round form is 128 wide at 71 + 135 × index whatever width is given; the straight
// form takes the given width at 71 + index × (width + 7); a zero tab size is the plain rectangle.
TEST(DrawingUtilsTest, TabShapes)
{
    const CGRect rect(0, 0, 400, 60);
    const QImage round = filledShape(400, 60, [&](CGContext *c) { addTabShapeToPath(c, rect, {50, 10}, 4, 4, 0.5f, 1); });
    expectFilled(round, {{{270, 55}, true}, {{208, 55}, true}, {{331, 55}, true}, {{150, 55}, false}, {{340, 55}, false},
                         {{150, 25}, true}},
                 "round tab");
    const QImage straight = filledShape(400, 60, [&](CGContext *c) { addTabShapeToPath(c, rect, {50, 10}, 0, 0, 0.5f, 1); });
    expectFilled(straight, {{{150, 55}, true}, {{128, 55}, true}, {{177, 55}, true}, {{179, 55}, false}, {{270, 55}, false}},
                 "straight tab");
    const QImage plain = filledShape(400, 60, [&](CGContext *c) { addTabShapeToPath(c, rect, {0, 10}, 4, 4, 0.5f, 1); });
    expectFilled(plain, {{{150, 55}, true}, {{270, 55}, true}}, "no tab");
    const QImage given = filledShape(400, 60, [&](CGContext *c) { addTabShape(c, rect, 4, 4, CGRect(100, 0, 60, 10)); });
    expectFilled(given, {{{130, 55}, true}, {{90, 55}, false}, {{170, 55}, false}, {{50, 25}, true}}, "tab of addTabShape");
}

// The pointer's leg stands at the oval width + (width − pointer width)/2 from the corner on a
// narrow bubble, 20 on a wide one; its tip touches the rectangle's edge.
TEST(DrawingUtilsTest, BubblePointerInsets)
{
    const QImage narrow = filledShape(100, 60, [](CGContext *c) {
        addBubbleShapeToPath(c, CGRect(20, 10, 30, 40), {10, 8}, 4, 4, 0);
    });
    // Leg at x = 20 + 4 + 10 = 34 from the tip (34, 10) to the body at y 18.
    expectFilled(narrow, {{{35, 13}, true}, {{32, 13}, false}, {{40, 13}, false}, {{35, 30}, true}, {{25, 13}, false}},
                 "30 wide");
    const QImage wide = filledShape(220, 60, [](CGContext *c) {
        addBubbleShapeToPath(c, CGRect(0, 10, 200, 40), {10, 8}, 4, 4, 0);
    });
    expectFilled(wide, {{{21, 13}, true}, {{18, 13}, false}, {{35, 13}, false}, {{100, 30}, true}}, "200 wide");

    // The pointer on the max-x edge near max y, and the positions beyond 7 that add nothing.
    const QImage right = filledShape(100, 60, [](CGContext *c) {
        addBubbleShapeToPath(c, CGRect(0, 0, 60, 60), {10, 8}, 4, 4, 3);
    });
    expectFilled(right, {{{55, 38}, true}, {{55, 45}, false}, {{55, 20}, false}, {{30, 30}, true}}, "position 3");
    CGRect none(0, 0, 60, 60);
    renderFlipped(10, 10, kPaper, [&](CGContext &c) {
        addBubbleShapeToPath(&c, none, {10, 8}, 4, 4, 8);
        EXPECT_TRUE(c.isPathEmpty());
        addBubbleShapeToPath(&c, none, {0, 8}, 4, 4, 8);
        EXPECT_FALSE(c.isPathEmpty()) << "a pointer of no width gives the plain rectangle";
    });
}

// Facing 1 points toward max x, 0 toward min x, anything else adds nothing; the check mark and the
// ellipse land where their points say.
TEST(DrawingUtilsTest, TrianglesCheckMarkAndEllipse)
{
    const QImage right = filledShape(60, 50, [](CGContext *c) { addTriangleShape(c, CGRect(100, 100, 60, 50), 1); });
    expectFilled(right, {{{45, 25}, true}, {{21, 25}, true}, {{15, 25}, false}, {{25, 8}, false}}, "facing 1");
    const QImage left = filledShape(60, 50, [](CGContext *c) { addTriangleShape(c, CGRect(0, 0, 60, 50), 0); });
    expectFilled(left, {{{15, 25}, true}, {{45, 25}, false}}, "facing 0");
    renderFlipped(10, 10, kPaper, [](CGContext &c) {
        addTriangleShape(&c, CGRect(0, 0, 60, 50), 2);
        EXPECT_TRUE(c.isPathEmpty());
    });

    const QImage check = renderFlipped(40, 30, kPaper, [](CGContext &c) {
        addCheckmarkShapeToPath(&c, CGRect(0, 0, 40, 30), 5);
        c.setLineWidth(5);
        c.strokePath();
    });
    // (2.5, 15) → (13.2, 3.5) → (37.5, 27.5).
    expectFilled(check, {{{13, 4}, true}, {{3, 14}, true}, {{36, 26}, true}, {{20, 25}, false}, {{5, 27}, false}}, "check mark");

    const QImage ellipse = filledShape(40, 20, [](CGContext *c) { addEllipseShape(c, CGRect(0, 0, 40, 20)); });
    expectFilled(ellipse, {{{20, 10}, true}, {{1, 1}, false}, {{38, 18}, false}}, "ellipse");
}

// A radius above half the smaller side makes a stadium; none makes the plain rectangle.
TEST(DrawingUtilsTest, RoundedBezierPathClampsItsRadius)
{
    auto filled = [](CGFloat radius) {
        return renderFlipped(100, 40, kPaper, [&](CGContext &c) {
            c.setFillColor(CGColor(0, 0, 0, 1));
            BezierPath::bezierPathWithRoundedRect(CGRect(0, 0, 100, 40), radius).fill();
        });
    };
    expectFilled(filled(100), {{{3, 5}, false}, {{20, 2}, true}, {{50, 20}, true}, {{96, 35}, false}}, "stadium");
    expectFilled(filled(10), {{{3, 5}, true}, {{0, 0}, false}}, "radius 10");
    expectFilled(filled(0), {{{0, 0}, true}, {{99, 39}, true}}, "radius 0");
    EXPECT_TRUE(BezierPath::bezierPathWithRoundedRect(CGRect(0, 0, 0, 40), 5).path().isEmpty());
}

// Dividers: each line fills the row below it on the screen (row Y in a flipped view), across its band,
// in its colour.
TEST(DrawingUtilsTest, DividersByRowAndColour)
{
    BezierPath::setDefaultLineWidth(1);
    struct Line {
        int row;
        QColor color;
    };
    struct Case {
        const char *name;
        void (*draw)(_NSRect);
        int firstX, lastX;
        std::vector<Line> lines;
    };
    const Case cases[] = {
        {"buttons row", drawButtonsRowDivider, 5, 94,
         {{47, rgb255(166, 168, 171)}, {46, rgb255(187, 189, 191)}, {45, rgb255(208, 209, 211)}, {44, rgb255(229, 229, 231)}}},
        {"eco", drawEcoDivider, 5, 94, {{56, rgb255(191, 191, 191)}}},
        {"disclosure", drawDisclosureDivider, 5, 94,
         {{13, rgb255(192, 194, 196)}, {12, rgb255(217, 218, 219)}, {11, rgb255(236, 237, 238)}, {10, rgb255(250, 250, 250)}}},
        {"horizontal inner section", drawHorizontalInnerSectionDivider, 20, 79, {{1, over(rgb255(179, 179, 179, 0.7), kPaper)}}},
    };
    for (const Case &k : cases) {
        const QImage image = renderFlipped(120, 200, kPaper, [&](CGContext &) { k.draw(CGRect(0, 0, 100, 200)); });
        for (const Line &line : k.lines) {
            EXPECT_TRUE(pixelNear(image, {50, line.row}, line.color)) << k.name << " row " << line.row;
            EXPECT_TRUE(pixelNear(image, {k.firstX, line.row}, line.color)) << k.name << " starts at " << k.firstX;
            EXPECT_TRUE(pixelNear(image, {k.lastX + 1, line.row}, kPaper)) << k.name << " ends at " << k.lastX;
        }
        const int below = k.lines.front().row + 1;
        EXPECT_TRUE(pixelNear(image, {50, below}, kPaper)) << k.name << ": one row per line";
    }

    const QImage vertical = renderFlipped(120, 200, kPaper, [](CGContext &) { drawVerticalInnerSectionDivider(CGRect(0, 0, 100, 200)); });
    EXPECT_TRUE(pixelNear(vertical, {1, 100}, over(rgb255(179, 179, 179, 0.7), kPaper)));
    EXPECT_TRUE(pixelNear(vertical, {1, 10}, kPaper)) << "starts at y 14";
    EXPECT_TRUE(pixelNear(vertical, {3, 100}, kPaper));

    // The top divider is antialiased: its six lines cover rows 162 to 168 only.
    const QImage top = renderFlipped(120, 200, kPaper, [](CGContext &) { drawTopDivider(CGRect(0, 0, 100, 200)); });
    EXPECT_FALSE(pixelNear(top, {50, 165}, kPaper, 0));
    EXPECT_TRUE(pixelNear(top, {50, 161}, kPaper, 0));
    EXPECT_TRUE(pixelNear(top, {50, 169}, kPaper, 0));
    EXPECT_FALSE(pixelNear(top, {100, 165}, kPaper, 0)) << "the band runs to x + w + 1";
    EXPECT_TRUE(pixelNear(top, {102, 165}, kPaper, 0));
}

// Line sets run from x to the rectangle's width; the widths they set stay set for every later
// one-line stroke of the process.
TEST(DrawingUtilsTest, LineSetsAndTheDefaultWidthTheyLeave)
{
    BezierPath::setDefaultLineWidth(1);
    const QImage one = renderFlipped(120, 30, kPaper, [](CGContext &) { draw1LineOfRect(CGRect(10, 10, 100, 5)); });
    EXPECT_TRUE(pixelNear(one, {50, 10}, greyF(0.95)));
    EXPECT_TRUE(pixelNear(one, {50, 11}, greyF(0.93)));
    EXPECT_TRUE(pixelNear(one, {50, 12}, greyF(0.80)));
    EXPECT_TRUE(pixelNear(one, {99, 12}, greyF(0.80)));
    EXPECT_TRUE(pixelNear(one, {101, 12}, kPaper)) << "a line ends at the width, not at x + width";
    EXPECT_TRUE(pixelNear(one, {50, 13}, kPaper));

    const QImage divider = renderFlipped(120, 30, kPaper, [](CGContext &) { drawDivider(CGRect(0, 10, 100, 5)); });
    const double whites[] = {0.75, 0.83, 0.66, 0.67};
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(pixelNear(divider, {50, 11 + i}, greyF(whites[i]))) << "divider line " << i;

    // draw2LineOfRect strokes its first line at the default width it finds (3 here), then leaves
    // the default at 0, a one-pixel line, for everything after it.
    BezierPath::setDefaultLineWidth(3);
    const QImage thick = renderFlipped(120, 60, kPaper, [](CGContext &) { drawButtonsRowDivider(CGRect(0, 0, 100, 60)); });
    EXPECT_FALSE(pixelNear(thick, {50, 48}, kPaper, 0)) << "a width-3 line spreads past its row";
    const QImage two = renderFlipped(120, 30, kPaper, [](CGContext &) { draw2LineOfRect(CGRect(0, 10, 100, 5)); });
    EXPECT_TRUE(pixelNear(two, {50, 10}, greyF(0.70))) << "the first line is 3 wide";
    EXPECT_TRUE(pixelNear(two, {50, 12}, greyF(0.70)));
    EXPECT_TRUE(pixelNear(two, {50, 13}, greyF(0.72)));
    EXPECT_TRUE(pixelNear(two, {50, 14}, kPaper));
    EXPECT_EQ(BezierPath::defaultLineWidth(), 0);
    const QImage thin = renderFlipped(120, 60, kPaper, [](CGContext &) { drawButtonsRowDivider(CGRect(0, 0, 100, 60)); });
    EXPECT_TRUE(pixelNear(thin, {50, 48}, kPaper)) << "later dividers are one pixel";
    EXPECT_TRUE(pixelNear(thin, {50, 47}, rgb255(166, 168, 171)));
    BezierPath::setDefaultLineWidth(1);
}

// draw3LineOfRect: a line per whole unit of height from white 0.77 up to 0.90, each on one whole
// row, the last one too; one line is 0.77; less than one unit draws nothing.
TEST(DrawingUtilsTest, ThreeLineSetByHeight)
{
    const QImage four = renderFlipped(120, 30, kPaper, [](CGContext &) { draw3LineOfRect(CGRect(0, 10, 100, 4.7)); });
    EXPECT_TRUE(pixelNear(four, {50, 9}, kPaper));
    EXPECT_TRUE(pixelNear(four, {50, 10}, greyF(0.77)));
    EXPECT_TRUE(pixelNear(four, {50, 11}, greyF(0.77 + 0.13 / 3)));
    EXPECT_TRUE(pixelNear(four, {50, 12}, greyF(0.77 + 0.26 / 3)));
    EXPECT_TRUE(pixelNear(four, {50, 13}, greyF(0.90)));
    EXPECT_TRUE(pixelNear(four, {50, 14}, kPaper));
    EXPECT_EQ(BezierPath::defaultLineWidth(), 0);

    const QImage one = renderFlipped(120, 30, kPaper, [](CGContext &) { draw3LineOfRect(CGRect(0, 10, 100, 1)); });
    EXPECT_TRUE(pixelNear(one, {50, 9}, kPaper));
    EXPECT_TRUE(pixelNear(one, {50, 10}, greyF(0.77)));
    EXPECT_TRUE(pixelNear(one, {50, 11}, kPaper));

    const QImage none = renderFlipped(120, 30, kPaper, [](CGContext &) { draw3LineOfRect(CGRect(0, 10, 100, 0.5)); });
    EXPECT_TRUE(testsupport::imagesMatch(none, renderFlipped(120, 30, kPaper, [](CGContext &) {}), 0, 0,
                                         QStringLiteral("draw3LineOfRect-half")));
    BezierPath::setDefaultLineWidth(1);
}

// Guide frames are one point wide inside the rectangle; the dotted rectangle alternates pixels;
// the shadow presets fall below-right and above-left on the screen.
TEST(DrawingUtilsTest, GuidesDotsAndShadows)
{
    const QImage guide = renderFlipped(40, 40, kPaper, [](CGContext &) { drawGuidelineCGRect(CGRect(10, 10, 20, 20)); });
    EXPECT_TRUE(pixelNear(guide, {10, 10}, Qt::red));
    EXPECT_TRUE(pixelNear(guide, {29, 29}, Qt::red));
    EXPECT_TRUE(pixelNear(guide, {10, 20}, Qt::red));
    EXPECT_TRUE(pixelNear(guide, {11, 11}, kPaper));
    EXPECT_TRUE(pixelNear(guide, {30, 30}, kPaper));
    const CGColor blue(0, 0, 1, 1);
    const QImage colored =
        renderFlipped(40, 40, kPaper, [&](CGContext &) { drawColorGuidelineRect(CGRect(10, 10, 20, 20), &blue); });
    EXPECT_TRUE(pixelNear(colored, {10, 15}, Qt::blue));

    const QImage dotted = renderFlipped(40, 30, Qt::black, [](CGContext &c) {
        addDottedRectToPath(&c, CGRect(10, 10, 20, 10), 0, 0, whiteColorRef);
    });
    int white = 0;
    for (int x = 10; x < 30; ++x) {
        const bool on = dotted.pixelColor(x, 10) == QColor(Qt::white);
        const bool nextOn = dotted.pixelColor(x + 1, 10) == QColor(Qt::white);
        white += on ? 1 : 0;
        if (x < 29) {
            EXPECT_NE(on, nextOn) << "dots alternate at x " << x;
        }
    }
    EXPECT_EQ(white, 10);

    const QImage simple = renderFlipped(40, 40, kPaper, [](CGContext &c) {
        drawSimpleShadow(&c);
        c.setFillColor(CGColor(0, 0, 1, 1));
        c.fillRect(CGRect(10, 10, 10, 10));
    });
    EXPECT_LT(simple.pixelColor(22, 24).red(), 250) << "offset (3, −6): right and down";
    EXPECT_TRUE(pixelNear(simple, {8, 8}, kPaper));
    const QImage highlight = renderFlipped(40, 40, Qt::white, [](CGContext &c) {
        drawShadowHighlight(&c);
        c.setFillColor(CGColor(0, 0, 1, 1));
        c.fillRect(CGRect(10, 10, 10, 10));
    });
    EXPECT_LT(highlight.pixelColor(8, 8).red(), 250) << "offset (−3, 3): left and up";
    EXPECT_TRUE(pixelNear(highlight, {22, 22}, kPaper));
}
