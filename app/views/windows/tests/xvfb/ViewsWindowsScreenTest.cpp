/*
 * Shows real windows on an Xvfb display and checks that the pixels on the screen match what the
 * same widget renders into memory. The server and the application are started once for the suite
 * and shared through static members. A test builds its window, waits until it is exposed, brings
 * it into the state of interest and hands it to shownAsDrawn, which also leaves a PNG. That
 * comparison sets a window against its own drawing, not a stored picture, so expected states and
 * positions need assertions of their own.
 */
#include "app/views/controls/HVTableView.h"
#include "app/views/controls/SegmentControl.h"
#include "app/views/controls/TabView.h"
#include "app/views/windows/BoilerplateButtons.h"
#include "app/views/windows/BoilerplateViews.h"
#include "app/views/windows/FileListerController.h"

#include "platform/ui/MainBundle.h"
#include "testsupport/ImageExpectations.h"
#include "testsupport/Paths.h"
#include "testsupport/TempDirTest.h"
#include "testsupport/XvfbApplication.h"
#include "uikit/GradButton.h"
#include "uikit/HVFramelessWindow.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QScreen>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace hvapp;

namespace {

bool startApplication(testsupport::XvfbServer &server)
{
    // Static because QApplication needs its argument strings to stay valid for as long as it
    // exists, well past this call.
    static char name[] = "app_views_windows_xvfb_tests";
    if (!testsupport::startXcbApplication(server, name))
        return false;
    // Folder and language are set before a test runs, since the tab test looks up its button
    // titles through MainBundle.
    platform::ui::MainBundle::setFolder(testsupport::buildPath(QStringLiteral("app")));
    platform::ui::MainBundle::setPreferredLanguage(QStringLiteral("en"));
    return true;
}

// The window as the screen shows it, kept as test-images/<name>.png, and whether it is the window's
// own drawing (at most one pixel in 200 off by more than 8 in a channel).
::testing::AssertionResult shownAsDrawn(QWidget *window, const QString &name)
{
    window->move(0, 0);
    window->raise();
    // Runs the event loop for a while so that the move, the raise and pending paints reach the X
    // server; an immediate grab could catch older pixels.
    QTest::qWait(300);
    // Window id 0 grabs the whole screen's content, so the rectangle is in screen coordinates and
    // anything lying over the window would be in the shot.
    const QImage shot = window->screen()
                            ->grabWindow(0, window->x(), window->y(), window->width(), window->height())
                            .toImage()
                            .convertToFormat(QImage::Format_RGB32);
    // Saved before the comparison, so the picture is there for a mismatch too.
    shot.save(testsupport::imageOutputFolder() + QLatin1Char('/') + name + QStringLiteral(".png"));
    QImage drawn(window->size(), QImage::Format_RGB32);
    window->render(&drawn);
    // The allowance is a whole number of pixels: a 640 by 480 window has 307200, so 1536 may
    // differ.
    return testsupport::imagesMatch(shot, drawn, 8, shot.width() * shot.height() / 200, name);
}

class ViewsWindowsScreenTest : public testsupport::TempDirTest {
protected:
    static void SetUpTestSuite()
    {
        server = new testsupport::XvfbServer(1400, 900);
        started = startApplication(*server);
    }
    void SetUp() override
    {
        TempDirTest::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so no widget is created
        // without an application.
        ASSERT_TRUE(started) << "Xvfb did not start";
    }
    static inline testsupport::XvfbServer *server = nullptr;
    static inline bool started = false;
};

TEST_F(ViewsWindowsScreenTest, ButtonCatalogueAndASegmentPressedWithTheMouse)
{
    auto catalogue = BoilerplateButtons::create();
    ASSERT_TRUE(catalogue);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(catalogue->window()));
    EXPECT_TRUE(shownAsDrawn(catalogue->window(), QStringLiteral("views-buttons")));

    SegmentControl *control = catalogue->fSegmentControl();
    // The point is relative to the button, and index 1 is the second segment.
    QTest::mouseClick(control->button(1), Qt::LeftButton, {}, QPoint(30, 12));
    EXPECT_EQ(control->pressedState(), 1);
    EXPECT_EQ(control->button(1)->cell()->fStateFlag, SegmentControl::kStatePressed);
    EXPECT_TRUE(shownAsDrawn(catalogue->window(), QStringLiteral("views-buttons-segment-pressed")));
}

