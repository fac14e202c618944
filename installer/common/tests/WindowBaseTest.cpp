// The window base by pixels (the layers, the overlay's place, the wash only while inactive, the
// About view's divider), and the window buttons driven by QTest's mouse events on a real window
// under Xvfb: the looks, the release rules and the three actions.
#include "installer/common/BaseWindowController.h"
#include "installer/common/tests/InstallerXvfb.h"
#include "installer/window/FramelessBackgroundView.h"
#include "installer/window/HVWindowButtonsControl.h"
#include "platform/core/SystemVersion.h"
#include "platform/ui/CGContext.h"
#include "testsupport/ImageExpectations.h"

#include <QCursor>
#include <QPainter>
#include <QTest>
#include <QTextBrowser>

#include <gtest/gtest.h>

namespace {

using installer::BaseWindowController;
using installer::HVWindowButtonsControl;
using testsupport::pixelNear;
using Look = HVWindowButtonsControl::Look;

QImage background(int width, int height, bool asKey)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::red);
    {
        QPainter painter(&image);
        platform::ui::CGContext context(&painter, platform::ui::CGContext::Orientation::YUp, height);
        platform::ui::CGContext::CurrentScope current(&context);
        BaseWindowController::buildUpBackgroundInFrame(context, platform::ui::CGRect(0, 0, width, height), asKey);
    }
    return image;
}

QColor overlayAt(int x, int row)
{
    return BaseWindowController::universalBGOverlay().pixelColor(x, row);
}

const QColor kLayer3(147, 149, 152);

TEST(WindowBaseTest, TheLayersEachShowARimOfTheOneBeneath)
{
    installertest::application();
    const int h = 474;
    const QImage image = background(300, h, true);
    // Outside the rounded corner: cleared.
    EXPECT_TRUE(pixelNear(image, {0, 0}, QColor(0, 0, 0, 0)));
    // Layer 1: its axis from the top (t = 0) to the bottom (t = 1).
    EXPECT_TRUE(pixelNear(image, {0, h / 2}, testsupport::mix(QColor(167, 169, 172), QColor(128, 130, 133), 0.5), 3));
    EXPECT_TRUE(pixelNear(image, {0, 10}, testsupport::mix(QColor(167, 169, 172), QColor(128, 130, 133), 10.5 / h), 3));
    EXPECT_TRUE(pixelNear(image, {1, h / 2}, QColor(204, 204, 204)));
    EXPECT_TRUE(pixelNear(image, {4, 300}, testsupport::over(overlayAt(4, 300), kLayer3)));
    // Layers 4 to 6 stop 35 points below the top of their inset rectangles.
    EXPECT_TRUE(pixelNear(image, {150, 41}, testsupport::over(overlayAt(150, 41), kLayer3)));
    EXPECT_TRUE(pixelNear(image, {150, 42}, QColor(64, 64, 64)));
    EXPECT_TRUE(pixelNear(image, {7, 300}, QColor(64, 64, 64)));
    EXPECT_TRUE(pixelNear(image, {150, 43}, QColor(255, 255, 255)));
    EXPECT_TRUE(pixelNear(image, {8, 300}, QColor(255, 255, 255)));
    // Layer 6: t = 0 at its bottom (y-up 9), t = 1 at y-up h - 53.
    for (const int row : {60, 240, 450}) {
        const double yUp = h - row - 0.5;
        const double t = std::clamp((yUp - 9) / (h - 53 - 9), 0.0, 1.0);
        EXPECT_TRUE(pixelNear(image, {150, row}, testsupport::mix(QColor(188, 190, 192), QColor(239, 239, 240), t), 3)) << row;
    }
    // The bottom rims: layer 4 ends 7 above the bottom.
    EXPECT_TRUE(pixelNear(image, {150, h - 8}, QColor(64, 64, 64)));
    EXPECT_TRUE(pixelNear(image, {150, h - 7}, testsupport::over(overlayAt(150, h - 7), kLayer3)));
}

TEST(WindowBaseTest, TheOverlaySitsWithItsLowerLeftCornerAtTheBottomOfA474HighFrame)
{
    const QImage image474 = background(300, 474, true);
    // Its lowest row on the frame's lowest rim of layer 3; its top row at the top.
    EXPECT_TRUE(pixelNear(image474, {10, 471}, testsupport::over(overlayAt(10, 471), kLayer3)));
    EXPECT_TRUE(pixelNear(image474, {10, 3}, testsupport::over(overlayAt(10, 3), kLayer3)));
    ASSERT_NE(overlayAt(10, 3), overlayAt(10, 471));
    // A taller frame: the overlay keeps to the top, and layer 3 shows plain below it.
    const QImage image600 = background(300, 600, true);
    EXPECT_TRUE(pixelNear(image600, {10, 3}, testsupport::over(overlayAt(10, 3), kLayer3)));
    EXPECT_TRUE(pixelNear(image600, {4, 550}, kLayer3));
}

