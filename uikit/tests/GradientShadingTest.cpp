/*
 * Checks axial gradient shadings by painting them into a small image and reading pixels back. Most
 * tests are tables: a row names a scheme, a state and sometimes a half, and holds the colour
 * expected at a position along the axis. The shading tests draw through one helper, so they share
 * the same axis and the same black ground, and the expected colour is laid over black before it is
 * compared. The last test leaves painting aside and evaluates the function objects directly, where
 * the order of creation matters because they share a global record.
 */
#include "uikit/GradientShading.h"

#include "uikit/GradientStops.h"
#include "uikit/tests/KitCanvas.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace hvui;
using testsupport::pixelNear;

namespace {

// Reads the four numbers of a stop as red, green, blue and alpha, in that order. QColor::fromRgbF
// takes them as fractions from 0 to 1, not as bytes.
QColor stopColor(const GradientStop &stop)
{
    return QColor::fromRgbF(stop[0], stop[1], stop[2], stop[3]);
}

// The colour a shading gives at input t, painted over opaque black.
using Ramp = std::function<QColor(double t)>;

// The lambda holds its own copies of both stops, so a ramp stored in a table stays valid after the
// references passed in have gone.
Ramp pairRamp(const GradientStop &from, const GradientStop &to)
{
    return [from, to](double t) { return testsupport::mix(stopColor(from), stopColor(to), t); };
}

// Ignores its input: a scheme tested with this ramp must show one colour along the whole axis.
Ramp flatRamp(QColor color)
{
    return [color](double) { return color; };
}

// A linear grey: base is the level at the start and base + slope the level at the end. For example
// greyRamp(0.69, 0.24) runs from 0.69 to 0.93, and a slope of 0 makes it flat.
Ramp greyRamp(double base, double slope)
{
    return [base, slope](double t) { return uikit_tests::greyF(base + slope * t); };
}

// Expected colours may be translucent while the image is opaque, so they have to be composited
// over the same black the image starts with before the two can be compared.
QColor overBlack(const QColor &c)
{
    return testsupport::over(c, Qt::black);
}

// A column shaded from y 20 to y 120 of a 10 × 140 image on black.
QImage shadedColumn(const std::function<void(CGContext *)> &shade)
{
    // Each call renders a fresh image, so nothing painted by an earlier table row can leak into
    // the next one. The wrapper only turns the canvas reference into the pointer that the shading
    // functions take.
    return uikit_tests::renderFlipped(10, 140, Qt::black, [&](CGContext &c) { shade(&c); });
}

// One call of doSimpleAxialShading and its expected result. The ramp gives the colour before it is
// laid over black; the name appears only in failure messages.
struct Row {
    int scheme;
    int state;
    int half;
    Ramp ramp;
    std::string name;
};

} // namespace

