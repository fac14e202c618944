// The updater's and the uninstaller's window under Xvfb, driven by the mouse through its screens,
// over an installation made by the real privileged file tool under the test's root prefix; each
// screen is left behind as a picture in the build's test-images folder.
#include "installer/common/AppController.h"
#include "installer/common/tests/InstallerTestSupport.h"
#include "installer/common/tests/InstallerXvfb.h"
#include "installer/window/AboutViewController.h"
#include "installer/window/HVWindowButtonsControl.h"
#include "platform/core/SystemVersion.h"
#include "platform/ui/MainBundle.h"
#include "testsupport/ImageExpectations.h"
#include "uikit/GradButton.h"
#include "uikit/GradientButtonCell.h"
#include "uikit/HVFramelessWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

namespace {

using installer::AppController;
using installer::AppSequence;
using installertest::exists;
using installertest::InstallManifest;
using installertest::Paths;
using Screen = AppController::Screen;

// Holds one controller at a time and drives it through its real window. make() builds the
// controller, shows it and hands back a reference; the tests then click, wait and look at the
// files under the test's root. The quit callback merely counts, so the program goes on after a
// quit, and a test that wants the work done at quit calls applicationWillTerminate itself. The
// bundle folder is shared by the whole process, so it is noted at the start and put back at the
// end.
class AppControllerTest : public installertest::InstalledSuiteTest {
protected:
    void SetUp() override
    {
        // A skip or a failed assertion in the base SetUp returns from that function alone, so the
        // state is asked here before anything touches the display.
        InstalledSuiteTest::SetUp();
        if (IsSkipped())
            return;
        if (installertest::display().empty())
            GTEST_SKIP() << "no X server";
        _bundle = platform::ui::MainBundle::folder();
    }

    void TearDown() override
    {
        // The controller goes first: its quit callback points into this fixture, and it was made
        // with the bundle folder that is reset below. The base class comes last, in the reverse
        // order of SetUp.
        _controller.reset();
        installer::BaseWindowController::releaseSharedHelpViewController();
        platform::ui::MainBundle::setFolder(_bundle);
        InstalledSuiteTest::TearDown();
    }

    // contents: the bundle the program runs from; by default the build's.
    AppController &make(AppController::Kind kind, const QString &carried = QStringLiteral("v1.0.2.0"), const QString &toolSource = {},
                        const QString &contents = {})
    {
        // The old controller is destroyed before the bundle folder changes, so a reference from an
        // earlier make() is dead after the next call. A test that needs something of an earlier
        // controller, such as its staging folder, copies it out first.
        _controller.reset();
        platform::ui::MainBundle::setFolder(!contents.isEmpty() ? contents : testsupport::buildPath(QString::fromLatin1(
            kind == AppController::Kind::Updater ? HV_UPDATER_CONTENTS : HV_UNINSTALLER_CONTENTS)));
        AppController::Setup s;
        s.kind = kind;
        s.installer = setup();
        // The updater installs the application's bundle it carries, as its program does.
        if (kind == AppController::Kind::Updater)
            s.installer.bundleFolder = testsupport::buildPath(QStringLiteral(HV_UPDATER_CONTENTS)) + QStringLiteral("/Resources/HV Kestrove.app");
        else
            s.installer.bundleFolder.clear();
        if (!toolSource.isEmpty())
            s.installer.toolSource = toolSource;
        s.carriedVersion = carried;
        // Fixed, whatever version is carried; the ready screen's text is checked against this
        // value.
        s.shortVersion = QStringLiteral("1.0.2");
        // Both waits are zero, so a sequence runs on without pausing for the daemon to stop or for
        // the warm-up.
        s.daemonStopWait = std::chrono::milliseconds(0);
        s.warmUpWait = std::chrono::milliseconds(0);
        s.quit = [this] { ++quits; };
        _controller = std::make_unique<AppController>(std::move(s));
        _controller->showWindow();
        // Clicks and pictures need a window that is really on the X server, so its exposure is
        // waited for, up to ten seconds, and the events queued meanwhile are delivered before the
        // test reads the first screen.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(_controller->window(), 10000));
        QCoreApplication::processEvents();
        return *_controller;
    }

    // Writes the smallest plist that yields a version: a dictionary with this one key. Call it
    // before make(), as the tests expect the version and the first screen to be settled when
    // make() returns.
    void writeInstalledVersion(const QString &version)
    {
        installertest::writeBytes(AppController::installedInfoPlist(),
                                  QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>CFBundleVersion</key>"
                                                 "<string>%1</string></dict></plist>\n").arg(version).toUtf8());
    }

