// The application's registered defaults under a root prefix, the privacy-policy link and the help
// window action, and the manual gauge refresh's refusal, its last-updated line and a screen closed
// while its refresh runs.

#include "app/shell/base/tests/TestScreen.h"

#include "app/drives/inventory/EcoSystemController.h"
#include "app/drives/inventory/Util.h"
#include "uikit/GradButton.h"
#include "app/engine-client/BWCCat_Tolvane.h"
#include "app/engine-client/TLFileTally.h"
#include "platform/core/Paths.h"
#include "platform/plist/PropertyList.h"
#include "platform/ui/MainBundle.h"
#include "platform/ui/UserDefaults.h"
#include "testsupport/ImageExpectations.h"
#include "testsupport/Paths.h"
#include "testsupport/TempDirTest.h"
#include "uikit/HVFramelessWindow.h"
#include "uikit/HVHelpViewController.h"

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocale>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace hvapp;
using namespace Qt::StringLiterals;

namespace {

// Stands in for the desktop's browser. QDesktopServices calls the slot by its name, so the class
// needs Q_OBJECT and the moc file included at the end.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls.append(url); }
};

// The tests change state that belongs to the process and not to a screen: the bundle folder, the
// default locale, the tally's complete flag. The fixture puts back the first two around each test;
// the tests set the flag themselves before they rely on it.
class DefaultsAndLinksTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        testsupport::ensureWidgetApplication();
        platform::ui::MainBundle::setFolder(testsupport::buildPath(QStringLiteral(HV_APP_BUNDLE_FOLDER)));
    }
    void TearDown() override
    {
        // Two tests switch the default locale to French; without this the next test would inherit
        // it.
        QLocale::setDefault(QLocale::c());
        platform::ui::MainBundle::setFolder(testsupport::buildPath(QStringLiteral(HV_APP_BUNDLE_FOLDER)));
        TempDirTest::TearDown();
    }
    // Runs the event loop until the condition holds; false after the bound.
    static bool waitFor(const std::function<bool()> &done, int ms = 60000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            // The condition is checked before the bound, so one that already holds returns true
            // without running a single event.
            if (timer.elapsed() > ms)
                return false;
            // Pumping events is what lets a refresh go on: its worker has the main thread start
            // the tally, and a plain sleep here would leave that call queued until the bound.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }
};

TEST_F(DefaultsAndLinksTest, TheTenDefaultsAreRegisteredInTheApplicationsDomainAndNeverWritten)
{
    BaseWindowController::registerApplicationDefaults();
    platform::ui::UserDefaults &defaults = platform::ui::UserDefaults::standard();
    const QString store = platform::Paths::userPreferences() + u"/com.hvn.kestrove.plist"_s;
    // The store has to lie under the root prefix, or the write further down would land in the real
    // preferences folder.
    EXPECT_TRUE(store.startsWith(platform::Paths::rootPrefix())) << store.toStdString();
    EXPECT_EQ(defaults.storePath(), store);

    const std::map<QString, QVariant> expected{{u"KestroveDepthSettingKey"_s, 5},
                                               {u"KestroveThrottlingSettingKey"_s, 1},
                                               {u"KestroveRestoreFolderSettingKey"_s, u"~/Retrieved Contents"_s},
                                               {u"KestroveAutoLaunchSettingKey"_s, 1},
                                               {u"KestroveAutoCheckUpdatesSettingKey"_s, 1},
                                               {u"KestroveForceAttachedDriveKey"_s, u"OS"_s},
                                               {u"KestroveDaemonPausedKey"_s, 1},
                                               {u"KestroveRelaunchingKey"_s, 0},
                                               {u"KestroveRetrieveCancelDontShowKey"_s, 0},
                                               {u"KestroveStopBackupDontShowKey"_s, 0}};
    // The loop below finds a missing or wrong key, but only the count finds an extra one.
    EXPECT_EQ(BaseWindowController::registeredDefaults().size(), 10);
    for (const auto &[key, value] : expected) {
        // Each value is checked twice: as the store answers it through the "values." key path, and
        // in the table it was registered from.
        EXPECT_EQ(defaults.valueForKeyPath(u"values."_s + key), value) << key.toStdString();
        EXPECT_EQ(BaseWindowController::registeredDefaults().value(key), value) << key.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(store)) << "registered values are never written";

    // A value set is the only one written; the registered ones still answer.
    ASSERT_TRUE(defaults.setValueForKeyPath(u"values.KestroveDaemonPausedKey"_s, 0));
    // The file is looked for with no event loop run in between, so setting a value has to write it
    // at once.
    ASSERT_TRUE(QFileInfo::exists(store));
    // The whole dictionary is compared, so a registered default that slipped into the file would
    // fail here.
    EXPECT_EQ(platform::plist::readDictionaryFile(store), (QVariantMap{{u"KestroveDaemonPausedKey"_s, 0}}));
    // The written 0 wins over the registered 1, while the depth key, absent from the file, still
    // answers its registered 5.
    EXPECT_EQ(defaults.value(u"KestroveDaemonPausedKey"_s), 0);
    EXPECT_EQ(defaults.value(u"KestroveDepthSettingKey"_s), 5);

    // Landed, the store stays where it is when the prefix moves.
    platform::Paths::setRootPrefix(tempPath(u"elsewhere"_s));
    EXPECT_EQ(defaults.storePath(), store);
    platform::Paths::setRootPrefix(tempPath(u"root"_s));
}

