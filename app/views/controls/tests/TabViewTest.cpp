#include "app/views/controls/TabView.h"

#include "uikit/GradButton.h"

#include "testsupport/ImageExpectations.h"

#include <QFont>
#include <QFontMetricsF>
#include <QImage>

#include <gtest/gtest.h>

#include <optional>

using platform::ui::CGRect;
using testsupport::pixelNear;

using namespace hvapp;

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kOut = 744;

class TabViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testsupport::ensureWidgetApplication(); }

    void SetUp() override
    {
        window.resize(kWidth, kHeight);
        view = new TabView(&window);
        view->setGeometry(0, 0, kWidth, kHeight);
        for (int i = 0; i < 4; ++i) {
            buttons[i] = new hvui::GradButton(&window);
            view->setTabButton(i, buttons[i]);
        }
    }

    // Renders the view alone on white, y down as images are.
    QImage render()
    {
        QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        view->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    }

    // The y-down row of a y-up point in the view.
    static int row(double yUp) { return kHeight - 1 - int(yUp); }

    QWidget window;
    TabView *view = nullptr;
    hvui::GradButton *buttons[4] = {};
};

TEST_F(TabViewTest, PlacesTheTabButtonsBesideTheRaisedTab)
{
    struct Case {
        int selected;
        double raisedTab; // from the panel body's left edge
        int xs[4];
    };
    const Case cases[] = {
        {0, 69, {kOut, 214, 345, 476}},
        {1, 202, {81, kOut, 347, 478}},
        {3, 464, {81, 212, 343, kOut}},
        // No such screen: every button in the row, the tab where Home's would be.
        {7, 71, {81, 212, 343, 474}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.selected);
        view->setFSelectedTab(c.selected);
        EXPECT_EQ(TabView::raisedTabOffset(c.selected), c.raisedTab);
        for (int i = 0; i < 4; ++i) {
            // y-up 439 in the view, 29 high: 12 from the top.
            EXPECT_EQ(buttons[i]->geometry(), QRect(c.xs[i], 12, 124, 29)) << "button " << i;
            EXPECT_EQ(TabView::tabButtonFrame(i, c.selected, kHeight), CGRect(c.xs[i], 439, 124, 29));
        }
    }
}

TEST_F(TabViewTest, ButtonsFollowTheSizeAndAParentOfTheirOwn)
{
    view->setFSelectedTab(1);
    view->resize(kWidth, 500);
    EXPECT_EQ(buttons[0]->geometry(), QRect(81, 12, 124, 29));

    // A button in a row widget placed elsewhere in the window lands at the same window position.
    QWidget row(&window);
    row.setGeometry(50, 5, 600, 60);
    hvui::GradButton home(&row);
    view->setTabButton(0, &home);
    EXPECT_EQ(home.geometry(), QRect(81 - 50, 12 - 5, 124, 29));
    view->setTabButton(0, nullptr);
    view->setFSelectedTab(2);
    EXPECT_EQ(home.geometry(), QRect(81 - 50, 12 - 5, 124, 29));
}

