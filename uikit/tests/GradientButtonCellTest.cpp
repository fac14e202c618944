#include "uikit/GradientButtonCell.h"

#include "uikit/DrawingUtils.h"
#include "uikit/GradientShading.h"
#include "uikit/GradientStops.h"
#include "uikit/tests/KitCanvas.h"

#include <QFontInfo>
#include <QFontMetricsF>

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace hvui;
using testsupport::mix;
using testsupport::over;
using testsupport::pixelNear;
using uikit_tests::greyF;
using uikit_tests::rgb255;

namespace {

const QColor kBackdrop(128, 128, 128);

QImage drawCell(GradientButtonCell &cell, int w = 200, int h = 50)
{
    return uikit_tests::renderFlipped(w, h, kBackdrop, [&](CGContext &) { cell.drawWithFrame(CGRect(0, 0, w, h), nullptr); });
}

QColor stop(const GradientStop &s)
{
    return QColor::fromRgbF(s[0], s[1], s[2]);
}

struct Pair {
    const GradientStop *lightFrom, *lightTo, *darkFrom, *darkTo;
};

// The two halves of a cell's shading: light from `top` to `middle`, dark from `middle` to `bottom`,
// sampled at the centre of pixel row y.
struct Halves {
    Pair pair;
    double top, middle, bottom;
    QColor at(int y) const
    {
        const double c = y + 0.5;
        if (c < middle)
            return mix(stop(*pair.lightFrom), stop(*pair.lightTo), (c - top) / (middle - top));
        return mix(stop(*pair.darkFrom), stop(*pair.darkTo), (c - middle) / (bottom - middle));
    }
};

const Pair kGray[] = {{&lightGrayFrom, &lightGrayTo, &darkGrayFrom, &darkGrayTo},
                      {&pressedLightGrayFrom, &pressedLightGrayTo, &pressedDarkGrayFrom, &pressedDarkGrayTo},
                      {&rolloverLightGrayFrom, &rolloverLightGrayTo, &rolloverDarkGrayFrom, &rolloverDarkGrayTo},
                      {&disabledLightGrayFrom, &disabledLightGrayTo, &disabledDarkGrayFrom, &disabledDarkGrayTo}};
const Pair kBlue[] = {{&lightBlueFrom, &lightBlueTo, &darkBlueFrom, &darkBlueTo},
                      {&pressedLightBlueFrom, &pressedLightBlueTo, &pressedDarkBlueFrom, &pressedDarkBlueTo},
                      {&rolloverLightBlueFrom, &rolloverLightBlueTo, &rolloverDarkBlueFrom, &rolloverDarkBlueTo},
                      {&disabledLightBlueFrom, &disabledLightBlueTo, &disabledDarkBlueFrom, &disabledDarkBlueTo}};
const Pair kTertiary[] = {
    {&lightTertiaryFrom, &lightTertiaryTo, &darkTertiaryFrom, &darkTertiaryTo},
    {&pressedLightTertiaryFrom, &pressedLightTertiaryTo, &pressedDarkTertiaryFrom, &pressedDarkTertiaryTo},
    {&rolloverLightTertiaryFrom, &rolloverLightTertiaryTo, &rolloverDarkTertiaryFrom, &rolloverDarkTertiaryTo},
    {&disabledLightTertiaryFrom, &disabledLightTertiaryTo, &disabledDarkTertiaryFrom, &disabledDarkTertiaryTo}};
// L gray; its pressed light pair runs from the To record to the From record.
const Pair kLGray[] = {{&lLightGrayFrom, &lLightGrayTo, &lDarkGrayFrom, &lDarkGrayTo},
                       {&pressedLLightGrayTo, &pressedLLightGrayFrom, &pressedLDarkGrayFrom, &pressedLDarkGrayTo},
                       {&rolloverLLightGrayFrom, &rolloverLLightGrayTo, &rolloverLDarkGrayFrom, &rolloverLDarkGrayTo}};

enum Look { Normal, Pressed, Rollover, Disabled };
const int kLookState[] = {kStateNormal, kStatePressed, kStateRollover, kStateDisabled};
const char *const kLookName[] = {"normal", "pressed", "rollover", "disabled"};

struct Sample {
    int y;
    QColor color;
    const char *layer;
};

// What a 200 × 50 cell shows down its middle column for a scheme and look, from the layer tables.
std::vector<Sample> expectedColumn(int scheme, Look look)
{
    const QColor white23 = greyF(1, 0.23);
    std::vector<Sample> samples;
    if (scheme == 1 || scheme == 2 || scheme == 3) {
        // B = (7, 7, 186, 36); B1 from row 8; the halves run along B1 with offset 8.
        const Pair &pair = scheme == 1 ? kGray[look] : scheme == 2 ? kBlue[look] : kTertiary[look];
        Halves body{pair, 8, 25, 42};
        const bool tertiaryPressed = scheme == 3 && look == Pressed;
        auto shade = [&](int y) {
            return tertiaryPressed ? mix(stop(*pair.darkFrom), stop(*pair.darkTo), (y + 0.5 - 2) / 47) : body.at(y);
        };
        QColor rim = scheme == 1 ? rgb255(89, 89, 89) : scheme == 2 ? rgb255(72, 118, 152) : greyF(0.4);
        double veil = 0.23;
        if (scheme == 3 && look == Disabled) {
            rim = rgb255(166, 166, 166);
            veil = 0.1;
        }
        // Schemes 1 and 2 veil the whole of B in white at alpha 0.5 when disabled.
        auto finish = [&](QColor c) { return (look == Disabled && scheme != 3) ? over(greyF(1, 0.5), c) : c; };
        samples = {{6, kBackdrop, "outside"},
                   {7, finish(rim), "rim"},
                   {8, finish(over(greyF(1, veil), shade(8))), "veil over body"},
                   {20, finish(shade(20)), "inner"},
                   {35, finish(shade(35)), "inner, dark half"}};
        return samples;
    }
    if (scheme == 25) {
        // B = F; B1 from row 1; halves from row 1 to 32 and 32 to 56.
        Halves body{kBlue[look], 1, 32, 56};
        auto finish = [&](QColor c) { return look == Disabled ? over(greyF(1, 0.5), c) : c; };
        return {{0, finish(rgb255(72, 118, 152)), "rim"},
                {1, finish(over(white23, body.at(1))), "veil over body"},
                {20, finish(body.at(20)), "inner"},
                {40, finish(body.at(40)), "inner, dark half"}};
    }
    // Schemes 5 and 18 to 21 are drawn on F: rim, body on F1, veil halves along F2 (offset 3),
    // inner white on F2, edge halves along F3 (offset 3). 18 to 21 paint only when normal or pressed,
    // 5 also on rollover; the shadings take only those exact states.
    const bool paints = look == Normal || look == Pressed || (scheme == 5 && look == Rollover);
    if (!paints)
        return {{0, kBackdrop, "rim"}, {1, kBackdrop, "body"}, {10, kBackdrop, "edge"}, {40, kBackdrop, "edge"}};
    const Pair &pair = (scheme == 18 || scheme == 19) ? kGray[look] : kLGray[look];
    Halves veilShade{pair, 2, 26, 49};
    Halves edge{pair, 3, 25, 47};
    return {{0, over(greyF(1, 0.7), kBackdrop), "rim"},
            {1, rgb255(77, 77, 77), "body"},
            {2, over(white23, veilShade.at(2)), "inner over veil"},
            {10, edge.at(10), "edge"},
            {40, edge.at(40), "edge, dark half"}};
}

} // namespace