    // The window as a person sees it, left in the test-images folder.
    void screenshot(const char *name)
    {
        // Queued layout and paint events are delivered first, so the picture shows the state just
        // checked. The picture must exist and be written; its contents are not compared.
        QCoreApplication::processEvents();
        const QImage shot = _controller->window()->grab().toImage();
        ASSERT_FALSE(shot.isNull());
        EXPECT_TRUE(shot.save(testsupport::imageOutputFolder() + QStringLiteral("/installer-%1.png").arg(QString::fromLatin1(name))));
    }

    static void click(QWidget *w)
    {
        // A hidden widget ends the click here, but a failed ASSERT returns from this helper alone
        // and the calling test goes on. Whether the widget is enabled is not asked, which lets a
        // test click a greyed button on purpose.
        ASSERT_TRUE(w->isVisible()) << qPrintable(w->objectName());
        QTest::mouseMove(w, w->rect().center());
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        QCoreApplication::processEvents();
    }

    static QString title(hvui::GradButton *button) { return button->text(); }
    static QString text(const char *key) { return platform::ui::MainBundle::localizedString(QString::fromLatin1(key)); }

    bool waitForScreen(Screen screen)
    {
        // Both conditions are needed: a screen may already be the expected one while the sequence
        // is still running, and the files are to be checked after its end. The limit is five
        // minutes, as real tool runs lie in between.
        return testsupport::spinUntil([&] { return _controller->screen() == screen && !_controller->sequenceRunning(); }, 300000);
    }

    std::unique_ptr<AppController> _controller;
    QString _bundle;
    // Adds up over all controllers of one test, since make() does not reset it; GoogleTest builds
    // a new fixture for each test, so it starts there at 0.
    int quits = 0;
};

TEST_F(AppControllerTest, WithNothingInstalledTheUpdaterOffersOnlyTheExit)
{
    AppController &c = make(AppController::Kind::Updater);
    EXPECT_EQ(c.versions().installed, QStringLiteral("notInstalled"));
    EXPECT_EQ(c.screen(), Screen::NotInstalled);
    EXPECT_EQ(c.noticeText()->text(), text("UPDATE_LABEL_SOFTWARENOTINSTALLEDDESCRIPTION"));
    EXPECT_EQ(c.guidanceText()->text(), text("UPDATE_LABEL_SOFTWARENOTINSTALLED"));
    EXPECT_TRUE(c.warningImage()->isVisible());
    EXPECT_TRUE(c.exitButton()->isVisible());
    EXPECT_FALSE(c.continueButton()->isVisible());
    // The notice starts 40 units right of the warning image's left edge, which leaves room for the
    // image beside it.
    EXPECT_EQ(c.noticeText()->x(), c.warningImage()->x() + 40);
    EXPECT_EQ(c.helpFlowTag(), text("UPDATE_SOFTWARE_INFO_URL_UPDSE1"));
    screenshot("updater-not-installed");

    // The help window's About link: the kit's dialog in its about state, until it is closed.
    QString aboutText;
    // Set before showAboutBox, because that call returns only after the dialog is closed: the
    // lambda runs from the dialog's own event loop, copies the text out and closes it. Without the
    // close the test would hang there.
    QTimer::singleShot(0, [&aboutText] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (!w->isVisible())
                continue;
            if (auto *info = w->findChild<QLabel *>(QStringLiteral("aboutInfo"))) {
                aboutText = info->text();
                w->close();
            }
        }
    });
    c.showAboutBox();
    EXPECT_TRUE(aboutText.contains(text("ABOUT_LABEL_COPYRIGHT"))) << aboutText.toStdString();

    // A click on the copyright line: the About window, whose two links show their texts and do nothing.
    EXPECT_EQ(c.footerText()->text(), text("ABOUT_LABEL_COPYRIGHT"));
    QTest::mouseClick(c.footerText(), Qt::LeftButton);
    installer::AboutViewController *about = c.aboutController();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(about->window(), 10000));
    EXPECT_EQ(about->fLicAgreementButton()->text(), text("INFO_HYPERLINK_ABOUT"));
    EXPECT_EQ(about->fPrivacyPolicyButton()->text(), text("INFO_HYPERLINK_SUPPORT"));
    QTest::mouseClick(about->fLicAgreementButton(), Qt::LeftButton);
    QTest::mouseClick(about->fPrivacyPolicyButton(), Qt::LeftButton);
    EXPECT_TRUE(about->window()->isVisible());
    // Neither link nor the About window itself may count as a quit; the exit button below is the
    // first to do so.
    EXPECT_EQ(quits, 0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(about->window()->grab().toImage().save(testsupport::imageOutputFolder() + QStringLiteral("/installer-about.png")));
    about->window()->hide();

    click(c.exitButton());
    EXPECT_EQ(quits, 1);
}