// Every row of the scheme table paints its function from the start point (input 0) to the end
// point (input 1): sampled at the start, the middle and the end of the axis.
TEST(GradientShadingTest, EverySchemeRowAtStartMiddleAndEnd)
{
    std::vector<Row> rows;
    struct Family {
        std::vector<int> schemes;
        const char *name;
        // Within a state the four pointers are light from, light to, dark from and dark to. The
        // first two are expected for half 0 and the last two for half 1.
        std::array<std::array<const GradientStop *, 4>, 6> pairs; // default, disabled, focus, normal, pressed, rollover
    };
    const Family families[] = {
        {{1}, "Gray",
         {{{&defaultLightGrayFrom, &defaultLightGrayTo, &defaultDarkGrayFrom, &defaultDarkGrayTo},
           {&disabledLightGrayFrom, &disabledLightGrayTo, &disabledDarkGrayFrom, &disabledDarkGrayTo},
           {&focusLightGrayFrom, &focusLightGrayTo, &focusDarkGrayFrom, &focusDarkGrayTo},
           {&lightGrayFrom, &lightGrayTo, &darkGrayFrom, &darkGrayTo},
           {&pressedLightGrayFrom, &pressedLightGrayTo, &pressedDarkGrayFrom, &pressedDarkGrayTo},
           {&rolloverLightGrayFrom, &rolloverLightGrayTo, &rolloverDarkGrayFrom, &rolloverDarkGrayTo}}}},
        {{2, 4, 25}, "Blue",
         {{{&defaultLightBlueFrom, &defaultLightBlueTo, &defaultDarkBlueFrom, &defaultDarkBlueTo},
           {&disabledLightBlueFrom, &disabledLightBlueTo, &disabledDarkBlueFrom, &disabledDarkBlueTo},
           {&focusLightBlueFrom, &focusLightBlueTo, &focusDarkBlueFrom, &focusDarkBlueTo},
           {&lightBlueFrom, &lightBlueTo, &darkBlueFrom, &darkBlueTo},
           {&pressedLightBlueFrom, &pressedLightBlueTo, &pressedDarkBlueFrom, &pressedDarkBlueTo},
           {&rolloverLightBlueFrom, &rolloverLightBlueTo, &rolloverDarkBlueFrom, &rolloverDarkBlueTo}}}},
        {{3}, "Tertiary",
         {{{&defaultLightTertiaryFrom, &defaultLightTertiaryTo, &defaultDarkTertiaryFrom, &defaultDarkTertiaryTo},
           {&disabledLightTertiaryFrom, &disabledLightTertiaryTo, &disabledDarkTertiaryFrom, &disabledDarkTertiaryTo},
           {&focusLightTertiaryFrom, &focusLightTertiaryTo, &focusDarkTertiaryFrom, &focusDarkTertiaryTo},
           {&lightTertiaryFrom, &lightTertiaryTo, &darkTertiaryFrom, &darkTertiaryTo},
           {&pressedLightTertiaryFrom, &pressedLightTertiaryTo, &pressedDarkTertiaryFrom, &pressedDarkTertiaryTo},
           {&rolloverLightTertiaryFrom, &rolloverLightTertiaryTo, &rolloverDarkTertiaryFrom, &rolloverDarkTertiaryTo}}}},
    };
    // Must stay in the same order as the outer array of pairs, because one index s picks both the
    // state and its stops. Swapping two entries here would check a state against another state's
    // colours.
    const int chainStates[] = {kStateDefault, kStateDisabled, kStateFocus, kStateNormal, kStatePressed, kStateRollover};
    for (const Family &family : families) {
        for (int scheme : family.schemes) {
            for (int s = 0; s < 6; ++s) {
                const auto &p = family.pairs[s];
                // The loops expand the families to 60 rows: five schemes (1, 2, 4, 25 and 3), six
                // states each, and two halves per state.
                rows.push_back({scheme, chainStates[s], 0, pairRamp(*p[0], *p[1]), family.name});
                rows.push_back({scheme, chainStates[s], 1, pairRamp(*p[2], *p[3]), family.name});
            }
        }
    }
    // Exact-state schemes; the pressed light pair of L gray runs from its To record to its From record.
    for (int scheme : {5, 20, 21}) {
        // Half 0 takes the light pair and half 1 the dark pair, as in the families above, but
        // these schemes are tested in three states only.
        rows.push_back({scheme, kStateNormal, 0, pairRamp(lLightGrayFrom, lLightGrayTo), "L gray"});
        rows.push_back({scheme, kStateNormal, 1, pairRamp(lDarkGrayFrom, lDarkGrayTo), "L gray"});
        rows.push_back({scheme, kStatePressed, 0, pairRamp(pressedLLightGrayTo, pressedLLightGrayFrom), "L gray reversed"});
        rows.push_back({scheme, kStatePressed, 1, pairRamp(pressedLDarkGrayFrom, pressedLDarkGrayTo), "L gray"});
        rows.push_back({scheme, kStateRollover, 0, pairRamp(rolloverLLightGrayFrom, rolloverLLightGrayTo), "L gray"});
        rows.push_back({scheme, kStateRollover, 1, pairRamp(rolloverLDarkGrayFrom, rolloverLDarkGrayTo), "L gray"});
    }
    // These two schemes expect the very stops of the gray family. Three combinations are sampled,
    // light for normal and rollover and dark for pressed, rather than all six.
    for (int scheme : {18, 19}) {
        rows.push_back({scheme, kStateNormal, 0, pairRamp(lightGrayFrom, lightGrayTo), "Gray exact"});
        rows.push_back({scheme, kStatePressed, 1, pairRamp(pressedDarkGrayFrom, pressedDarkGrayTo), "Gray exact"});
        rows.push_back({scheme, kStateRollover, 0, pairRamp(rolloverLightGrayFrom, rolloverLightGrayTo), "Gray exact"});
    }
    // From here on most rows pass state 0, since these schemes give their colour without a state
    // bit. This ramp falls by 39 in each channel, from 167, 169, 172 at the start to 128, 130, 133
    // at the end.
    rows.push_back({6, 0, 0, [](double t) { return uikit_tests::rgb255(167 - 39 * t, 169 - 39 * t, 172 - 39 * t); }, "layer 1"});
    rows.push_back({7, 0, 0, greyRamp(0.8, 0), "layer 2"});
    rows.push_back({8, 0, 1, flatRamp(uikit_tests::rgb255(147, 149, 152)), "layer 3"});
    rows.push_back({9, 0, 0, greyRamp(64 / 255.0, 0), "layer 4"});
    rows.push_back({10, 0, 0, greyRamp(1, 0), "layer 5"});
    rows.push_back({11, 0, 0, [](double t) { return uikit_tests::rgb255(188 + 51 * t, 190 + 49 * t, 192 + 48 * t); }, "layer 6"});
    rows.push_back({12, 0, 0, greyRamp(0.69, 0.24), "dark grey to light grey"});
    rows.push_back({13, 0, 0, greyRamp(0.675, 0), "monotone grey"});
    // Grey level t at alpha 1 - t comes out over black as t × (1 - t): nearly black at both ends
    // and about 0.25, or 64 of 255, in the middle. Only the middle sample can tell this shading
    // from an unpainted column.
    rows.push_back({17, 0, 0, [](double t) { return uikit_tests::greyF(t, 1 - t); }, "alpha"});
    rows.push_back({22, 0, 0, [](double t) { return QColor::fromRgbF(0.059 + 0.192 * t, 0.569 + 0.160 * t, 0.745 + 0.149 * t); }, "blue bubble"});
    rows.push_back({23, 0, 0, [](double t) { return QColor::fromRgbF(0.980 + 0.012 * t, 0.678 + 0.153 * t, 0.094 + 0.004 * t); }, "yellow bubble"});
    rows.push_back({24, 0, 0, pairRamp(tabLightGrayFrom, tabLightGrayTo), "tab"});
    rows.push_back({24, 0, 1, pairRamp(tabLightGrayFrom, tabLightGrayTo), "tab, whatever the half"});
    rows.push_back({26, 0, 0, greyRamp(1, 0), "monotone white"});
    rows.push_back({27, kStatePressed, 0, pairRamp(pressedLightEcoSystemFrom, pressedLightEcoSystemTo), "eco"});
    // The extra focus bit must not stop the pressed pair from being found, so this scheme does not
    // need the state to equal kStatePressed exactly. With kStateNormal alone it finds nothing, as
    // the failure test shows.
    rows.push_back({27, kStatePressed | kStateFocus, 1, pairRamp(pressedDarkEcoSystemFrom, pressedDarkEcoSystemTo), "eco"});
    rows.push_back({28, 0, 0, greyRamp(0.33, 0), "monotone grey 77"});
    // White at alpha 0.5 over black should read as a middle grey of about 128, which tells it
    // apart from the opaque white of scheme 26.
    rows.push_back({29, 0, 0, flatRamp(uikit_tests::greyF(1, 0.5)), "half-transparent white"});

    for (const Row &row : rows) {
        const QImage image = shadedColumn([&](CGContext *c) {
            doSimpleAxialShading(c, {0, 20}, {0, 120}, row.scheme, row.state, row.half);
        });
        // Many rows run through the same assertion, so the message has to name the scheme, state,
        // half and family to show which one failed.
        const std::string what = "scheme " + std::to_string(row.scheme) + " state " + std::to_string(row.state) +
                                 " half " + std::to_string(row.half) + " (" + row.name + ")";
        // Row 119 is the last one inside the axis; the centre of row 120 would already lie past
        // the end point, where many schemes paint nothing.
        for (int y : {20, 70, 119}) {
            // A pixel is sampled at its centre, hence the added half. Rows 20, 70 and 119 give t =
            // 0.005, 0.505 and 0.995, so the ends are approached but not hit exactly.
            const double t = (y + 0.5 - 20) / 100;
            // The allowance of 3 absorbs rounding to 8-bit channels and small differences in how
            // the gradient is stepped.
            EXPECT_TRUE(pixelNear(image, {5, y}, overBlack(row.ramp(t)), 3)) << what << " at row " << y;
        }
    }
}