TEST_F(DefaultsAndLinksTest, ThePrivacyLinkGoesToTheProductSiteEscapedAndAnEmptyHostOpensNothing)
{
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler(u"https"_s, &recorder, "open");
    TestScreen screen;
    // The folder holds no Info.plist yet. The file is then written twice under the same folder, so
    // the action has to read the host anew on each call for the last one to succeed.
    platform::ui::MainBundle::setFolder(tempPath(u"app"_s));

    screen.doPrivacyPolicy(); // no Info.plist: logged only
    writeFile(u"app/Info.plist"_s, "<plist version=\"1.0\"><dict><key>HVProductSiteHost</key><string></string></dict></plist>");
    screen.doPrivacyPolicy();
    EXPECT_TRUE(recorder.urls.isEmpty());

    writeFile(u"app/Info.plist"_s,
              "<plist version=\"1.0\"><dict><key>HVProductSiteHost</key><string>products.example.org</string></dict></plist>");
    // Only the language part of the locale goes into the link: fr_FR gives lang=fr.
    QLocale::setDefault(QLocale(u"fr_FR"_s));
    screen.doPrivacyPolicy();
    ASSERT_EQ(recorder.urls.size(), 1);
    EXPECT_EQ(recorder.urls.first().toString(), u"https://products.example.org/?id=hvkestrove&type=privacypolicy&lang=fr"_s);

    // Every value escaped; a host that is not one gives no link.
    const QUrl odd = BaseWindowController::privacyPolicyUrl(u"products.example.org"_s, u"a&b=c#d"_s);
    // Unescaped, the & would begin another parameter and the # a fragment, so a&b=c#d has to
    // travel as a%26b%3Dc%23d.
    EXPECT_EQ(odd.toString(QUrl::FullyEncoded), u"https://products.example.org/?id=hvkestrove&type=privacypolicy&lang=a%26b%3Dc%23d"_s);
    EXPECT_EQ(QUrlQuery(odd).queryItemValue(u"lang"_s, QUrl::FullyDecoded), u"a&b=c#d"_s);
    // The slash and question mark would carry a path and a query into the link, so the result is
    // empty and not a shortened host.
    EXPECT_TRUE(BaseWindowController::privacyPolicyUrl(u"evil.example/x?y"_s, u"en"_s).isEmpty());
    EXPECT_TRUE(BaseWindowController::privacyPolicyUrl(QString(), u"en"_s).isEmpty());
    // The recorder is local to this test, so its registration ends before it goes out of scope.
    QDesktopServices::unsetUrlHandler(u"https"_s);
}

TEST_F(DefaultsAndLinksTest, TheInfoActionShowsTheHelpPageOfItsOwnFlowTag)
{
    TestScreen screen;
    hvui::HVHelpViewController *help = Util::helpViewController();
    ASSERT_NE(help, nullptr);
    help->setFlowTag(u"BACKUP_INFO_URL_FP_BCKP1A"_s);
    screen.doInfo();
    EXPECT_EQ(help->flowTag(), u"BACKUP_INFO_URL_FP_BCKP1A"_s);
    ASSERT_NE(help->window(), nullptr);
    EXPECT_TRUE(help->window()->isVisible());
    // The help controller comes from Util and not from the screen, so its window is hidden here by
    // hand.
    help->window()->hide();
}

TEST_F(DefaultsAndLinksTest, TheStripsRefreshIndicatorRunsWhileAWorkerAsksForIt)
{
    TestScreen screen;
    EcoSystemController &inventory = BaseWindowController::sharedEcoSystemController();
    QProgressBar *spinner = inventory.fRefreshProgressIndicator();
    ASSERT_NE(spinner, nullptr);
    // Handed over from a worker, as the plan-set creation does.
    std::thread worker([&] { QMetaObject::invokeMethod(&screen, [&] { screen.animateProgressIndeterminateProgress(); }); });
    worker.join();
    // The screen lives on the main thread, so the worker's call was only queued; it runs here,
    // after the join.
    QCoreApplication::processEvents();
    EXPECT_TRUE(inventory.fRefreshProgressIndicatorIsActive());
    EXPECT_FALSE(spinner->isHidden());
    EXPECT_TRUE(inventory.scrollLeftButton()->isHidden());
    screen.deanimateProgressIndeterminateProgress();
    EXPECT_FALSE(inventory.fRefreshProgressIndicatorIsActive());
    EXPECT_TRUE(spinner->isHidden());
}

