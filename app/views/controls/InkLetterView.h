#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace hvapp {

// One character as the drives' electronic-ink label display shows it: a glyph of up to fourteen
// straight segments, each a few parallel one-point lines drawn y-up without antialiasing, so it
// looks like the display's pixel segments. The view is 24 × 36 points whatever size it is given,
// draws no background and shows one character in one colour. Letters share one glyph for both
// cases; a character without a glyph (the space, a full stop, a byte with the high bit set, ...)
// draws nothing. Main thread only.
class InkLetterView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 24;
    static constexpr int kHeight = 36;

    // The view at the frame's origin (top-left in the parent), 24 × 36 whatever size was asked.
    explicit InkLetterView(const QRect &frame = QRect(), QWidget *parent = nullptr);

    // The segments, in the order of the glyph bits.
    enum Segment : unsigned {
        Top = 1u << 0,
        Bottom = 1u << 1,
        LeftTop = 1u << 2,
        LeftBottom = 1u << 3,
        RightTop = 1u << 4,
        RightBottom = 1u << 5,
        West = 1u << 6,
        East = 1u << 7,
        North = 1u << 8,
        South = 1u << 9,
        NorthWest = 1u << 10,
        NorthEast = 1u << 11,
        SouthWest = 1u << 12,
        SouthEast = 1u << 13,
    };
    // The segments a character lights (0: no glyph).
    static unsigned glyphOf(signed char letter);

    signed char fLetter() const { return _fLetter; }
    // Stores the character and asks for a redraw.
    void setFLetter(char letter);
    QColor fColor() const { return _fColor; }
    // Keeps the colour (an invalid one clears it: the painter's pen colour stays); no redraw.
    void setFColor(const QColor &color) { _fColor = color; }
    float fXadd() const { return _fXadd; }
    float fYadd() const { return _fYadd; }

    QString description() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    float _fXadd = 1.0f;
    float _fYadd = 1.0f;
    signed char _fLetter = 0;
    QColor _fColor;
};

} // namespace hvapp