// The gauges: pairs by kind, the light pair when the last argument is non-zero.
TEST(GradientShadingTest, EveryGaugeRowAtStartMiddleAndEnd)
{
    struct GaugeRow {
        int scheme;
        // A number, not a text character, although the type is signed char. The failure message
        // casts it to int so that it prints as 0 or 1.
        signed char light;
        Ramp ramp;
    };
    // Gauge numbers are looked up apart from the simple schemes: 13 is a flat 0.6 grey here but
    // 0.675 in the table above, and 1 is a gauge pair here but the gray family there. Gauge 13 is
    // tested with the light argument at 0 only.
    const GaugeRow rows[] = {
        {1, 1, pairRamp(lightExcludedBlueGaugeFrom, lightExcludedBlueGaugeTo)},
        {1, 0, pairRamp(darkExcludedBlueGaugeFrom, darkExcludedBlueGaugeTo)},
        {2, 1, pairRamp(lightFirstTimeBlueGaugeFrom, lightFirstTimeBlueGaugeTo)},
        {2, 0, pairRamp(darkFirstTimeBlueGaugeFrom, darkFirstTimeBlueGaugeTo)},
        {13, 0, greyRamp(0.6, 0)},
        {15, 1, pairRamp(lightRetrieveBlueGaugeFrom, lightRetrieveBlueGaugeTo)},
        {15, 0, pairRamp(darkRetrieveBlueGaugeFrom, darkRetrieveBlueGaugeTo)},
        {16, 1, pairRamp(lightNewBlueGaugeFrom, lightNewBlueGaugeTo)},
        {16, 0, [](double t) { return testsupport::mix(uikit_tests::rgb255(250, 172, 24), uikit_tests::rgb255(253, 212, 0), t); }},
        {30, 1, pairRamp(lightBackedUpBlueGaugeFrom, lightBackedUpBlueGaugeTo)},
        {30, 0, pairRamp(darkBackedUpBlueGaugeFrom, darkBackedUpBlueGaugeTo)},
    };
    for (const GaugeRow &row : rows) {
        // The 0 before row.light is the flag. It plays no part in choosing these colours, but the
        // failure text repeats it, as the gauge case with flag 7 shows.
        const QImage image = shadedColumn([&](CGContext *c) { doGaugeAxialShading(c, {0, 20}, {0, 120}, row.scheme, 0, row.light); });
        for (int y : {20, 70, 119}) {
            const double t = (y + 0.5 - 20) / 100;
            EXPECT_TRUE(pixelNear(image, {5, y}, overBlack(row.ramp(t)), 3))
                << "gauge " << row.scheme << " light " << int(row.light) << " at row " << y;
        }
    }
}

