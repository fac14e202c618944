#pragma once

#include "platform/ui/CGContext.h"
#include "platform/ui/CGGeometry.h"

class QColor;

namespace hvui {

using platform::ui::_NSPoint;
using platform::ui::_NSRect;
using platform::ui::CGColor;
using platform::ui::CGContext;
using platform::ui::CGFloat;
using platform::ui::CGPoint;
using platform::ui::CGRect;
using platform::ui::CGSize;

// The kit's plain drawing functions. Those taking a context draw into it; the others draw into the
// current context (CGContext::current()) and do nothing outside a drawing. Coordinates are the
// context's user space: y grows upward unless the view is flipped. Main thread (the drawing thread).

// Shared colours, made when the kit is loaded and never changed.
extern const CGColor *const blackColorRef; // (0, 0, 0, 1)
extern const CGColor *const whiteColorRef; // (1, 1, 1, 1)
extern const CGColor *const grayColorRef;  // 77/255 grey, alpha 1

// Outline builders: they add to the current path and neither fill nor stroke.
// Corner selector: 0 all four corners round; 1 the two at min x; 2 the two at max y; 3 the two at
// max x; 4 the two at min y; any other value adds only a move and a close.
void addRoundedRectToPath(CGContext *context, CGRect rect, float ovalWidth, float ovalHeight, int corners);
// The segment ends' outline, as addRoundedRectToPath: selector 3 (the right end) rounds the two
// corners at max x and runs straight along the edge at min x, where the end meets its neighbour.
void addClippedRoundedRectToPath(CGContext *context, CGRect rect, float ovalWidth, float ovalHeight, int corners);
// A body from min y to (height − tab height) with a tab rising to the full height between tab x and
// tab x + tab width (relative to the rectangle's origin); only the tab's x, width and height count.
void addTabShape(CGContext *context, CGRect rect, float ovalWidth, float ovalHeight, _NSRect tab);
// The tab shape with the tab at 71 + index × 135, 128 wide (round form, corners of `radius` in the
// scaled space) or at 71 + index × (tab width + 7) with the given width (straight form).
void addTabShapeToPath(CGContext *context, CGRect rect, CGSize tabSize, float ovalWidth, float ovalHeight,
                       float radius, int index);
// A speech bubble whose right-triangle pointer (width along the edge, height outward) touches the
// rectangle's edge at `position` 0 to 7: 0 min-y edge near min x, 1 min-y near max x, 2 max-x near
// min y, 3 max-x near max y, 4 max-y near max x, 5 max-y near min x, 6 min-x near max y, 7 min-x near
// min y. Another position adds nothing.
void addBubbleShapeToPath(CGContext *context, CGRect rect, CGSize pointer, float ovalWidth, float ovalHeight,
                          int position);
// An open polyline of three points for a check mark drawn with lines `lineWidth` wide.
void addCheckmarkShapeToPath(CGContext *context, CGRect rect, float lineWidth);
// A closed triangle at the origin within width × height: facing 1 points toward max x, 0 toward
// min x; another facing adds nothing.
void addTriangleShape(CGContext *context, CGRect rect, int facing);
void addEllipseShape(CGContext *context, CGRect rect);

// Strokes the rectangle at once with a one-pixel dotted line (1 on, 1 off), antialiasing off. The
// two floats are not used.
void addDottedRectToPath(CGContext *context, CGRect rect, float unused1, float unused2, const CGColor *color);
// Shadow presets: offset (3, −6), blur 4, black at alpha 0.3; offset (−3, 3), blur 2, the default colour.
void drawSimpleShadow(CGContext *context);
void drawShadowHighlight(CGContext *context);

// One-point guide frames (layout aids), antialiasing off, in the current context.
void drawGuidelineCGRect(CGRect rect, const CGColor *color);
void drawGuidelineCGRect(CGRect rect);
void drawGuidelineRect(_NSRect rect);
void drawColorGuidelineRect(_NSRect rect, const CGColor *color);
void clearGuidelineRect(_NSRect rect);
void drawGuideline(_NSPoint from, _NSPoint to, const QColor &color);
CGRect NSRectToCGRect(_NSRect rect);

// Engraved dividers of one-point lines in graded greys, stroked at the path class's default line
// width in the current context.
void drawTopDivider(_NSRect rect);
void drawEcoDivider(_NSRect rect);
void drawDisclosureDivider(_NSRect rect);
void drawButtonsRowDivider(_NSRect rect);
void drawVerticalInnerSectionDivider(_NSRect rect);
void drawHorizontalInnerSectionDivider(_NSRect rect);

// Line sets: each line from (x, Y) to (width, Y). They set the path class's process-wide default
// line width, which stays set: after draw2LineOfRect or draw3LineOfRect every later one-line
// stroke is one pixel thin until something sets it again.
void drawDivider(_NSRect rect);
void draw1LineOfRect(_NSRect rect);
void draw2LineOfRect(_NSRect rect);
// One line per whole unit of height, white 0.77 rising to 0.90, each lighting one whole row
// (antialiasing off); one line is 0.77, and a rectangle less than 1 high draws nothing.
void draw3LineOfRect(_NSRect rect);

} // namespace hvui
