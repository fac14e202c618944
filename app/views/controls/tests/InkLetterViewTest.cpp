/*
 * Checks the ink letter view in two ways: through the segment bits glyphOf returns and through the
 * pixels a real paint leaves. The pixel tests draw one character on a transparent image, so a
 * nonzero alpha means that a stroke touched the pixel. The helpers then read single pixels, count
 * the lit ones or print the image as text for a failure message. Rows are given y-up, as the view
 * draws them, and turned into image rows in one place.
 */
#include "app/views/controls/InkLetterView.h"

#include "testsupport/ImageExpectations.h"

#include <QImage>

#include <gtest/gtest.h>

using namespace hvapp;

namespace {

class InkLetterViewTest : public ::testing::Test {
protected:
    // Qt needs an application object before the first widget is built, so this runs once ahead of
    // the suite's tests.
    static void SetUpTestSuite() { testsupport::ensureWidgetApplication(); }

    // The character drawn on a transparent image of the view's size.
    static QImage drawn(char letter, const QColor &color = Qt::black)
    {
        // The frame asked for is larger than the view on purpose; the image below takes the size
        // the view really has.
        InkLetterView view(QRect(0, 0, 100, 100));
        view.setFColor(color);
        view.setFLetter(letter);
        QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        // DrawChildren alone leaves out the window background, which would otherwise fill the
        // image and make every pixel count as lit.
        view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    }
    // The pixel right of x and just under the line y (y-up), where a stroke along y lands.
    static bool lit(const QImage &image, int x, int yUp) { return qAlpha(image.pixel(x, image.height() - yUp)) != 0; }
    // Counts touched pixels of whatever colour, so zero proves that nothing was drawn.
    static int litCount(const QImage &image)
    {
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                count += qAlpha(image.pixel(x, y)) != 0;
        return count;
    }
    // One text line per image row, top row first, with # for a touched pixel.
    static std::string picture(const QImage &image)
    {
        std::string out;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                out += qAlpha(image.pixel(x, y)) ? '#' : '.';
            out += '\n';
        }
        return out;
    }
};

TEST_F(InkLetterViewTest, TheViewIsTwentyFourByThirtySixAtTheAskedOrigin)
{
    // The frames cover a size too large in one direction and too small in the other, an empty one,
    // and an origin left of the parent.
    for (const QRect &frame : {QRect(7, 9, 100, 5), QRect(0, 0, 0, 0), QRect(-3, 40, 24, 36)}) {
        InkLetterView view(frame);
        EXPECT_EQ(view.geometry(), QRect(frame.topLeft(), QSize(24, 36)));
        EXPECT_EQ(view.fXadd(), 1.0f);
        EXPECT_EQ(view.fYadd(), 1.0f);
    }
    InkLetterView view(QRect(3, 4, 1, 1));
    view.setFLetter('A');
    EXPECT_EQ(view.description(),
              QString::asprintf("InkLetterView %p\n     origin.x 3.000000\n     origin.y 4.000000\n   size.width 24.000000\n"
                                "  size.height 36.000000\n          char 65",
                                static_cast<const void *>(&view)));
}

TEST_F(InkLetterViewTest, LettersShareOneGlyphForBothCasesAndSomeGlyphsAreShared)
{
    for (char c = 'a'; c <= 'z'; ++c) {
        EXPECT_EQ(InkLetterView::glyphOf(c), InkLetterView::glyphOf(char(c - 'a' + 'A'))) << c;
        EXPECT_NE(InkLetterView::glyphOf(c), 0u) << c;
    }
    EXPECT_EQ(drawn('a'), drawn('A'));
    EXPECT_EQ(drawn('I'), drawn('1'));
    EXPECT_EQ(InkLetterView::glyphOf('1'), unsigned(InkLetterView::North | InkLetterView::South));
    using S = InkLetterView;
    EXPECT_EQ(S::glyphOf('0'), unsigned(S::Top | S::Bottom | S::LeftTop | S::LeftBottom | S::RightTop | S::RightBottom |
                                        S::NorthEast | S::SouthWest));
    EXPECT_EQ(S::glyphOf('7'), unsigned(S::Top | S::NorthEast | S::SouthWest));
    // The slash of 0 and 7 runs from the upper right to the lower left.
    const QImage zero = drawn('0');
    // These points lie near the ends of the slash, inside the box strokes: y 31 is image row 36 -
    // 31 = 5, and y 5 is row 31. The other two corners must stay dark, which rules out a slash
    // leaning the other way.
    EXPECT_TRUE(lit(zero, 20, 31) && lit(zero, 4, 5)) << picture(zero);
    EXPECT_FALSE(lit(zero, 4, 31) || lit(zero, 20, 5)) << picture(zero);
}

TEST_F(InkLetterViewTest, CharactersWithoutAGlyphDrawNothing)
{
    // The last two have the high bit set and are negative as signed char, so they test the lookup
    // below zero. Failures print the number because some of these characters are not printable.
    for (char c : {' ', '.', ',', '/', ':', '?', '@', '[', '\\', '^', '`', '|', '\'', '\x7f', '\x01', char(0xC9), char(0x80)}) {
        EXPECT_EQ(InkLetterView::glyphOf(c), 0u) << int(c);
        EXPECT_EQ(litCount(drawn(c)), 0) << int(c);
    }
}

TEST_F(InkLetterViewTest, SegmentsAreHardEdgedLinesInTheViewsColour)
{
    // The middle bar of the hyphen: West from x 1 to 12, East from 13 to 24, on the row y 18.
    const QImage hyphen = drawn('-', QColor(200, 30, 40));
    // Column 12, where the two halves meet, is left unchecked.
    for (int x = 1; x <= 11; ++x)
        EXPECT_TRUE(lit(hyphen, x, 18)) << x << '\n' << picture(hyphen);
    for (int x = 13; x <= 23; ++x)
        EXPECT_TRUE(lit(hyphen, x, 18)) << x << '\n' << picture(hyphen);
    EXPECT_FALSE(lit(hyphen, 0, 18));
    // The bar is several lines thick, so the rows tested keep at least 6 points away from y 18.
    for (int yUp : {1, 5, 12, 24, 30, 36})
        for (int x = 0; x < 24; ++x)
            EXPECT_FALSE(lit(hyphen, x, yUp)) << x << ", " << yUp;
    // No antialiasing: every pixel is either untouched or the colour itself.
    for (char c : {'-', 'X', '8', 'M', '*'}) {
        const QImage image = drawn(c, QColor(200, 30, 40));
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                // A blended edge would have an alpha between 0 and 255 and so differ from the
                // opaque colour.
                const QRgb pixel = image.pixel(x, y);
                if (qAlpha(pixel))
                    EXPECT_EQ(pixel, qRgb(200, 30, 40)) << c << " at " << x << ", " << y;
            }
    }
    // Segments add up: 8 is the box of O and the bar of the hyphen, pixel for pixel.
    const QImage eight = drawn('8'), box = drawn('O'), bar = drawn('-');
    // O serves as the box because 0 also has the slash. Comparing for equality catches extra
    // pixels in the 8 as well as lost ones.
    for (int y = 0; y < 36; ++y)
        for (int x = 0; x < 24; ++x)
            EXPECT_EQ(qAlpha(eight.pixel(x, y)) != 0, qAlpha(box.pixel(x, y)) != 0 || qAlpha(bar.pixel(x, y)) != 0) << x << ", " << y;
}

} // namespace
