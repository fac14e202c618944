#include "uikit/GradButton.h"
#include "uikit/GradientShading.h"

#include "testsupport/ImageExpectations.h"

#include <QApplication>
#include <QGridLayout>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// An Xvfb server of its own on the first free display, which it names through -displayfd.
class XvfbServer {
public:
    XvfbServer()
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        _pid = ::fork();
        if (_pid == 0) {
            ::close(fds[0]);
            // The server ends with the test, even one that crashes.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            // The server's output goes nowhere, so that it never holds the test's pipes open.
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            const std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
                     static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (!number.empty())
            _display = ":" + number;
    }
    ~XvfbServer()
    {
        if (_pid > 0) {
            ::kill(_pid, SIGTERM);
            ::waitpid(_pid, nullptr, 0);
        }
    }
    XvfbServer(const XvfbServer &) = delete;
    XvfbServer &operator=(const XvfbServer &) = delete;

    const std::string &display() const { return _display; }

private:
    pid_t _pid = -1;
    std::string _display;
};

} // namespace

// Buttons of several schemes shown in a real xcb window look on the screen as they render offscreen.
TEST(XvfbScreenTest, ButtonsOnTheScreenMatchTheOffscreenRendering)
{
    XvfbServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    ::setenv("DISPLAY", server.display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    int argc = 1;
    char name[] = "uikit_xvfb_tests";
    char *argv[] = {name, nullptr};
    {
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
            grid->addWidget(button, i / 2, i % 2);
            ++i;
        }
        window.move(0, 0);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QTest::qWait(200);

        const QImage offscreen = window.grab().toImage();
        const QImage screen = window.screen()->grabWindow(window.winId()).toImage();
        screen.save(testsupport::imageOutputFolder() + QStringLiteral("/xvfb-buttons-screen.png"));
        offscreen.save(testsupport::imageOutputFolder() + QStringLiteral("/xvfb-buttons-offscreen.png"));
        EXPECT_TRUE(testsupport::imagesMatch(screen, offscreen, 2, 0, QStringLiteral("xvfb-buttons")));
    }
}
