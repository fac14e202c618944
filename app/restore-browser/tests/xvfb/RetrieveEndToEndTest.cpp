// The Retrieve screen end to end: the real daemon on a private bus backs up a home's Documents
// through the engine client's category plan onto a tmpfs taken as the target drive, two rounds of
// edits make a version, and the screen in a real X window, driven by the mouse and keys only,
// retrieves a ticked folder and the first version of one file into a typed retrieve folder.

#include "app/drives/inventory/EcoSystemController.h"
#include "app/engine-client/BWCCat_Tolvane.h"
#include "app/engine-client/daemon/TLDaemonProxy.h"
#include "app/engine-client/tests/EngineClientFakes.h"
#include "app/restore-browser/tests/RetrieveTestSetUp.h"
#include "app/restore-browser/tests/ShownSidePanel.h"
#include "app/restore-browser/HVBackupBrowserController.h"
#include "app/restore-browser/HVDestinationChooserController.h"
#include "app/restore-browser/HVOutlineBrowserController.h"
#include "app/restore-browser/HVRestoreController.h"
#include "app/restore-browser/HVRetrieveScreenHost.h"
#include "app/restore-browser/RetrieveScreen.h"
#include "app/restore-browser/items/HVBackupLayout.h"
#include "app/restore-browser/widgets/HVOutlineBrowserCell.h"
#include "app/restore-browser/widgets/HVRestoreGaugeController.h"
#include "app/restore-browser/widgets/HVOutlineTableColumn.h"
#include "app/views/ScreenState.h"
#include "app/views/ViewsHooks.h"
#include "app/views/sidepanel/GaugeSideDetailController.h"
#include "daemon/tests/DaemonTreeTest.h"
#include "engine/model/files/NSCatFileManager.h"
#include "engine/model/filters/TLFilterHomeFolder.h"
#include "engine/model/notifications/TLDaemonNotificationsDispatcher.h"
#include "platform/core/NotificationCenter.h"
#include "platform/fs/DiskWatcher.h"
#include "platform/ui/MainBundle.h"
#include "platform/ui/UserDefaults.h"
#include "testsupport/FakeDiskWatcher.h"
#include "testsupport/FileHelpers.h"
#include "testsupport/ImageExpectations.h"
#include "testsupport/ScopedTmpfs.h"
#include "testsupport/TreeComparison.h"
#include "testsupport/XvfbApplication.h"
#include "uikit/GradButton.h"
#include "uikit/HVFramelessDialogController.h"
#include "uikit/HVFramelessWindow.h"
#include "uikit/HVStaticMethods.h"

#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QDir>
#include <QScreen>
#include <QTableView>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace {

using namespace Qt::StringLiterals;
using namespace hvapp;

QString localized(const char *key) { return platform::ui::MainBundle::localizedString(QString::fromLatin1(key)); }