TEST(WindowBaseTest, TheWashCoversLayer3OnlyWhileTheWindowIsInactive)
{
    const QImage active = background(300, 474, true);
    const QImage inactive = background(300, 474, false);
    const QColor white(255, 255, 255, 128);
    EXPECT_TRUE(pixelNear(active, {4, 100}, testsupport::over(overlayAt(4, 100), kLayer3)));
    EXPECT_TRUE(pixelNear(inactive, {4, 100}, testsupport::over(white, testsupport::over(overlayAt(4, 100), kLayer3)), 3));
    EXPECT_TRUE(pixelNear(inactive, {150, 20}, testsupport::over(white, testsupport::over(overlayAt(150, 20), kLayer3)), 3));
    // Layers 1, 2 and 4 to 6 are the same either way.
    for (const QPoint p : {QPoint(0, 200), QPoint(1, 200), QPoint(7, 200), QPoint(150, 42), QPoint(150, 43), QPoint(150, 240)})
        EXPECT_EQ(active.pixel(p), inactive.pixel(p)) << p.x() << "," << p.y();
}

TEST(WindowBaseTest, TheVersionProbeAndTheLinks)
{
    unsigned major = 0;
    unsigned minor = 0;
    unsigned bugFix = 0;
    BaseWindowController::getSystemVersionMajor(&major, &minor, &bugFix);
    EXPECT_EQ(std::tuple(major, minor, bugFix), std::tuple(10u, 6u, 8u));
    BaseWindowController::getSystemVersionMajor(nullptr, &minor, nullptr);
    EXPECT_TRUE(BaseWindowController::supportedOSVersion());
    const struct {
        unsigned major, minor;
        bool supported;
    } versions[] = {{10, 4, false}, {10, 5, true}, {10, 6, true}, {11, 0, false}, {11, 6, false}};
    for (const auto &v : versions)
        EXPECT_EQ(BaseWindowController::supportedOSVersion(v.major, v.minor), v.supported) << v.major << "." << v.minor;
    platform::core::SystemVersion::setCurrent({10, 4, 11});
    EXPECT_FALSE(BaseWindowController::supportedOSVersion());
    platform::core::SystemVersion::setCurrent({10, 6, 8});

    EXPECT_EQ(BaseWindowController::privacyPolicyURL(QStringLiteral("www.example.invalid"), QStringLiteral("fr")).toString(),
              QStringLiteral("https://www.example.invalid/?id=hvkestrove&type=privacypolicy&lang=fr"));
    EXPECT_EQ(BaseWindowController::privacyPolicyURL(QStringLiteral("www.example.invalid"), QStringLiteral("a&b=c")).query(QUrl::FullyEncoded),
              QStringLiteral("id=hvkestrove&type=privacypolicy&lang=a%26b%3Dc"));
    EXPECT_TRUE(BaseWindowController::privacyPolicyURL(QString(), QStringLiteral("en")).isEmpty());
    EXPECT_TRUE(BaseWindowController::supportURL(QStringLiteral("bad host/x")).isEmpty());
    EXPECT_EQ(BaseWindowController::supportURL(QStringLiteral("support.example.invalid")).toString(), QStringLiteral("https://support.example.invalid/"));

    // No path or no view: the view stays as it was.
    installertest::application();
    QTextBrowser view;
    view.setPlainText(QStringLiteral("before"));
    BaseWindowController::setMainFrameURL(QString(), &view);
    BaseWindowController::setMainFrameURL(QStringLiteral("/nonexistent"), nullptr);
    EXPECT_EQ(view.toPlainText(), QStringLiteral("before"));
}

class WindowButtonsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (installertest::display().empty())
            GTEST_SKIP() << "no X server";
        window = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
        window->resize(300, 200);
        window->move(100, 100);
        control = new HVWindowButtonsControl(QRect(8, 6, 200, 50), window.get());
        other = std::make_unique<QWidget>();
        other->resize(100, 100);
        other->move(600, 600);
        QCursor::setPos(0, 0);
    }

    void activate(QWidget *w)
    {
        w->show();
        w->raise();
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w, 10000));
        QCoreApplication::processEvents();
    }

    std::unique_ptr<QWidget> window;
    std::unique_ptr<QWidget> other;
    HVWindowButtonsControl *control = nullptr;
};

TEST_F(WindowButtonsTest, TheControlIs64By21AtItsFramesOriginAndStartsInactive)
{
    EXPECT_EQ(control->geometry(), QRect(8, 6, 64, 21));
    EXPECT_EQ(control->look(), Look::Inactive);
    EXPECT_TRUE(control->isFlipped());
    activate(window.get());
    EXPECT_EQ(control->look(), Look::Normal);
    activate(other.get());
    EXPECT_EQ(control->look(), Look::Inactive);
}

