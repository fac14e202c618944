/*
 * Puts the restore browser's widgets into one window on an Xvfb server, works them with mouse and
 * keys, and checks both their state and the pixels on the screen. The single test is one long
 * sequence in which later steps build on earlier ones: the outline has to be opened before its
 * rows can be clicked, and the picture taken after the clicks serves the comparison with an
 * offscreen rendering and the checks of the gauge. The cover and the preview come last, as they
 * change what the window shows.
 */
#include "app/restore-browser/HVBackupBrowserController.h"
#include "app/restore-browser/widgets/HVPreviewPanel.h"
#include "app/restore-browser/widgets/HVRestoreActionButton.h"
#include "app/restore-browser/widgets/HVRestoreGaugeController.h"
#include "app/restore-browser/widgets/HVRestoreOutlineView.h"
#include "app/restore-browser/widgets/HVSolidBackgroundView.h"
#include "app/restore-browser/items/HVTolvaneFSItem.h"
#include "app/restore-browser/widgets/OutlookView.h"
#include "app/restore-browser/widgets/OverlayView.h"
#include "app/restore-browser/widgets/SegmentControlSpecialization.h"
#include "app/restore-browser/tests/RestoreOutlineTestModel.h"

#include "engine/model/plans/TLBackupTreeNames.h"
#include "platform/ui/MainBundle.h"
#include "platform/ui/YUpGeometry.h"
#include "testsupport/ImageExpectations.h"
#include "testsupport/Paths.h"
#include "testsupport/TempDirTest.h"
#include "testsupport/XvfbApplication.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QLabel>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

using namespace hvapp;
using platform::ui::CGRect;
using platform::ui::YUpGeometry;