// Rim, body, veil and inner colours of the drawn schemes in their four looks: inside B2 the inner
// shading shows alone, between B1 and B2 the veil lies over the body.
TEST(GradientButtonCellTest, LayersOfEachSchemeAndLook)
{
    for (int scheme : {1, 2, 3, 5, 18, 19, 20, 21, 25}) {
        for (Look look : {Normal, Pressed, Rollover, Disabled}) {
            GradientButtonCell cell{QString()};
            cell.setFScheme(scheme);
            cell.setFStateFlag(kLookState[look]);
            testing::internal::CaptureStderr();
            const QImage image = drawCell(cell);
            testing::internal::GetCapturedStderr();
            for (const Sample &s : expectedColumn(scheme, look)) {
                EXPECT_TRUE(pixelNear(image, {100, s.y}, s.color, 3))
                    << "scheme " << scheme << " " << kLookName[look] << ", " << s.layer << " at row " << s.y;
            }
        }
    }
}

// Scheme 4 draws the information image and no title, even with one set.
TEST(GradientButtonCellTest, InformationButtonHasItsImageAndNoTitle)
{
    GradientButtonCell cell(QStringLiteral("A title long enough to show on both sides"));
    cell.setFScheme(4);
    const QImage image = drawCell(cell);
    // The 24 × 24 image's lower-left corner is at (w/2 − 12, h/2 + 12): it covers x 88..111, y 13..36.
    EXPECT_TRUE(pixelNear(image, {92, 25}, QColor(58, 143, 196), 3)) << "the image's blue";
    EXPECT_TRUE(pixelNear(image, {100, 19}, Qt::white, 3)) << "the dot of its i";
    for (int y = 0; y < 50; ++y) {
        for (int x = 0; x < 200; ++x) {
            if (x >= 88 && x < 112 && y >= 13 && y < 37)
                continue;
            ASSERT_FALSE(pixelNear(image, {x, y}, Qt::white, 10)) << "title ink at " << x << ", " << y;
        }
    }
    EXPECT_TRUE(GradientButtonCell::namedImage(QStringLiteral("no such image")).isNull());
}

