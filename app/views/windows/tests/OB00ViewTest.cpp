// The first-run window's content view: the background by its window's activation and each of its
// three dividers by pixel, alone and together.
#include "app/views/windows/OB00View.h"

#include "app/views/tests/ViewsTestBundle.h"
#include "platform/ui/CGContext.h"
#include "uikit/BezierPath.h"
#include "uikit/DrawingUtils.h"
#include "uikit/HVStaticMethods.h"

#include "testsupport/ImageExpectations.h"

#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using hvapp::OB00View;
using platform::ui::CGContext;
using platform::ui::CGRect;

namespace {

constexpr int kWidth = 760;
constexpr int kHeight = 520;

QColor rgb255(int r, int g, int b) { return QColor(r, g, b); }

QImage blank()
{
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

QImage rendered(QWidget &view)
{
    QImage image = blank();
    view.render(&image);
    return image;
}

// The kit's background in the look given, with `extra` drawn over it, y up.
QImage reference(bool asKey, const std::function<void()> &extra = {})
{
    QImage image = blank();
    QPainter painter(&image);
    CGContext context(&painter, CGContext::Orientation::YUp, kHeight);
    CGContext::CurrentScope current(&context);
    hvui::HVStaticMethods::buildUpBackgroundInFrame(QRectF(0, 0, kWidth, kHeight), asKey);
    if (extra)
        extra();
    return image;
}

bool sameRow(const QImage &a, const QImage &b, int row)
{
    for (int x = 0; x < kWidth; ++x)
        if (a.pixel(x, row) != b.pixel(x, row))
            return false;
    return true;
}

class OB00ViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { views_tests::useApplicationBundle(); }
    void SetUp() override
    {
        // The kit's line width is process-wide, and some drawing leaves it changed.
        hvui::BezierPath::setDefaultLineWidth(1);
        view.resize(kWidth, kHeight);
    }

    OB00View view;
};

// The working rectangle is (8, 8, 743, 468) y up: the top divider's six lines go down from
// y 444, the eco line lies at y 332 with its white under it, the buttons row's four lines go down
// from y 55. Each line fills the screen row below its height.
TEST_F(OB00ViewTest, EachFlagDrawsItsDividerAndNothingElse)
{
    EXPECT_FALSE(view.drawTopLine());
    EXPECT_FALSE(view.drawEcoLine());
    EXPECT_FALSE(view.drawBottomLine());
    const QImage background = reference(false);
    EXPECT_TRUE(testsupport::imagesMatch(rendered(view), background, 0, 0, QStringLiteral("views-ob00-none")))
        << "no divider after construction, the inactive look outside an active window";

    struct Pixel {
        int row;
        QColor colour;
    };
    struct Case {
        const char *name;
        void (OB00View::*set)(bool);
        int firstRow, lastRow; // the rows it may change
        int firstX, lastX;     // the band of its lines
        std::vector<Pixel> pixels;
    };
    const Case cases[] = {
        // Antialiased: its colours blend over two rows, so only its band is checked by colour.
        {"top", &OB00View::setDrawTopLine, 75, 82, 8, 751, {}},
        {"eco", &OB00View::setDrawEcoLine, 188, 189, 13, 745, {{188, rgb255(191, 191, 191)}, {189, rgb255(255, 255, 255)}}},
        {"bottom", &OB00View::setDrawBottomLine, 465, 468, 13, 745,
         {{465, rgb255(166, 168, 171)}, {466, rgb255(187, 189, 191)}, {467, rgb255(208, 209, 211)}, {468, rgb255(229, 229, 231)}}},
    };
    QImage alone[3];
    for (int i = 0; i < 3; ++i) {
        const Case &k = cases[i];
        SCOPED_TRACE(k.name);
        OB00View single;
        single.resize(kWidth, kHeight);
        (single.*k.set)(true);
        alone[i] = rendered(single);
        int changed = 0;
        for (int row = 0; row < kHeight; ++row) {
            const bool same = sameRow(alone[i], background, row);
            if (row < k.firstRow || row > k.lastRow)
                EXPECT_TRUE(same) << "row " << row << " changed";
            else
                changed += same ? 0 : 1;
        }
        EXPECT_GE(changed, 2) << "its lines are drawn";
        for (const Pixel &p : k.pixels) {
            EXPECT_TRUE(testsupport::pixelNear(alone[i], {kWidth / 2, p.row}, p.colour)) << "row " << p.row;
            EXPECT_TRUE(testsupport::pixelNear(alone[i], {k.firstX, p.row}, p.colour)) << "starts at x " << k.firstX;
            EXPECT_TRUE(testsupport::pixelNear(alone[i], {k.firstX - 1, p.row}, background.pixelColor(k.firstX - 1, p.row), 0));
            EXPECT_TRUE(testsupport::pixelNear(alone[i], {k.lastX, p.row}, p.colour)) << "ends at x " << k.lastX;
            EXPECT_TRUE(testsupport::pixelNear(alone[i], {k.lastX + 1, p.row}, background.pixelColor(k.lastX + 1, p.row), 0));
        }
        if (k.pixels.empty()) {
            EXPECT_FALSE(sameRow(alone[i], background, 78));
            EXPECT_FALSE(testsupport::pixelNear(alone[i], {k.lastX, 78}, background.pixelColor(k.lastX, 78), 0));
            EXPECT_TRUE(testsupport::pixelNear(alone[i], {k.lastX + 2, 78}, background.pixelColor(k.lastX + 2, 78), 0));
            EXPECT_TRUE(testsupport::pixelNear(alone[i], {k.firstX - 1, 78}, background.pixelColor(k.firstX - 1, 78), 0));
        }
    }

    // All three: each band as when drawn alone, the rest the background.
    view.setDrawTopLine(true);
    view.setDrawEcoLine(true);
    view.setDrawBottomLine(true);
    const QImage all = rendered(view);
    all.save(testsupport::imageOutputFolder() + QStringLiteral("/views-ob00-all-lines.png"));
    for (int row = 0; row < kHeight; ++row) {
        const QImage *expected = &background;
        for (int i = 0; i < 3; ++i)
            if (row >= cases[i].firstRow && row <= cases[i].lastRow)
                expected = &alone[i];
        EXPECT_TRUE(sameRow(all, *expected, row)) << "row " << row;
    }
}

// The welcome page in its active window: the key look with the top divider, drawn as the kit draws
// them; once another window is active, the inactive look.
TEST_F(OB00ViewTest, TheWelcomePageFollowsItsWindowsActivation)
{
    view.setDrawTopLine(true);
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    const QImage active = rendered(view);
    active.save(testsupport::imageOutputFolder() + QStringLiteral("/views-ob00-welcome.png"));
    const CGRect r(8, 8, kWidth - 17, kHeight - 52);
    EXPECT_TRUE(testsupport::imagesMatch(active, reference(true, [&] { hvui::drawTopDivider(r); }), 0, 0,
                                         QStringLiteral("views-ob00-welcome")));

    QWidget other;
    other.resize(100, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    ASSERT_FALSE(view.isActiveWindow());
    const QImage inactive = rendered(view);
    EXPECT_TRUE(testsupport::imagesMatch(inactive, reference(false, [&] { hvui::drawTopDivider(r); }), 0, 0,
                                         QStringLiteral("views-ob00-welcome-inactive")));
    EXPECT_FALSE(testsupport::imagesMatch(inactive, active, 0, 0, QStringLiteral("views-ob00-looks-differ")))
        << "the two looks differ";
}

} // namespace