namespace {

bool startApplication(testsupport::XvfbServer &server)
{
    // Static, because QApplication keeps using its arguments after this function has returned.
    static char name[] = "restore_browser_xvfb_tests";
    return testsupport::startXcbApplication(server, name);
}

// Waits for the painting to reach the server, then cuts the window's area out of the screen. The
// picture's origin is the window's top left corner, so positions mapped to the window can be used
// as pixel positions. RGB32 is also the format of the offscreen picture it is compared with.
QImage shoot(QWidget *window)
{
    QTest::qWait(300);
    return window->screen()
        ->grabWindow(0, window->x(), window->y(), window->width(), window->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// Keeps the chosen rows in order, so the test can see both how often a choice was reported and
// which row it was.
class Chooser : public HVBackupBrowserControllerDelegate {
public:
    void backupBrowserControllerDidChooseBackup(HVBackupBrowserController *, const QVariantMap &row) override
    {
        chosen.append(row);
    }
    QList<QVariantMap> chosen;
};

class RestoreWidgetsScreenTest : public testsupport::TempDirTest {};

} // namespace

TEST_F(RestoreWidgetsScreenTest, GaugeBackupListDisclosureViewAndOutlineInARealWindow)
{
    testsupport::XvfbServer server(1024, 768);
    ASSERT_TRUE(startApplication(server)) << "Xvfb did not start";
    platform::ui::MainBundle::setFolder(testsupport::buildPath(QStringLiteral("app")));
    HVFileSystemItem::setFilter(QString());

    // A volume with two backups, and one backup tree to browse.
    for (const char *folder : {"vol/HV Arkfold/Studio PC/ann", "vol/HV Arkfold/Studio PC/ben", "vol/HV Arkfold/Laptop/ann"})
        ASSERT_TRUE(QDir().mkpath(tempPath(QString::fromLatin1(folder))));
    writeFile(QStringLiteral("tree/Documents/Quarterly report.txt"), "report");
    // An opening tag and an ampersand: a widget that took names for rich text would not show these
    // characters as they are.
    writeFile(QStringLiteral("tree/Documents/<b>Budget & plans.txt"), "a name that looks like markup");
    writeFile(QStringLiteral("tree/Pictures/holiday.png"), "png");
    writeFile(QStringLiteral("tree/notes.txt"), "notes");
    // An older version of notes.txt next to the current one, named through the engine's own
    // function so that the test does not repeat the naming rule.
    writeFile(QStringLiteral("tree/") + TLBackupTreeNames::versionFileName(QStringLiteral("notes.txt"), QStringLiteral("2009-03-01T10;00;00")),
              "older notes");
    // The reader is set for the whole class, not for one gauge. With fixed figures, 400 GB used of
    // 500 GB, the gauge looks the same whatever disk the test runs on.
    HVRestoreGaugeController::setVolumeSizeReader([](const QString &, std::int64_t *capacity, std::int64_t *free) {
        *capacity = 500'000'000'000;
        *free = 100'000'000'000;
        return true;
    });

    {
        // The inner block destroys the widgets before the volume size reader is reset at the end.
        QWidget window;
        window.resize(700, 640);
        window.setAutoFillBackground(true);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, QColor(226, 228, 231));
        window.setPalette(palette);

        HVRestoreGaugeController gauge;
        gauge.gaugeView()->setParent(&window);
        gauge.gaugeView()->move(20, 20);
        gauge.resetForPath(QStringLiteral("/media/target"));
        // The cast comes before the shift because 80 << 30 does not fit a 32-bit int. The result
        // is 85,899,345,920 bytes, about 17% of the capacity.
        gauge.setDeltaBytes(std::int64_t(80) << 30);

        HVBackupBrowserController list;
        Chooser chooser;
        list.setDelegate(&chooser);
        list.view()->setParent(&window);
        list.view()->move(150, 10);
        list.setBackupVolumePath(tempPath(QStringLiteral("vol")));

        auto *categories = new SegmentControlSpecialization(QRect(150, 336, 520, 24), &window);

        // CGRect counts y upwards from the window's bottom: 640 - 366 - 220 = 54, which puts the
        // view's top edge 366 pixels below the window's top.
        auto *outlook = new OutlookView(CGRect(150, 640 - 366 - 220, 520, 220), &window);
        auto *allFiles = new HVSolidBackgroundView();
        allFiles->setColor(QColor(236, 240, 246));
        auto *allFilesText = new QLabel(QStringLiteral("Every file of the backup comes back."), allFiles);
        allFilesText->setTextFormat(Qt::PlainText);
        allFilesText->setGeometry(12, 12, 400, 20);
        auto *someFiles = new QWidget();
        outlook->setPanels(allFiles, someFiles);
        outlook->awakeFromNib();
        HVTolvaneFSItem root(tempPath(QStringLiteral("tree")));
        root.setDescription(QStringLiteral("ann on Studio PC"));
        // The model keeps only the pointer to `root`; declared after it, the model is destroyed
        // first.
        RestoreOutlineTestModel model({&root});
        auto *outline = new HVRestoreOutlineView(someFiles);
        outline->setModel(&model);
        // Takes the panel's size as it is at this moment, so whatever setPanels() and
        // awakeFromNib() do to the panels must come before.
        outline->setGeometry(0, 0, someFiles->width(), someFiles->height());
        // indexBelow(), used to look for rows further down, steps through expanded rows only, so
        // the whole tree has to be open.
        outline->expandAll();

        auto *cancel = new HVRestoreActionButton(0, &window);
        auto *start = new HVRestoreActionButton(1, &window);
        cancel->setGeometry(390, 598, 136, 29);
        start->setGeometry(534, 598, 136, 29);
        cancel->awakeFromNib();
        start->awakeFromNib();

        window.move(0, 0);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Parks the pointer outside the 700 by 640 window, so that no widget is drawn as hovered
        // in the picture.
        QCursor::setPos(1000, 750);

        // A double click on the second backup chooses it.
        QTableView *table = list.tableView();
        // Item views take mouse events on their viewport, and visualRect() is in the viewport's
        // coordinates.
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(table->model()->index(1, 0)).center());
        ASSERT_EQ(chooser.chosen.size(), 1);
        // Compared with the list's own second item, so the test does not depend on how the backups
        // are sorted.
        EXPECT_EQ(chooser.chosen.first().value(QStringLiteral("user")).toString(),
                  list.backupItems().at(1).value(QStringLiteral("user")).toString());

        // The closed panel's triangle opens it; back to the selected files.
        QTest::mouseClick(outlook->topButton()->triangle(), Qt::LeftButton);
        EXPECT_EQ(outlook->state(), 0);
        EXPECT_TRUE(allFiles->isVisible());
        QTest::mouseClick(outlook->bottomButton()->triangle(), Qt::LeftButton);
        // The panel with the outline stays open from here on; the clicks on rows below need it
        // visible.
        EXPECT_EQ(outlook->state(), 1);
        EXPECT_TRUE(outline->isVisible());

        // A click on the Documents row ticks it; the keys move the selection.
        QModelIndex documents;
        // Walks the rows from top to bottom as they are shown, going into each open folder before
        // its next sibling.
        for (QModelIndex index = model.index(0, 0); index.isValid(); index = outline->indexBelow(index))
            if (HVRestoreOutlineView::itemAtIndex(index)->description() == QStringLiteral("Documents"))
                documents = index;
        ASSERT_TRUE(documents.isValid());
        const QRect row = outline->visualRect(documents);
        QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, QPoint(row.x() + 50, row.center().y()));
        // The model's setData() only records the value, so the tick found here was put on the item
        // outside the model.
        EXPECT_EQ(HVRestoreOutlineView::itemAtIndex(documents)->state(), 1);
        QTest::keyClick(outline, Qt::Key_Down);
        // Documents is open, so the row below it is its first child.
        EXPECT_EQ(outline->currentIndex(), outline->indexBelow(documents));
        categories->doSegmentAction(4);
        EXPECT_EQ(categories->pressedState(), 4);
        // The clicks may have moved the pointer, so it is parked again before the picture is
        // taken.
        QCursor::setPos(1000, 750);

        const QImage shot = shoot(&window);
        shot.save(testsupport::imageOutputFolder() + QStringLiteral("/restore-widgets-screen.png"));
        QImage offscreen(window.size(), QImage::Format_RGB32);
        window.render(&offscreen);
        offscreen.save(testsupport::imageOutputFolder() + QStringLiteral("/restore-widgets-offscreen.png"));
        // The last number grows with the picture: 700 x 640 / 200 = 2240 pixels, half a percent of
        // them.
        EXPECT_TRUE(testsupport::imagesMatch(shot, offscreen, 8, shot.width() * shot.height() / 200,
                                             QStringLiteral("restore-widgets-screen")));

