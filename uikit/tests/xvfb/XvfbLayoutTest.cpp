#include "uikit/DrawingUtils.h"
#include "uikit/FramelessWindowPopup.h"
#include "uikit/GradButton.h"
#include "uikit/GradientShading.h"
#include "uikit/HVFramelessDialogController.h"
#include "uikit/HVFramelessWindow.h"
#include "uikit/HVHelpViewController.h"
#include "uikit/HVStaticMethods.h"

#include "platform/ui/CGContext.h"
#include "testsupport/ImageExpectations.h"
#include "testsupport/XvfbServer.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTest>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

// What the kit's windows look like on a real X screen, from their screenshots: texts inside the
// areas drawn for them, shadings that follow the layout, lines on whole pixels. Every screenshot is
// kept in the build folder's test-images as "xvfb-layout-<name>.png".

namespace {

// One Xvfb server and one application for the whole program: the kit keeps widgets made once
// (the shared pop-up, the class-wide help window), which must outlive every test.
bool startApplication()
{
    static testsupport::XvfbServer *const server = new testsupport::XvfbServer(800, 600);
    if (server->display().empty())
        return false;
    if (!QCoreApplication::instance()) {
        ::setenv("DISPLAY", server->display().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static char name[] = "uikit_xvfb_layout_tests";
        static char *argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
    return QGuiApplication::platformName() == QStringLiteral("xcb");
}

// The window's pixels as the X server's screen shows them.
QImage shoot(QWidget *window, const QString &name)
{
    QTest::qWait(300);
    const QImage image = window->screen()
                             ->grabWindow(0, window->x(), window->y(), window->width(), window->height())
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    image.save(testsupport::imageOutputFolder() + QStringLiteral("/xvfb-layout-") + name + QStringLiteral(".png"));
    return image;
}

int luminance(QRgb p)
{
    return (qRed(p) * 299 + qGreen(p) * 587 + qBlue(p) * 114) / 1000;
}

// Dark text on the kit's light backgrounds.
bool darkInk(QRgb p)
{
    return luminance(p) < 140;
}

// The pop-up's white text on its blue bubble (whose red stays below 60), its faint edges too.
bool whiteInk(QRgb p)
{
    return qRed(p) > 90 && qGreen(p) > 150;
}

bool bubbleBlue(QRgb p)
{
    return qBlue(p) > qRed(p) + 40;
}

// A run of rows holding ink, top and bottom included: one line of text.
struct Band {
    int top;
    int bottom;
    int height() const { return bottom - top + 1; }
};

// The runs of rows of `area` in which some pixel is ink; runs at most `joinGap` rows apart are one
// (the tail of a comma or an underscore below a line of large text).
std::vector<Band> inkBands(const QImage &image, const QRect &area, const std::function<bool(QRgb)> &isInk,
                           int joinGap = 0)
{
    std::vector<Band> bands;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y) {
        bool ink = false;
        for (int x = r.left(); x <= r.right() && !ink; ++x)
            ink = isInk(image.pixel(x, y));
        if (!ink)
            continue;
        if (bands.empty() || y - bands.back().bottom - 1 > joinGap)
            bands.push_back({y, y});
        bands.back().bottom = y;
    }
    return bands;
}

// The rightmost column of `area` holding ink, or -1.
int rightmostInk(const QImage &image, const QRect &area, const std::function<bool(QRgb)> &isInk)
{
    const QRect r = area.intersected(image.rect());
    for (int x = r.right(); x >= r.left(); --x) {
        for (int y = r.top(); y <= r.bottom(); ++y) {
            if (isInk(image.pixel(x, y)))
                return x;
        }
    }
    return -1;
}

// How many lines `text` takes when wrapped to `width` in `font` as a text view wraps it.
int wrappedLines(const QString &text, const QFont &font, qreal width, QTextOption::WrapMode wrap)
{
    int lines = 0;
    for (const QString &paragraph : text.split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(wrap);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
            line.setLineWidth(width);
        layout.endLayout();
        lines += std::max(1, layout.lineCount());
    }
    return lines;
}

QString describe(const std::vector<Band> &bands)
{
    QString text;
    for (const Band &b : bands)
        text += QStringLiteral("[%1..%2] ").arg(b.top).arg(b.bottom);
    return text;
}

QRect inWindow(QWidget *widget)
{
    return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
}

} // namespace

// The dialog's header text lies inside the light band below the title, clear of the band's dark top
// edge and of the divider under it, in every state that shows one.
TEST(XvfbLayoutTest, DialogHeaderTextLiesInsideItsBand)
{
    ASSERT_TRUE(startApplication()) << "Xvfb did not start";
    for (int state : {0, 2, 7}) {
        auto dialog = hvui::HVFramelessDialogController::create();
        ASSERT_NE(dialog, nullptr);
        dialog->setFDriveName(QStringLiteral("Roamcase <b>A</b>"));
        dialog->setOverwriteDynamicString(QStringLiteral("<img src=x>.txt"));
        dialog->doStateChange(state);
        dialog->window()->move(20, 40);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog->window()));
        const QImage image = shoot(dialog->window(), QStringLiteral("dialog-header-%1").arg(state));