// Schemes 3 and 25 draw their titles at 12 whatever size is set, and keep 12 afterwards.
TEST(GradientButtonCellTest, TabTitleIsDrawnAtTwelve)
{
    GradientButtonCell large(QStringLiteral("Drives"));
    large.setFScheme(25);
    large.setFFontSize(18);
    GradientButtonCell twelve(QStringLiteral("Drives"));
    twelve.setFScheme(25);
    twelve.setFFontSize(12);
    const QImage a = drawCell(large);
    EXPECT_EQ(large.fFontSize, 12);
    EXPECT_TRUE(testsupport::imagesMatch(a, drawCell(twelve), 0, 0, QStringLiteral("cell-scheme25-font")));
}

// Scheme 18 with normal and selection (0x60): rim, body and inner paint; the veil and edge
// shadings paint nothing and say why.
TEST(GradientButtonCellTest, SegmentWithSelectionBitPaintsNoShading)
{
    GradientButtonCell cell{QString()};
    cell.setFScheme(18);
    cell.setFStateFlag(kStateNormal | kStateSelection);
    testing::internal::CaptureStderr();
    const QImage image = drawCell(cell);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(pixelNear(image, {100, 0}, over(greyF(1, 0.7), kBackdrop), 3)) << "rim";
    EXPECT_TRUE(pixelNear(image, {100, 1}, rgb255(77, 77, 77), 3)) << "body";
    EXPECT_TRUE(pixelNear(image, {100, 2}, over(greyF(1, 0.23), rgb255(77, 77, 77)), 3)) << "inner over the body";
    EXPECT_TRUE(pixelNear(image, {100, 20}, over(greyF(1, 0.23), rgb255(77, 77, 77)), 3)) << "no edge shading";
    const std::string line =
        "No axial function found for scheme type: 18 flag: 96. Bailing out of <DrawingUtils doSimpleAxialShading()>\n";
    size_t count = 0;
    for (size_t at = err.find(line); at != std::string::npos; at = err.find(line, at + 1))
        ++count;
    EXPECT_EQ(count, 4u) << "two halves each of the veil and the edge: " << err;
}

// Scheme 2 with default and focus (12): veil at 0.9, the inner layer a plain B3 rectangle shaded
// with the focus pair, a white dotted focus rectangle.
TEST(GradientButtonCellTest, DefaultAndFocusedBlueButton)
{
    GradientButtonCell cell{QString()};
    cell.setFScheme(2);
    cell.setFStateFlag(kStateDefault | kStateFocus);
    const QImage image = drawCell(cell);
    const Halves focus{{&focusLightBlueFrom, &focusLightBlueTo, &focusDarkBlueFrom, &focusDarkBlueTo}, 8, 25, 42};
    EXPECT_TRUE(pixelNear(image, {100, 8}, over(greyF(1, 0.9), focus.at(8)), 3)) << "veil at 0.9";
    EXPECT_TRUE(pixelNear(image, {100, 9}, over(greyF(1, 0.9), focus.at(9)), 3)) << "B3 starts a row further in";
    EXPECT_TRUE(pixelNear(image, {100, 20}, focus.at(20), 3)) << "inner alone";
    EXPECT_TRUE(pixelNear(image, {11, 20}, focus.at(20), 3)) << "the plain B3 reaches its corner";
    // The focus rectangle (10, 11, 179, 29), dotted: its top row alternates white.
    int white = 0;
    for (int x = 40; x < 60; ++x)
        white += pixelNear(image, {x, 11}, Qt::white, 2) ? 1 : 0;
    EXPECT_EQ(white, 10);
}

// Scheme 3 disabled: rim 166/255, veil at 0.1, title in grey 0.6.
TEST(GradientButtonCellTest, DisabledTertiaryButton)
{
    GradientButtonCell cell(QStringLiteral("HHHH"));
    cell.setFScheme(3);
    cell.setFDisabledFlag(true);
    EXPECT_EQ(cell.fStateFlag, kStateDisabled);
    const QImage image = drawCell(cell);
    const Halves disabled{kTertiary[Disabled], 8, 25, 42};
    EXPECT_TRUE(pixelNear(image, {30, 7}, rgb255(166, 166, 166), 3));
    EXPECT_TRUE(pixelNear(image, {30, 8}, over(greyF(1, 0.1), disabled.at(8)), 3));
    bool titleGrey = false;
    for (int y = 10; y < 40 && !titleGrey; ++y) {
        for (int x = 60; x < 140 && !titleGrey; ++x)
            titleGrey = pixelNear(image, {x, y}, greyF(0.6), 1);
    }
    EXPECT_TRUE(titleGrey) << "the title's stems are grey 0.6";
}