TEST_F(DefaultsAndLinksTest, TheRefreshIsRefusedBeforeTheLastTallyCompleted)
{
    TestScreen screen;
    // A marker text: an accepted press would overwrite it with the last-updated line.
    screen._lastViewUpdate->setText(u"earlier"_s);
    BWCCat_Tolvane::setTallyIsComplete(false);
    screen.doUpdateGauges(nullptr);
    EXPECT_FALSE(screen.refreshIsRunning());
    EXPECT_EQ(screen._lastViewUpdate->text(), u"earlier"_s);
}

TEST_F(DefaultsAndLinksTest, TheRefreshRecountsWritesTheLastUpdatedLineInTheLocaleAndEnds)
{
    QLocale::setDefault(QLocale(u"fr_FR"_s));
    TestScreen screen;
    BWCCat_Tolvane::setTallyIsComplete(true);
    // Holding the old tally keeps its memory in use, so the new one cannot get the same address
    // and the comparison at the end is meaningful.
    const std::shared_ptr<TLFileTally> before = BWCCat_Tolvane::sharedFileTally();
    screen.doUpdateGauges(nullptr);
    // This cannot race: the worker waits for a tally that the main thread must start, and no
    // events have run since the press.
    ASSERT_TRUE(screen.refreshIsRunning());
    const QLocale french(u"fr_FR"_s);
    const QString date = french.toString(QDate::currentDate(), QLocale::ShortFormat);
    // Only the date is compared, in French short form; the time after it is left out because it
    // changes from run to run.
    EXPECT_TRUE(screen._lastViewUpdate->text().startsWith(u"Last updated: "_s + date + u" "_s))
        << screen._lastViewUpdate->text().toStdString();
    EXPECT_EQ(screen._lastViewUpdate->font().family(), u"Helvetica"_s);
    EXPECT_EQ(screen._lastViewUpdate->font().pixelSize(), 10);
    EXPECT_EQ(screen._lastViewUpdate->textFormat(), Qt::PlainText);

    // A second press while the recount runs is refused.
    const QString written = screen._lastViewUpdate->text();
    // A second line written within the same minute could equal the first, so a marker shows
    // whether the press was refused.
    screen._lastViewUpdate->setText(u"unchanged"_s);
    // The worker clears the complete flag when it drops the old tally; from then on a press is
    // refused for that reason too.
    ASSERT_TRUE(waitFor([] { return !BWCCat_Tolvane::tallyIsComplete(); }, 10000));
    screen.doUpdateGauges(nullptr);
    EXPECT_EQ(screen._lastViewUpdate->text(), u"unchanged"_s);

    // The recount ends with the tally complete and the worker gone.
    ASSERT_TRUE(waitFor([&] { return !screen.refreshIsRunning(); }));
    EXPECT_TRUE(BWCCat_Tolvane::tallyIsComplete());
    EXPECT_NE(BWCCat_Tolvane::sharedFileTally(), before) << "the old tally was dropped";
    (void)written;
}

TEST_F(DefaultsAndLinksTest, AScreenClosedDuringItsRefreshEndsCleanly)
{
    for (int round = 0; round < 6; ++round) {
        // Set anew in each round, since a round closed in mid-count may leave the flag false and
        // the next press would be refused.
        BWCCat_Tolvane::setTallyIsComplete(true);
        auto screen = std::make_unique<TestScreen>();
        screen->doUpdateGauges(nullptr);
        ASSERT_TRUE(screen->refreshIsRunning());
        // Rounds 0, 2 and 4 close the screen at once; rounds 1, 3 and 5 wait until the worker has
        // cleared the flag.
        const bool recountStarted = round % 2 == 1;
        if (recountStarted)
            ASSERT_TRUE(waitFor([] { return !BWCCat_Tolvane::tallyIsComplete(); }, 10000));
        // Closed at once (the worker is stopped and joined) or while its recount counts (the engine
        // client stops its tally thread with the screen).
        screen.reset();
        // Runs what the worker had queued, now that the screen is gone.
        QCoreApplication::processEvents();
        if (!recountStarted) {
            // What the worker queued finds the screen gone: nothing was counted, and the complete
            // flag is given back so that the next refresh is admitted.
            EXPECT_TRUE(waitFor([] { return BWCCat_Tolvane::tallyIsComplete(); }, 10000)) << "round " << round;
        }
    }
    // The last round, 5, was cut off in its recount and nothing there checks the flag, so it is
    // set by hand before a fresh screen shows that a full refresh still works.
    BWCCat_Tolvane::setTallyIsComplete(true);
    TestScreen screen;
    screen.doUpdateGauges(nullptr);
    ASSERT_TRUE(waitFor([&] { return !screen.refreshIsRunning(); }));
    EXPECT_TRUE(BWCCat_Tolvane::tallyIsComplete());
}

} // namespace

#include "DefaultsAndLinksTest.moc"