        // Down the column at x 12, left of every text: the band's top edge is the darkest row below
        // the title, and the divider starts where the band's colour first steps.
        const int column = 12;
        int edge = 30;
        for (int y = 30; y < 70; ++y) {
            if (luminance(image.pixel(column, y)) < luminance(image.pixel(column, edge)))
                edge = y;
        }
        int divider = -1;
        for (int y = edge + 6; y < 140 && divider < 0; ++y) {
            const QRgb above = image.pixel(column, y - 1);
            const QRgb here = image.pixel(column, y);
            if (std::abs(qRed(here) - qRed(above)) > 4 || std::abs(qGreen(here) - qGreen(above)) > 4
                || std::abs(qBlue(here) - qBlue(above)) > 4)
                divider = y;
        }
        ASSERT_LT(luminance(image.pixel(column, edge)), 100) << "state " << state << ": the band's dark top edge";
        ASSERT_GT(divider, edge) << "state " << state << ": the divider under the band";

        const QRect band(20, edge + 1, image.width() - 40, divider - edge - 1);
        const std::vector<Band> bands = inkBands(image, band, darkInk);
        ASSERT_FALSE(bands.empty()) << "state " << state << ": the header shows its text";
        EXPECT_GE(bands.front().top, edge + 4)
            << "state " << state << ": the text's top rows are clear of the band's edge at row " << edge << "; ink "
            << describe(bands).toStdString();
        EXPECT_LE(bands.back().bottom, divider - 3)
            << "state " << state << ": the text ends above the divider at row " << divider << "; ink "
            << describe(bands).toStdString();
        const QFontMetrics metrics(dialog->guidanceText()->font());
        for (const Band &b : bands)
            EXPECT_GE(b.height(), metrics.capHeight() - 1) << "state " << state << ": a whole line of text";
    }
}

// The text beside state 2's check box shows every line it wraps to, its lowest ink above the
// field's bottom.
TEST(XvfbLayoutTest, WarningCheckBoxTextShowsEveryLine)
{
    ASSERT_TRUE(startApplication()) << "Xvfb did not start";
    auto dialog = hvui::HVFramelessDialogController::create();
    ASSERT_NE(dialog, nullptr);
    dialog->doStateChange(2);
    dialog->window()->move(20, 40);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog->window()));
    const QImage image = shoot(dialog->window(), QStringLiteral("dialog-warning-checkbox"));

    QLabel *label = dialog->textField(QStringLiteral("fWarningIUnderstandLabel"));
    ASSERT_NE(label, nullptr);
    const QRect field = inWindow(label);
    const QFontMetrics metrics(label->font());
    const int lines = wrappedLines(label->text(), label->font(), label->contentsRect().width(), QTextOption::WordWrap);
    ASSERT_GE(lines, 2) << "the text wraps at this width, which is what is looked at";
    const std::vector<Band> bands = inkBands(image, field, darkInk);
    EXPECT_EQ(int(bands.size()), lines) << "ink in " << describe(bands).toStdString();
    for (const Band &b : bands)
        EXPECT_GE(b.height(), metrics.capHeight() - 1) << "a whole line; ink in " << describe(bands).toStdString();
    ASSERT_FALSE(bands.empty());
    EXPECT_LE(bands.back().bottom, field.bottom() - 2) << "the last line ends above the field's bottom row " << field.bottom();
}