// Extension: the pairs paint only the band; the flat functions reach past both ends; the tab
// reaches before its start only.
TEST(GradientShadingTest, ExtensionByScheme)
{
    struct Case {
        int scheme;
        int state;
        // Whether paint is expected outside the axis, on the start side and on the end side.
        bool before, after;
    };
    const Case cases[] = {{1, kStateNormal, false, false}, {29, 0, true, true}, {12, 0, true, true}, {24, 0, true, false}};
    for (const Case &k : cases) {
        const QImage image = shadedColumn([&](CGContext *c) { doSimpleAxialShading(c, {0, 20}, {0, 120}, k.scheme, k.state, 0); });
        // Row 5 lies 15 rows before the start and row 130 lies 10 rows past the end. Anything
        // other than pure black there counts as painted, so this only works for schemes whose end
        // colours are not black.
        EXPECT_EQ(image.pixelColor(5, 5) != QColor(Qt::black), k.before) << "scheme " << k.scheme << " before the start";
        EXPECT_EQ(image.pixelColor(5, 130) != QColor(Qt::black), k.after) << "scheme " << k.scheme << " after the end";
    }
}

// State precedence of the chain schemes, and the exact states of the others.
TEST(GradientShadingTest, StatePrecedenceAndExactStates)
{
    struct Case {
        int scheme;
        int state;
        const GradientStop *from;
    };
    // When several bits are set, one pair wins: rollover over pressed and normal, pressed over
    // normal, normal over disabled and focus, and both disabled and focus over default. The
    // expected stop is always the light one, since the test passes half 0.
    const Case cases[] = {
        {1, kStateNormal | kStatePressed, &pressedLightGrayFrom},
        {1, kStateNormal | kStatePressed | kStateRollover, &rolloverLightGrayFrom},
        {1, kStateDefault | kStateDisabled, &disabledLightGrayFrom},
        {3, kStateDefault | kStateFocus, &focusLightTertiaryFrom},
        {3, kStateDisabled | kStateFocus | kStateNormal, &lightTertiaryFrom},
        {18, kStateNormal, &lightGrayFrom},
    };
    for (const Case &k : cases) {
        const QImage image = shadedColumn([&](CGContext *c) { doSimpleAxialShading(c, {0, 20}, {0, 120}, k.scheme, k.state, 0); });
        // The first row lies at t = 0.005, close enough to the start stop for the allowance to
        // cover the difference. The stop is not laid over black here, so it has to be an opaque
        // one.
        EXPECT_TRUE(pixelNear(image, {5, 20}, stopColor(*k.from), 3)) << "scheme " << k.scheme << " state " << k.state;
    }
}

