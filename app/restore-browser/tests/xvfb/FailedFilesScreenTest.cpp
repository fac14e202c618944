// The failed-files sheet in a real X window on an Xvfb server the test starts itself: shown over a
// window it blocks, its rows as plain text, closed with the mouse.
#include "app/restore-browser/HVFailedFilesController.h"

#include "platform/ui/MainBundle.h"
#include "testsupport/ImageExpectations.h"
#include "testsupport/Paths.h"
#include "testsupport/XvfbApplication.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

using namespace hvapp;

namespace {

// Shares one X server and one application among the suite's tests, since a process can hold only
// one QApplication at a time. SetUpTestSuite() runs once before the first test and leaves its
// result in the static members.
class FailedFilesScreenTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server = new testsupport::XvfbServer(1200, 800);
        static char name[] = "restore_browser_xvfb_tests";
        // The server has to exist before the application connects to it. The name is static
        // because QApplication needs its arguments to stay valid for as long as it lives.
        started = testsupport::startXcbApplication(*server, name);
        platform::ui::MainBundle::setFolder(testsupport::buildPath(QStringLiteral("app")));
        platform::ui::MainBundle::setPreferredLanguage(QStringLiteral("en"));
    }
    // A fatal failure in SetUp() makes googletest skip the test body, so no widget is created
    // without an application.
    void SetUp() override { ASSERT_TRUE(started) << "Xvfb did not start"; }
    static inline testsupport::XvfbServer *server = nullptr;
    static inline bool started = false;
};

// Makes one row as the controller takes it. The keys differ from the column names it is read by:
// "path" comes back as "name" and "error" as "reason".
QVariantMap failure(const QString &path, const QString &error, const QString &size)
{
    return {{QStringLiteral("path"), path}, {QStringLiteral("error"), error}, {QStringLiteral("size"), size}};
}

} // namespace

TEST_F(FailedFilesScreenTest, TheSheetBlocksItsWindowShowsTheRowsAsTheyAreAndClosesWithTheMouse)
{
    QWidget owner;
    owner.setWindowTitle(QStringLiteral("owner"));
    owner.setGeometry(40, 40, 760, 520);
    auto *behind = new QPushButton(QStringLiteral("behind"), &owner);
    behind->setGeometry(20, 470, 120, 30);
    int pressed = 0;
    // Counts the clicks that get through to the button, which is how the test tells whether the
    // window is blocked.
    QObject::connect(behind, &QPushButton::clicked, [&] { ++pressed; });
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));

    HVFailedFilesController &sheet = HVFailedFilesController::instance();
    EXPECT_EQ(&sheet, &HVFailedFilesController::instance());
    sheet.setData({failure(QStringLiteral("/Documents/three.txt"), QStringLiteral("Unable to overwrite a directory with a file"),
                           QStringLiteral("14 bytes")),
                   failure(QStringLiteral("/Documents/<b>bold</b> & <i>more</i>.txt"), QStringLiteral("Permission denied"),
                           QStringLiteral("1.5 MB"))});
    EXPECT_EQ(sheet.numberOfRows(), 2);
    EXPECT_EQ(sheet.objectValue(QStringLiteral("name"), 1), QStringLiteral("/Documents/<b>bold</b> & <i>more</i>.txt"));
    EXPECT_EQ(sheet.objectValue(QStringLiteral("reason"), 0), QStringLiteral("Unable to overwrite a directory with a file"));
    EXPECT_EQ(sheet.objectValue(QStringLiteral("size"), 1), QStringLiteral("1.5 MB"));
    EXPECT_EQ(sheet.objectValue(QStringLiteral("date"), 0), QStringLiteral("??"));

    // The sheet is given a button inside the window, not the window itself; the press further down
    // shows that the whole of `owner` is blocked.
    sheet.beginSheetForWindow(behind);
    QWidget *window = sheet.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_TRUE(sheet.isSheetShown());
    EXPECT_EQ(window->windowModality(), Qt::WindowModal);
    EXPECT_EQ(QApplication::activeModalWidget(), window);
    EXPECT_EQ(sheet.titleField()->textFormat(), Qt::PlainText);
    EXPECT_EQ(sheet.titleField()->text(), QStringLiteral("HV Kestrove"));
    EXPECT_EQ(sheet.closeButton()->text(), QStringLiteral("Close"));

    // The columns as their headers name them; a name with markup is shown as its characters.
    QTableView *table = sheet.tableView();
    QStringList headers;
    for (int column = 0; column < table->model()->columnCount(); ++column)
        headers << table->model()->headerData(column, Qt::Horizontal).toString();
    EXPECT_EQ(headers, (QStringList{QStringLiteral("Name"), QStringLiteral("Reason"), QStringLiteral("Size")}));
    EXPECT_EQ(table->model()->index(1, 0).data().toString(), QStringLiteral("/Documents/<b>bold</b> & <i>more</i>.txt"));
    // Nothing clipped: every cell's text fits its column, the headers theirs.
    const QFontMetrics metrics(table->font());
    // Eight pixels are kept for the cell's margins, so a text 200 pixels wide needs a column of at
    // least 208.
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 3; ++column)
            EXPECT_LE(metrics.horizontalAdvance(table->model()->index(row, column).data().toString()) + 8, table->columnWidth(column))
                << row << "," << column;
    EXPECT_LE(table->geometry().right(), window->width());

    // Gives the window time to be painted on the server. The grab below reads the screen at the
    // window's position, so it shows what is really there, not a fresh rendering.
    QTest::qWait(300);
    const QImage shot = window->screen()->grabWindow(0, window->x(), window->y(), window->width(), window->height()).toImage();
    shot.save(testsupport::imageOutputFolder() + QStringLiteral("/restore-failed-files.png"));

    // The window behind does not take the mouse while the sheet shows: a press through the
    // window system, as a person's.
    const auto pressBehind = [&] { QTest::mouseClick(owner.windowHandle(), Qt::LeftButton, {}, behind->geometry().center()); };
    // The click goes to the QWindow because Qt applies modal blocking to window-system events; one
    // sent straight to the button would get past it.
    pressBehind();
    // Leaves time for a click that wrongly got through to be delivered before the count is read.
    QTest::qWait(100);
    EXPECT_EQ(pressed, 0);

    QTest::mouseClick(sheet.closeButton(), Qt::LeftButton, {}, sheet.closeButton()->rect().center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 5000));
    EXPECT_FALSE(sheet.isSheetShown());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // The same press now counts, which shows that the earlier zero came from the sheet and not
    // from a click that missed the button.
    pressBehind();
    EXPECT_EQ(pressed, 1);

    // Shown again over a window that then goes: the sheet goes with it and is made anew.
    {
        // Destroyed at the closing brace while the sheet is still shown over it.
        QWidget passing;
        passing.setGeometry(60, 60, 700, 460);
        passing.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&passing));
        sheet.beginSheetForWindow(&passing);
        EXPECT_TRUE(sheet.isSheetShown());
    }
    EXPECT_FALSE(sheet.isSheetShown());
    ASSERT_NE(sheet.window(), nullptr);
    // The rows belong to the controller and not to the window that went, so the new table has both
    // without another setData().
    EXPECT_EQ(sheet.tableView()->model()->rowCount(), 2);
}