TEST_F(AppControllerTest, AnEqualOrNewerInstallationIsNotUpdated)
{
    // The first pair is the boundary: all four parts tie, compare gives 0, and an update is due
    // only below 0. In the second pair the first part decides, 2 against 1, and the later 5 in the
    // carried version no longer matters.
    const struct {
        const char *installed;
        const char *carried;
    } cases[] = {{"v1.0.2.0", "v1.0.2.0"}, {"v2.0.0.0", "v1.5.0.0"}};
    for (const auto &v : cases) {
        const QString installed = QString::fromLatin1(v.installed);
        // This one unit file stands for the installed suite. It is among the things an update
        // would replace, so finding it after doUpdate shows that no sequence touched it.
        installertest::writeBytes(InstallManifest::driveServiceUnit().file.path(), "[Unit]\n");
        writeInstalledVersion(installed);
        AppController &c = make(AppController::Kind::Updater, QString::fromLatin1(v.carried));
        EXPECT_EQ(c.screen(), Screen::NotRequired) << v.installed;
        EXPECT_EQ(c.guidanceText()->text(), text("UPDATE_LABEL_SOFTWAREUPDATENOTREQUIRED"));
        EXPECT_TRUE(c.noticeText()->text().contains(installed)) << qPrintable(c.noticeText()->text());
        EXPECT_TRUE(c.nothingToRemove());
        if (installed == u"v2.0.0.0")
            screenshot("updater-not-required");
        // On this screen the same call that starts an update elsewhere just quits, which is why
        // the two rounds leave quits at 2.
        c.doUpdate();
        EXPECT_TRUE(exists(InstallManifest::driveServiceUnit().file.path()));
    }
    EXPECT_EQ(quits, 2);
}

TEST_F(AppControllerTest, TheUpdaterWalksItsScreensAndUpdatesAnInstallationKeepingTheCatalogue)
{
    installSuite();
    writeState();
    writeInstalledVersion(QStringLiteral("v1.1.1.2"));
    AppController &c = make(AppController::Kind::Updater, QStringLiteral("v1.2.0.0"));
    ASSERT_EQ(c.screen(), Screen::Overview);
    EXPECT_TRUE(c.versions().keepsCatalogue());
    EXPECT_EQ(c.noticeText()->text(), text("UPDATE_LABEL_SOFTWAREOVERVIEW"));
    EXPECT_EQ(c.guidanceText()->text(), text("UPDATE_LABEL_SOFTWAREWELCOME"));
    EXPECT_EQ(title(c.continueButton()), text("UPDATE_BUTTON_CONTINUETOUPDATE"));
    EXPECT_FALSE(c.progressIndicator()->isVisible());
    screenshot("updater-overview");

    click(c.continueButton());
    ASSERT_EQ(c.screen(), Screen::Ready);
    // The line is put together from the updater's short version, the installed version and the
    // carried one, in that order; the "v" stays on the last two.
    EXPECT_EQ(c.noticeText()->text(), text("UPDATE_LABEL_UPDATEHVSOFTWARE") + QStringLiteral("\n\n1.0.2 v1.1.1.2  -->  v1.2.0.0"));
    EXPECT_EQ(c.guidanceText()->text(), text("UPDATE_LABEL_KESTROVESOFTWARE"));
    EXPECT_EQ(c.helpFlowTag(), text("UPDATE_SOFTWARE_INFO_URL_UPDS2"));
    screenshot("updater-ready");

    // The way on changes its button from screen to screen: continueButton on the overview,
    // mainButton here, acceptButton on the licence. click insists that the button is visible, so a
    // wrong one is noticed.
    click(c.mainButton());
    ASSERT_EQ(c.screen(), Screen::Licence);
    EXPECT_TRUE(c.licenceView()->isVisible());
    EXPECT_TRUE(c.acceptButton()->isVisible());
    EXPECT_FALSE(c.noticeText()->isVisible());
    EXPECT_TRUE(c.licenceView()->toPlainText().size() > 100) << "the licence is shown";
    screenshot("updater-licence");

    // Accepting the licence is what starts the sequence; up to here nothing on the disk has been
    // changed by the updater's screens.
    click(c.acceptButton());
    ASSERT_TRUE(waitForScreen(Screen::Updated));
    EXPECT_EQ(c.noticeText()->text(), text("UPDATE_LABEL_HVKESTROVEUPDATECOMPLETE").replace(QStringLiteral("%@"), QStringLiteral("1.2.0.0")));
    EXPECT_TRUE(c.exitButton()->isVisible());
    EXPECT_FALSE(c.mainButton()->isVisible());
    EXPECT_FALSE(c.progressIndicator()->isVisible());
    EXPECT_EQ(c.helpFlowTag(), text("UPDATE_SOFTWARE_INFO_URL_UPDS5"));
    screenshot("updater-updated");
    expectStateInPlace();
    EXPECT_FALSE(exists(InstallManifest::parkingFolder().path()));
    EXPECT_EQ(missingPairItems(), QStringList());
    // A second click quits.
    c.doUpdate();
    EXPECT_EQ(quits, 1);
    // The staging folder outlives the sequence and goes in applicationWillTerminate. The path is
    // copied and must not be empty, or the last check would say nothing.
    const QString staging = c.installer().fDestinationDirPath();
    ASSERT_FALSE(staging.isEmpty());
    c.applicationWillTerminate();
    EXPECT_FALSE(exists(staging));
}