// A scheme and state without a shading paint nothing and say so on standard error, word for word.
TEST(GradientShadingTest, FailuresByTheirText)
{
    struct Case {
        std::function<void(CGContext *)> shade;
        std::string text;
    };
    // The flag is printed in decimal, so 0x40 must read 64 and 0x60 must read 96. The text also
    // names the function that gave up, which differs between the simple and the gauge call.
    const Case cases[] = {
        {[](CGContext *c) { doSimpleAxialShading(c, {0, 20}, {0, 120}, 1, 0x40, 0); },
         "No axial function found for scheme type: 1 flag: 64. Bailing out of <DrawingUtils doSimpleAxialShading()>\n"},
        {[](CGContext *c) { doSimpleAxialShading(c, {0, 20}, {0, 120}, 18, 0x60, 1); },
         "No axial function found for scheme type: 18 flag: 96. Bailing out of <DrawingUtils doSimpleAxialShading()>\n"},
        {[](CGContext *c) { doSimpleAxialShading(c, {0, 20}, {0, 120}, 27, kStateNormal, 0); },
         "No axial function found for scheme type: 27 flag: 32. Bailing out of <DrawingUtils doSimpleAxialShading()>\n"},
        {[](CGContext *c) { doSimpleAxialShading(c, {0, 20}, {0, 120}, 14, kStateNormal, 0); },
         "No axial function found for scheme type: 14 flag: 32. Bailing out of <DrawingUtils doSimpleAxialShading()>\n"},
        {[](CGContext *c) { doGaugeAxialShading(c, {0, 20}, {0, 120}, 3, 7, 1); },
         "No axial function found for scheme type: 3 flag: 7. Bailing out of <DrawingUtils doGaugeAxialShading()>\n"},
    };
    // Rendered the same way but with nothing drawn, as the reference for a shading that must leave
    // the canvas alone.
    const QImage nothing = shadedColumn([](CGContext *) {});
    for (const Case &k : cases) {
        // Googletest allows one stderr capture at a time, so each capture has to be closed by
        // GetCapturedStderr before the next begins. The whole captured text is compared; any
        // further output during the render would fail the case.
        testing::internal::CaptureStderr();
        const QImage image = shadedColumn(k.shade);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), k.text);
        EXPECT_TRUE(testsupport::imagesMatch(image, nothing, 0, 0, QStringLiteral("shading-failure")));
    }
    testing::internal::CaptureStderr();
    // A null callback must give a null function and a message instead of a function that would
    // crash when evaluated.
    EXPECT_EQ(createFunctionForRGB4(nullptr), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Couldn't create the CGFunction\n");
}

