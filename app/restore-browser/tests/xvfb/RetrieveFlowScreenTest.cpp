/*
 * Walks the retrieve flow from start to finish in a real window on a virtual X display: pick a
 * backup, type and confirm a destination folder, go on to the files, then step back once. Two
 * backup folders under a temporary drive feed the shared drive controller, and a small delegate
 * plays the main window, recording guidance text and counting tally requests. Each step builds on
 * the state left by the one before it, so their order matters. Screenshots are saved on the way,
 * but the test compares them with nothing.
 */
#include "app/drives/inventory/EcoSystemController.h"
#include "app/restore-browser/HVBackupBrowserController.h"
#include "app/restore-browser/widgets/HVCardView.h"
#include "app/restore-browser/HVDestinationChooserController.h"
#include "app/restore-browser/HVRestoreController.h"
#include "app/restore-browser/HVRetrieveScreenHost.h"
#include "app/restore-browser/RetrieveScreen.h"

#include "platform/core/PathAlgebra.h"
#include "platform/fs/DiskWatcher.h"
#include "platform/ui/MainBundle.h"
#include "platform/ui/UserDefaults.h"
#include "testsupport/FakeDiskWatcher.h"
#include "testsupport/ImageExpectations.h"
#include "testsupport/Paths.h"
#include "testsupport/TempDirTest.h"
#include "testsupport/XvfbApplication.h"
#include "uikit/GradButton.h"
#include "uikit/HVFramelessDialogController.h"
#include "uikit/HVFramelessWindow.h"
#include "uikit/HVStaticMethods.h"

#include <QCursor>
#include <QDir>
#include <QScreen>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace hvapp;