TEST_F(WindowButtonsTest, PressAndReleaseRules)
{
    activate(window.get());
    // Between close and minimise (close ends at x = 22): nothing changes.
    const Look before = control->look();
    QTest::mousePress(control, Qt::LeftButton, {}, QPoint(22, 10));
    EXPECT_EQ(control->look(), before);
    QTest::mouseRelease(control, Qt::LeftButton, {}, QPoint(22, 10));
    EXPECT_TRUE(window->isVisible());
    const struct {
        QPoint at;
        Look pressed;
    } buttons[] = {{{15, 13}, Look::ClosePressed}, {{36, 13}, Look::MinimizePressed}, {{57, 13}, Look::ZoomPressed}};
    for (const auto &b : buttons) {
        QTest::mousePress(control, Qt::LeftButton, {}, b.at);
        EXPECT_EQ(control->look(), b.pressed);
        // Released outside the control: the normal look, no action.
        QTest::mouseRelease(control, Qt::LeftButton, {}, QPoint(120, 60));
        EXPECT_EQ(control->look(), Look::Normal);
    }
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());
    // Pressed on close, released over minimise: the window is minimised.
    QTest::mousePress(control, Qt::LeftButton, {}, QPoint(15, 13));
    QTest::mouseRelease(control, Qt::LeftButton, {}, QPoint(36, 13));
    EXPECT_EQ(control->look(), Look::Rollover);
    EXPECT_TRUE(window->windowState() & Qt::WindowMinimized);
}

TEST_F(WindowButtonsTest, ZoomAndCloseActOnTheKeyWindow)
{
    activate(window.get());
    QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(57, 13));
    EXPECT_TRUE(window->windowState() & Qt::WindowMaximized);
    QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(57, 13));
    EXPECT_FALSE(window->windowState() & Qt::WindowMaximized);
    QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(15, 13));
    EXPECT_FALSE(window->isVisible());
}

TEST_F(WindowButtonsTest, AClickOnAnInactiveWindowsButtonsShowsThePressedLookAndDoesNothing)
{
    window->show();
    activate(other.get());
    ASSERT_EQ(control->look(), Look::Inactive);
    QTest::mousePress(control, Qt::LeftButton, {}, QPoint(15, 13));
    EXPECT_EQ(control->look(), Look::ClosePressed);
    QTest::mouseRelease(control, Qt::LeftButton, {}, QPoint(15, 13));
    EXPECT_EQ(control->look(), Look::Inactive);
    EXPECT_TRUE(window->isVisible());
    // The pointer rests over the control when the window becomes key: the pointer-over look.
    window->show();
    QCursor::setPos(control->mapToGlobal(QPoint(36, 13)));
    activate(window.get());
    EXPECT_EQ(control->look(), Look::Rollover);
    // Leaving and entering while key.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(control, &leave);
    EXPECT_EQ(control->look(), Look::Normal);
}

TEST_F(WindowButtonsTest, TheStripIsDrawnOverTheWholeControl)
{
    activate(window.get());
    QImage shot(64, 21, QImage::Format_ARGB32_Premultiplied);
    shot.fill(Qt::transparent);
    control->render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
    const QImage &strip = HVWindowButtonsControl::imageFor(Look::Normal);
    EXPECT_TRUE(testsupport::imagesMatch(shot, strip.convertToFormat(shot.format()), 2, 0, QStringLiteral("window-buttons-normal")));
    // The six strips differ from one another.
    for (int a = 0; a < 6; ++a) {
        for (int b = a + 1; b < 6; ++b)
            EXPECT_NE(HVWindowButtonsControl::imageFor(Look(a)), HVWindowButtonsControl::imageFor(Look(b))) << a << " " << b;
    }
}

TEST_F(WindowButtonsTest, TheAboutViewDrawsTheActiveBackgroundAndItsDivider)
{
    installer::AboutView view;
    view.resize(360, 240);
    QImage shot(360, 240, QImage::Format_ARGB32_Premultiplied);
    shot.fill(Qt::transparent);
    view.render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
    // Six hairlines from y-up h - 88 upwards, grey 0.77 rising to 0.90: the lowest one 88 points
    // below the top (one row either way, as the line's pixel row is chosen), the highest five above.
    int lowest = -1;
    for (int row = 86; row <= 89 && lowest < 0; ++row) {
        if (pixelNear(shot, {100, row}, QColor::fromRgbF(0.77, 0.77, 0.77), 2))
            lowest = row;
    }
    ASSERT_GE(lowest, 0) << "no 0.77 hairline near 88 points below the top";
    EXPECT_TRUE(pixelNear(shot, {100, lowest - 5}, QColor::fromRgbF(0.90, 0.90, 0.90), 2));
    EXPECT_TRUE(pixelNear(shot, {12, lowest}, QColor::fromRgbF(0.77, 0.77, 0.77), 2));
    // Never the wash, whatever the window.
    const QImage active = background(360, 240, true);
    EXPECT_EQ(shot.pixel(4, 100), active.pixel(4, 100));
}

} // namespace