QImage shoot(QWidget *window)
{
    QTest::qWait(300);
    return window->screen()
        ->grabWindow(0, window->x(), window->y(), window->width(), window->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// One part of a card as the person sees it: its frame in the window (y down).
struct LaidOut {
    const char *name;
    QWidget *widget;
    QRect frame;
};

// Whether the screenshot shows something drawn in `rect` (more than one colour).
bool painted(const QImage &shot, const QRect &rect)
{
    const QRect inside = rect.intersected(shot.rect());
    if (inside.isEmpty())
        return false;
    const QRgb first = shot.pixel(inside.topLeft());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (shot.pixel(x, y) != first)
                return true;
    return false;
}

// Every part shown at its frame, inside the window, drawn in the screenshot, and none over
// another.
void expectLayout(QWidget *window, const QImage &shot, const std::vector<LaidOut> &parts)
{
    for (const LaidOut &part : parts) {
        SCOPED_TRACE(part.name);
        ASSERT_NE(part.widget, nullptr);
        EXPECT_TRUE(part.widget->isVisible());
        const QRect actual(part.widget->mapTo(window, QPoint(0, 0)), part.widget->size());
        EXPECT_EQ(actual, part.frame);
        EXPECT_TRUE(window->rect().contains(actual));
        EXPECT_TRUE(painted(shot, actual)) << "nothing drawn there";
    }
    for (size_t i = 0; i < parts.size(); ++i)
        for (size_t j = i + 1; j < parts.size(); ++j)
            EXPECT_FALSE(parts[i].frame.intersects(parts[j].frame)) << parts[i].name << " overlaps " << parts[j].name;
}

// The main window's part the screen talks to: the Retrieve screen shown, its guidance line.
class EndToEndWindow : public EcoSystemDelegate, public HVRetrieveScreenHost {
public:
    Kind kind() const override { return Kind::MainWindow; }
    void setGuidanceText(const QString &text) override
    {
        guidance << text;
        if (onGuidance)
            onGuidance(text);
    }
    int selectedScreen() const override { return kFPARLOR_RESTORE_SCREEN; }
    void createTallyThread() override { ++tallies; }
    QStringList guidance;
    // Called with each guidance text as it is set: what stands beside it is read there.
    std::function<void(const QString &)> onGuidance;
    int tallies = 0;
};

class RetrieveEndToEndTest : public DaemonTreeTest {
protected:
    static void SetUpTestSuite()
    {
        server = new testsupport::XvfbServer(1024, 768);
        static char name[] = "retrieve_xvfb_tests";
        started = testsupport::startXcbApplication(*server, name);
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(started) << "Xvfb did not start";
        DaemonTreeTest::SetUp();
        if (HasFatalFailure())
            return;
        retrievetests::prepareApplicationSide(tempPath(u"UserDefaults.plist"_s));
        dispatcher = std::make_unique<TLDaemonNotificationsDispatcher>(TLDaemonNotificationsDispatcher::inlineExecutor());
        proxy = std::make_unique<TLDaemonProxy>(*connection, center, *dispatcher);
        BWCCat_Tolvane::useDaemonProxy(proxy.get());
        ASSERT_TRUE(BWCCat_Tolvane::sharedDaemonProxyConnection());

        // The target drive: a file system of its own. The plans' mount path is the disk holding
        // the test's folder (a tmpfs is no volume to the daemon); their destination folder is the
        // tmpfs.
        target = tempPath(u"Target"_s);
        ASSERT_TRUE(QDir().mkpath(target));
        host.targetMount = NSCatFileManager::mountPathForFolder(target);
        tmpfs = std::make_unique<testsupport::ScopedTmpfs>(target, qint64(256) << 20);
        if (!tmpfs->isMounted())
            GTEST_SKIP() << tmpfs->error().toStdString();
        host.drives = std::make_shared<DeviceDictionary>();
        host.drives->insert(u"sdx"_s, {DriveRecord::make({{u"deviceSerialNumber"_s, host.targetSerial},
                                                          {u"volume"_s, host.targetName},
                                                          {u"mountpoint"_s, host.targetMount}})});
        client = std::make_unique<BWCCat_Tolvane>(host, scheduler);
        client->setFMountPath(host.targetMount);
        client->setFPathPart1(target);
        home = TLFilterHomeFolder::currentUserHomeFolder();
        ASSERT_TRUE(home.startsWith(tempDir())) << home.toStdString();
    }

    void TearDown() override
    {
        ViewsHooks::pictureCentres = {};
        EcoSystemController::sharedEcoSystemController().setDelegate(nullptr);
        EcoSystemController::sharedEcoSystemController().setFTargetVolumeDict(nullptr);
        client.reset();
        BWCCat_Tolvane::useDaemonProxy(nullptr);
        proxy.reset();
        tmpfs.reset();
        DaemonTreeTest::TearDown();
    }

    TLBackupPlanInfo categoryPlan(const QString &category)
    {
        client->createBackupPlan(category);
        // The plan of the category on this target, as the daemon registered it.
        std::optional<TLBackupPlanInfo> plan;
        testsupport::spinUntil(
            [&] {
                for (const TLBackupPlanInfo &info : BWCCat_Tolvane::sharedDaemonProxyConnection()->registeredBackupPlans())
                    if (BWCCat_Tolvane::categoryNameFromBackupPlanID(info.id()) == category &&
                        info.deviceInfo().value(QString(TLDeviceMountPath)).toString() == host.targetMount)
                        plan = info;
                return plan.has_value();
            },
            20000, 100);
        EXPECT_TRUE(plan) << daemon->logText().right(6000).toStdString();
        if (!plan)
            return {};
        proxy->daemonProxy()->resume(plan->id());
        return *plan;
    }
    void write(const QString &path, const QByteArray &bytes, qint64 seconds)
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        const QString staged = path + u".staged"_s;
        QFile file(staged);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(staged).constData(), times, 0), 0);
        ASSERT_EQ(::rename(QFile::encodeName(staged).constData(), QFile::encodeName(path).constData()), 0);
    }
    testsupport::ComparisonResult waitUntilStored(const TLBackupPlanInfo &plan, const QString &source)
    {
        testsupport::ComparisonResult last;
        QElapsedTimer sinceVerify;
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 180000) {
            testsupport::spinUntil([] { return false; }, 250);
            if (!isUpToDate(plan.id()) || (sinceVerify.isValid() && sinceVerify.elapsed() < 3000))
                continue;
            last = testsupport::BackupTree(target + u"/HV Arkfold/"_s + plan.name()).compare(source, options);
            if (last.matches() && isUpToDate(plan.id()))
                return last;
            const QString refused = daemonplans::callForReply(*connection, QStringLiteral("verifyBackupPlan_"), {plan.id()});
            EXPECT_TRUE(refused.isEmpty()) << refused.toStdString();
            sinceVerify.start();
        }
        last.differences << u"not stored in time"_s;
        return last;
    }

    // The outline's row of the item whose own name is `name`, below `parent`.
    static QModelIndex rowNamed(QTreeView *outline, const QModelIndex &parent, const QString &name)
    {
        QAbstractItemModel *model = outline->model();
        for (int row = 0; row < model->rowCount(parent); ++row) {
            const QModelIndex index = model->index(row, 0, parent);
            if (index.data(Qt::DisplayRole).toString() == name)
                return index;
        }
        return {};
    }
    // A person's click on the row's check box or radio button.
    static void clickButtonOf(HVRestoreOutlineView *outline, const QModelIndex &index)
    {
        outline->scrollTo(index);
        const QRect row = outline->visualRect(index);
        HVOutlineBrowserCell *cell = outline->treeColumn()->dataCellForRow(index);
        ASSERT_NE(cell, nullptr);
        QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, cell->imageFrame(row).center());
    }
    // The visible kit dialog other than `except`, or null.
    static hvui::HVFramelessWindow *shownDialog(QWidget *except)
    {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *window = qobject_cast<hvui::HVFramelessWindow *>(widget); window && window != except && window->isVisible())
                return window;
        return nullptr;
    }
    static hvui::GradButton *buttonTitled(QWidget *window, const QString &title)
    {
        for (hvui::GradButton *button : window->findChildren<hvui::GradButton *>())
            if (button->text() == title && button->isVisible())
                return button;
        return nullptr;
    }

    static testsupport::XvfbServer *server;
    static bool started;
    platform::NotificationCenter center;
    std::unique_ptr<TLDaemonNotificationsDispatcher> dispatcher;
    std::unique_ptr<TLDaemonProxy> proxy;
    std::unique_ptr<testsupport::ScopedTmpfs> tmpfs;
    QString target;
    QString home;
    enginetest::RecordingHost host;
    enginetest::HandScheduler scheduler;
    std::unique_ptr<BWCCat_Tolvane> client;
    testsupport::BackupTree::Options options;
};