// Scheme 31: a triangle toward max x for facing 1, on a grey 0.58 disc when pressed.
TEST(GradientButtonCellTest, ScrollButtonTriangleAndDisc)
{
    struct Case {
        int facing;
        int state;
        QColor disc, triangle;
        QPoint inside, outside;
    };
    const QColor background = kBackdrop;
    const Case cases[] = {
        {1, kStatePressed, greyF(0.58), greyF(0.95), {150, 25}, {40, 25}},
        {1, kStateRollover, QColor::fromRgbF(0.48, 0.49, 0.51), greyF(0.95), {150, 25}, {150, 12}},
        {1, kStateNormal, background, QColor::fromRgbF(0.48, 0.49, 0.51), {150, 25}, {40, 25}},
        {0, kStatePressed, greyF(0.58), greyF(0.95), {50, 25}, {185, 25}},
    };
    for (const Case &k : cases) {
        GradientButtonCell cell{QString()};
        cell.setFScheme(31);
        cell.setFacing(k.facing);
        cell.setFStateFlag(k.state);
        const QImage image = drawCell(cell);
        EXPECT_TRUE(pixelNear(image, k.inside, k.triangle, 3)) << "facing " << k.facing << " state " << k.state;
        EXPECT_TRUE(pixelNear(image, k.outside, k.disc, 3)) << "facing " << k.facing << " state " << k.state;
    }
}

// The title is Helvetica-Bold (the Nimbus Sans of the installed fonts) centred within a pixel.
TEST(GradientButtonCellTest, TitleIsCentredInHelveticaBold)
{
    GradientButtonCell cell(QStringLiteral("Back Up Now"));
    cell.setFScheme(1);
    const QImage image = drawCell(cell);
    const QFont font = cell.stringAttributes();
    EXPECT_TRUE(QFontInfo(font).family().startsWith(QStringLiteral("Nimbus Sans")))
        << "Helvetica must resolve to Nimbus Sans, not " << QFontInfo(font).family().toStdString();
    EXPECT_TRUE(QFontInfo(font).bold());
    EXPECT_EQ(QFontInfo(font).pixelSize(), 12);

    int left = 200, right = -1;
    for (int y = 0; y < 50; ++y) {
        for (int x = 0; x < 200; ++x) {
            if (pixelNear(image, {x, y}, Qt::white, 40)) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    }
    ASSERT_GE(right, left);
    const QFontMetricsF metrics(font);
    const double origin = (200 - metrics.horizontalAdvance(cell.title())) / 2;
    const QRectF ink = metrics.boundingRect(cell.title());
    const double expectedCentre = origin + (ink.left() + ink.right()) / 2;
    EXPECT_NEAR((left + right + 1) / 2.0, expectedCentre, 1.0);
}

// Cells made as text cells and as image cells, the flags that set the state word, the size.
TEST(GradientButtonCellTest, InitialFieldsAndFlagSetters)
{
    GradientButtonCell text(QStringLiteral("t"));
    EXPECT_EQ(text.fScheme, 2);
    EXPECT_EQ(text.fStateFlag, kStateNormal);
    EXPECT_EQ(text.fFontSize, 12);
    GradientButtonCell image;
    EXPECT_EQ(image.fScheme, 0);
    EXPECT_EQ(image.fStateFlag, 0);
    EXPECT_EQ(image.fFontSize, 0);

    text.setFDefaultFlag(false);
    EXPECT_EQ(text.fStateFlag, kStateDefault) << "whatever the value given";
    text.setFFocusFlag(true);
    EXPECT_EQ(text.fStateFlag, kStateFocus) << "the default flag was stored as given (off)";
    text.setFDefaultFlag(true);
    EXPECT_EQ(text.fStateFlag, kStateDefault | kStateFocus);
    text.setFDisabledFlag(false);
    EXPECT_EQ(text.fStateFlag, kStateNormal);
    EXPECT_EQ(text.cellSizeForBounds(CGRect(0, 0, 10, 10)), (CGSize{200, 50}));
    EXPECT_TRUE(text.description().startsWith(QStringLiteral("\nfShadowFlag 0\nfDefaultFlag 1\nfFocusFlag 1\n")))
        << text.description().toStdString();
}
