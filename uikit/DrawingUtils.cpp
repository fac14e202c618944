/*
 * Adds outlines such as rounded rectangles, tabs and bubbles to a given context's path for the
 * caller to fill or stroke, and draws dividers, line sets and guide frames straight into the
 * current context. Rounded outlines become vertex lists that addOutline walks inside a
 * ScaledSpace, where an oval corner is a plain circular arc. Functions that use the current
 * context do nothing when there is none. Divider and set lines go through BezierPath, so they take
 * its process-wide default width, which some functions here change and leave changed.
 */
#include "uikit/DrawingUtils.h"

#include "uikit/BezierPath.h"

#include <QColor>

#include <cmath>
#include <initializer_list>
#include <vector>

namespace hvui {

namespace {

const CGColor kBlack(0, 0, 0, 1);
const CGColor kWhite(1, 1, 1, 1);
const CGColor kGray(77 / 255.0f, 77 / 255.0f, 77 / 255.0f, 1);
const CGColor kGuideRed(1, 0, 0, 1);

// A vertex of an outline in the builders' scaled space; a round one gets an arc of the outline's
// corner radius.
struct OutlineVertex {
    qreal x;
    qreal y;
    bool round;
};

// One closed outline through the vertices, starting at `start` (on the segment from the last
// vertex to the first) and ending there: each round vertex is an arc from point to point toward the
// next vertex, each square one two straight segments through it.
void addOutline(CGContext *context, const std::vector<OutlineVertex> &vertices, CGPoint start, qreal radius)
{
    context->moveToPoint(start.x, start.y);
    for (size_t i = 0; i < vertices.size(); ++i) {
        const OutlineVertex &v = vertices[i];
        // An arc needs the direction in which the outline leaves its vertex, hence the look ahead;
        // the last vertex looks at the start point, so the outline closes on the segment where it
        // began.
        const CGPoint next = i + 1 < vertices.size() ? CGPoint{vertices[i + 1].x, vertices[i + 1].y} : start;
        // The arc touches the line from the current point to the vertex and the line from the
        // vertex to the next point. A straight piece joins it to the current point, so the sides
        // need no calls of their own.
        if (v.round)
            context->addArcToPoint(v.x, v.y, next.x, next.y, radius);
        else
            context->addLineToPoint(v.x, v.y);
    }
    context->closePath();
}

// Brackets an outline builder: saves the state and, when scaled, moves to the rectangle's origin and
// scales by the oval size, so that round corners are quarter ellipses of radius 0.5 there.
class ScaledSpace {
public:
    ScaledSpace(CGContext *context, CGRect rect, qreal sx, qreal sy) : _context(context)
    {
        _context->saveGState();
        // The translation comes first so that it counts in points. After the scaling, an origin at
        // 10 with an oval width of 8 would end up at 80.
        _context->translateCTM(rect.minX(), rect.minY());
        _context->scaleCTM(sx, sy);
    }
    // The current path is not part of the saved state, so what was added inside the scope stays in
    // the context while the scaling goes away.
    ~ScaledSpace() { _context->restoreGState(); }
    ScaledSpace(const ScaledSpace &) = delete;
    ScaledSpace &operator=(const ScaledSpace &) = delete;

private:
    CGContext *_context;
};

// Tells whether one corner is round for a selector: 0 rounds all four, 1 the two at min x, 2 the
// two at max y, 3 the two at max x and 4 the two at min y.
bool cornerRoundedBy(int corners, bool atMaxX, bool atMaxY)
{
    switch (corners) {
    case 0: return true;
    case 1: return !atMaxX;
    case 2: return atMaxY;
    case 3: return atMaxX;
    case 4: return !atMaxY;
    default: return false;
    }
}

void addRoundedOutline(CGContext *context, CGRect rect, float ovalWidth, float ovalHeight, int corners)
{
    ScaledSpace space(context, rect, ovalWidth, ovalHeight);
    // The size in units of the oval, which must not be zero. A 40 by 20 rectangle with a 10 by 5
    // oval becomes 4 by 4, and the radius of 0.5 then measures 5 points across and 2.5 points up.
    const qreal fw = rect.width() / ovalWidth;
    const qreal fh = rect.height() / ovalHeight;
    // An unknown selector adds a single closed point in the middle of the max-x edge, which has no
    // area to fill.
    if (corners < 0 || corners > 4) {
        context->moveToPoint(fw, fh / 2);
        context->closePath();
        return;
    }
    // The walk is counter-clockwise in y-up space. It starts in the middle of the max-x edge so
    // that the first arc, at (fw, fh), has a straight piece leading into it.
    addOutline(context,
               {{fw, fh, cornerRoundedBy(corners, true, true)},
                {0, fh, cornerRoundedBy(corners, false, true)},
                {0, 0, cornerRoundedBy(corners, false, false)},
                {fw, 0, cornerRoundedBy(corners, true, false)}},
               {fw, fh / 2}, 0.5);
}

// The tab outline: round (in the space scaled by the oval size, every corner of `radius`) or
// straight (at the rectangle's origin). Tab x, width and height are in points.
void addTabOutline(CGContext *context, CGRect rect, float ovalWidth, float ovalHeight, qreal tabX, qreal tabWidth,
                   qreal tabHeight, qreal radius)
{
    // A zero oval size cannot be divided by, so the square-cornered outline is built directly in
    // points and the radius is not used.
    if (ovalWidth == 0 || ovalHeight == 0) {
        const qreal x = rect.minX();
        const qreal y = rect.minY();
        // The body ends here and the tab stands on it, reaching up to max y: in a rectangle 100
        // high, a tab 20 high leaves a body of 80.
        const qreal top = y + rect.height() - tabHeight;
        context->moveToPoint(x, y);
        context->addLineToPoint(x, top);
        context->addLineToPoint(x + tabX, top);
        context->addLineToPoint(x + tabX, rect.maxY());
        context->addLineToPoint(x + tabX + tabWidth, rect.maxY());
        context->addLineToPoint(x + tabX + tabWidth, top);
        context->addLineToPoint(rect.maxX(), top);
        context->addLineToPoint(rect.maxX(), y);
        context->closePath();
        return;
    }
    ScaledSpace space(context, rect, ovalWidth, ovalHeight);
    const qreal fw = rect.width() / ovalWidth;
    const qreal fh = rect.height() / ovalHeight;
    // The tab's measures go into the same oval units as the rectangle. With an oval width of 10, a
    // tab at 71 that is 128 wide runs from 7.1 to 19.9.
    const qreal top = fh - tabHeight / ovalHeight;
    const qreal left = tabX / ovalWidth;
    const qreal right = (tabX + tabWidth) / ovalWidth;
    // All eight corners are round, including the two inner ones where the tab's sides meet the
    // body.
    addOutline(context,
               {{fw, top, true},
                {right, top, true},
                {right, fh, true},
                {left, fh, true},
                {left, top, true},
                {0, top, true},
                {0, 0, true},
                {fw, 0, true}},
               {fw, fh / 2}, radius);
}

// The bubble's body corners and pointer, counter-clockwise from the body's corner at (max x, max y).
std::vector<OutlineVertex> bubbleVertices(qreal fw, qreal fh, qreal inset, qreal pw, qreal ph, int position, bool round)
{
    // The body gives up the pointer's height on the one side the pointer sticks out of: min y for
    // positions 0 and 1, max x for 2 and 3, max y for 4 and 5, min x for 6 and 7.
    const qreal bx0 = (position == 6 || position == 7) ? ph : 0;
    const qreal bx1 = (position == 2 || position == 3) ? fw - ph : fw;
    const qreal by0 = (position == 0 || position == 1) ? ph : 0;
    const qreal by1 = (position == 4 || position == 5) ? fh - ph : fh;
    // Each pointer: the two points where it meets the body (round) around its tip (sharp), in the
    // order the outline passes them.
    auto pointer = [round](qreal ax, qreal ay, qreal tx, qreal ty, qreal bx, qreal by) {
        return std::vector<OutlineVertex>{{ax, ay, round}, {tx, ty, false}, {bx, by, round}};
    };
    std::vector<OutlineVertex> top, left, bottom, right;
    // The tip lies straight out from the meeting point nearer to the body's corner, so the pointer
    // is a right-angled triangle. For position 0 with inset 2, width 1 and height 1 the points are
    // (2, 1), the tip (2, 0) and (3, 1).
    switch (position) {
    case 0: bottom = pointer(inset, by0, inset, 0, inset + pw, by0); break;
    case 1: bottom = pointer(fw - inset - pw, by0, fw - inset, 0, fw - inset, by0); break;
    case 2: right = pointer(bx1, inset, fw, inset, bx1, inset + pw); break;
    case 3: right = pointer(bx1, fh - inset - pw, fw, fh - inset, bx1, fh - inset); break;
    case 4: top = pointer(fw - inset, by1, fw - inset, fh, fw - inset - pw, by1); break;
    case 5: top = pointer(inset + pw, by1, inset, fh, inset, by1); break;
    case 6: left = pointer(bx0, fh - inset, 0, fh - inset, bx0, fh - inset - pw); break;
    case 7: left = pointer(bx0, inset + pw, 0, inset, bx0, inset); break;
    default: break;
    }
    // At most one of the four lists is filled, and an empty one inserts nothing, so this one
    // sequence serves every position. Each list must go in between the two corners of its own
    // side, or the outline would cross itself.
    std::vector<OutlineVertex> vertices{{bx1, by1, round}};
    vertices.insert(vertices.end(), top.begin(), top.end());
    vertices.push_back({bx0, by1, round});
    vertices.insert(vertices.end(), left.begin(), left.end());
    vertices.push_back({bx0, by0, round});
    vertices.insert(vertices.end(), bottom.begin(), bottom.end());
    vertices.push_back({bx1, by0, round});
    vertices.insert(vertices.end(), right.begin(), right.end());
    return vertices;
}

CGContext *currentContext()
{
    return CGContext::current();
}

// On leaves antialiasing switched on after the lines, whatever it was before; OffWhileStroking
// puts back the setting it found.
enum class DividerAntialias { On, OffWhileStroking };

struct DividerLine {
    qreal y;
    CGColor color;
};

// Lines across the band from x0 to x1, each in its colour, at the path class's default width.
void strokeDivider(qreal x0, qreal x1, std::initializer_list<DividerLine> lines, DividerAntialias antialias)
{
    CGContext *context = currentContext();
    if (!context)
        return;
    const bool before = context->shouldAntialias();
    context->setShouldAntialias(antialias == DividerAntialias::On ? true : false);
    // Stroke and fill colour are both left at the last line's colour when the loop ends.
    for (const DividerLine &line : lines) {
        context->setStrokeColor(line.color);
        context->setFillColor(line.color);
        BezierPath::strokeLineFromPoint({x0, line.y}, {x1, line.y});
    }
    context->setShouldAntialias(antialias == DividerAntialias::On ? true : before);
}

// The channels run from 0 to 255, but alpha is already a fraction from 0 to 1.
CGColor rgb255(int r, int g, int b, float alpha = 1)
{
    return CGColor(r / 255.0f, g / 255.0f, b / 255.0f, alpha);
}

// One line of a line set: from (x, y) to (width, y), antialiasing off while it is stroked.
void strokeSetLine(CGContext *context, _NSRect rect, qreal y, float white)
{
    // Antialiasing is left to the callers, which switch it off before the first line of a set and
    // on after the last.
    context->setStrokeColor(CGColor::gray(white));
    context->setFillColor(CGColor::gray(white));
    BezierPath::strokeLineFromPoint({rect.minX(), y}, {rect.width(), y});
}

// Each pair holds a line's offset from the rectangle's min y and its grey level. Antialiasing is
// on afterwards, whatever it was before.
void strokeLineSet(_NSRect rect, std::initializer_list<std::pair<qreal, float>> lines)
{
    CGContext *context = currentContext();
    if (!context)
        return;
    context->setShouldAntialias(false);
    for (const auto &[dy, white] : lines)
        strokeSetLine(context, rect, rect.minY() + dy, white);
    context->setShouldAntialias(true);
}

void fillGuideFrame(CGRect rect, const CGColor &color)
{
    CGContext *context = currentContext();
    if (!context)
        return;
    context->saveGState();
    context->setShouldAntialias(false);
    context->setFillColor(color);
    // A guide may be drawn while a caller is still building a path, so that path is taken out here
    // and put back after the fill.
    const QPainterPath kept = context->devicePath();
    context->beginPath();
    context->addRect(rect);
    context->addRect(rect.insetBy(1));
    // Even-odd filling leaves out points that lie in both rectangles, so what remains is a frame
    // one unit wide along the inside of the edge.
    context->eoFillPath();
    context->setDevicePath(kept);
    context->restoreGState();
}

} // namespace

// These hold the addresses of static objects in this file, so callers must not delete them.
const CGColor *const blackColorRef = &kBlack;
const CGColor *const whiteColorRef = &kWhite;
const CGColor *const grayColorRef = &kGray;

void addRoundedRectToPath(CGContext *context, CGRect rect, float ovalWidth, float ovalHeight, int corners)
{
    // With no oval size the corner selector is not looked at: even an unknown one gives the plain
    // rectangle.
    if (ovalWidth == 0 || ovalHeight == 0) {
        context->saveGState();
        context->addRect(rect);
        context->restoreGState();
        return;
    }
    addRoundedOutline(context, rect, ovalWidth, ovalHeight, corners);
}

void addClippedRoundedRectToPath(CGContext *context, CGRect rect, float ovalWidth, float ovalHeight, int corners)
{
    // Selector 3 is the rounded rectangle's one closed outline too: built as two subpaths from the
    // middle of the max-x edge, it left the wedge between them unfilled, and the segment shaded
    // along its diagonals.
    addRoundedRectToPath(context, rect, ovalWidth, ovalHeight, corners);
}

void addTabShape(CGContext *context, CGRect rect, float ovalWidth, float ovalHeight, _NSRect tab)
{
    // The tab's x counts from the rectangle's origin. Its min y is not used, since the tab's far
    // edge is the rectangle's max y.
    addTabOutline(context, rect, ovalWidth, ovalHeight, tab.minX(), tab.width(), tab.height(), 0.5);
}

void addTabShapeToPath(CGContext *context, CGRect rect, CGSize tabSize, float ovalWidth, float ovalHeight,
                       float radius, int index)
{
    if (tabSize.width == 0 || tabSize.height == 0) {
        context->addRect(rect);
        return;
    }
    // With an oval size the tab is 128 wide and the step is 135, whatever tabSize.width holds;
    // otherwise the step is the tab's width plus 7. Index 2 therefore starts at 71 + 270 = 341 in
    // the first case, and at 71 + 214 = 285 in the second for tabs 100 wide.
    if (ovalWidth != 0 && ovalHeight != 0)
        addTabOutline(context, rect, ovalWidth, ovalHeight, 71 + index * 135, 128, tabSize.height, radius);
    else
        addTabOutline(context, rect, 0, 0, 71 + index * (tabSize.width + 7), tabSize.width, tabSize.height, radius);
}

void addBubbleShapeToPath(CGContext *context, CGRect rect, CGSize pointer, float ovalWidth, float ovalHeight,
                          int position)
{
    if (pointer.width == 0 || pointer.height == 0) {
        context->addRect(rect);
        return;
    }
    // This comes after the test for an empty pointer, so an unknown position still gives a plain
    // rectangle without a pointer, but adds nothing with one.
    if (position < 0 || position > 7)
        return;
    // The distance of the pointer from the body's corner, in points. A rectangle 30 wide with a
    // pointer 10 wide and an oval width of 4 gets 4 + 10 = 14. The rectangle's width decides, even
    // for pointers on the min-x and max-x sides.
    const qreal inset = rect.width() < 40 ? ovalWidth + (rect.width() - pointer.width) / 2 : 20;
    const bool round = ovalWidth != 0 && ovalHeight != 0;
    // A scale of 1 keeps square-cornered bubbles in points, so both kinds share the code below and
    // nothing is divided by zero.
    const qreal sx = round ? ovalWidth : 1;
    const qreal sy = round ? ovalHeight : 1;
    ScaledSpace space(context, rect, sx, sy);
    const qreal fw = rect.width() / sx;
    const qreal fh = rect.height() / sy;
    // The inset and the pointer's width count in units of the oval width, its height in units of
    // the oval height, whatever the edge.
    const std::vector<OutlineVertex> vertices =
        bubbleVertices(fw, fh, inset / sx, pointer.width / sx, pointer.height / sy, position, round);
    // Both vertices lie on the body's max-x edge for every position, so the point halfway between
    // them does too, and the first corner's arc gets a straight piece leading into it.
    const OutlineVertex &last = vertices.back();
    const OutlineVertex &first = vertices.front();
    addOutline(context, vertices, {(last.x + first.x) / 2, (last.y + first.y) / 2}, 0.5);
}

void addCheckmarkShapeToPath(CGContext *context, CGRect rect, float lineWidth)
{
    const qreal x = rect.minX();
    const qreal y = rect.minY();
    const qreal w = rect.width();
    const qreal h = rect.height();
    context->saveGState();
    // The offsets leave room for a stroke of lineWidth, which the caller applies to this open
    // path. In a 20 by 20 rectangle at the origin with width 5, the points are (2.5, 10), (6.6,
    // 3.5) and (17.5, 17.5).
    context->moveToPoint(x + lineWidth / 2.0, y + h / 2);
    context->addLineToPoint(x + 0.33 * w, y + 0.7 * lineWidth);
    context->addLineToPoint(x + w - lineWidth / 2.0, y + h - lineWidth / 2.0);
    context->restoreGState();
}

void addTriangleShape(CGContext *context, CGRect rect, int facing)
{
    const qreal w = rect.width();
    const qreal h = rect.height();
    if (facing != 0 && facing != 1)
        return;
    // Facing 1 points toward max x and 0 toward min x. In a 30 by 10 rectangle, facing 1 has its
    // base at x 10 and its tip at 28, while facing 0 has them at 20 and 2. The coordinates count
    // from the context's origin.
    const qreal baseX = facing == 1 ? w / 3 : 2 * w / 3;
    const qreal tipX = facing == 1 ? w - h / 5 : h / 5;
    context->saveGState();
    context->moveToPoint(baseX, h / 5);
    context->addLineToPoint(baseX, 4 * h / 5);
    context->addLineToPoint(tipX, h / 2);
    context->closePath();
    context->restoreGState();
}

void addEllipseShape(CGContext *context, CGRect rect)
{
    context->saveGState();
    context->addEllipseInRect(rect);
    context->restoreGState();
}

// Strokes the rectangle at once instead of leaving a path for the caller. The two unnamed sizes
// have no effect, and a null colour keeps the context's stroke colour.
void addDottedRectToPath(CGContext *context, CGRect rect, float, float, const CGColor *color)
{
    context->saveGState();
    context->setShouldAntialias(false);
    if (color)
        context->setStrokeColor(*color);
    context->setLineDash(0, {1, 1});
    context->setLineWidth(1);
    context->strokeRect(rect);
    context->restoreGState();
}

// Draws nothing itself: the shadow applies to what is drawn later, until the graphics state is
// restored, so callers should bracket it with a save and a restore.
void drawSimpleShadow(CGContext *context)
{
    context->setShadowWithColor({3, -6}, 4, CGColor(0, 0, 0, 0.3f));
}

void drawShadowHighlight(CGContext *context)
{
    context->setShadow({-3, 3}, 2);
}

void drawGuidelineCGRect(CGRect rect, const CGColor *color)
{
    // A null colour selects the red guide colour.
    fillGuideFrame(rect, color ? *color : kGuideRed);
}

void drawGuidelineCGRect(CGRect rect)
{
    fillGuideFrame(rect, kGuideRed);
}

void drawGuidelineRect(_NSRect rect)
{
    fillGuideFrame(rect, kGuideRed);
}

void drawColorGuidelineRect(_NSRect rect, const CGColor *color)
{
    fillGuideFrame(rect, color ? *color : kGuideRed);
}

void clearGuidelineRect(_NSRect rect)
{
    // This clears the whole rectangle, not just the frame, so other drawing inside it goes too.
    if (CGContext *context = currentContext())
        context->clearRect(rect);
}

void drawGuideline(_NSPoint from, _NSPoint to, const QColor &color)
{
    CGContext *context = currentContext();
    if (!context)
        return;
    const CGColor c(color.redF(), color.greenF(), color.blueF(), color.alphaF());
    context->setStrokeColor(c);
    context->setFillColor(c);
    BezierPath::strokeLineFromPoint(from, to);
}

CGRect NSRectToCGRect(_NSRect rect)
{
    return rect;
}

void drawTopDivider(_NSRect r)
{
    // The lines are placed from the max-y edge and run downward one unit apart: in a rectangle 100
    // high at y 0 they lie at 68 down to 63.
    const qreal y = r.minY() + r.height() - 32;
    strokeDivider(r.minX(), r.minX() + r.width() + 1,
                  {{y, rgb255(233, 233, 233)},
                   {y - 1, rgb255(234, 224, 223)},
                   {y - 2, rgb255(215, 215, 215)},
                   {y - 3, rgb255(207, 207, 208)},
                   {y - 4, rgb255(191, 191, 191)},
                   {y - 5, CGColor(1, 1, 1, 1)}},
                  DividerAntialias::On);
}

void drawEcoDivider(_NSRect r)
{
    const qreal y = r.minY() + r.height() - 144;
    // The lines stop 5 units short of both sides: a rectangle 100 wide at x 0 gives 5 to 95.
    strokeDivider(r.minX() + 5, r.minX() + 5 + r.width() - 10, {{y, rgb255(191, 191, 191)}, {y - 1, CGColor(1, 1, 1, 1)}},
                  DividerAntialias::OffWhileStroking);
}

void drawDisclosureDivider(_NSRect r)
{
    const qreal y = r.minY() + r.height() - 187;
    strokeDivider(r.minX() + 5, r.minX() + 5 + r.width() - 10,
                  {{y, rgb255(192, 194, 196)},
                   {y - 1, rgb255(217, 218, 219)},
                   {y - 2, rgb255(236, 237, 238)},
                   {y - 3, rgb255(250, 250, 250)}},
                  DividerAntialias::OffWhileStroking);
}

void drawButtonsRowDivider(_NSRect r)
{
    // This one is measured from min y, so the lines stay at 47 down to 44 above it however high
    // the rectangle is.
    const qreal y = r.minY() + 47;
    strokeDivider(r.minX() + 5, r.minX() + 5 + r.width() - 10,
                  {{y, rgb255(166, 168, 171)},
                   {y - 1, rgb255(187, 189, 191)},
                   {y - 2, rgb255(208, 209, 211)},
                   {y - 3, rgb255(229, 229, 231)}},
                  DividerAntialias::OffWhileStroking);
}

void drawVerticalInnerSectionDivider(_NSRect r)
{
    CGContext *context = currentContext();
    if (!context)
        return;
    // strokeDivider draws level lines, so this vertical one does its own saving and restoring of
    // the antialiasing setting.
    const bool before = context->shouldAntialias();
    context->setShouldAntialias(false);
    const CGColor c = rgb255(179, 179, 179, 0.7f);
    context->setStrokeColor(c);
    context->setFillColor(c);
    BezierPath::strokeLineFromPoint({r.minX() + 1, r.minY() + 14}, {r.minX() + 1, r.minY() + r.height() - 13});
    context->setShouldAntialias(before);
}

void drawHorizontalInnerSectionDivider(_NSRect r)
{
    strokeDivider(r.minX() + 20, r.minX() + r.width() - 20, {{r.minY() + 1, rgb255(179, 179, 179, 0.7f)}},
                  DividerAntialias::OffWhileStroking);
}

void drawDivider(_NSRect rect)
{
    // The width is process-wide and is not put back, so lines stroked later elsewhere are 1 wide
    // too until something sets it again.
    BezierPath::setDefaultLineWidth(1);
    strokeLineSet(rect, {{1, 0.75f}, {2, 0.83f}, {3, 0.66f}, {4, 0.67f}});
}

void draw1LineOfRect(_NSRect rect)
{
    BezierPath::setDefaultLineWidth(1);
    strokeLineSet(rect, {{0, 0.95f}, {1, 0.93f}, {2, 0.80f}});
}

void draw2LineOfRect(_NSRect rect)
{
    CGContext *context = currentContext();
    if (!context)
        return;
    context->setShouldAntialias(false);
    // This line takes whatever default width was last set; the two after it use 0, the device's
    // thinnest, and that 0 stays in force after the call.
    strokeSetLine(context, rect, rect.minY() + 1, 0.70f);
    BezierPath::setDefaultLineWidth(0);
    strokeSetLine(context, rect, rect.minY() + 3, 0.72f);
    strokeSetLine(context, rect, rect.minY() + 2, 0.70f);
    context->setShouldAntialias(true);
}

void draw3LineOfRect(_NSRect rect)
{
    CGContext *context = currentContext();
    if (!context)
        return;
    // The fraction is cut off, so a height of 3.9 gives three lines; below 1 the function returns
    // before it touches the default width.
    const int n = int(rect.height());
    if (n < 1)
        return;
    BezierPath::setDefaultLineWidth(0);
    // One line has nothing to rise to: its step is 0 (dividing by n − 1 would give no number).
    const float step = n > 1 ? (0.90f - 0.77f) / float(n - 1) : 0;
    // Every line, the last one too, is stroked without antialiasing: a one-pixel line at a whole
    // coordinate lies on a pixel boundary, which antialiasing would spread over two rows.
    context->setShouldAntialias(false);
    // The grey rises evenly from the first line to the last: with n = 3 the step is 0.065 and the
    // levels are 0.77, 0.835 and 0.90.
    for (int i = 0; i < n; ++i)
        strokeSetLine(context, rect, rect.minY() + i, 0.77f + step * float(i));
    context->setShouldAntialias(true);
}

} // namespace hvui