TEST_F(AppControllerTest, TheInstalledComponentsSheetOpensOnlyWithAlt)
{
    // One user item is present and nothing else, so exactly this row of the table should be
    // ticked.
    installertest::writeBytes(AppSequence::userItems().at(2), "1\n");
    AppController &c = make(AppController::Kind::Updater);
    click(c.infoButton());
    // The sheet may not have been made yet, so the pointer is tested before its visibility.
    EXPECT_FALSE(c.componentsSheet() && c.componentsSheet()->isVisible());
    QTest::mouseClick(c.infoButton(), Qt::LeftButton, Qt::AltModifier, c.infoButton()->rect().center());
    ASSERT_TRUE(c.componentsSheet());
    EXPECT_TRUE(QTest::qWaitForWindowExposed(c.componentsSheet(), 10000));
    QTableWidget *table = c.componentsTable();
    // The table's order is part of the check: the maker's paths, then the user's items, then the
    // engine's paths.
    const QStringList rows = InstallManifest::makerRemovalPaths() + AppSequence::userItems() + InstallManifest::engineRemovalPaths();
    ASSERT_EQ(table->rowCount(), rows.size());
    for (int i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(table->item(i, 0)->text(), rows.at(i));
        // Compares two truths, so it fails both when the present item is not ticked and when an
        // absent one is.
        EXPECT_EQ(table->item(i, 1)->checkState() == Qt::Checked, rows.at(i) == AppSequence::userItems().at(2)) << qPrintable(rows.at(i));
    }
    c.ok();
    EXPECT_FALSE(c.componentsSheet()->isVisible());
}

