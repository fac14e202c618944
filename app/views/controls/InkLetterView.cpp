/*
 * Draws one character in the manner of a segmented display with level, upright and slanting bars.
 * setFLetter stores the character and asks for a repaint; paintEvent then has glyphOf turn it into
 * a set of segment bits and strokesOf turn each bit into lines one unit wide. The added lengths
 * and the colour are read at paint time.
 */
#include "app/views/controls/InkLetterView.h"

#include <QLineF>
#include <QPainter>

#include <vector>

namespace hvapp {

namespace {

using S = InkLetterView;

// The strokes of one segment, y-up in the view's bounds, with the lengths added at the strokes'
// right (X) and upper (Y) ends.
std::vector<QLineF> strokesOf(unsigned segment, qreal X, qreal Y)
{
    // Each segment listed here is three parallel lines one unit apart, with uneven ends that taper
    // the bar. Top's middle line runs from 3 to 21 and its neighbours from 4 to 20; with X at 2
    // the right ends move to 23 and 22 while the left ends stay.
    switch (segment) {
    case S::Top: return {{4, 35, 20 + X, 35}, {3, 34, 21 + X, 34}, {4, 33, 20 + X, 33}};
    case S::Bottom: return {{4, 1, 20 + X, 1}, {3, 2, 21 + X, 2}, {4, 3, 20 + X, 3}};
    case S::LeftTop: return {{1, 19, 1, 32 + Y}, {2, 20, 2, 33 + Y}, {3, 21, 3, 31 + Y}};
    case S::LeftBottom: return {{1, 4, 1, 17 + Y}, {2, 3, 2, 16 + Y}, {3, 5, 3, 15 + Y}};
    case S::RightTop: return {{23, 19, 23, 32 + Y}, {22, 20, 22, 33 + Y}, {21, 21, 21, 31 + Y}};
    case S::RightBottom: return {{23, 4, 23, 17 + Y}, {22, 3, 22, 16 + Y}, {21, 5, 21, 15 + Y}};
    case S::West: return {{2, 17, 10 + X, 17}, {1, 18, 11 + X, 18}, {2, 19, 10 + X, 19}};
    case S::East: return {{14, 17, 22 + X, 17}, {13, 18, 23 + X, 18}, {14, 19, 22 + X, 19}};
    // The one segment that grows at both ends: with Y at 2 its outer lines run from 34 down to 20.
    case S::North: return {{11, 32 + Y, 11, 22 - Y}, {12, 32 + Y, 12, 19 - Y}, {13, 32 + Y, 13, 22 - Y}};
    case S::South: return {{11, 4, 11, 14 + Y}, {12, 4, 12, 17 + Y}, {13, 4, 13, 14 + Y}};
    // The four diagonals arrive here. The code below tests for three of them, so any other value
    // is drawn as SouthWest.
    default: break;
    }
    // The diagonals: staircases of short vertical strokes (x, a) to (x, b + Y).
    static constexpr int kUpper[9][3] = {{3, 32, 33}, {4, 30, 32}, {5, 28, 31}, {6, 26, 30}, {7, 25, 29},
                                         {8, 23, 28}, {9, 22, 26}, {10, 20, 23}, {11, 19, 21}};
    // The upper table descends towards the centre and this one climbs to it, so as they stand they
    // give the two western diagonals.
    static constexpr int kLower[9][3] = {{3, 3, 4},   {4, 4, 6},   {5, 5, 8},   {6, 6, 10}, {7, 7, 11},
                                         {8, 8, 13},  {9, 10, 14}, {10, 13, 16}, {11, 15, 17}};
    const bool upper = segment == S::NorthWest || segment == S::NorthEast;
    const bool mirrored = segment == S::NorthEast || segment == S::SouthEast;
    std::vector<QLineF> lines;
    for (const auto &step : upper ? kUpper : kLower) {
        // Mirrored about x 12, the middle line of North and South: the step {3, 32, 33} moves to x
        // 21 for NorthEast.
        const qreal x = mirrored ? 24 - step[0] : step[0];
        lines.emplace_back(x, step[1], x, step[2] + Y);
    }
    return lines;
}

} // namespace

InkLetterView::InkLetterView(const QRect &frame, QWidget *parent) : QWidget(parent)
{
    // Only the frame's origin is used; the size is fixed because the strokes have fixed
    // coordinates.
    setGeometry(frame.x(), frame.y(), kWidth, kHeight);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

unsigned InkLetterView::glyphOf(signed char letter)
{
    char c = letter;
    // Small letters share the capitals' glyphs: 'g' becomes 'G'.
    if (c >= 'a' && c <= 'z')
        c = char(c - 'a' + 'A');
    switch (c) {
    case '*': return North | South | NorthWest | SouthWest | NorthEast | SouthEast;
    case '+': return North | South | East | West;
    case '-': return East | West;
    case '_': return Bottom;
    // The slash, NorthEast with SouthWest, tells zero from 'O'. '1' and 'I' have the same glyph,
    // as do '5' and 'S'.
    case '0': return Top | Bottom | LeftTop | LeftBottom | RightTop | RightBottom | NorthEast | SouthWest;
    case '1': return North | South;
    case '2': return Top | RightTop | East | West | LeftBottom | Bottom;
    case '3': return Top | RightTop | RightBottom | Bottom | East;
    case '4': return LeftTop | RightTop | RightBottom | East | West;
    case '5': return Top | LeftTop | East | West | RightBottom | Bottom;
    case '6': return Top | LeftTop | LeftBottom | East | West | RightBottom | Bottom;
    case '7': return Top | NorthEast | SouthWest;
    case '8': return Top | Bottom | LeftTop | LeftBottom | RightTop | RightBottom | East | West;
    case '9': return Top | Bottom | LeftTop | RightTop | RightBottom | East | West;
    case 'A': return Top | LeftTop | RightTop | LeftBottom | RightBottom | East | West;
    case 'B': return Top | Bottom | North | South | RightTop | RightBottom | East;
    case 'C': return Top | Bottom | LeftTop | LeftBottom;
    case 'D': return Top | Bottom | North | South | RightTop | RightBottom;
    case 'E': return Top | Bottom | LeftTop | LeftBottom | West;
    case 'F': return Top | LeftTop | LeftBottom | West;
    case 'G': return Top | Bottom | LeftTop | LeftBottom | RightBottom | East;
    case 'H': return LeftTop | LeftBottom | RightTop | RightBottom | East | West;
    case 'I': return North | South;
    case 'J': return Bottom | LeftBottom | RightTop | RightBottom;
    case 'K': return LeftTop | LeftBottom | West | NorthEast | SouthEast;
    case 'L': return LeftTop | LeftBottom | Bottom;
    case 'M': return LeftTop | LeftBottom | RightTop | RightBottom | NorthWest | NorthEast;
    case 'N': return LeftTop | LeftBottom | RightTop | RightBottom | NorthWest | SouthEast;
    case 'O': return Top | Bottom | LeftTop | LeftBottom | RightTop | RightBottom;
    case 'P': return Top | LeftTop | LeftBottom | RightTop | East | West;
    case 'Q': return Top | Bottom | LeftTop | LeftBottom | RightTop | RightBottom | SouthEast;
    case 'R': return Top | LeftTop | LeftBottom | RightTop | East | West | SouthEast;
    case 'S': return Top | Bottom | LeftTop | RightBottom | East | West;
    case 'T': return Top | North | South;
    case 'U': return Bottom | LeftTop | LeftBottom | RightTop | RightBottom;
    case 'V': return LeftTop | LeftBottom | SouthWest | NorthEast;
    case 'W': return LeftTop | LeftBottom | RightTop | RightBottom | SouthWest | SouthEast;
    case 'X': return NorthWest | NorthEast | SouthWest | SouthEast;
    case 'Y': return NorthWest | NorthEast | South;
    case 'Z': return Top | Bottom | NorthEast | SouthWest;
    // A space or any other character not listed has no segments, and paintEvent then leaves the
    // view empty.
    default: return 0;
    }
}

void InkLetterView::setFLetter(char letter)
{
    // The cast gives the same number whether plain char is signed or not: byte 0xE9 becomes -23,
    // which matches no case in glyphOf.
    _fLetter = static_cast<signed char>(letter);
    update();
}

QString InkLetterView::description() const
{
    // The casts fit the arguments to the format, which converts nothing itself: %f needs a double
    // where x() and width() give an int.
    return QString::asprintf("InkLetterView %p\n     origin.x %f\n     origin.y %f\n   size.width %f\n  size.height %f\n"
                             "          char %d",
                             static_cast<const void *>(this), double(x()), double(y()), double(width()), double(height()),
                             int(_fLetter));
}

void InkLetterView::paintEvent(QPaintEvent *)
{
    const unsigned glyph = glyphOf(_fLetter);
    if (!glyph)
        return;
    QPainter painter(this);
    // Without smoothing, the one-unit lines stay crisp and do not blend into their neighbours.
    painter.setRenderHint(QPainter::Antialiasing, false);
    // y-up: the origin at the bottom left.
    painter.translate(0, height());
    // Together with the shift above this maps y to height minus y: in a view 36 high, y 35 lands 1
    // below the top edge.
    painter.scale(1, -1);
    // With no valid colour set, the painter's initial pen is used, which Qt takes from the
    // widget's palette.
    QPen pen(_fColor.isValid() ? _fColor : painter.pen().color());
    pen.setWidthF(1.0);
    // Flat caps stop each line at its listed ends; QPen's default square caps would add half a
    // unit at both and spoil the taper.
    pen.setCapStyle(Qt::FlatCap);
    painter.setPen(pen);
    // Shifting visits one bit at a time, so each segment has to be a single bit between Top and
    // SouthEast to be drawn.
    for (unsigned segment = Top; segment <= SouthEast; segment <<= 1)
        if (glyph & segment)
            for (const QLineF &line : strokesOf(segment, _fXadd, _fYadd))
                painter.drawLine(line);
}

} // namespace hvapp
