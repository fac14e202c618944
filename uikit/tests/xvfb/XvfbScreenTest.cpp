/*
 * Starts an X server, points Qt at it, lays eight buttons out in a two-column grid and compares
 * two pictures of the same window: one rendered by the widgets, one read back from the server.
 * DISPLAY and QT_QPA_PLATFORM have to be set before the QApplication is constructed, because Qt
 * picks its platform plugin and connects there. Both pictures are saved before they are compared,
 * so a mismatch leaves them to look at.
 */
#include "uikit/GradButton.h"
#include "uikit/GradientShading.h"

#include "testsupport/ImageExpectations.h"
#include "testsupport/XvfbServer.h"

#include <QApplication>
#include <QGridLayout>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

// Buttons of several schemes shown in a real xcb window look on the screen as they render offscreen.
TEST(XvfbScreenTest, ButtonsOnTheScreenMatchTheOffscreenRendering)
{
    testsupport::XvfbServer server;
    // Stops here because a QApplication that cannot reach a display aborts the whole process
    // instead of failing one test.
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    ::setenv("DISPLAY", server.display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    int argc = 1;
    char name[] = "uikit_xvfb_tests";
    char *argv[] = {name, nullptr};
    {
        // The inner scope destroys the application, and with it the X connection, while the server
        // is still running.
        QApplication app(argc, argv);
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));

        QWidget window;
        window.setWindowFlags(Qt::FramelessWindowHint);
        window.setAutoFillBackground(true);
        window.setPalette(QPalette(QColor(128, 128, 128)));
        auto *grid = new QGridLayout(&window);
        const struct {
            int scheme;
            int state;
            const char *title;
        } buttons[] = {{1, hvui::kStateNormal, "Grey"},   {2, hvui::kStateNormal, "Blue"},
                       {2, hvui::kStatePressed, "Pressed"}, {3, hvui::kStateNormal, "Tertiary"},
                       {5, hvui::kStateRollover, "Light"}, {25, hvui::kStateNormal, "Tab"},
                       {18, hvui::kStateNormal, "Left"},   {19, hvui::kStateNormal, "Right"}};
        int i = 0;
        for (const auto &b : buttons) {
            auto *button = new hvui::GradButton(&window);
            button->setText(QString::fromLatin1(b.title));
            button->setFScheme(b.scheme);
            button->cell()->setFStateFlag(b.state);
            button->setFixedSize(b.scheme == 25 ? QSize(124, 29) : b.scheme == 5 ? QSize(162, 24) : QSize(200, 50));
            // Fills row by row: the sixth entry, i = 5, goes to row 2, column 1.
            grid->addWidget(button, i / 2, i % 2);
            ++i;
        }
        window.move(0, 0);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Exposure only means the window is mapped; the extra event processing lets its painting
        // reach the screen.
        QTest::qWait(200);

        const QImage offscreen = window.grab().toImage();
        const QImage screen = window.screen()->grabWindow(window.winId()).toImage();
        screen.save(testsupport::imageOutputFolder() + QStringLiteral("/xvfb-buttons-screen.png"));
        offscreen.save(testsupport::imageOutputFolder() + QStringLiteral("/xvfb-buttons-offscreen.png"));
        EXPECT_TRUE(testsupport::imagesMatch(screen, offscreen, 2, 0, QStringLiteral("xvfb-buttons")));
    }
}