TEST_F(AppControllerTest, TheUninstallerRemovesEverythingKeepsTheCatalogueAndItselfGoesAtQuit)
{
    installSuite();
    writeState();
    writeUserItems();
    // Run from its installed place: the bundle the first run installed, root's.
    const QString installed = InstallManifest::uninstallerBundle().path() + QStringLiteral("/Contents");
    // The mask 07777 takes in the set-id and sticky bits, so a result of 0755 also means that none
    // of them is set.
    ASSERT_EQ(testsupport::lstatOf(installed + QStringLiteral("/MacOS/HVKestroveUninstaller")).st_mode & 07777, 0755u);
    // Passing the installed Contents folder makes this controller run from the very bundle it has
    // to remove, unlike the later ones in this test, which use the build's bundle.
    AppController &c = make(AppController::Kind::Uninstaller, QString(), {}, installed);
    ASSERT_EQ(c.screen(), Screen::Question);
    EXPECT_EQ(title(c.mainButton()), text("UNINSTALL_BUTTON_UNINSTALL"));
    EXPECT_EQ(c.noticeText()->text(), text("UNINSTALL_LABEL_WOULDYOULIKETOUNINSTALL"));
    EXPECT_TRUE(c.removeStateBox()->isVisible());
    EXPECT_FALSE(c.removeStateBox()->isChecked());
    EXPECT_EQ(c.removeStateBox()->text(), QStringLiteral("Also remove the backup catalogue and settings"));
    // The staging folder is already there while the question is being asked, before anything has
    // been agreed to.
    EXPECT_TRUE(c.stagingFolder().startsWith(Paths::root(Paths::Root::UserData) + QStringLiteral("/HalvornU.")));
    screenshot("uninstaller-question");

    click(c.mainButton());
    ASSERT_TRUE(waitForScreen(Screen::Removed));
    EXPECT_EQ(c.noticeText()->text(), text("UNINSTALL_LABEL_UNINSTALLATIONWASSUCCESSFUL"));
    EXPECT_EQ(title(c.mainButton()), text("GENERIC_BUTTON_EXIT"));
    EXPECT_FALSE(c.customizeButton()->isVisible());
    EXPECT_FALSE(c.progressIndicator()->isVisible());
    screenshot("uninstaller-removed");
    expectStateInPlace();
    // Its own rows stay until its quit, after the removal; then they go in the same tool run.
    for (const QString &own : AppSequence::ownUninstallerRows())
        EXPECT_TRUE(exists(own)) << qPrintable(own);
    // The same button that started the removal has become the exit, as its title above shows. The
    // click only counts a quit; the own rows go in the call below.
    click(c.mainButton());
    EXPECT_EQ(quits, 1);
    c.applicationWillTerminate();
    for (const QString &own : AppSequence::ownUninstallerRows())
        EXPECT_FALSE(exists(own)) << qPrintable(own);
    EXPECT_FALSE(exists(c.stagingFolder()));
    // Still a single start after the quit: removing the own rows asked for no second
    // authorisation.
    EXPECT_EQ(starts(), 1);
    // What is left is the state folder alone, because it holds the kept catalogue and keychain.
    EXPECT_EQ(leftOfTheLists(), QStringList{Paths::at(Paths::Root::State, QStringLiteral("HVKestrove"))});

    // A later uninstaller (not installed: the suite is gone) finds only the kept catalogue and
    // keychain. It removes them only with the box ticked; quitting it first keeps everything.
    QStringList staging;
    // The order matters: the round that quits first must leave the catalogue and keychain in
    // place, as the ticked round has nothing else to remove.
    for (const bool tick : {false, true}) {
        SCOPED_TRACE(tick ? "ticked" : "quit first");
        AppController &later = make(AppController::Kind::Uninstaller);
        // Copied now, because the next make() destroys this controller; both folders are checked
        // after the loop.
        staging.append(later.stagingFolder());
        ASSERT_EQ(later.screen(), Screen::KeptStateOnly);
        EXPECT_EQ(later.noticeText()->text(), text("UNINSTALL_LABEL_ONLYCATALOGUELEFT"));
        EXPECT_EQ(title(later.mainButton()), text("UNINSTALL_BUTTON_UNINSTALL"));
        EXPECT_TRUE(later.customizeButton()->isVisible());
        ASSERT_TRUE(later.removeStateBox()->isVisible());
        EXPECT_FALSE(later.removeStateBox()->isChecked());
        EXPECT_TRUE(later.mainButton()->fDisabledFlag());
        // The click is really sent to the greyed button, and it must neither start a sequence nor
        // change the screen.
        click(later.mainButton());
        EXPECT_FALSE(later.sequenceRunning());
        EXPECT_EQ(later.screen(), Screen::KeptStateOnly);
        if (!tick) {
            screenshot("uninstaller-kept-catalogue");
            click(later.customizeButton());
            later.applicationWillTerminate();
            expectStateInPlace();
            continue;
        }
        // Clicked 8 units from the left edge, on the box itself, since the centre of a wide check
        // box may lie beyond its label, where a click has no effect.
        QTest::mouseClick(later.removeStateBox(), Qt::LeftButton, {}, QPoint(8, later.removeStateBox()->height() / 2));
        ASSERT_TRUE(later.removeStateBox()->isChecked());
        EXPECT_FALSE(later.mainButton()->fDisabledFlag());
        click(later.mainButton());
        ASSERT_TRUE(waitForScreen(Screen::Removed));
        EXPECT_EQ(later.noticeText()->text(), text("UNINSTALL_LABEL_UNINSTALLATIONWASSUCCESSFUL"));
        later.applicationWillTerminate();
    }
    // One start for the first removal and one for the ticked round; the round that quit first
    // added none.
    EXPECT_EQ(starts(), 2);
    EXPECT_FALSE(exists(InstallManifest::catalogueFolder().path()));
    EXPECT_FALSE(exists(InstallManifest::keychainFolder().path()));
    EXPECT_EQ(leftOfTheLists(), QStringList());
    for (const QString &folder : staging)
        EXPECT_FALSE(exists(folder));
}