// The hover pop-up shows every line of its text, the last one whole, and a text longer than its
// box (a long word too) stays inside the blue bubble.
TEST(XvfbLayoutTest, PopupTextLiesWithinTheBubble)
{
    ASSERT_TRUE(startApplication()) << "Xvfb did not start";
    hvui::FramelessWindowPopup *popup = hvui::HVStaticMethods::framelessWindowPopup();
    QPlainTextEdit *text = popup->fRolloverView()->fTextView();
    const struct {
        const char *name;
        QString text;
    } cases[] = {
        {"default", text->toPlainText()},
        {"long", QStringLiteral("Email Last Backup:\nRoamcase_Photos_Archive_Summer_Holidays_2026\n13,201 Files on "
                                "the drive named Roamcase A\n55.1 GB")},
    };
    for (const auto &c : cases) {
        text->setPlainText(c.text);
        popup->move(40, 40);
        popup->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
        const QImage image = shoot(popup, QStringLiteral("popup-") + QString::fromLatin1(c.name));
        popup->hide();

        // The bubble's body: the blue rows and columns through its middle, away from the pointer.
        const int midX = image.width() / 3;
        int bodyBottom = -1;
        int bodyTop = -1;
        for (int y = 0; y < image.height(); ++y) {
            if (bubbleBlue(image.pixel(midX, y))) {
                bodyTop = bodyTop < 0 ? y : bodyTop;
                bodyBottom = y;
            }
        }
        ASSERT_GE(bodyTop, 0) << c.name << ": the blue bubble";
        const int midY = (bodyTop + bodyBottom) / 2;
        int bodyRight = -1;
        for (int x = 0; x < image.width(); ++x) {
            if (bubbleBlue(image.pixel(x, midY)))
                bodyRight = x;
        }

        const QFontMetrics metrics(text->font());
        const int lines = wrappedLines(c.text, text->font(), text->viewport()->width(), text->wordWrapMode());
        const std::vector<Band> bands = inkBands(image, image.rect(), whiteInk, 4);
        EXPECT_EQ(int(bands.size()), lines) << c.name << ": every line shows; ink in " << describe(bands).toStdString();
        for (const Band &b : bands)
            EXPECT_GE(b.height(), metrics.capHeight() - 1) << c.name << ": a whole line; ink in " << describe(bands).toStdString();
        ASSERT_FALSE(bands.empty()) << c.name;
        EXPECT_GE(bands.front().top, bodyTop + 3) << c.name << ": the text starts inside the bubble";
        EXPECT_LE(bands.back().bottom, bodyBottom - 3)
            << c.name << ": the last line ends inside the bubble, whose body ends at row " << bodyBottom;
        EXPECT_LE(rightmostInk(image, image.rect(), whiteInk), bodyRight - 3)
            << c.name << ": the text stays left of the bubble's right edge at column " << bodyRight;
    }
}

// The right-end segment (scheme 19) is shaded from top to bottom as the left end (18) is: each row
// one colour, the two ends mirror images of each other.
TEST(XvfbLayoutTest, SegmentEndsAreShadedAlike)
{
    ASSERT_TRUE(startApplication()) << "Xvfb did not start";
    QWidget window;
    window.setWindowFlags(Qt::FramelessWindowHint);
    window.setAutoFillBackground(true);
    window.setPalette(QPalette(QColor(128, 128, 128)));
    window.resize(440, 70);
    hvui::GradButton *ends[2] = {};
    for (int i = 0; i < 2; ++i) {
        ends[i] = new hvui::GradButton(&window);
        ends[i]->setFScheme(18 + i);
        ends[i]->cell()->setFStateFlag(hvui::kStateNormal);
        ends[i]->setGeometry(10 + i * 220, 10, 200, 50);
    }
    window.move(0, 0);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QImage image = shoot(&window, QStringLiteral("segments"));
    const QImage left = image.copy(10, 10, 200, 50);
    const QImage right = image.copy(230, 10, 200, 50);

    int uneven = 0;
    QString first;
    for (int y = 4; y < 46; ++y) {
        const QColor middle = right.pixelColor(100, y);
        for (int x = 4; x < 196; ++x) {
            const QColor p = right.pixelColor(x, y);
            if (std::abs(p.red() - middle.red()) > 2 || std::abs(p.green() - middle.green()) > 2
                || std::abs(p.blue() - middle.blue()) > 2) {
                if (uneven++ == 0)
                    first = QStringLiteral("(%1, %2) is %3, the row's middle %4").arg(x).arg(y).arg(p.name(), middle.name());
            }
        }
    }
    EXPECT_EQ(uneven, 0) << "pixels of the right end off their row's colour, first " << first.toStdString();
    EXPECT_TRUE(testsupport::imagesMatch(right, left.mirrored(true, false), 3, 8, QStringLiteral("xvfb-layout-segment-mirror")));
}