        // The gauge on the screen: its seven body greys at its left edge, the frame of the
        // retrieved segment's group, and the shaded segment itself.
        const QPoint g = gauge.gaugeView()->mapTo(&window, QPoint(0, 0));
        // The greys of the columns 0 to 6 from the gauge's left edge, read 100 pixels below its
        // top.
        const int grey[7] = {240, 77, 153, 177, 190, 198, 204};
        for (int step = 0; step < 7; ++step)
            EXPECT_TRUE(testsupport::pixelNear(shot, g + QPoint(step, 100), QColor(grey[step], grey[step], grey[step]), 2)) << step;
        HVProgressSegment *retrieved = gauge.deltaSegment();
        // The segment's rectangle in the picture's coordinates. One pixel to its left lies the
        // dark frame line, and two pixels to its left the light grey outside it.
        const QRect segment(retrieved->mapTo(&window, QPoint(0, 0)), retrieved->size());
        EXPECT_TRUE(testsupport::pixelNear(shot, QPoint(segment.left() - 1, segment.center().y()), QColor(77, 77, 77), 2));
        EXPECT_TRUE(testsupport::pixelNear(shot, QPoint(segment.left() - 2, segment.center().y()), QColor(240, 240, 240), 2));
        EXPECT_NE(shot.pixel(segment.right() - 4, segment.center().y()), qRgb(204, 204, 204)) << "the segment is shaded";
        EXPECT_GT(retrieved->height(), 28) << "80 GB of 500 GB is more than the minimum";

        // The busy cover over the outline: a real click on a row and the keys change nothing.
        auto *cover = new OverlayView(outline->geometry(), someFiles);
        // The cover has the same parent as the outline, so the outline's geometry fits it without
        // mapping.
        cover->cover(outline);
        cover->show();
        QModelIndex report;
        for (QModelIndex index = model.index(0, 0); index.isValid(); index = outline->indexBelow(index))
            if (HVRestoreOutlineView::itemAtIndex(index)->description() == QStringLiteral("Quarterly report.txt"))
                report = index;
        ASSERT_TRUE(report.isValid());
        const QRect reportRow = outline->visualRect(report);
        const QPoint onReport = outline->viewport()->mapTo(&window, QPoint(reportRow.x() + 50, reportRow.center().y()));
        const QModelIndex currentBefore = outline->currentIndex();
        const auto reportState = HVRestoreOutlineView::itemAtIndex(report)->state();
        // Sent to the window, so that Qt itself picks the widget under the point, which is the
        // cover. A click sent to the outline's viewport would go round it.
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, onReport);
        // The key is sent straight to the outline, so lying on top of it is not enough for the
        // cover to stop this one.
        QTest::keyClick(outline, Qt::Key_Up);
        EXPECT_EQ(HVRestoreOutlineView::itemAtIndex(report)->state(), reportState);
        EXPECT_EQ(outline->currentIndex(), currentBefore);
        const QImage covered = shoot(&window);
        covered.save(testsupport::imageOutputFolder() + QStringLiteral("/restore-widgets-covered.png"));
        const QPoint spinner = cover->progress()->mapTo(&window, QPoint(15, 15));
        int ink = 0;
        // Looks at a square of 29 by 29 pixels around the spinner's middle and counts the dark
        // ones. More than 20 of the 841 will do, since an animated spinner looks different from
        // moment to moment.
        for (int dy = -14; dy <= 14; ++dy)
            for (int dx = -14; dx <= 14; ++dx)
                ink += qGray(covered.pixel(spinner + QPoint(dx, dy))) < 150;
        EXPECT_GT(ink, 20) << "the spinner shows";
        // Takes the cover away before the next step, which needs the outline to answer keys again.
        delete cover;

        // The space bar on the selected file previews its backed-up copy in a window of its own.
        outline->setFocus();
        outline->setCurrentIndex(report);
        QTest::keyClick(outline, Qt::Key_Space);
        HVPreviewPanel *panel = outline->previewPanel();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
        EXPECT_EQ(panel->kind(), HVPreviewPanel::Kind::Text);
        // The text is the content written to the file at the start, so the preview has read the
        // file itself.
        EXPECT_EQ(panel->shownText(), QStringLiteral("report"));
        EXPECT_EQ(panel->geometry().topLeft(), outline->mapToGlobal(QPoint(0, 0)));
        QTest::qWait(300);
        // The panel is a window of its own, so the grab uses its own place on the screen.
        panel->screen()
            ->grabWindow(0, panel->x(), panel->y(), panel->width(), panel->height())
            .toImage()
            .save(testsupport::imageOutputFolder() + QStringLiteral("/restore-preview-screen.png"));
        panel->hide();
    }
    // Takes the fixed figures away again, as the reader would otherwise stay in force for later
    // tests in this process.
    HVRestoreGaugeController::setVolumeSizeReader(nullptr);
}