// Here the box is ticked on the question screen, with the whole suite installed, so the catalogue
// and keychain go together with it and not in a later run.
TEST_F(AppControllerTest, TheUninstallerRemovesTheCatalogueWhenTheBoxIsTicked)
{
    installSuite();
    writeState();
    AppController &c = make(AppController::Kind::Uninstaller);
    QTest::mouseClick(c.removeStateBox(), Qt::LeftButton, {}, QPoint(8, c.removeStateBox()->height() / 2));
    ASSERT_TRUE(c.removeStateBox()->isChecked());
    click(c.mainButton());
    ASSERT_TRUE(waitForScreen(Screen::Removed));
    EXPECT_EQ(c.noticeText()->text(), text("UNINSTALL_LABEL_UNINSTALLATIONWASSUCCESSFUL"));
    EXPECT_FALSE(exists(InstallManifest::catalogueFolder().path()));
    EXPECT_FALSE(exists(InstallManifest::keychainFolder().path()));
}

TEST_F(AppControllerTest, QuittingTheUninstallerWithoutRemovingKeepsIt)
{
    const QString own = InstallManifest::uninstallerBundle().path();
    // A single small file is enough for the bundle to count as present; this uninstaller itself
    // runs from the build's bundle.
    installertest::writeBytes(own + QStringLiteral("/Contents/Info.plist"), "<plist/>");
    installertest::writeBytes(InstallManifest::driveServiceUnit().file.path(), "[Unit]\n");
    {
        AppController &c = make(AppController::Kind::Uninstaller);
        ASSERT_EQ(c.screen(), Screen::Question);
        // On the question screen customizeButton is the way out: it quits and starts no tool.
        click(c.customizeButton());
        EXPECT_EQ(quits, 1);
        c.applicationWillTerminate();
        EXPECT_TRUE(exists(own));
        EXPECT_FALSE(exists(c.stagingFolder()));
        EXPECT_EQ(starts(), 0);
    }
    // Only a kept catalogue and keychain left: the uninstaller stays to remove them later.
    QFile::remove(InstallManifest::driveServiceUnit().file.path());
    writeState();
    {
        AppController &c = make(AppController::Kind::Uninstaller);
        ASSERT_EQ(c.screen(), Screen::KeptStateOnly);
        click(c.customizeButton());
        c.applicationWillTerminate();
        EXPECT_TRUE(exists(own));
        expectStateInPlace();
        EXPECT_EQ(starts(), 0);
    }
    // Nothing else of the suite left: the exit text, and the uninstaller goes at quit.
    QDir(Paths::at(Paths::Root::State, QStringLiteral("HVKestrove"))).removeRecursively();
    AppController &c = make(AppController::Kind::Uninstaller);
    ASSERT_EQ(c.screen(), Screen::NothingInstalled);
    EXPECT_EQ(c.noticeText()->text(), text("UNINSTALL_LABEL_HVKESTROVENOTINSTALLEDL"));
    EXPECT_EQ(title(c.mainButton()), text("GENERIC_BUTTON_EXIT"));
    EXPECT_FALSE(c.customizeButton()->isVisible());
    EXPECT_FALSE(c.removeStateBox()->isVisible());
    screenshot("uninstaller-nothing-installed");
    click(c.mainButton());
    // One quit from each of the three controllers. The last one alone takes the uninstaller with
    // it, as nothing remains that it would be needed for.
    EXPECT_EQ(quits, 3);
    c.applicationWillTerminate();
    EXPECT_FALSE(exists(own));
}