// Every blending function reads the one shared record, which each new one refills.
TEST(GradientShadingTest, BlendingFunctionsShareOneRecord)
{
    const float red[4] = {1, 0, 0, 1};
    const float blue[4] = {0, 0, 1, 1};
    const float green[4] = {0, 1, 0, 1};
    // With direction 1, input 0 gives the first colour passed, here red. This has to be evaluated
    // before the second function is made, since that call overwrites the colours.
    const CGFunctionRef first = createFunctionForRGBBlending(BlendColors, red, blue, 1);
    EXPECT_EQ(first->evaluate(0).toQColor(), QColor(Qt::red));
    EXPECT_EQ(first->info, &gradientColors);
    // Refills the record with green, blue and direction 0. Direction 0 swaps the ends: input 0 now
    // gives blue and input 1 gives green, for both functions.
    const CGFunctionRef second = createFunctionForRGBBlending(BlendColors, green, blue, 0);
    EXPECT_EQ(first->evaluate(0).toQColor(), QColor(Qt::blue)) << "the first now blends the second's colours, reversed";
    EXPECT_EQ(second->evaluate(1).toQColor(), QColor(Qt::green));
    EXPECT_EQ(gradientColors.direction, 0);

    // Domains and ranges of the makers: RGB3 clips its input to 0.3..0.7 and its colour to 0.4..1;
    // RGB5 fixes alpha at 0.5; RGB6 fixes the colour.
    EXPECT_FLOAT_EQ(createFunctionForRGB3(WhiteToBlack)->evaluate(0).components[0], 0.4f);
    // Input 1 is clipped to 0.7 before the callback runs, and the 0.7 it returns lies within the
    // colour range. Input 0 is raised to 0.3, where the result sits at the lower colour limit of
    // 0.4.
    EXPECT_FLOAT_EQ(createFunctionForRGB3(WhiteToBlack)->evaluate(1).components[0], 0.7f);
    EXPECT_FLOAT_EQ(createFunctionForRGB5(MonotoneWhite)->evaluate(0.5f).components[3], 0.5f);
    EXPECT_EQ(createFunctionForRGB6(WhiteToBlack)->evaluate(0.5f), CGColor(0.99f, 0.68f, 0.13f, 1));
    // The callback is the one used with RGB3 above, yet the green here is 0.75 at input 0: the
    // limits set by the maker shape the result as much as the callback does.
    EXPECT_FLOAT_EQ(createFunctionForRGB(WhiteToBlack)->evaluate(0).components[1], 0.75f);
}
