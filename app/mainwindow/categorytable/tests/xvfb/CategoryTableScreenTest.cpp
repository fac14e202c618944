/*
 * Clicks through a DirectoryView in a real window on a virtual X server and checks what follows in
 * the view's values, the gauge, the Apply button and the pixels on the screen. ScreenOwner is the
 * view's source of tallies, buttons and gauges: the test fills it with widgets first, then hands
 * it to the view, then has the view take up the tallies. After two clicks the window is captured
 * from the screen and also drawn into an image, and the two must nearly agree.
 */
#include "app/mainwindow/categorytable/DirectoryView.h"
#include "app/mainwindow/categorytable/DirectoryViewOwner.h"

#include "app/views/GaugeCategories.h"
#include "app/views/controls/HVTableView.h"
#include "app/views/gauges/GaugeElementView.h"
#include "app/views/gauges/GaugeView.h"
#include "app/views/sidepanel/GaugeSideDetailController.h"
#include "platform/ui/MainBundle.h"
#include "testsupport/ImageExpectations.h"
#include "testsupport/Paths.h"
#include "testsupport/XvfbApplication.h"
#include "uikit/GradButton.h"

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace hvapp;

namespace {

// An owner with real gauges, a real side panel and real buttons, and no plans.
class ScreenOwner : public DirectoryViewOwner {
public:
    ScreenOwner() : panel(0) {}
    // Gives each category its own figures: index 3 yields 480 files and 14,000,000,000 bytes. The
    // ull suffix makes the product 64-bit, since even the first category's bytes exceed a 32-bit
    // int.
    Store tallyStore(int categoryIndex) const override
    {
        Store store;
        store.setFiles(std::uint64_t(120 * (categoryIndex + 1)));
        store.setBytes(std::uint64_t(3'500'000'000ull * (categoryIndex + 1)));
        return store;
    }
    hvui::GradButton *fApplyBackupButton() const override { return apply; }
    hvui::GradButton *fRevertBackupButton() const override { return revert; }
    GaugeSideDetailController *sourceSideDetailController() const override { return &panel; }
    std::optional<TLBackupPlanInfo> backupPlanInfoForMountPath(const QString &, const QString &) const override
    {
        return std::nullopt;
    }
    void updatePreferredPauseState(bool, const QString &) override {}
    std::optional<bool> isPlanPaused(const QString &) override { return std::nullopt; }
    QString targetMountPath() const override { return QStringLiteral("/"); }
    GaugeView *targetSourceGauge() const override { return nullptr; }
    GaugeView *targetDestinationGauge() const override { return destination; }
    bool showsApplyButtons() const override { return true; }

    // Mutable because the const getter above hands out a non-const pointer to it.
    mutable GaugeSideDetailController panel;
    GaugeView *destination = nullptr;
    hvui::GradButton *apply = nullptr;
    hvui::GradButton *revert = nullptr;
};

TEST(CategoryTableScreenTest, ClearingACategoryWithTheMouse)
{
    testsupport::XvfbServer server(1024, 768);
    static char name[] = "app_category_table_xvfb_tests";
    ASSERT_TRUE(testsupport::startXcbApplication(server, name)) << "Xvfb or its xcb application did not start";
    platform::ui::MainBundle::setFolder(testsupport::buildPath(QStringLiteral("app")));
    platform::ui::MainBundle::setPreferredLanguage(QStringLiteral("en"));
    {
        QWidget window;
        window.resize(420, 260);
        ScreenOwner owner;
        owner.destination = new GaugeView(platform::ui::CGRect(), &window);
        owner.destination->hide();
        owner.apply = new hvui::GradButton(&window);
        owner.apply->setText(QStringLiteral("Apply"));
        owner.apply->setGeometry(300, 220, 100, 30);
        // Both buttons start disabled, so finding Apply enabled later shows that the click on the
        // box did it.
        owner.apply->setFDisabledFlag(true);
        owner.revert = new hvui::GradButton(&window);
        owner.revert->setText(QStringLiteral("Revert"));
        owner.revert->setGeometry(190, 220, 100, 30);
        owner.revert->setFDisabledFlag(true);
        auto *view = new DirectoryView(&window);
        view->setGeometry(10, 10, 400, 200);
        view->setController(&owner);
        // The text carries markup on purpose: the last check expects the plain-text format, in
        // which tags show as characters.
        view->fLocationLabel()->setText(QStringLiteral("<b>This computer</b>"));
        view->updateDirectoryViewTallyValues();
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

        // The user clears Movies' box and selects Music's row.
        HVTableView *table = view->tableView();
        const int movies = 3;
        // visualRect answers in the viewport's coordinates, so the clicks go to the viewport and
        // not to the table. The box is in column 0.
        const QRect box = table->visualRect(table->model()->index(movies, 0));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, box.center());
        EXPECT_FALSE(view->objectValue(QStringLiteral("selected"), movies).toBool());
        // Gauge elements are not numbered like table rows: clearing row 3 is expected to leave
        // element 2 selected.
        EXPECT_TRUE(owner.destination->gaugeElement()[2]->isSelected());
        EXPECT_FALSE(owner.apply->fDisabledFlag());
        EXPECT_TRUE(view->isDirty());
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(table->model()->index(2, 1)).center());
        EXPECT_EQ(table->currentIndex().row(), 2);
        EXPECT_TRUE(view->objectValue(QStringLiteral("selected"), 2).toBool()) << "selecting a row is no click on its box";

        QTest::qWait(300);
        // Window 0 stands for the whole screen, so the window's position and size cut its part
        // out. The conversion gives both images the same pixel format.
        const QImage shot = window.screen()->grabWindow(0, window.x(), window.y(), window.width(), window.height()).toImage().convertToFormat(QImage::Format_RGB32);
        shot.save(testsupport::imageOutputFolder() + QStringLiteral("/views-category-table.png"));
        QImage drawn(window.size(), QImage::Format_RGB32);
        window.render(&drawn);
        // The limit grows with the picture, one pixel in 200: a shot of 420 by 260 gives 546.
        EXPECT_TRUE(testsupport::imagesMatch(shot, drawn, 8, shot.width() * shot.height() / 200,
                                             QStringLiteral("views-category-table")));
        // Focused in the active window: the selection bar is blue.
        const QRect musicSize = table->visualRect(table->model()->index(2, 2));
        // A point 4 pixels inside the right edge of the size column, mapped to the window because
        // the shot's origin is the window's corner.
        const QPoint inBar = table->viewport()->mapTo(&window, QPoint(musicSize.right() - 4, musicSize.center().y()));
        EXPECT_TRUE(table->isFocusedForSelection());
        EXPECT_GT(shot.pixelColor(inBar).blue(), shot.pixelColor(inBar).red() + 40);
        EXPECT_EQ(view->fLocationLabel()->textFormat(), Qt::PlainText);
    }
}

} // namespace