TEST_F(TabViewTest, DrawsThePanelTheRaisedTabAndTheDividers)
{
    view->setFSelectedTab(1);
    const QImage image = render();
    image.save(testsupport::imageOutputFolder() + QStringLiteral("/views-tab-header-offscreen.png"));
    const QColor outline = QColor::fromRgbF(0.302, 0.302, 0.302);

    // The body: outline, white edge and the light top of the fill, one point apart, on its left side.
    EXPECT_TRUE(pixelNear(image, {10, 240}, outline, 3));
    EXPECT_TRUE(pixelNear(image, {11, 240}, Qt::white, 3));
    EXPECT_TRUE(pixelNear(image, {12, 100}, QColor::fromRgbF(0.937, 0.937, 0.941), 3));
    // Dark towards the bottom of the fill.
    EXPECT_TRUE(pixelNear(image, {300, row(13)}, QColor::fromRgbF(0.69, 0.69, 0.69), 4));
    // The raised tab rises above the body only where it stands: the body's left edge is 10 and the
    // tab 202 further on, 128 wide.
    const int tabLeft = 10 + 202;
    EXPECT_TRUE(pixelNear(image, {tabLeft + 64, 25}, QColor::fromRgbF(0.937, 0.937, 0.941), 3));
    EXPECT_TRUE(pixelNear(image, {tabLeft + 64, 10}, outline, 3));
    EXPECT_TRUE(pixelNear(image, {tabLeft - 20, 25}, Qt::white, 0));
    EXPECT_TRUE(pixelNear(image, {tabLeft + 128 + 20, 25}, Qt::white, 0));
    EXPECT_TRUE(pixelNear(image, {tabLeft - 20, 40}, outline, 3));

    // The dividers of D = (12, 10, 617, 424): the top one 32 below D's top (y-up 402), the strip's
    // 144 below (y-up 290), the buttons row's 47 above D's bottom (y-up 57).
    auto rowWith = [&](int x, int yUp, const QColor &colour) -> std::optional<int> {
        for (int y = row(yUp) - 2; y <= row(yUp) + 2; ++y)
            if (pixelNear(image, {x, y}, colour, 2))
                return y;
        return std::nullopt;
    };
    // The top one is drawn smooth: its fourth line (y-up 399) keeps its colour.
    EXPECT_TRUE(rowWith(300, 399, QColor(207, 207, 208))) << "top divider";
    EXPECT_TRUE(rowWith(300, 290, QColor(191, 191, 191))) << "strip divider";
    EXPECT_TRUE(rowWith(300, 57, QColor(166, 168, 171))) << "buttons row divider";
}

TEST_F(TabViewTest, TheRuleAndTheHighlightAreDrawnOnlyWhenAsked)
{
    const QImage plain = render();
    view->setDrawVerticalRule(true);
    const QImage ruled = render();
    view->setDrawVerticalRule(false);
    view->setDrawGroupingHighlight(true);
    const QImage marked = render();

    // The rule: x = D.x + D.width / 2 − 156 + 1 = 165.5, from y-up 72 to 259.
    const QPoint onRule(165, row(150));
    EXPECT_NE(plain.pixelColor(onRule), ruled.pixelColor(onRule));
    EXPECT_EQ(plain.pixelColor(165, row(300)), ruled.pixelColor(165, row(300))) << "above the rule's end";
    EXPECT_EQ(plain.pixelColor(400, row(200)), ruled.pixelColor(400, row(200))) << "beside the rule";

    // The highlight: black at 0.12 over (22, 100, 596, 400), y-up.
    const QPoint inside(400, row(200));
    EXPECT_TRUE(pixelNear(marked, inside, testsupport::over(QColor(0, 0, 0, 31), plain.pixelColor(inside)), 2));
    const QPoint below(400, row(90));
    EXPECT_EQ(plain.pixelColor(below), marked.pixelColor(below));
}

TEST_F(TabViewTest, TitleStandsWhereTheTabRectPutsIt)
{
    QFont font(QStringLiteral("Helvetica"));
    font.setBold(true);
    font.setPixelSize(12);
    const QFontMetricsF metrics(font);

    for (const QString &title : {QStringLiteral("Backup"), QStringLiteral("A title much wider than the raised tab")}) {
        SCOPED_TRACE(title.toStdString());
        view->setFSelectedTab(1);
        const double width = metrics.horizontalAdvance(title);
        view->setFTabTitle(title);
        view->setFTabRect(CGRect(0, 446, width, 17));
        const QImage image = render();
        view->setFTabTitle(QString());
        const QImage untitled = render();

        // The pixels the title changed.
        int left = kWidth, right = -1, bottom = -1;
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < kWidth; ++x)
                if (image.pixel(x, y) != untitled.pixel(x, y)) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    bottom = std::max(bottom, y);
                }
        ASSERT_GE(right, 0) << "no title drawn";
        // From the point offset + 14 + 64 − width / 2, centred on offset + 78 whatever its width.
        const double start = 202 + 14 + 64 - width / 2;
        EXPECT_NEAR(left, start, 3);
        EXPECT_NEAR((left + right) / 2.0, 202 + 78, 4);
        // The text's box rises from y-up 450; its baseline sits a descent above.
        EXPECT_LE(bottom, row(450));
        EXPECT_GE(bottom, row(450) - int(metrics.descent()) - 2);
    }
}

} // namespace