TEST_F(ViewsWindowsScreenTest, ViewsSample)
{
    auto sample = BoilerplateViews::create();
    ASSERT_TRUE(sample);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sample->window()));
    sample->firstTypeView()->fTableView()->selectRow(1);
    EXPECT_TRUE(shownAsDrawn(sample->window(), QStringLiteral("views-sample")));
}

TEST_F(ViewsWindowsScreenTest, TabHeaderForEachTab)
{
    QWidget window;
    window.resize(640, 480);
    // Declared after its parent so that it is destroyed first and detaches itself; in the reverse
    // order the window would delete an object on the stack.
    TabView view(&window);
    view.setGeometry(0, 0, 640, 480);
    const char *keys[] = {"GENERIC_TAB_HOME", "GENERIC_TAB_BACKUP", "GENERIC_TAB_RETRIEVE", "GENERIC_TAB_SETTINGS"};
    hvui::GradButton *buttons[4];
    for (int i = 0; i < 4; ++i) {
        buttons[i] = new hvui::GradButton(&window);
        buttons[i]->setFScheme(25);
        buttons[i]->setText(platform::ui::MainBundle::localizedString(QString::fromLatin1(keys[i])));
        buttons[i]->setTag(i);
        view.setTabButton(i, buttons[i]);
    }
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QFont font(QStringLiteral("Helvetica"));
    font.setBold(true);
    font.setPixelSize(12);
    for (int tab = 0; tab < 4; ++tab) {
        SCOPED_TRACE(tab);
        // As the window changes screens: the tab, the label's frame, the title; its button hidden.
        view.setFSelectedTab(tab);
        const QString title = buttons[tab]->text();
        // The width is measured from the current title, so it has to be set anew for each tab.
        view.setFTabRect(platform::ui::CGRect(0, 446, QFontMetricsF(font).horizontalAdvance(title), 17));
        view.setFTabTitle(title);
        for (int i = 0; i < 4; ++i)
            buttons[i]->setVisible(i != tab);
        EXPECT_TRUE(shownAsDrawn(&window, QStringLiteral("views-tab-header-%1").arg(tab)));
        // The test never positions the buttons itself. The selected tab's hidden button is left
        // out, and the cast drops the fraction because widget positions are whole pixels.
        for (int i = 0; i < 4; ++i)
            if (i != tab)
                EXPECT_EQ(buttons[i]->geometry().topLeft(),
                          QPoint(int(TabView::tabButtonFrame(i, tab, 480).minX()), 12));
    }
}

TEST_F(ViewsWindowsScreenTest, FileListWithASelectionMadeWithTheMouse)
{
    auto list = FileListerController::create();
    ASSERT_TRUE(list);
    // QMap iterates in key order, "1" before "2", matching the rows expected below.
    QMap<QString, TLErrorInfo> records;
    records.insert(QStringLiteral("1"), TLErrorInfo::errorInfoWithPath(writeFile(QStringLiteral("Letters/report.txt"),
                                                                                 QByteArray(4096, 'r')),
                                                                       QStringLiteral("Could not copy %@"),
                                                                       QStringLiteral("report.txt")));
    records.insert(QStringLiteral("2"), TLErrorInfo::errorInfoWithPath(tempPath(QStringLiteral("<b>gone<b>.txt")),
                                                                       QStringLiteral("The file is gone")));
    list->setDataDictionary(records);
    list->setNotification(QStringLiteral("These files could not be backed up."));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list->window()));
    QTableView *table = list->tableView();
    // visualRect answers in viewport coordinates, so the click goes to the viewport rather than
    // the table, whose origin may differ by its headers and frame.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(table->model()->index(0, 0)).center());
    EXPECT_EQ(list->pathTF()->text(), tempPath(QStringLiteral("Letters/report.txt")));
    // The name must come back from the model with its markup characters as plain text.
    EXPECT_EQ(table->model()->index(1, 0).data().toString(), QStringLiteral("<b>gone<b>.txt"));
    EXPECT_TRUE(shownAsDrawn(list->window(), QStringLiteral("views-file-list")));
}

} // namespace
