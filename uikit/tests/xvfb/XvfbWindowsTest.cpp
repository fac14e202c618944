/*
 * Drives the dialog, the help window and the pop-up through a real X server, then measures what a
 * waiting modal session costs. The window checks work on pixels read back from the screen, so they
 * cover what the server shows and not just what the widgets painted. The parts run in sequence
 * under one QApplication, which is built after the environment names the server and is destroyed
 * before the server. The pop-up part needs another window shown and active first, as both its
 * backdrop and the holder of the activation.
 */
#include "uikit/FramelessWindowPopup.h"
#include "uikit/HVFramelessDialogController.h"
#include "uikit/HVFramelessWindow.h"
#include "uikit/HVHelpViewController.h"
#include "uikit/HVStaticMethods.h"

#include "platform/ui/ModalSession.h"
#include "testsupport/ImageExpectations.h"
#include "testsupport/XvfbServer.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSet>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>

namespace {

// Counts CPU time used by all threads of the process, so time spent asleep adds nothing; only
// differences between two calls are of use.
double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// A screenshot of a window from the X server's screen, kept in the build folder's test-images.
QImage shoot(QWidget *window, const char *name)
{
    QTest::qWait(300);
    // Window id 0 reads from the screen itself, so the rectangle is in screen coordinates and the
    // picture includes whatever shows through or overlaps the window.
    const QImage image = window->screen()->grabWindow(0, window->x(), window->y(), window->width(), window->height()).toImage();
    image.save(testsupport::imageOutputFolder() + QStringLiteral("/xvfb-") + QString::fromLatin1(name) + QStringLiteral(".png"));
    return image;
}

// Samples every third pixel in both directions, so a 300 by 150 image gives 100 * 50 = 5000
// samples. A window left in one flat colour yields 1 and an empty image 0, both far below the 20
// the callers demand.
int distinctColours(const QImage &image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            colours.insert(image.pixel(x, y));
    return int(colours.size());
}

} // namespace

// The dialog's states, the help window and the pop-up shown in real X windows; each screenshot is
// kept for a look. An idle modal session sleeps between events.
TEST(XvfbWindowsTest, DialogHelpAndPopupOnTheScreenAndAnIdleSession)
{
    testsupport::XvfbServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    ::setenv("DISPLAY", server.display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    int argc = 1;
    char name[] = "uikit_xvfb_windows_tests";
    char *argv[] = {name, nullptr};
    {
        QApplication app(argc, argv);
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));

        for (int state : {0, 2, 6, 7}) {
            auto dialog = hvui::HVFramelessDialogController::create();
            ASSERT_NE(dialog, nullptr);
            // Both strings hold markup, so the saved pictures show how the dialog displays it; the
            // check below only counts colours.
            dialog->setFDriveName(QStringLiteral("Roamcase <b>A</b>"));
            dialog->setOverwriteDynamicString(QStringLiteral("<img src=x>.txt"));
            dialog->doStateChange(state);
            dialog->window()->move(20, 40);
            // Nothing here calls show, so this wait relies on the controller having shown the
            // window itself.
            ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog->window()));
            const QImage image = shoot(dialog->window(), QStringLiteral("dialog-state-%1").arg(state).toLatin1().constData());
            EXPECT_GT(distinctColours(image), 20) << "state " << state << " drew its background and texts";
        }

        auto help = hvui::HVHelpViewController::create();
        ASSERT_NE(help, nullptr);
        help->window()->move(0, 0);
        help->showWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(help->window()));
        EXPECT_GT(distinctColours(shoot(help->window(), "help")), 20);
        help->window()->close();

        QWidget key;
        key.resize(400, 300);
        key.move(300, 300);
        key.show();
        key.activateWindow();
        // The pop-up's activation check below means something only if this window is active
        // beforehand.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&key));
        hvui::FramelessWindowPopup *popup = hvui::HVStaticMethods::framelessWindowPopup();
        // Over the window, where no compositing manager runs: what lies outside the bubble (its
        // right margin, beside the pointer) shows the window beneath, not black.
        popup->move(320, 320);
        // Taken before the pop-up is shown, at the place and size it will have, as the reference
        // for its see-through pixels.
        const QImage beneath = key.screen()->grabWindow(0, 320, 320, popup->width(), popup->height()).toImage();
        popup->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
        const QImage bubble = shoot(popup, "popup");
        // A grey or black pixel has equal red and blue and so fails this margin.
        EXPECT_GT(qBlue(bubble.pixel(100, 70)), qRed(bubble.pixel(100, 70)) + 40) << "the blue bubble";
        for (const QPoint outside : {QPoint(bubble.width() - 10, 10), QPoint(bubble.width() - 20, bubble.height() - 5), QPoint(2, bubble.height() - 2)})
            EXPECT_EQ(bubble.pixel(outside), beneath.pixel(outside)) << outside.x() << "," << outside.y();
        QTest::mouseClick(popup->windowHandle(), Qt::LeftButton, {}, QPoint(60, 60));
        // Activation changes arrive as events from the X server, so a wrong one needs time to show
        // up before the check.
        QTest::qWait(200);
        EXPECT_EQ(QApplication::activeWindow(), &key) << "the pop-up leaves the active window alone";
        popup->hide();

        // An idle modal session: run in slices for 10 s with nothing happening.
        auto dialog = hvui::HVFramelessDialogController::create();
        dialog->doStateChange(3);
        platform::ui::ModalSession *session = dialog->beginModalSession();
        const double cpuBefore = processCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        // Each slice has to sleep while it waits for events; if it returned at once, this loop
        // would spin and use nearly a full CPU.
        while (wall.elapsed() < 10000)
            ASSERT_EQ(session->run(), platform::ui::ModalSession::kRunContinues);
        // CPU seconds over wall seconds: 0.1 s used in 10 s gives 0.01, and the limit of 0.02
        // allows about 0.2 s.
        const double share = (processCpuSeconds() - cpuBefore) / (double(wall.elapsed()) / 1000.0);
        std::printf("idle modal session: %.2f%% of one CPU over %.1f s\n", share * 100, double(wall.elapsed()) / 1000.0);
        EXPECT_LT(share, 0.02);
        dialog->endModalSession();
    }
}