TEST_F(AppControllerTest, TheWashShowsOnTheRealWindowOnlyWhileItIsInactive)
{
    AppController &c = make(AppController::Kind::Uninstaller);
    // The first picture must be taken while the window is active, so activation is waited for and
    // the repaint it queues is delivered before the grab.
    c.window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(c.window(), 10000));
    QCoreApplication::processEvents();
    const QImage active = c.window()->grab().toImage();
    QWidget other;
    // This window exists just to take the focus. grab() renders the widget itself and not the
    // screen, so it makes no difference whether the two overlap.
    other.resize(100, 100);
    other.move(900, 800);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other, 10000));
    QCoreApplication::processEvents();
    const QImage inactive = c.window()->grab().toImage();
    inactive.save(testsupport::imageOutputFolder() + QStringLiteral("/installer-uninstaller-inactive.png"));
    // Over layer 3 (the title band and the rim) the white wash; the inner panel as it was.
    EXPECT_GT(qGray(inactive.pixel(300, 36)), qGray(active.pixel(300, 36)) + 20);
    EXPECT_GT(qGray(inactive.pixel(4, 200)), qGray(active.pixel(4, 200)) + 20);
    EXPECT_EQ(inactive.pixel(300, 250), active.pixel(300, 250));
}

TEST_F(AppControllerTest, OnAnOldSystemAFinishedRemovalAdvisesARestart)
{
    installertest::writeBytes(AppSequence::userItems().at(2), "1\n");
    for (const bool old : {false, true}) {
        // The version is set for the whole process and before make(), so the controller meets it
        // from the start; the call after the loop puts the default back for the tests that follow.
        platform::core::SystemVersion::setCurrent(old ? platform::core::SystemVersionNumbers{10, 4, 11} : platform::core::SystemVersionNumbers{});
        AppController &c = make(AppController::Kind::Uninstaller);
        // The end of a successful removal is handed in directly, with no sequence run, because the
        // advice depends on the end and the system version alone.
        c.sequenceEnded({false, QStringLiteral("UNINSTALL_LABEL_UNINSTALLATIONWASSUCCESSFUL"), true});
        QCoreApplication::processEvents();
        // The sheet is a child of the window, so the search finds it without an accessor: none in
        // the first round, one on 10.4.11.
        const QList<QMessageBox *> sheets = c.window()->findChildren<QMessageBox *>();
        ASSERT_EQ(sheets.size(), old ? 1 : 0);
        if (old) {
            EXPECT_EQ(sheets.first()->text(), text("UNINSTALL_LABEL_RECOMMENDRESTART"));
            EXPECT_EQ(sheets.first()->informativeText(), text("UNINSTALL_LABEL_RESTARTREQUIRED"));
            sheets.first()->buttons().first()->click();
            QCoreApplication::processEvents();
            EXPECT_EQ(quits, 0) << "the advice ends nothing";
        }
    }
    platform::core::SystemVersion::setCurrent({});
}

TEST_F(AppControllerTest, AToolThatCannotBeStagedStopsWithASheetAndChangesNothing)
{
    installertest::writeBytes(InstallManifest::driveServiceUnit().file.path(), "[Unit]\n");
    // The tool's source is a path at which nothing exists. The first screen is still the ordinary
    // question; the failure shows after the click.
    AppController &c = make(AppController::Kind::Uninstaller, QString(), tempPath(QStringLiteral("no-such-brannock")));
    ASSERT_EQ(c.screen(), Screen::Question);
    click(c.mainButton());
    QMessageBox *sheet = nullptr;
    // The sheet appears some time after the click, so it is looked for again on each turn, for up
    // to 30 seconds, until it is there and visible.
    ASSERT_TRUE(testsupport::spinUntil([&] {
        const QList<QMessageBox *> sheets = c.window()->findChildren<QMessageBox *>();
        sheet = sheets.isEmpty() ? nullptr : sheets.first();
        return sheet && sheet->isVisible();
    }, 30000));
    EXPECT_EQ(sheet->text(), text("RESOURCE NOT FOUND") + QStringLiteral(" brannock"));
    EXPECT_EQ(sheet->informativeText(), text("CANT REMOVE"));
    screenshot("uninstaller-tool-missing");
    EXPECT_TRUE(sheet->grab().toImage().save(testsupport::imageOutputFolder() + QStringLiteral("/installer-uninstaller-tool-missing-sheet.png")));
    sheet->buttons().first()->click();
    QCoreApplication::processEvents();
    // Closing this sheet does quit, unlike the restart advice, which ends nothing.
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(exists(InstallManifest::driveServiceUnit().file.path()));
    // The failure comes before the tool is ever started, so no password was asked for and the unit
    // file above is untouched.
    EXPECT_EQ(starts(), 0);
}

} // namespace