testsupport::XvfbServer *RetrieveEndToEndTest::server = nullptr;
bool RetrieveEndToEndTest::started = false;

} // namespace

TEST_F(RetrieveEndToEndTest, ATickedFolderAndAnEarlierVersionComeBackIntoTheTypedRetrieveFolder)
{
    // A home's Documents, backed up, then one file edited and backed up again.
    const QString documents = home + u"/Documents"_s;
    write(documents + u"/Letters/to ann.txt"_s, "Dear Ann,\n", 1600000000);
    write(documents + u"/Letters/to carl.txt"_s, "Dear Carl,\n", 1600000100);
    write(documents + u"/Letters/Old/1999.txt"_s, "long ago\n", 1500000000);
    write(documents + u"/notes.txt"_s, "first round\n", 1600000200);
    write(documents + u"/Reports/q1.txt"_s, "numbers\n", 1600000300);
    ASSERT_EQ(::chmod(QFile::encodeName(documents + u"/Letters/to carl.txt"_s).constData(), 0640), 0);
    const QByteArray carlSource = QFile::encodeName(documents + u"/Letters/to carl.txt"_s);
    const bool withAttributes = ::setxattr(carlSource.constData(), "user.kestrove.note", "kept", 4, 0) == 0;
    const TLBackupPlanInfo plan = categoryPlan(u"Documents"_s);
    ASSERT_FALSE(plan.id().isEmpty());
    const QStringList nameParts = plan.name().split(u'/');
    ASSERT_EQ(nameParts.size(), 3);
    testsupport::ComparisonResult stored = waitUntilStored(plan, documents);
    ASSERT_TRUE(stored.matches()) << stored.summary().toStdString();
    QThread::msleep(1100); // versions are named to the second
    write(documents + u"/notes.txt"_s, "second round, longer\n", 1600003600);
    stored = waitUntilStored(plan, documents);
    ASSERT_TRUE(stored.matches()) << stored.summary().toStdString();
    const QString backup = target + u"/HV Arkfold/"_s + nameParts.at(0) + u'/' + nameParts.at(1);

    // The retrieve folder holds a file of the user's in the way of one of the ticked ones.
    const QString folder = home + u"/Retrieved"_s;
    write(folder + u"/Documents/Letters/to ann.txt"_s, "mine, not the backup's\n", 1700000000);

    platform::fs::ScopedDiskWatcher watcher(std::make_shared<testsupport::FakeDiskWatcher>());
    EcoSystemController &inventory = EcoSystemController::sharedEcoSystemController();
    inventory.setFTargetVolumeDict(DriveRecord::make({{u"volume"_s, host.targetName}, {u"mountpoint"_s, target}}));
    EndToEndWindow delegate;
    inventory.setDelegate(&delegate);

    QWidget window;
    window.resize(1020, 580);
    // The tab area fills the window, as in the main window: the card's bottom lies under the
    // gauge's (y up 110 in the window).
    auto *tabArea = new QWidget(&window);
    tabArea->setGeometry(0, 0, 1020, 580);
    auto *left = new hvui::GradButton(&window);
    auto *right = new hvui::GradButton(&window);
    for (hvui::GradButton *button : {left, right}) {
        hvui::HVStaticMethods::prepareButton(button);
        button->setFScheme(1);
        button->setFShadowFlag(true);
    }
    left->setGeometry(20, 532, 180, 30);
    right->setGeometry(820, 532, 180, 30);
    // The drive strip's first picture centre on the Retrieve screen, one drive attached: x 170.
    ViewsHooks::pictureCentres = [&window] {
        std::vector<platform::ui::CGPoint> centres;
        for (const QPointF &point : EcoSystemController::imageCenterPoints(kFPARLOR_RESTORE_SCREEN, window.width(), 1))
            centres.push_back({point.x(), point.y()});
        return centres;
    };
    HVRestoreController flow;
    wakeRetrieveScreen(flow, tabArea, left, right);
    window.move(0, 0);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // The user's own backup is known: the screen opens on the destination with it chosen.
    showRetrieveScreen(flow, [&] { return backup; });
    ASSERT_EQ(flow.mode(), 1);
    EXPECT_EQ(flow.backupBrowserController()->selectedPath(), backup);
    QCursor::setPos(1010, 760);

    // The retrieve folder typed and applied, and confirmed in the kit's dialog.
    HVDestinationChooserController *chooser = flow.destinationChooserController();
    QTest::mouseClick(chooser->bottomRadioButton(), Qt::LeftButton, {}, QPoint(10, 10));
    ASSERT_EQ(chooser->mode(), 1);
    QTest::mouseClick(chooser->retrievalFolderTextField(), Qt::LeftButton);
    QTest::keyClick(chooser->retrievalFolderTextField(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(chooser->retrievalFolderTextField(), u"~/Retrieved"_s);
    ASSERT_FALSE(chooser->applyButton()->fDisabledFlag());
    bool confirmed = false;
    QTimer answer;
    answer.setInterval(50);
    QObject::connect(&answer, &QTimer::timeout, &answer, [&] {
        hvui::HVFramelessDialogController *dialog = chooser->confirmationDialog();
        if (!dialog || confirmed || !dialog->window()->isVisible())
            return;
        confirmed = true;
        QTest::mouseClick(dialog->fButton2(), Qt::LeftButton);
    });
    answer.start();
    QTest::mouseClick(chooser->applyButton(), Qt::LeftButton);
    answer.stop();
    ASSERT_TRUE(confirmed);
    EXPECT_EQ(platform::ui::UserDefaults::standard().valueForKeyPath(HVDestinationChooserController::kSettingKeyPath).toString(),
              folder)
        << "the expanded path";
    EXPECT_EQ(delegate.tallies, 1);
    // The card sits at x 20, y 60 of the window (y up: 20, 60), 980 × 460.
    const std::vector<LaidOut> steps{{"back", left, {20, 532, 180, 30}}, {"forward", right, {820, 532, 180, 30}}};
    const auto withSteps = [&](std::vector<LaidOut> parts) {
        parts.insert(parts.end(), steps.begin(), steps.end());
        return parts;
    };
    {
        const QImage shot = shoot(&window);
        shot.save(testsupport::imageOutputFolder() + u"/retrieve-e2e-destination.png"_s);
        // The buttons' y-up frames in the card: browse (826, 51, 116, 36), apply (579, 22, 116, 35).
        expectLayout(&window, shot,
                     withSteps({{"heading", chooser->headingLabel(), {60, 106, 900, 20}},
                                {"own place", chooser->topRadioButton(), {60, 134, 20, 20}},
                                {"retrieve folder", chooser->bottomRadioButton(), {60, 200, 20, 20}},
                                {"folder field", chooser->retrievalFolderTextField(), {88, 437, 740, 26}},
                                {"browse", chooser->browseButton(), {846, 433, 116, 36}},
                                {"apply", chooser->applyButton(), {599, 463, 116, 35}},
                                {"sublabel", chooser->retrievalFolderSublabel(), {88, 470, 500, 40}}}));
    }

    // Forward to the files; Documents.
    QTest::mouseClick(right, Qt::LeftButton);
    ASSERT_EQ(flow.mode(), 2);
    HVOutlineBrowserController *browser = flow.fileBrowserController();
    EXPECT_EQ(browser->restorePath(), folder);
    QTest::mouseClick(browser->segments()->button(4), Qt::LeftButton);
    ASSERT_NE(browser->rootItem(), nullptr);
    EXPECT_TRUE(browser->rootItem()->fullPath().startsWith(backup + u"/Documents"_s));
    HVRestoreOutlineView *outline = browser->outlineView();
    const QModelIndex root = outline->model()->index(0, 0);
    ASSERT_TRUE(root.isValid());
    // The top row is the home folder as the person knows it: its own name, drawn whole, not the
    // plan's folder on the drive.
    {
        const QString homeName = home.section(u'/', -1);
        EXPECT_EQ(root.data(Qt::DisplayRole).toString(), homeName);
        const QRect row = outline->visualRect(root);
        HVOutlineBrowserCell *cell = outline->treeColumn()->dataCellForRow(root);
        ASSERT_NE(cell, nullptr);
        cell->setRepresentedObject(browser->rootItem());
        EXPECT_EQ(cell->title(), homeName);
        const QRect title = cell->titleFrame(row);
        EXPECT_LE(title.left() + outline->fontMetrics().horizontalAdvance(homeName), outline->viewport()->width()) << "not clipped";
        EXPECT_GE(title.left(), cell->iconFrame(row).right()) << "right of its icon";
    }
    // The category root is the backed-up home; the user opens its Documents folder by its triangle.
    const QModelIndex top = rowNamed(outline, root, u"Documents"_s);
    ASSERT_TRUE(top.isValid());
    {
        const QRect row = outline->visualRect(top);
        QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, QPoint(row.x() - outline->indentation() / 2, row.center().y()));
    }
    ASSERT_TRUE(outline->isExpanded(top));

    // The folder Letters ticked; notes.txt opened, ticked, and its Version 1 chosen by its radio
    // button.
    const QModelIndex letters = rowNamed(outline, top, u"Letters"_s);
    ASSERT_TRUE(letters.isValid());
    clickButtonOf(outline, letters);
    const QModelIndex notes = rowNamed(outline, top, u"notes.txt"_s);
    ASSERT_TRUE(notes.isValid());
    {
        const QRect row = outline->visualRect(notes);
        QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, QPoint(row.x() - outline->indentation() / 2, row.center().y()));
    }
    ASSERT_TRUE(outline->isExpanded(notes));
    const QModelIndex version1 = rowNamed(outline, notes, u"Version 1"_s);
    ASSERT_TRUE(version1.isValid()) << "notes.txt has an earlier version";
    // The file ticked first (its current version on), then its Version 1 chosen instead.
    clickButtonOf(outline, notes);
    QTest::qWait(50);
    clickButtonOf(outline, version1);
    QTest::qWait(100);
    // The gauge's y-up origin in the window is (170 - 56, 110), 112 × 370; the left panel ends
    // 6 left of it, the right one 6 inside the card's right edge, both 86 × 315 at its y.
    const auto filesCard = [&] {
        // The last step has no forward button: start is its action.
        return std::vector<LaidOut>{{"gauge", browser->gaugeController()->view(), {114, 100, 112, 370}},
                          {"left panel", browser->leftSideDetailController()->view(), {22, 155, 86, 315}},
                          {"right panel", browser->rightSideDetailController()->view(), {908, 155, 86, 315}},
                          {"categories", browser->segments(), {252, 106, 640, 24}},
                          {"filter switch", browser->searchSwitch(), {252, 138, 180, 24}},
                          {"filter field", browser->searchField(), {444, 138, 448, 24}},
                          {"files", browser->flipFlopView(), {252, 170, 640, 294}},
                          {"cancel", browser->cancelButton(), {612, 478, 136, 29}},
                          {"start", browser->startButton(), {756, 478, 136, 29}},
                          steps.front()};
    };
    {
        const QImage shot = shoot(&window);
        shot.save(testsupport::imageOutputFolder() + u"/retrieve-e2e-files.png"_s);
        expectLayout(&window, shot, filesCard());
    }

    // Start; the file in the way is answered Skip in the kit's dialog.
    int prompts = 0;
    QTimer skip;
    skip.setInterval(50);
    QObject::connect(&skip, &QTimer::timeout, &skip, [&] {
        hvui::HVFramelessWindow *dialog = shownDialog(nullptr);
        if (!dialog)
            return;
        hvui::GradButton *button = buttonTitled(dialog, localized("RETRIEVE_BUTTON_SKIP"));
        if (!button)
            return;
        ++prompts;
        if (prompts == 1)
            shoot(dialog).save(testsupport::imageOutputFolder() + u"/retrieve-e2e-conflict.png"_s);
        QTest::mouseClick(button, Qt::LeftButton);
    });
    skip.start();
    // The panels as shown at the moment "Retrieve accomplished." comes.
    QStringList leftAtClose;
    QStringList rightAtClose;
    delegate.onGuidance = [&](const QString &text) {
        if (text != localized("RETRIEVE_NOTIFICATION_RETRIEVEACCOMPLISHED"))
            return;
        leftAtClose = retrievetests::shownSidePanel(*browser->leftSideDetailController());
        rightAtClose = retrievetests::shownSidePanel(*browser->rightSideDetailController());
    };
    QTest::mouseClick(browser->startButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !browser->isRestoreInProgress(); }, 120000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return delegate.guidance.value(delegate.guidance.size() - 1) == localized("RETRIEVE_NOTIFICATION_RETRIEVEACCOMPLISHED"); },
        10000))
        << delegate.guidance.join(u" | "_s).toStdString();
    skip.stop();
    EXPECT_EQ(prompts, 1);
    // Three files of the folder (the skipped one counts) and the version, with the check mark.
    EXPECT_EQ(leftAtClose, (QStringList{u"Data Retrieved"_s, u"Files\n4"_s, u"[Checkmark.png]"_s}));
    EXPECT_EQ(rightAtClose, (QStringList{u"Data to Retrieve"_s, u"Files\n4"_s, u"[Checkmark.png]"_s}));
    {
        const QImage shot = shoot(&window);
        shot.save(testsupport::imageOutputFolder() + u"/retrieve-e2e-accomplished.png"_s);
        expectLayout(&window, shot, filesCard());
    }

    // On disk: the ticked folder equals its source but for the skipped file, kept as it was;
    // the version holds the first round's bytes under the file's own name.
    const QString retrievedLetters = folder + u"/Documents/Letters"_s;
    EXPECT_EQ(testsupport::fileContents(retrievedLetters + u"/to ann.txt"_s), QByteArray("mine, not the backup's\n"));
    EXPECT_EQ(QFileInfo(retrievedLetters + u"/to ann.txt"_s).lastModified().toSecsSinceEpoch(), 1700000000);
    EXPECT_EQ(testsupport::compareTrees(documents + u"/Letters/Old"_s, retrievedLetters + u"/Old"_s), QStringList());
    const QFileInfo carl(retrievedLetters + u"/to carl.txt"_s);
    EXPECT_EQ(testsupport::fileContents(carl.filePath()), QByteArray("Dear Carl,\n"));
    EXPECT_EQ(carl.lastModified().toSecsSinceEpoch(), 1600000100);
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(carl.filePath()).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    if (withAttributes) {
        char note[16] = {};
        const ssize_t size = ::getxattr(QFile::encodeName(carl.filePath()).constData(), "user.kestrove.note", note, sizeof note);
        EXPECT_EQ(QByteArray(note, int(qMax<ssize_t>(size, 0))), QByteArray("kept")) << "the user's extended attribute";
    }
    EXPECT_EQ(testsupport::folderEntries(retrievedLetters), (QStringList{u"Old"_s, u"to ann.txt"_s, u"to carl.txt"_s}));
    EXPECT_EQ(testsupport::fileContents(folder + u"/Documents/notes.txt"_s), QByteArray("first round\n"));
    EXPECT_EQ(testsupport::folderEntries(folder + u"/Documents"_s), (QStringList{u"Letters"_s, u"notes.txt"_s}))
        << "nothing else came back";

    // Three source files lost; everything goes back to its own place. The first file in the way
    // is answered Skip with the use-this-choice box ticked, and no other prompt shows.
    const QStringList lost{u"Letters/to ann.txt"_s, u"Letters/Old/1999.txt"_s, u"Reports/q1.txt"_s};
    QMap<QString, QByteArray> lostBytes;
    for (const QString &file : lost) {
        lostBytes.insert(file, testsupport::fileContents(documents + u'/' + file));
        ASSERT_TRUE(QFile::remove(documents + u'/' + file));
    }
    const QString survivor = documents + u"/notes.txt"_s;
    const qint64 survivorTime = QFileInfo(survivor).lastModified().toSecsSinceEpoch();
    const QByteArray survivorBytes = testsupport::fileContents(survivor);
    QTest::mouseClick(left, Qt::LeftButton);
    ASSERT_EQ(flow.mode(), 1);
    QTest::mouseClick(chooser->topRadioButton(), Qt::LeftButton, {}, QPoint(10, 10));
    ASSERT_EQ(chooser->mode(), 0);
    QTest::mouseClick(right, Qt::LeftButton);
    ASSERT_EQ(flow.mode(), 2);
    EXPECT_EQ(browser->restorePath(), home);
    QTest::mouseClick(browser->flipFlopView()->topButton()->triangle(), Qt::LeftButton);
    ASSERT_EQ(browser->flipFlopView()->state(), 0) << "retrieve all files";
    {
        const QImage shot = shoot(&window);
        shot.save(testsupport::imageOutputFolder() + u"/retrieve-e2e-all-files.png"_s);
        expectLayout(&window, shot, filesCard());
    }
    prompts = 0;
    bool boxTicked = false;
    QTimer skipAll;
    skipAll.setInterval(50);
    QObject::connect(&skipAll, &QTimer::timeout, &skipAll, [&] {
        hvui::HVFramelessWindow *dialog = shownDialog(nullptr);
        if (!dialog)
            return;
        hvui::GradButton *button = buttonTitled(dialog, localized("RETRIEVE_BUTTON_SKIP"));
        QCheckBox *box = nullptr;
        for (QCheckBox *shown : dialog->findChildren<QCheckBox *>())
            if (shown->isVisible() && shown->text() == localized("RETRIEVE_CHECKBOX_USETHISCHOICE"))
                box = shown;
        if (!button || !box)
            return;
        ++prompts;
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
        boxTicked = box->isChecked();
        QTest::mouseClick(button, Qt::LeftButton);
    });
    skipAll.start();
    leftAtClose.clear();
    rightAtClose.clear();
    const qsizetype guidanceBefore = delegate.guidance.size();
    QTest::mouseClick(browser->startButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.guidance.size() > guidanceBefore; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !browser->isRestoreInProgress(); }, 120000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return delegate.guidance.value(delegate.guidance.size() - 1) == localized("RETRIEVE_NOTIFICATION_RETRIEVEACCOMPLISHED"); },
        10000));
    QTest::qWait(300);
    skipAll.stop();
    delegate.onGuidance = nullptr;
    EXPECT_TRUE(boxTicked);
    EXPECT_EQ(prompts, 1);
    // The five files of Documents, the two skipped ones among them.
    EXPECT_EQ(leftAtClose, (QStringList{u"Data Retrieved"_s, u"Files\n5"_s, u"[Checkmark.png]"_s}));
    EXPECT_EQ(rightAtClose, (QStringList{u"Data to Retrieve"_s, u"Files\n5"_s, u"[Checkmark.png]"_s}));
    for (const QString &file : lost)
        EXPECT_EQ(testsupport::fileContents(documents + u'/' + file), lostBytes.value(file)) << file.toStdString();
    EXPECT_EQ(testsupport::fileContents(survivor), survivorBytes);
    EXPECT_EQ(QFileInfo(survivor).lastModified().toSecsSinceEpoch(), survivorTime);
    EXPECT_EQ(QFileInfo(documents + u"/Letters/to carl.txt"_s).lastModified().toSecsSinceEpoch(), 1600000100);
    EXPECT_EQ(QFileInfo(documents + u"/Reports/q1.txt"_s).lastModified().toSecsSinceEpoch(), 1600000300);
    EXPECT_EQ(testsupport::fileContents(retrievedLetters + u"/to ann.txt"_s), QByteArray("mine, not the backup's\n"))
        << "the retrieve folder is not the original place";

    // Back to the first card: the backups on the target drive.
    QTest::mouseClick(left, Qt::LeftButton);
    QTest::mouseClick(left, Qt::LeftButton);
    ASSERT_EQ(flow.mode(), 0);
    {
        HVBackupBrowserController *backups = flow.backupBrowserController();
        const QImage shot = shoot(&window);
        shot.save(testsupport::imageOutputFolder() + u"/retrieve-e2e-backups.png"_s);
        expectLayout(&window, shot,
                     {{"label", backups->label(), {40, 106, 480, 34}},
                      {"heading", backups->heading(), {40, 146, 480, 18}},
                      {"backups", backups->tableView(), {40, 168, 480, 226}},
                      {"forward", right, {820, 532, 180, 30}}});
    }
    window.hide();
}