// The help window's header is one background from its left to its right edge: its top-right
// corner shows nothing darker behind it.
TEST(XvfbLayoutTest, HelpWindowCornersShowTheBackground)
{
    ASSERT_TRUE(startApplication()) << "Xvfb did not start";
    auto help = hvui::HVHelpViewController::create();
    ASSERT_NE(help, nullptr);
    help->window()->move(0, 0);
    help->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(help->window()));
    const QImage image = shoot(help->window(), QStringLiteral("help"));
    const int w = image.width();
    int off = 0;
    QString first;
    // The header's rows, right of the about link, against the same row left of the header text;
    // the right rim against the left rim.
    auto compare = [&](int x, int y, int mirrorX) {
        const QColor p = image.pixelColor(x, y);
        const QColor q = image.pixelColor(mirrorX, y);
        if (std::abs(p.red() - q.red()) > 3 || std::abs(p.green() - q.green()) > 3 || std::abs(p.blue() - q.blue()) > 3) {
            if (off++ == 0)
                first = QStringLiteral("(%1, %2) is %3, (%4, %2) %5").arg(x).arg(y).arg(p.name()).arg(mirrorX).arg(q.name());
        }
    };
    for (int y = 6; y < 40; ++y) {
        for (int x = w - 18; x < w - 8; ++x)
            compare(x, y, 12);
    }
    for (int y = 10; y < std::min(image.height(), 470); ++y) {
        for (int x = w - 8; x < w; ++x)
            compare(x, y, w - 1 - x);
    }
    EXPECT_EQ(off, 0) << "pixels of the right side off the background, first " << first.toStdString();
    help->window()->close();
}

namespace {
// A view that draws line sets (y-up, as the help window does) on a plain grey.
class LineSetView : public QWidget {
public:
    using QWidget::QWidget;
    std::vector<platform::ui::CGRect> sets;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(40, 40, 40));
        platform::ui::CGContext context(&painter, platform::ui::CGContext::Orientation::YUp, height());
        platform::ui::CGContext::CurrentScope current(&context);
        for (const platform::ui::CGRect &r : sets)
            hvui::draw3LineOfRect(r);
    }
};
} // namespace

// Each line of draw3LineOfRect lights one whole row: a one-line set exactly one row in its grey,
// a four-line set four rows, none blurred into a fifth.
TEST(XvfbLayoutTest, LineSetLinesLightWholeRows)
{
    ASSERT_TRUE(startApplication()) << "Xvfb did not start";
    LineSetView view;
    view.setWindowFlags(Qt::FramelessWindowHint);
    view.resize(200, 100);
    const struct {
        int lines;
        platform::ui::CGRect rect;
        int fromX;
    } cases[] = {{1, platform::ui::CGRect(10, 70, 80, 1), 10}, {4, platform::ui::CGRect(110, 30, 190, 4), 110}};
    for (const auto &c : cases)
        view.sets.push_back(c.rect);
    view.move(0, 0);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const QImage image = shoot(&view, QStringLiteral("line-sets"));
    const QColor paper(40, 40, 40);
    for (const auto &c : cases) {
        const int x = c.fromX + 30;
        std::vector<int> lit;
        QString greys;
        for (int y = 0; y < image.height(); ++y) {
            if (image.pixelColor(x, y) != paper) {
                lit.push_back(y);
                greys += QStringLiteral("%1:%2 ").arg(y).arg(image.pixelColor(x, y).red());
            }
        }
        EXPECT_EQ(int(lit.size()), c.lines) << c.lines << "-line set, rows lit " << greys.toStdString();
        ASSERT_FALSE(lit.empty());
        // Bottom to top (y-up), white 0.77 rising to 0.90, each row its line's grey alone.
        for (size_t i = 0; i < lit.size() && int(i) < c.lines; ++i) {
            const double white = c.lines > 1 ? 0.77 + 0.13 * double(i) / (c.lines - 1) : 0.77;
            const int y = lit[lit.size() - 1 - i];
            EXPECT_NEAR(image.pixelColor(x, y).red(), white * 255, 2) << c.lines << "-line set, line " << i << " at row " << y;
        }
    }
}
