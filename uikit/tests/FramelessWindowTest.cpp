#include "uikit/FramelessWindowPopup.h"
#include "uikit/HVFramelessWindow.h"
#include "uikit/HVStaticMethods.h"

#include "testsupport/ImageExpectations.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTest>

using hvui::FramelessWindowPopup;
using hvui::HVFramelessWindow;
using hvui::RolloverView;

namespace {

void sendMouse(QWidget *window, QEvent::Type type, QPoint global, Qt::MouseButtons buttons)
{
    const QPointF local = QPointF(global - window->geometry().topLeft());
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, local, QPointF(global), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(window, &event);
}

TEST(FramelessWindowTest, DragOriginKeepsTheTopBelowThePanelAndNeverLimitsX)
{
    const QRect screen(0, 0, 1280, 800);
    struct DragCase {
        QPointF cursor, initial;
        QPoint origin;
    } cases[] = {
        {{500, 400}, {20, 10}, {480, 390}},
        {{500, 30}, {20, 10}, {480, 23}},    // would put the top at 20: held 23 below the screen's top
        {{500, -200}, {20, 10}, {480, 23}},
        {{-300, 400}, {20, 10}, {-320, 390}}, // past the left edge
        {{1900, 900}, {20, 10}, {1880, 890}}, // past the right and bottom edges
    };
    for (const DragCase &c : cases)
        EXPECT_EQ(HVFramelessWindow::draggedOrigin(c.cursor, c.initial, screen, 23), c.origin) << c.cursor.x() << "," << c.cursor.y();
    EXPECT_EQ(HVFramelessWindow::draggedOrigin({500, 5}, {20, 10}, QRect(0, 100, 800, 600), 0), QPoint(480, 100));
}

TEST(FramelessWindowTest, MovesOnlyBetweenMouseDownAndUp)
{
    testsupport::ensureWidgetApplication();
    HVFramelessWindow window(QRect(0, 0, 300, 200));
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(window.testAttribute(Qt::WA_TranslucentBackground));
    window.show();
    window.move(200, 200);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();

    // A drag without a mouse-down in the window does nothing.
    sendMouse(&window, QEvent::MouseMove, {400, 400}, Qt::LeftButton);
    EXPECT_EQ(window.pos(), QPoint(200, 200));

    sendMouse(&window, QEvent::MouseButtonPress, {210, 220}, Qt::LeftButton);
    EXPECT_TRUE(window.dragFlag());
    sendMouse(&window, QEvent::MouseMove, {260, 250}, Qt::LeftButton);
    EXPECT_EQ(window.pos(), QPoint(250, 230));
    sendMouse(&window, QEvent::MouseMove, {-500, screen.top() - 50}, Qt::LeftButton);
    EXPECT_EQ(window.pos(), QPoint(-510, screen.top() + 23));
    sendMouse(&window, QEvent::MouseButtonRelease, {-500, screen.top() - 50}, Qt::NoButton);
    EXPECT_FALSE(window.dragFlag());
    sendMouse(&window, QEvent::MouseMove, {600, 600}, Qt::LeftButton);
    EXPECT_EQ(window.pos(), QPoint(-510, screen.top() + 23));
}

TEST(FramelessWindowTest, PopupLeavesTheActiveWindowAloneAndDragsToTheScreenTop)
{
    testsupport::ensureWidgetApplication();
    HVFramelessWindow key(QRect(0, 0, 300, 200));
    key.show();
    key.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&key));

    FramelessWindowPopup *popup = hvui::HVStaticMethods::framelessWindowPopup();
    EXPECT_EQ(popup, hvui::HVStaticMethods::framelessWindowPopup()) << "one shared pop-up";
    popup->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
    EXPECT_EQ(QApplication::activeWindow(), &key) << "shown without activation";
    // Clicks through the window system, as a user's would arrive.
    QTest::mouseClick(popup->windowHandle(), Qt::LeftButton, {}, QPoint(40, 40));
    QTest::mouseClick(popup->windowHandle(), Qt::LeftButton, {}, QPoint(60, 60));
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::activeWindow(), &key);
    EXPECT_FALSE(popup->isActiveWindow());
    EXPECT_TRUE(popup->windowFlags() & Qt::WindowDoesNotAcceptFocus);

    // Every drag moves the pop-up; its top stops at the screen's top edge.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    popup->move(300, 300);
    sendMouse(popup, QEvent::MouseButtonPress, {310, 310}, Qt::LeftButton);
    sendMouse(popup, QEvent::MouseMove, {330, screen.top() - 40}, Qt::LeftButton);
    EXPECT_EQ(popup->pos(), QPoint(320, screen.top()));
    popup->hide();
}

TEST(FramelessWindowTest, SharedPopupTextAndBubble)
{
    testsupport::ensureWidgetApplication();
    FramelessWindowPopup *popup = hvui::HVStaticMethods::framelessWindowPopup();
    RolloverView *view = popup->fRolloverView();
    ASSERT_NE(view, nullptr);
    QPlainTextEdit *text = view->fTextView();
    EXPECT_EQ(text->toPlainText(), QStringLiteral("Email Last Backup:\n13,201 Files\n55.1 GB"));
    EXPECT_TRUE(text->isReadOnly());
    // 250 wide and at least 150 high, the window as high as its view; the text view at (15, 25)
    // from the bottom-left corner in the view's y-up terms, 80 narrower and 45 lower than the view.
    EXPECT_EQ(popup->width(), 250);
    EXPECT_GE(popup->height(), 150);
    EXPECT_EQ(view->size(), popup->size());
    EXPECT_EQ(text->geometry(), QRect(15, 20, 170, popup->height() - 45));

    // The view grows downward with its text, its window with it, and comes back to 150 (never
    // lower) with a short text.
    const QString kept = text->toPlainText();
    const QFontMetrics metrics(text->font());
    text->setPlainText(QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8"));
    EXPECT_GE(text->height(), 8 * metrics.lineSpacing()) << "eight lines fit";
    EXPECT_EQ(popup->size(), view->size());
    text->setPlainText(QStringLiteral("1"));
    EXPECT_EQ(popup->size(), QSize(250, 150));
    text->setPlainText(kept);

    // A text holding markup is shown as it is.
    text->setPlainText(QStringLiteral("<img src=\"file:///etc/passwd\"><b>x</b>"));
    EXPECT_EQ(text->toPlainText(), QStringLiteral("<img src=\"file:///etc/passwd\"><b>x</b>"));
    EXPECT_EQ(text->document()->toHtml().count(QStringLiteral("<img")), 0);

    // The bubble: blue inside its body (the view's width less 50, height less 10), nothing right of it.
    QImage image(view->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    view->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    const QColor inside = image.pixelColor(100, 70);
    EXPECT_EQ(inside.alpha(), 255);
    EXPECT_GT(inside.blue(), inside.red() + 40) << "the blue bubble";
    EXPECT_EQ(image.pixelColor(240, 70).alpha(), 0);
    EXPECT_EQ(image.pixelColor(100, 2).alpha(), 0) << "the top 10 rows are outside the body";
}

} // namespace
