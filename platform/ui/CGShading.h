#pragma once

#include "platform/ui/CGGeometry.h"

namespace platform::ui {

class CGContext;

// A function of one input with four outputs (red, green, blue, alpha) made from a callback: the
// input is clipped to `domain` before the callback sees it and each output clamped to its range.
struct CGFunction {
    using Callback = void (*)(void *info, const float *in, float *out);

    Callback callback = nullptr;
    void *info = nullptr;
    float domain[2] = {0, 1};
    float range[8] = {0, 1, 0, 1, 0, 1, 0, 1};

    CGColor evaluate(float t) const;
};

// Paints the context's clip with an axial shading from `start` (input 0) to `end` (input 1) of
// `function`. Without extension only the band between the lines through `start` and `end`
// perpendicular to the axis is painted; an extended end continues with its end colour. Equal points
// paint nothing. The current path is kept.
void drawAxialShading(CGContext &context, const CGFunction &function, CGPoint start, CGPoint end,
                      bool extendStart, bool extendEnd);

} // namespace platform::ui