namespace {

bool startFlowApplication(testsupport::XvfbServer &server)
{
    // Static and writable, so the name outlives this call.
    static char name[] = "restore_browser_xvfb_tests";
    return testsupport::startXcbApplication(server, name);
}

QImage shootWindow(QWidget *window)
{
    // Waiting runs the event loop, so pending show and paint events reach the display before the
    // grab.
    QTest::qWait(300);
    // Window 0 grabs from the screen itself, so the image holds what is really displayed there,
    // overlapping windows included. The position comes from x() and y(), which are screen
    // coordinates only for a top-level window.
    return window->screen()
        ->grabWindow(0, window->x(), window->y(), window->width(), window->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// The main window as the flow sees it: the strip's delegate with a guidance line and a tally.
class FlowWindow : public EcoSystemDelegate, public HVRetrieveScreenHost {
public:
    Kind kind() const override { return Kind::MainWindow; }
    void setGuidanceText(const QString &text) override { guidance = text; }
    // Counts the requests instead of starting any work; applying the folder must raise it to
    // exactly 1.
    void createTallyThread() override { ++tallies; }
    QString guidance;
    int tallies = 0;
};

class RetrieveFlowScreenTest : public testsupport::TempDirTest {};

} // namespace

TEST_F(RetrieveFlowScreenTest, BackupThenRetrieveFolderAppliedThenFilesInARealWindow)
{
    // Declared first, so the display outlives every widget created below.
    testsupport::XvfbServer server(1024, 768);
    ASSERT_TRUE(startFlowApplication(server)) << "Xvfb did not start";
    platform::ui::MainBundle::setFolder(testsupport::buildPath(QStringLiteral("app")));
    platform::ui::UserDefaults::standard().setStorePath(tempPath(QStringLiteral("UserDefaults.plist")));
    // Differs from the folder typed later, so the check after applying cannot be met by this
    // default.
    platform::ui::UserDefaults::standard().registerDefaults(
        {{QStringLiteral("KestroveRestoreFolderSettingKey"), QStringLiteral("~/Retrieved Contents")}});
    const QString home = platform::path::stringByExpandingTildeInPath(QStringLiteral("~"));
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/Music")));
    // One backup is a computer folder with a user folder inside; these two become the two rows
    // expected in the table.
    for (const char *user : {"Studio PC/ann", "Laptop/carl"})
        ASSERT_TRUE(QDir().mkpath(tempPath(QStringLiteral("Backup Drive/HV Arkfold/") + QLatin1StringView(user))));

    platform::fs::ScopedDiskWatcher watcher(std::make_shared<testsupport::FakeDiskWatcher>());
    EcoSystemController &inventory = EcoSystemController::sharedEcoSystemController();
    // The name turns up again in the guidance text of the files step, and the mount point is the
    // root of the backup path expected after the double click.
    inventory.setFTargetVolumeDict(DriveRecord::make({{QStringLiteral("volume"), QStringLiteral("Backup Drive")},
                                                      {QStringLiteral("mountpoint"), tempPath(QStringLiteral("Backup Drive"))}}));
    FlowWindow delegate;
    inventory.setDelegate(&delegate);
    {
        // The main window's part: the tab area and the two navigation buttons below it.
        QWidget window;
        window.resize(1020, 580);
        auto *tabArea = new QWidget(&window);
        tabArea->setGeometry(0, 0, 1020, 520);
        auto *left = new hvui::GradButton(&window);
        auto *right = new hvui::GradButton(&window);
        for (hvui::GradButton *button : {left, right}) {
            hvui::HVStaticMethods::prepareButton(button);
            button->setFScheme(1);
            button->setFShadowFlag(true);
        }
        left->setGeometry(20, 532, 180, 30);
        right->setGeometry(820, 532, 180, 30);

        // Declared after the window and so destroyed before it, while the tab area and buttons it
        // was given still exist.
        HVRestoreController flow;
        wakeRetrieveScreen(flow, tabArea, left, right);
        window.move(0, 0);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        showRetrieveScreen(flow, [] { return QString(); });
        // As the steps below show, mode 0 is the list of backups, 1 the destination and 2 the
        // files.
        ASSERT_EQ(flow.mode(), 0);
        // Parks the pointer below the window, which ends at y 580, so no hover effect gets into
        // the screenshots.
        QCursor::setPos(1010, 760);

        QTableView *table = flow.backupBrowserController()->tableView();
        ASSERT_EQ(table->model()->rowCount(), 2);
        const QImage backups = shootWindow(&window);
        backups.save(testsupport::imageOutputFolder() + QStringLiteral("/retrieve-flow-backups.png"));
        EXPECT_TRUE(left->isHidden());
        EXPECT_TRUE(right->isVisible());

        // A double click on a backup moves on to the destination.
        int annRow = 0;
        // Looks the row up by the user name in column 1, so the test does not depend on the sort
        // order. If no row matched, row 0 would be used and the path check below would reveal a
        // wrong choice.
        for (int row = 0; row < 2; ++row)
            if (table->model()->index(row, 1).data().toString() == QStringLiteral("ann"))
                annRow = row;
        // A person's double click: the first press selects the row (QTest's double click sends
        // only the double-click event), the double click chooses it.
        const QPoint annCentre = table->visualRect(table->model()->index(annRow, 0)).center();
        // visualRect() answers in viewport coordinates, so the clicks go to the viewport and not
        // to the table.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, annCentre);
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, annCentre);
        ASSERT_EQ(flow.mode(), 1);
        EXPECT_EQ(flow.fileBrowserPathToBackup(), tempPath(QStringLiteral("Backup Drive/HV Arkfold/Studio PC/ann")));
        EXPECT_EQ(delegate.guidance, platform::ui::MainBundle::localizedString(QStringLiteral("RETRIEVE_NOTIFICATION_SELECTDESTINATION")));

        // The retrieve folder, typed and applied, and confirmed in the kit's dialog.
        HVDestinationChooserController *chooser = flow.destinationChooserController();
        QTest::mouseClick(chooser->bottomRadioButton(), Qt::LeftButton, {}, QPoint(10, 10));
        // This is the chooser's own mode, separate from flow.mode().
        ASSERT_EQ(chooser->mode(), 1);
        QTest::mouseClick(chooser->retrievalFolderTextField(), Qt::LeftButton);
        QTest::keyClicks(chooser->retrievalFolderTextField(), QStringLiteral("~/Music"));
        ASSERT_FALSE(chooser->applyButton()->fDisabledFlag());
        const QImage destination = shootWindow(&window);
        destination.save(testsupport::imageOutputFolder() + QStringLiteral("/retrieve-flow-destination.png"));

        bool confirmed = false;
        QTimer answer;
        answer.setInterval(50);
        // The click on Apply returns only once the confirmation dialog is done, so the dialog has
        // to be answered from a timer that fires while it is open. Until the dialog exists and is
        // visible, each timeout just returns.
        QObject::connect(&answer, &QTimer::timeout, &answer, [&] {
            hvui::HVFramelessDialogController *dialog = chooser->confirmationDialog();
            if (!dialog || confirmed || !dialog->window()->isVisible())
                return;
            // Set before the waits below, which run the event loop: a later timeout then finds it
            // set and cannot press the button twice.
            confirmed = true;
            QTest::qWait(200);
            shootWindow(dialog->window()).save(testsupport::imageOutputFolder() + QStringLiteral("/retrieve-flow-confirmation.png"));
            QTest::mouseClick(dialog->fButton2(), Qt::LeftButton);
        });
        answer.start();
        QTest::mouseClick(chooser->applyButton(), Qt::LeftButton);
        answer.stop();
        // Fails here if the dialog never appeared, before the saved setting is examined.
        ASSERT_TRUE(confirmed);
        // The field was given "~/Music"; the stored value must be the expanded path.
        EXPECT_EQ(platform::ui::UserDefaults::standard().valueForKeyPath(HVDestinationChooserController::kSettingKeyPath).toString(),
                  home + QStringLiteral("/Music"));
        EXPECT_EQ(delegate.tallies, 1);
        EXPECT_EQ(chooser->restorePath(), home + QStringLiteral("/Music"));

        // Forward to the files: the browser is given the chosen folder.
        QTest::mouseClick(right, Qt::LeftButton);
        EXPECT_EQ(flow.mode(), 2);
        EXPECT_EQ(flow.fileBrowserRestorePath(), home + QStringLiteral("/Music"));
        EXPECT_TRUE(right->isHidden());
        EXPECT_TRUE(delegate.guidance.contains(QStringLiteral("Backup Drive")));
        QTest::qWait(100);
        shootWindow(&window).save(testsupport::imageOutputFolder() + QStringLiteral("/retrieve-flow-files.png"));
        // Back moves one step only, from the files to the destination and not to the list of
        // backups.
        QTest::mouseClick(left, Qt::LeftButton);
        EXPECT_EQ(flow.mode(), 1);
        window.hide();
    }
    // The shared controller lives on after this test while the delegate is a local, so the pointer
    // is withdrawn first.
    inventory.setDelegate(nullptr);
    inventory.setFTargetVolumeDict(nullptr);
}
