#pragma once

#include "platform/ui/CGContext.h"
#include "platform/ui/CGShading.h"

#include <memory>
#include <optional>

namespace hvui {

using platform::ui::CGColor;
using platform::ui::CGContext;
using platform::ui::CGFunction;
using platform::ui::CGPoint;

// Every gradient of the application's look: colour callbacks, the makers of the one-input
// functions over them, and the two entry points that pick a function by colour scheme and state and
// paint an axial shading with it. Main thread only: blending functions read the one shared colour
// record below when the shading is drawn.

// State bits of a button's state word, as the shadings read them.
enum StateBits : int {
    kStateDisabled = 0x01,
    kStatePressed = 0x02,
    kStateDefault = 0x04,
    kStateFocus = 0x08,
    kStateRollover = 0x10,
    kStateNormal = 0x20,
    kStateSelection = 0x40,
};

// The colours a blending function blends, refilled by every createFunctionForRGBBlending: a
// blending function is good until the next one is made. Direction non-zero: first colour at input 0.
struct GradientColorRecord {
    std::optional<CGColor> first;
    std::optional<CGColor> second;
    int direction = 0;
};
extern GradientColorRecord gradientColors;

// Colour callbacks: t = in[0]; out receives red, green, blue and alpha.
void BlendColors(void *info, float const *in, float *out);
void BackgroundDarkGrayToLightGray(void *info, float const *in, float *out);
void BackgroundLayer1(void *info, float const *in, float *out);
void BackgroundLayer2(void *info, float const *in, float *out);
void BackgroundLayer3(void *info, float const *in, float *out);
void BackgroundLayer4(void *info, float const *in, float *out);
void BackgroundLayer5(void *info, float const *in, float *out);
void BackgroundLayer6(void *info, float const *in, float *out);
void WhiteToBlack(void *info, float const *in, float *out);
void SolidGray(void *info, float const *in, float *out);
void MonotoneGray(void *info, float const *in, float *out);
void MonotoneGray77(void *info, float const *in, float *out);
void MonotoneWhite(void *info, float const *in, float *out);
void UniversalMonotoneGray(void *info, float const *in, float *out);
void GaugeInappropriateColorFunc(void *info, float const *in, float *out);
void GaugeUnusedSpaceColorFunc(void *info, float const *in, float *out);
void DoAlpha(void *info, float const *in, float *out);
void BubbleDarkBlueToLightBlue(void *info, float const *in, float *out);
void BubbleDarkYellowToLightYellow(void *info, float const *in, float *out);

// Function makers: one input, four outputs, over the callback; the caller owns the result. With
// no callback each prints "Couldn't create the CGFunction\n" on standard error and answers null.
using CGFunctionRef = std::unique_ptr<CGFunction>;
CGFunctionRef createFunctionForRGB(CGFunction::Callback callback);
CGFunctionRef createFunctionForRGB3(CGFunction::Callback callback);
CGFunctionRef createFunctionForRGB4(CGFunction::Callback callback);
CGFunctionRef createFunctionForRGB5(CGFunction::Callback callback);
CGFunctionRef createFunctionForRGB6(CGFunction::Callback callback);
CGFunctionRef createFunctionForRGB7(CGFunction::Callback callback);
CGFunctionRef createFunctionForRGB8(CGFunction::Callback callback);
CGFunctionRef createFunctionForRGB9(CGFunction::Callback callback);
CGFunctionRef createFunctionForRGB10(CGFunction::Callback callback);
// Refills gradientColors from the two RGBA quadruples and the direction; the function's info is
// that record.
CGFunctionRef createFunctionForRGBBlending(CGFunction::Callback callback, float const *first, float const *second,
                                           int direction);

// Paints the context's clip with the shading of `scheme` in `state` from `start` to `end`; `half`
// 0 is the light half, any other the dark one. A scheme or state without a shading paints nothing
// and says so on standard error.
void doSimpleAxialShading(CGContext *context, CGPoint start, CGPoint end, int scheme, int state, int half);
// The same for the capacity gauges; `light` non-zero picks the light pair, and `flag` only appears
// in the failure text.
void doGaugeAxialShading(CGContext *context, CGPoint start, CGPoint end, int scheme, int flag, signed char light);

} // namespace hvui
