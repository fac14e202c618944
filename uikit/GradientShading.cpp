/*
 * Turns a scheme number, a state word and a choice of light or dark half into a colour function
 * and paints it as an axial gradient. Each of the two entry points picks a ShadingChoice from its
 * own table, and paintShading draws it or reports that there is none. Two-colour gradients run
 * through BlendColors, which reads its end colours from the shared gradientColors record, while
 * the other callbacks compute their colours themselves. Each new blending function overwrites that
 * record, so one must be painted before the next is created; the entry points do both in a single
 * call.
 */
#include "uikit/GradientShading.h"

#include "uikit/GradientStops.h"

#include <cstdio>

namespace hvui {

// Every function made by createFunctionForRGBBlending points at this one record. A function kept
// past the next such call would paint the newer colours, and two threads would overwrite each
// other's.
GradientColorRecord gradientColors;

namespace {

void writeGray(float *out, float white, float alpha = 1)
{
    out[0] = out[1] = out[2] = white;
    out[3] = alpha;
}

void writeRgb(float *out, float r, float g, float b)
{
    out[0] = r;
    out[1] = g;
    out[2] = b;
    out[3] = 1;
}

// A function over the callback with the given domain and output ranges (red, green, blue each
// from lo to hi; alpha from alphaLo to alphaHi).
CGFunctionRef makeShadingFunction(CGFunction::Callback callback, void *info, float domainLo, float domainHi,
                                  const float (&rgbRanges)[6], float alphaLo, float alphaHi)
{
    // A missing callback gives an empty function, which paintShading then treats like an unknown
    // scheme.
    if (!callback) {
        std::fputs("Couldn't create the CGFunction\n", stderr);
        return nullptr;
    }
    auto function = std::make_unique<CGFunction>();
    function->callback = callback;
    // The pointer is stored without ownership, so what it refers to must outlive the function;
    // gradientColors does, being a global.
    function->info = info;
    function->domain[0] = domainLo;
    function->domain[1] = domainHi;
    // The six values are low and high pairs for red, green and blue in turn; the alpha pair
    // follows in slots 6 and 7.
    for (int i = 0; i < 6; ++i)
        function->range[i] = rgbRanges[i];
    function->range[6] = alphaLo;
    function->range[7] = alphaHi;
    return function;
}

CGFunctionRef makeUnitFunction(CGFunction::Callback callback, float lo, float hi, float domainLo = 0, float domainHi = 1)
{
    // One low and high pair serves all three colours, and alpha may take its full range from 0 to
    // 1.
    return makeShadingFunction(callback, nullptr, domainLo, domainHi, {lo, hi, lo, hi, lo, hi}, 0, 1);
}

// The From and To records of a light half and a dark half.
struct StopPair {
    // The pointers refer to constant stops and own nothing. Each stop must hold at least four
    // floats, since createFunctionForRGBBlending reads red, green, blue and alpha from it.
    const GradientStop *lightFrom;
    const GradientStop *lightTo;
    const GradientStop *darkFrom;
    const GradientStop *darkTo;
};

// A family's pairs by state, in the order of the state precedence below.
struct FamilyPairs {
    // The family tables below fill these members by position. All six have the same type, so a
    // changed order would compile and silently give states each other's gradients.
    StopPair byDefault, disabled, focus, normal, pressed, rollover;
};

constexpr FamilyPairs kGrayFamily{
    {&defaultLightGrayFrom, &defaultLightGrayTo, &defaultDarkGrayFrom, &defaultDarkGrayTo},
    {&disabledLightGrayFrom, &disabledLightGrayTo, &disabledDarkGrayFrom, &disabledDarkGrayTo},
    {&focusLightGrayFrom, &focusLightGrayTo, &focusDarkGrayFrom, &focusDarkGrayTo},
    {&lightGrayFrom, &lightGrayTo, &darkGrayFrom, &darkGrayTo},
    {&pressedLightGrayFrom, &pressedLightGrayTo, &pressedDarkGrayFrom, &pressedDarkGrayTo},
    {&rolloverLightGrayFrom, &rolloverLightGrayTo, &rolloverDarkGrayFrom, &rolloverDarkGrayTo},
};
constexpr FamilyPairs kBlueFamily{
    {&defaultLightBlueFrom, &defaultLightBlueTo, &defaultDarkBlueFrom, &defaultDarkBlueTo},
    {&disabledLightBlueFrom, &disabledLightBlueTo, &disabledDarkBlueFrom, &disabledDarkBlueTo},
    {&focusLightBlueFrom, &focusLightBlueTo, &focusDarkBlueFrom, &focusDarkBlueTo},
    {&lightBlueFrom, &lightBlueTo, &darkBlueFrom, &darkBlueTo},
    {&pressedLightBlueFrom, &pressedLightBlueTo, &pressedDarkBlueFrom, &pressedDarkBlueTo},
    {&rolloverLightBlueFrom, &rolloverLightBlueTo, &rolloverDarkBlueFrom, &rolloverDarkBlueTo},
};
constexpr FamilyPairs kTertiaryFamily{
    {&defaultLightTertiaryFrom, &defaultLightTertiaryTo, &defaultDarkTertiaryFrom, &defaultDarkTertiaryTo},
    {&disabledLightTertiaryFrom, &disabledLightTertiaryTo, &disabledDarkTertiaryFrom, &disabledDarkTertiaryTo},
    {&focusLightTertiaryFrom, &focusLightTertiaryTo, &focusDarkTertiaryFrom, &focusDarkTertiaryTo},
    {&lightTertiaryFrom, &lightTertiaryTo, &darkTertiaryFrom, &darkTertiaryTo},
    {&pressedLightTertiaryFrom, &pressedLightTertiaryTo, &pressedDarkTertiaryFrom, &pressedDarkTertiaryTo},
    {&rolloverLightTertiaryFrom, &rolloverLightTertiaryTo, &rolloverDarkTertiaryFrom, &rolloverDarkTertiaryTo},
};
constexpr StopPair kLGrayNormal{&lLightGrayFrom, &lLightGrayTo, &lDarkGrayFrom, &lDarkGrayTo};
constexpr StopPair kLGrayPressed{&pressedLLightGrayFrom, &pressedLLightGrayTo, &pressedLDarkGrayFrom, &pressedLDarkGrayTo};
constexpr StopPair kLGrayRollover{&rolloverLLightGrayFrom, &rolloverLLightGrayTo, &rolloverLDarkGrayFrom,
                                  &rolloverLDarkGrayTo};
constexpr StopPair kEcoPressed{&pressedLightEcoSystemFrom, &pressedLightEcoSystemTo, &pressedDarkEcoSystemFrom,
                               &pressedDarkEcoSystemTo};
// Both halves name the same stops, as this gradient is used whole and not split into light and
// dark.
constexpr StopPair kTabPair{&tabLightGrayFrom, &tabLightGrayTo, &tabLightGrayFrom, &tabLightGrayTo};
constexpr StopPair kExcludedGauge{&lightExcludedBlueGaugeFrom, &lightExcludedBlueGaugeTo, &darkExcludedBlueGaugeFrom,
                                  &darkExcludedBlueGaugeTo};
constexpr StopPair kFirstTimeGauge{&lightFirstTimeBlueGaugeFrom, &lightFirstTimeBlueGaugeTo,
                                   &darkFirstTimeBlueGaugeFrom, &darkFirstTimeBlueGaugeTo};
constexpr StopPair kRetrieveGauge{&lightRetrieveBlueGaugeFrom, &lightRetrieveBlueGaugeTo, &darkRetrieveBlueGaugeFrom,
                                  &darkRetrieveBlueGaugeTo};
constexpr StopPair kNewGauge{&lightNewBlueGaugeFrom, &lightNewBlueGaugeTo, &darkNewBlueGaugeFrom, &darkNewBlueGaugeTo};
constexpr StopPair kBackedUpGauge{&lightBackedUpBlueGaugeFrom, &lightBackedUpBlueGaugeTo, &darkBackedUpBlueGaugeFrom,
                                  &darkBackedUpBlueGaugeTo};

// The pair of a chain scheme: the bits are tested in this order and the last one set wins, so
// rollover beats pressed, pressed beats normal, normal beats focus, focus beats disabled and
// disabled beats default. None of them set: none.
const StopPair *pairByPrecedence(const FamilyPairs &family, int state)
{
    // Each test may overwrite the one before. State 12, default 4 plus focus 8, first picks
    // byDefault and then ends with focus. A word of 0 stays null.
    const StopPair *chosen = nullptr;
    if (state & kStateDefault)
        chosen = &family.byDefault;
    if (state & kStateDisabled)
        chosen = &family.disabled;
    if (state & kStateFocus)
        chosen = &family.focus;
    if (state & kStateNormal)
        chosen = &family.normal;
    if (state & kStatePressed)
        chosen = &family.pressed;
    if (state & kStateRollover)
        chosen = &family.rollover;
    return chosen;
}

// The state word of an exact-state scheme must be one of three values.
const StopPair *pairByExactState(int state, const StopPair &rollover, const StopPair &normal, const StopPair &pressed)
{
    // The whole word is compared, so pressed together with rollover matches nothing. The answer is
    // the address of the caller's own pair, which lets chooseSimpleShading recognise a pair by its
    // address.
    switch (state) {
    case kStateRollover: return &rollover;
    case kStateNormal: return &normal;
    case kStatePressed: return &pressed;
    default: return nullptr;
    }
}

CGFunctionRef blendingFunction(const StopPair &pair, bool light, int direction = 1)
{
    // The callback sees only the two colours and the direction; which half they belong to is
    // settled here. Direction 1 runs from the From stop to the To stop, and 0 the other way.
    return createFunctionForRGBBlending(BlendColors, light ? pair.lightFrom->data() : pair.darkFrom->data(),
                                        light ? pair.lightTo->data() : pair.darkTo->data(), direction);
}

struct ShadingChoice {
    // Owned by the choice and released with it once painting is over. Empty means that the scheme
    // and state have no shading.
    CGFunctionRef function;
    bool extendStart = false;
    bool extendEnd = false;
};

ShadingChoice flatShading(CGFunction::Callback callback, bool halfAlpha = false)
{
    // Both ends are extended, so the end colours carry on past the start and end points and fill
    // the rest of the clip. A callback passed here may still vary along the way, as
    // BackgroundLayer1 does.
    return {halfAlpha ? createFunctionForRGB5(callback) : createFunctionForRGB4(callback), true, true};
}

ShadingChoice chooseSimpleShading(int scheme, int state, bool light)
{
    const StopPair *pair = nullptr;
    switch (scheme) {
    case 1: pair = pairByPrecedence(kGrayFamily, state); break;
    case 2:
    case 4:
    case 25: pair = pairByPrecedence(kBlueFamily, state); break;
    case 3: pair = pairByPrecedence(kTertiaryFamily, state); break;
    case 5:
    case 20:
    case 21:
        pair = pairByExactState(state, kLGrayRollover, kLGrayNormal, kLGrayPressed);
        // The pressed light half runs backwards, from its To stop to its From stop. The dark half
        // and the other states keep the normal direction.
        if (pair == &kLGrayPressed && light)
            return {blendingFunction(*pair, light, 0)};
        break;
    case 18:
    case 19: pair = pairByExactState(state, kGrayFamily.rollover, kGrayFamily.normal, kGrayFamily.pressed); break;
    // From here on the schemes that use flatShading ignore both the state and the half, so
    // painting such a scheme as two halves would repeat the same colours in each.
    case 6: return flatShading(BackgroundLayer1);
    case 7: return flatShading(BackgroundLayer2);
    case 8: return flatShading(BackgroundLayer3);
    case 9: return flatShading(BackgroundLayer4);
    case 10: return flatShading(BackgroundLayer5);
    case 11: return flatShading(BackgroundLayer6);
    case 12: return flatShading(BackgroundDarkGrayToLightGray);
    case 13: return flatShading(MonotoneGray);
    // Not extended, so nothing is painted beyond the end points; between them grey rises as alpha
    // falls.
    case 17: return {createFunctionForRGB4(DoAlpha)};
    case 22: return flatShading(BubbleDarkBlueToLightBlue);
    case 23: return flatShading(BubbleDarkYellowToLightYellow);
    // Always takes the light stops, whichever half was asked for, and extends only before the
    // start point.
    case 24: return {blendingFunction(kTabPair, true), true, false};
    case 26: return flatShading(MonotoneWhite);
    case 27:
        // Only the pressed state has a gradient in this scheme; any word without that bit ends as
        // an empty choice.
        if (state & kStatePressed)
            pair = &kEcoPressed;
        break;
    case 28: return flatShading(MonotoneGray77);
    case 29: return flatShading(MonotoneWhite, true);
    default: break;
    }
    if (!pair)
        return {};
    return {blendingFunction(*pair, light)};
}

ShadingChoice chooseGaugeShading(int scheme, bool light)
{
    // These numbers are separate from those of chooseSimpleShading: 1 and 2 name other gradients
    // here, and 15, 16 and 30 exist only in this table.
    switch (scheme) {
    case 1: return {blendingFunction(kExcludedGauge, light)};
    case 2: return {blendingFunction(kFirstTimeGauge, light)};
    case 13: return flatShading(GaugeInappropriateColorFunc);
    case 15: return {blendingFunction(kRetrieveGauge, light)};
    case 16: return {blendingFunction(kNewGauge, light)};
    case 30: return {blendingFunction(kBackedUpGauge, light)};
    default: return {};
    }
}

// Paints the chosen shading, or says on standard error that the scheme and state have none.
void paintShading(CGContext *context, CGPoint start, CGPoint end, const ShadingChoice &choice, const char *entry,
                  int scheme, int flag)
{
    // Tested before the context, so a scheme without shading is reported even when there is
    // nothing to draw into. A null context with a valid function is passed over silently.
    if (!choice.function) {
        std::fprintf(stderr, "No axial function found for scheme type: %d flag: %d. Bailing out of <DrawingUtils %s()>\n",
                     scheme, flag, entry);
        return;
    }
    if (context)
        platform::ui::drawAxialShading(*context, *choice.function, start, end, choice.extendStart, choice.extendEnd);
}

} // namespace

void BlendColors(void *info, float const *in, float *out)
{
    const auto *record = static_cast<const GradientColorRecord *>(info);
    // Without a complete record the result is black with alpha 0, which leaves the background as
    // it was.
    if (!record || !record->first || !record->second) {
        writeGray(out, 0, 0);
        return;
    }
    const float t = in[0];
    const float *a = record->first->components;
    const float *b = record->second->components;
    // Alpha is blended like the colours. With a at 0.2, b at 0.6 and t at 0.25, the forward
    // direction gives 0.3 and the reverse 0.5.
    for (int i = 0; i < 4; ++i)
        out[i] = record->direction ? a[i] + t * (b[i] - a[i]) : b[i] + t * (a[i] - b[i]);
}

void BackgroundDarkGrayToLightGray(void *, float const *in, float *out) { writeGray(out, 0.69f + 0.24f * in[0]); }

void BackgroundLayer1(void *, float const *in, float *out)
{
    // Darkens all channels by up to 39 steps of 255, so the colour goes from 167, 169, 172 to 128,
    // 130, 133.
    const float d = in[0] * 39 / 255.0f;
    writeRgb(out, 167 / 255.0f - d, 169 / 255.0f - d, 172 / 255.0f - d);
}

void BackgroundLayer2(void *, float const *, float *out) { writeGray(out, 0.8f); }
void BackgroundLayer3(void *, float const *, float *out) { writeRgb(out, 147 / 255.0f, 149 / 255.0f, 152 / 255.0f); }
void BackgroundLayer4(void *, float const *, float *out) { writeGray(out, 64 / 255.0f); }
void BackgroundLayer5(void *, float const *, float *out) { writeGray(out, 1); }

void BackgroundLayer6(void *, float const *in, float *out)
{
    const float t = in[0];
    // Runs from 188, 190, 192 to 239, 239, 240, so the slight blue tint almost disappears towards
    // the end.
    writeRgb(out, (188 + 51 * t) / 255.0f, (190 + 49 * t) / 255.0f, (192 + 48 * t) / 255.0f);
}

// Input 0 gives black and input 1 white.
void WhiteToBlack(void *, float const *in, float *out) { writeGray(out, in[0]); }
void SolidGray(void *, float const *in, float *out) { writeGray(out, in[0]); }
void MonotoneGray(void *, float const *, float *out) { writeGray(out, 0.675f); }
void MonotoneGray77(void *, float const *, float *out) { writeGray(out, 0.33f); }
void MonotoneWhite(void *, float const *, float *out) { writeGray(out, 1); }
void UniversalMonotoneGray(void *, float const *, float *out) { writeGray(out, 0.6f); }
void GaugeInappropriateColorFunc(void *, float const *, float *out) { writeGray(out, 0.6f); }
void GaugeUnusedSpaceColorFunc(void *, float const *, float *out) { writeGray(out, 191 / 255.0f); }
// Goes from opaque black at 0 to fully transparent white at 1; halfway it is mid grey at half
// alpha.
void DoAlpha(void *, float const *in, float *out) { writeGray(out, in[0], 1 - in[0]); }

void BubbleDarkBlueToLightBlue(void *, float const *in, float *out)
{
    const float t = in[0];
    // The second number of each pair is the distance to the end colour, not the end itself: red
    // goes from 0.059 to 0.251.
    writeRgb(out, 0.059f + t * 0.192f, 0.569f + t * 0.160f, 0.745f + t * 0.149f);
}

void BubbleDarkYellowToLightYellow(void *, float const *in, float *out)
{
    const float t = in[0];
    writeRgb(out, 0.980f + t * 0.012f, 0.678f + t * 0.153f, 0.094f + t * 0.004f);
}

CGFunctionRef createFunctionForRGB(CGFunction::Callback callback) { return makeUnitFunction(callback, 0.75f, 0.95f); }
CGFunctionRef createFunctionForRGB3(CGFunction::Callback callback) { return makeUnitFunction(callback, 0.4f, 1, 0.3f, 0.7f); }
CGFunctionRef createFunctionForRGB4(CGFunction::Callback callback) { return makeUnitFunction(callback, 0, 1); }

CGFunctionRef createFunctionForRGB5(CGFunction::Callback callback)
{
    // The half opacity comes from the range, not from the callback. MonotoneWhite writes alpha 1,
    // and clamping the output to its range, as Quartz does, turns that into 0.5.
    return makeShadingFunction(callback, nullptr, 0, 1, {0, 1, 0, 1, 0, 1}, 0.5f, 0.5f);
}

CGFunctionRef createFunctionForRGB6(CGFunction::Callback callback)
{
    // Each colour's range has equal ends, so clamping fixes the colour at 0.99, 0.68, 0.13
    // whatever the callback writes, and only alpha can vary.
    return makeShadingFunction(callback, nullptr, 0.15f, 0.85f, {0.99f, 0.99f, 0.68f, 0.68f, 0.13f, 0.13f}, 0, 1);
}

CGFunctionRef createFunctionForRGB7(CGFunction::Callback callback) { return makeUnitFunction(callback, 0.4f, 1, 0.3f, 0.7f); }
CGFunctionRef createFunctionForRGB8(CGFunction::Callback callback) { return makeUnitFunction(callback, 0.7f, 0.7f); }
CGFunctionRef createFunctionForRGB9(CGFunction::Callback callback) { return makeUnitFunction(callback, 0.75f, 0.95f); }
CGFunctionRef createFunctionForRGB10(CGFunction::Callback callback) { return makeUnitFunction(callback, 0.75f, 0.95f); }

CGFunctionRef createFunctionForRGBBlending(CGFunction::Callback callback, float const *first, float const *second,
                                           int direction)
{
    // The colours are copied, so the caller's arrays need not live on. The copy goes into the
    // shared record and changes what earlier blending functions would paint.
    gradientColors.first = CGColor(first[0], first[1], first[2], first[3]);
    gradientColors.second = CGColor(second[0], second[1], second[2], second[3]);
    gradientColors.direction = direction;
    return makeShadingFunction(callback, &gradientColors, 0, 1, {0, 1, 0, 1, 0, 1}, 0, 1);
}

void doSimpleAxialShading(CGContext *context, CGPoint start, CGPoint end, int scheme, int state, int half)
{
    // Half 0 is the light one and any other value the dark one. The choice is a temporary that
    // lasts until paintShading returns.
    paintShading(context, start, end, chooseSimpleShading(scheme, state, half == 0), "doSimpleAxialShading", scheme,
                 state);
}

void doGaugeAxialShading(CGContext *context, CGPoint start, CGPoint end, int scheme, int flag, signed char light)
{
    // The last argument has the opposite sense to half above: nonzero means light. The flag does
    // not affect the colours and appears only in the error message.
    paintShading(context, start, end, chooseGaugeShading(scheme, light != 0), "doGaugeAxialShading", scheme, flag);
}

} // namespace hvui
