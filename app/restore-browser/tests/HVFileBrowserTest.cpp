/*
 * Runs the backup browser against a small backup written to a temporary drive, from choosing a
 * backup through filtering by name to retrieving files. The tests act through the browser's
 * segments, switch, search field and ticked items, then read the outline's rows, the side panels
 * and what a recording window was told. Filtering and retrieving finish later, so tests run the
 * event loop until isFiltering() or isRestoreInProgress() turns false. Where the moment of a timer
 * tick matters, the timers are stopped and their handlers called by hand. The name filter and the
 * inventory's delegate are shared by the whole process and are reset around each test.
 */
#include "app/drives/inventory/EcoSystemController.h"
#include "app/restore-browser/HVOutlineBrowserController.h"
#include "app/restore-browser/HVRetrieveScreenHost.h"
#include "app/restore-browser/tests/ShownSidePanel.h"
#include "app/restore-browser/items/HVBackupLayout.h"
#include "app/restore-browser/items/HVTolvaneFSItem.h"
#include "app/restore-browser/widgets/HVRestoreGaugeController.h"
#include "app/views/ScreenState.h"
#include "app/views/ViewsHooks.h"
#include "app/views/sidepanel/GaugeSideDetailController.h"

#include "platform/core/PathAlgebra.h"
#include "platform/core/TLFormat.h"
#include "platform/ui/MainBundle.h"
#include "platform/ui/UserDefaults.h"
#include "platform/ui/YUpGeometry.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/ImageExpectations.h"
#include "testsupport/Paths.h"
#include "testsupport/TempDirTest.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

using namespace hvapp;
using platform::ui::MainBundle;

namespace {

QString localizedText(const char *key) { return MainBundle::localizedString(QString::fromLatin1(key)); }

// The account name is part of the backup's path, and the home folder is looked up from it. A user
// id without a passwd entry gives a null pointer, hence the fallback.
QString ownUserName()
{
    const passwd *entry = ::getpwuid(::getuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QStringLiteral("nobody");
}

// The main window's side of the Retrieve screen: the screen it shows, and the guidance line and
// the retrieve progress bar and text as a person would see them.
class ProgressWindow : public EcoSystemDelegate, public HVRetrieveScreenHost {
public:
    Kind kind() const override { return Kind::MainWindow; }
    void setGuidanceText(const QString &text) override
    {
        // Recorded before the hook runs, so a hook that looks at the list finds the new text in
        // it.
        guidance << text;
        // Most tests set no hook, and calling an empty std::function throws.
        if (onGuidance)
            onGuidance(text);
    }
    int selectedScreen() const override { return screen; }
    void setGuidanceTextHidden(bool hidden) override { guidanceHidden = hidden; }
    void showIndeterminateProgressForState(int state) override
    {
        // Every bar call notes its state number, so a test can check afterwards that the browser
        // used no other state than its own.
        barStates << state;
        barShown = true;
        barIndeterminate = true;
    }
    void showProgBarForState(int state, double fraction) override
    {
        barStates << state;
        barShown = true;
        barIndeterminate = false;
        // A negative fraction shows the bar as determinate but keeps the last value.
        if (fraction >= 0)
            barValue = fraction;
    }
    void hideProgBarForState(int state) override
    {
        barStates << state;
        // Only the shown flag changes; barIndeterminate keeps its last value, so tests read the
        // two together.
        barShown = false;
    }
    bool progBarIsIndeterminateForState(int) const override { return barIndeterminate; }
    void showProgTextForState(int, const QString &text) override
    {
        progressTexts << text;
        progressTextShown = true;
    }
    void hideProgTextForState(int) override { progressTextShown = false; }

    // The Retrieve screen is up by default; a test that wants the browser in the background
    // changes this.
    int screen = kFPARLOR_RESTORE_SCREEN;
    QStringList guidance;
    // Called with each guidance text as it is set: what stands beside it is read there.
    std::function<void(const QString &)> onGuidance;
    bool guidanceHidden = false;
    bool barShown = false;
    bool barIndeterminate = false;
    // -1 until a fraction has been given.
    double barValue = -1;
    QList<int> barStates;
    QStringList progressTexts;
    bool progressTextShown = false;
};

class HVFileBrowserTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        testsupport::ensureWidgetApplication();
        MainBundle::setFolder(testsupport::buildPath(QStringLiteral("app")));
        platform::ui::UserDefaults::standard().setStorePath(tempPath(QStringLiteral("UserDefaults.plist")));
        // The filter is static and shared by all items, so text left by an earlier test would
        // prune the trees here.
        HVFileSystemItem::setFilter(QString());
        user = ownUserName();
        // The path has the shape drive/HV Arkfold/computer/account, and the browser takes the
        // account from its last part. The account must be set first, as write() below also builds
        // its paths from it.
        backup = tempPath(QStringLiteral("Drive/HV Arkfold/Studio PC/")) + user;
        // Pictures and Documents are backed up; Music and the others are not.
        write(QStringLiteral("Pictures"), QStringLiteral("Trip/beach.png"), "png");
        write(QStringLiteral("Pictures"), QStringLiteral("Trip/Notes/list.txt"), "list");
        write(QStringLiteral("Pictures"), QStringLiteral("Empty/Deeper/only.jpg"), "jpg");
        write(QStringLiteral("Pictures"), QStringLiteral("odd [.*] name.png"), "odd");
        write(QStringLiteral("Pictures"), QStringLiteral("abc.png"), "abc");
        write(QStringLiteral("Documents"), QStringLiteral("Letters/one.txt"), "one");
        write(QStringLiteral("Documents"), QStringLiteral("Letters/two.txt"), "two");
        write(QStringLiteral("Documents"), QStringLiteral("Taxes/2009/return.pdf"), "pdf");
        inventory().setDelegate(&window);
    }
    void TearDown() override
    {
        // The inventory would otherwise keep a pointer to this fixture's window after the fixture
        // is gone.
        inventory().setDelegate(nullptr);
        HVFileSystemItem::setFilter(QString());
        TempDirTest::TearDown();
    }
    static EcoSystemController &inventory() { return EcoSystemController::sharedEcoSystemController(); }

    // The account's full home path is repeated below the category. With a home of /root, the
    // Pictures of root lie in Drive/HV Arkfold/Studio PC/root/Pictures/root.
    QString categoryRoot(const QString &category) const
    {
        return HVBackupLayout::categoryRoot(tempPath(QStringLiteral("Drive")), QStringLiteral("Studio PC"), user, category);
    }
    // The home folder's own name, as its top row shows it.
    QString homeName() const { return platform::path::lastPathComponent(HVBackupLayout::homeFolderOfUser(user)); }
    // Writes one backed-up file and the folders above it. A failed ASSERT leaves only this
    // function: the test is marked as failed, but SetUp goes on with the next file.
    void write(const QString &category, const QString &relative, const QByteArray &contents) const
    {
        const QString path = categoryRoot(category) + u'/' + relative;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }

    // The outline's rows as a person sees them: each shown row's text, indented by its depth.
    static QStringList shownRows(HVOutlineBrowserController &browser)
    {
        QStringList rows;
        QAbstractItemModel *model = browser.outlineView()->model();
        // A std::function, because the lambda has to call itself for the rows below.
        std::function<void(const QModelIndex &, int)> walk = [&](const QModelIndex &parent, int depth) {
            for (int row = 0; row < model->rowCount(parent); ++row) {
                const QModelIndex index = model->index(row, 0, parent);
                // Two spaces for each level: the home row has none, "  Trip" lies in it and "
                // beach.png" lies in Trip.
                rows << QString(depth * 2, u' ') + index.data(Qt::DisplayRole).toString();
                // Goes only into open rows. Closed folders are not asked for their children, so
                // listing the rows does not itself load them.
                if (browser.outlineView()->isExpanded(index))
                    walk(index, depth + 1);
            }
        };
        walk(QModelIndex(), 0);
        return rows;
    }
    static void expandAll(HVOutlineBrowserController &browser) { browser.outlineView()->expandAll(); }
    static bool waitForFilter(HVOutlineBrowserController &browser)
    {
        // Handles events while it waits, which the filter needs in order to finish; gives up after
        // 20 seconds.
        return QTest::qWaitFor([&] { return !browser.isFiltering(); }, 20000);
    }
    static void turnFilterOn(HVOutlineBrowserController &browser, bool on)
    {
        browser.searchSwitch()->doSegmentAction(on ? 1 : 0);
    }

    ProgressWindow window;
    QString user;
    QString backup;
};

TEST_F(HVFileBrowserTest, AChosenBackupOpensPicturesWithTheFilterClearedAndTheCategoryRootAsTheTopRow)
{
    HVOutlineBrowserController browser;
    // Leaves a search text, a filter and another category behind, so that choosing a backup has
    // something to clear.
    turnFilterOn(browser, true);
    browser.searchField()->setText(QStringLiteral("beach"));
    HVFileSystemItem::setFilter(QStringLiteral("beach"));
    browser.segmentControlDidChangeSelection(browser.segments(), 4);

    browser.setPathToBackup(backup);
    EXPECT_TRUE(browser.searchField()->text().isEmpty());
    EXPECT_TRUE(HVFileSystemItem::filter().isEmpty());
    // Segment 0 is Pictures; segment 4, chosen above, is Documents.
    EXPECT_EQ(browser.segments()->pressedState(), 0);
    EXPECT_EQ(browser.flipFlopView()->state(), 1) << "the selection panel";
    ASSERT_NE(browser.rootItem(), nullptr);
    EXPECT_EQ(browser.rootItem()->fullPath(), categoryRoot(QStringLiteral("Pictures")));
    // The blurb names the drive, as plain text.
    EXPECT_TRUE(browser.restoreAllLabel()->text().contains(tempPath(QStringLiteral("Drive"))));
    EXPECT_EQ(browser.restoreAllLabel()->textFormat(), Qt::PlainText);

    // One top row, the backed-up home titled with its folder's own name (not its place on the
    // drive), open; its children by entry name.
    const QStringList rows = shownRows(browser);
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_EQ(rows.first(), homeName());
    EXPECT_EQ(browser.outlineView()->model()->rowCount(), 1);
    EXPECT_TRUE(rows.contains(QStringLiteral("  Trip")));
    EXPECT_TRUE(rows.contains(QStringLiteral("  abc.png")));
    EXPECT_TRUE(rows.contains(QStringLiteral("  odd [.*] name.png")));
    // Rows are read when asked for: the closed folder "Trip" has not been listed.
    HVFileSystemItem *trip = nullptr;
    // Only the root's direct children are looked at, which are loaded because the top row is open.
    for (int i = 0; i < browser.rootItem()->numberOfChildren(); ++i)
        if (browser.rootItem()->childAtIndex(i)->relativePath() == QLatin1StringView("Trip"))
            trip = browser.rootItem()->childAtIndex(i);
    ASSERT_NE(trip, nullptr);
    // shownRows() has passed this row by now, and even so its children must not have been read.
    EXPECT_FALSE(trip->didLoadChildren());
    EXPECT_EQ(browser.outlineView()->model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
              localizedText("GENERIC_TABLECOLUMN_NAME"));
}

TEST_F(HVFileBrowserTest, CategoryPathsFollowTheAccountsHomeAndAMissingCategoryShowsNothing)
{
    HVOutlineBrowserController browser;
    // "root" maps to the root account's home, every category in the browser's order.
    browser.setPathToBackup(tempPath(QStringLiteral("Drive/HV Arkfold/Studio PC/root")));
    const QStringList rootPaths = browser.pathsToBackups();
    ASSERT_EQ(rootPaths.size(), 6);
    const QString rootHome = HVBackupLayout::homeFolderOfUser(QStringLiteral("root"));
    // The six paths run from Pictures to Mail, and each has the account's home path appended to
    // the category folder.
    EXPECT_EQ(rootPaths.last(), tempPath(QStringLiteral("Drive/HV Arkfold/Studio PC/root/Mail")) + rootHome);
    EXPECT_EQ(rootPaths.first(), tempPath(QStringLiteral("Drive/HV Arkfold/Studio PC/root/Pictures")) + rootHome);
    // When the tests run as root, SetUp has written Pictures to this very place, so the check for
    // a missing category would not hold.
    if (user != QLatin1StringView("root")) {
        EXPECT_EQ(browser.rootItem(), nullptr) << "no Pictures in root's backup";
        EXPECT_EQ(browser.outlineView()->model()->rowCount(), 0);
    }

    browser.setPathToBackup(backup);
    const QStringList expected{QStringLiteral("Pictures"), QStringLiteral("Music"),     QStringLiteral("Movies"),
                               QStringLiteral("Other"),    QStringLiteral("Documents"), QStringLiteral("Mail")};
    // The position in this list is also the segment's number, so 1 is Music and 4 is Documents
    // below. value() gives an empty string past the end, so a short list fails the check and does
    // not crash.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(browser.pathsToBackups().value(i), categoryRoot(expected[i]));

    // Music is missing: nothing shows; Documents still opens.
    browser.segments()->doSegmentAction(1);
    EXPECT_EQ(browser.rootItem(), nullptr);
    EXPECT_EQ(browser.outlineView()->model()->rowCount(), 0);
    browser.segments()->doSegmentAction(4);
    ASSERT_NE(browser.rootItem(), nullptr);
    EXPECT_EQ(shownRows(browser).value(0), homeName());

    // A backup path of another shape names no folder at all.
    browser.setPathToBackup(tempPath(QStringLiteral("Drive/elsewhere")));
    // Joined without a separator, the paths make an empty string only if each of them is empty.
    EXPECT_TRUE(browser.pathsToBackups().join(QString()).isEmpty());
    EXPECT_EQ(browser.rootItem(), nullptr);
}

TEST_F(HVFileBrowserTest, TheNameFilterCoversTheOutlineUntilThePrunedTreeShowsAndComparesPlainTextInUpperCase)
{
    HVOutlineBrowserController browser;
    browser.setPathToBackup(backup);
    EXPECT_FALSE(browser.searchField()->isEnabled()) << "the switch starts off";
    turnFilterOn(browser, true);
    EXPECT_TRUE(browser.searchField()->isEnabled());

    // Return in the empty field does nothing.
    QTest::keyClick(browser.searchField(), Qt::Key_Return);
    EXPECT_FALSE(browser.isFiltering());
    // The cover does not exist before the first filter run, so here it is missing and not merely
    // hidden.
    EXPECT_EQ(browser.overlayView(), nullptr);

    // "[.*" is three characters, compared as they stand; case does not matter for letters.
    const struct {
        const char *typed;
        QStringList rows;
    } cases[] = {
        {"[.*", {QStringLiteral("  odd [.*] name.png")}},
        {"BEACH", {QStringLiteral("  Trip"), QStringLiteral("    beach.png")}},
        {"LiSt", {QStringLiteral("  Trip"), QStringLiteral("    Notes"), QStringLiteral("      list.txt")}},
        {"nothing like it", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        browser.searchField()->clear();
        QTest::keyClicks(browser.searchField(), QString::fromUtf8(c.typed));
        QTest::keyClick(browser.searchField(), Qt::Key_Return);
        // Checked before any event is handled, so the run cannot have ended yet and the cover must
        // be up.
        ASSERT_TRUE(browser.isFiltering());
        ASSERT_NE(browser.overlayView(), nullptr);
        EXPECT_TRUE(browser.overlayView()->isVisibleTo(browser.view())) << "the cover shows while the filter runs";
        EXPECT_EQ(browser.overlayView()->geometry(), browser.outlineView()->geometry());
        ASSERT_TRUE(waitForFilter(browser));
        EXPECT_FALSE(browser.overlayView()->isVisibleTo(browser.view()));
        // Opens the pruned folders as well, so that matches lying deeper, such as list.txt in
        // Trip/Notes, are among the rows.
        expandAll(browser);
        QStringList rows = shownRows(browser);
        ASSERT_FALSE(rows.isEmpty());
        // Takes the home row off, so the rest can be compared exactly. For "nothing like it" the
        // home row is the only one, and an empty list is left.
        EXPECT_EQ(rows.takeFirst(), homeName()) << "the filtered copy keeps the home's name";
        EXPECT_EQ(rows, c.rows) << "folders without a matching file are gone";
    }

    // Off again: the whole tree, unchecked, though the pruned one was ticked.
    browser.rootItem()->updateState(1);
    turnFilterOn(browser, false);
    EXPECT_TRUE(HVFileSystemItem::filter().isEmpty());
    EXPECT_FALSE(browser.searchField()->isEnabled());
    // Opening every row loads the folders, so the count below reaches the files in them as well.
    expandAll(browser);
    const QStringList rows = shownRows(browser);
    for (const char *row : {"  Empty", "      only.jpg", "  abc.png", "    beach.png", "      list.txt"})
        EXPECT_TRUE(rows.contains(QString::fromUtf8(row))) << row;
    int checked = 0;
    // Counts items in any state but 0. Children are visited only where they are already loaded, so
    // counting reads no new folders.
    std::function<void(HVFileSystemItem &)> count = [&](HVFileSystemItem &item) {
        checked += item.state() != 0;
        if (item.didLoadChildren())
            for (int i = 0; i < item.numberOfChildren(); ++i)
                count(*item.childAtIndex(i));
    };
    count(*browser.rootItem());
    EXPECT_EQ(browser.rootItem()->state(), 0);
    EXPECT_EQ(checked, 0) << "no row is ticked";
}

TEST_F(HVFileBrowserTest, TwoCategoryChangesDuringAFilterEndOnTheSecondFilteredAgain)
{
    HVOutlineBrowserController browser;
    browser.setPathToBackup(backup);
    turnFilterOn(browser, true);
    // In Documents "o" matches one.txt and two.txt but not return.pdf, so Taxes must be gone from
    // the rows at the end.
    QTest::keyClicks(browser.searchField(), QStringLiteral("o"));
    QTest::keyClick(browser.searchField(), Qt::Key_Return);
    ASSERT_TRUE(browser.isFiltering());
    // No event is handled in between: the filter's end cannot have come yet.
    browser.segments()->doSegmentAction(1);
    browser.segments()->doSegmentAction(4);
    EXPECT_EQ(browser.rootItem()->fullPath(), categoryRoot(QStringLiteral("Pictures"))) << "both changes wait";
    ASSERT_TRUE(waitForFilter(browser));
    // The end of the first run is not enough: the waiting category is opened after it and filtered
    // in turn. The root item is tested for null before its path is read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !browser.isFiltering() && browser.rootItem() &&
                                             browser.rootItem()->fullPath() == categoryRoot(QStringLiteral("Documents")); },
                                20000));
    ASSERT_TRUE(waitForFilter(browser));
    expandAll(browser);
    QStringList rows = shownRows(browser);
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_EQ(rows.takeFirst(), homeName());
    EXPECT_EQ(rows, (QStringList{QStringLiteral("  Letters"), QStringLiteral("    one.txt"), QStringLiteral("    two.txt")}))
        << "the second category, filtered by the text";
}

TEST_F(HVFileBrowserTest, PanelsAndProgressFollowARetrieveOnTheRetrieveScreen)
{
    HVOutlineBrowserController browser;
    browser.setPathToBackup(backup);
    browser.segments()->doSegmentAction(4);
    // Ticks all of Documents, which is three files: one.txt, two.txt and return.pdf.
    browser.rootItem()->updateState(1);
    browser.update();
    EXPECT_EQ(browser.leftSideDetailController()->getDataArray(), QStringList{QStringLiteral("0")});
    EXPECT_EQ(browser.rightSideDetailController()->getDataArray(), QStringList{QStringLiteral("0")});

    // One file is in the way, so the copy stops at the prompt: there the 1-second tick comes.
    const QString out = tempPath(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(out + QStringLiteral("/Letters")));
    {
        QFile existing(out + QStringLiteral("/Letters/one.txt"));
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
        existing.write("mine");
    }
    // The panels as shown when the closing message comes, with no timer tick between.
    QStringList leftAtClose;
    QStringList rightAtClose;
    // The hook reads the panels in the very call that sets the closing message; a look after the
    // wait could find counts that a later tick had put right.
    window.onGuidance = [&](const QString &text) {
        if (text != localizedText("RETRIEVE_NOTIFICATION_RETRIEVEACCOMPLISHED"))
            return;
        leftAtClose = retrievetests::shownSidePanel(*browser.leftSideDetailController());
        rightAtClose = retrievetests::shownSidePanel(*browser.rightSideDetailController());
    };
    // With both timers stopped, the only gauge tick is the one made by hand in the prompt, so the
    // order of events is fixed.
    browser.refreshTimer()->stop();
    browser.gaugeRefreshTimer()->stop();
    bool indeterminateWhenAsked = false;
    bool determinateAfterTick = false;
    browser.setOverwritePrompt([&](const QString &) {
        // Taken before the tick below, which is what turns the bar determinate.
        indeterminateWhenAsked = window.barShown && window.barIndeterminate;
        browser.refreshForGaugeFired();
        determinateAfterTick = window.barShown && !window.barIndeterminate;
        // Answer 3 skips the file: it keeps its own contents, as the end of the test checks, and
        // still counts as done.
        return HVOutlineBrowserController::OverwriteAnswer{3, false};
    });
    ASSERT_TRUE(browser.threadedRestoreTo(out));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !browser.isRestoreInProgress(); }, 20000));
    EXPECT_TRUE(indeterminateWhenAsked) << "indeterminate through the tally";
    EXPECT_TRUE(determinateAfterTick) << "determinate from the first tick of the copy";
    EXPECT_EQ(window.guidance.value(0), localizedText("RETRIEVE_NOTIFICATION_SEARCHINGFORFILES"));
    ASSERT_FALSE(window.progressTexts.isEmpty());
    // The first progress text has none of the three files done, as the copy is still held at the
    // prompt.
    EXPECT_EQ(window.progressTexts.first(), TLFormat::format(localizedText("RETRIEVE_NOTIFICATION_RETRIEVINGFILES"),
                                                             QStringLiteral("0"), QStringLiteral("3")));

    // The closing message, the bar and the text gone, and the panels' last counts.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.guidance.contains(localizedText("RETRIEVE_NOTIFICATION_RETRIEVEACCOMPLISHED")); }, 5000));
    EXPECT_FALSE(window.barShown);
    EXPECT_FALSE(window.progressTextShown);
    EXPECT_FALSE(window.guidanceHidden);
    for (int state : window.barStates)
        EXPECT_EQ(state, HVOutlineBrowserController::kRetrieveProgressState);
    EXPECT_EQ(leftAtClose, (QStringList{QStringLiteral("Data Retrieved"), QStringLiteral("Files\n3"),
                                        QStringLiteral("[Checkmark.png]")}))
        << "a skipped file counts as done";
    EXPECT_EQ(rightAtClose, (QStringList{QStringLiteral("Data to Retrieve"), QStringLiteral("Files\n3"),
                                         QStringLiteral("[Checkmark.png]")}));
    // The hook refers to this test's local variables, while the window belongs to the fixture and
    // outlives them.
    window.onGuidance = nullptr;
    QFile kept(out + QStringLiteral("/Letters/one.txt"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("mine"));
}

TEST_F(HVFileBrowserTest, AnotherScreenShownKeepsItsGuidanceAndGetsNoProgressUpdates)
{
    HVOutlineBrowserController browser;
    browser.setPathToBackup(backup);
    browser.segments()->doSegmentAction(4);
    browser.rootItem()->updateState(1);
    // Set before the retrieve starts, so the browser is in the background for the whole run.
    window.screen = kFPARLOR_HOME_SCREEN;
    // Put in the list directly and not through the setter, so it is the one entry that may be
    // there at the end.
    window.guidance << QStringLiteral("the home screen's own words");
    const QString out = tempPath(QStringLiteral("out"));
    // The folder is empty, so no file is in the way and no overwrite prompt is needed.
    ASSERT_TRUE(QDir().mkpath(out));
    ASSERT_TRUE(browser.threadedRestoreTo(out));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !browser.isRestoreInProgress(); }, 20000));
    QTest::qWait(50); // the main thread's last hand-overs
    // A late tick by hand: it too must send no progress text to a screen that is not the
    // browser's.
    browser.refreshForGaugeFired();
    EXPECT_EQ(window.guidance, QStringList{QStringLiteral("the home screen's own words")});
    EXPECT_TRUE(window.progressTexts.isEmpty());
    EXPECT_FALSE(window.barShown) << "shown indeterminate, then hidden at the end";
    // The bar is still worked in the background; only guidance and progress text are held back.
    EXPECT_FALSE(window.barStates.isEmpty());
    EXPECT_FALSE(window.guidanceHidden);
}

TEST_F(HVFileBrowserTest, TheGaugeFollowsTheStripsFirstPictureAndTheFailedFilesLinkShowsTheBrowsersFailures)
{
    HVOutlineBrowserController browser;
    // Hides the fixture's window of the same name, which is why the recording window is reached as
    // this->window below.
    QWidget window;
    window.resize(1020, 640);
    browser.view()->setParent(&window);
    // The card starts at (20, 60) in the window. Taking that off turns the gauge's window position
    // (244, 110) into (224, 50).
    platform::ui::YUpGeometry::setFrame(browser.view(), platform::ui::CGRect(20, 60, 980, 460));
    // Two pictures at x 300 and 700; the gauge must take its place from the first one.
    ViewsHooks::pictureCentres = [] { return std::vector<platform::ui::CGPoint>{{300, 500}, {700, 500}}; };
    browser.update();
    // The hook is static, so it would otherwise go on feeding these positions to later updates and
    // tests.
    ViewsHooks::pictureCentres = nullptr;
    // (300 - 56, 110) in the window is (224, 50) in the card, y up.
    const platform::ui::CGRect gauge = platform::ui::YUpGeometry::frameOf(browser.gaugeController()->view());
    EXPECT_EQ(gauge.minX(), 224);
    EXPECT_EQ(gauge.minY(), 50);
    const platform::ui::CGRect left = platform::ui::YUpGeometry::frameOf(browser.leftSideDetailController()->view());
    const platform::ui::CGRect right = platform::ui::YUpGeometry::frameOf(browser.rightSideDetailController()->view());
    // The left panel ends 6 points before the gauge, at x 218.
    EXPECT_EQ(left.minX(), 224 - left.width() - 6);
    EXPECT_EQ(left.minY(), 50);
    // The right panel ends 6 points before the card's right edge, at 974 of 980.
    EXPECT_EQ(right.minX(), 980 - right.width() - 6);
    EXPECT_EQ(right.minY(), 50);

    // A folder in the way of a file fails it; the link's hook hands the browser's failures on.
    browser.setPathToBackup(backup);
    browser.segments()->doSegmentAction(4);
    browser.rootItem()->updateState(1);
    const QString out = tempPath(QStringLiteral("out"));
    // A folder with the name of a file to be retrieved, so two.txt cannot be written while the
    // other two files can.
    ASSERT_TRUE(QDir().mkpath(out + QStringLiteral("/Letters/two.txt")));
    QStringList leftAtClose;
    QStringList rightAtClose;
    this->window.onGuidance = [&](const QString &text) {
        if (text != localizedText("RETRIEVE_NOTIFICATION_FILESFAILEDTORETRIEVE"))
            return;
        leftAtClose = retrievetests::shownSidePanel(*browser.leftSideDetailController());
        rightAtClose = retrievetests::shownSidePanel(*browser.rightSideDetailController());
    };
    browser.refreshTimer()->stop();
    ASSERT_TRUE(browser.threadedRestoreTo(out));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !browser.isRestoreInProgress(); }, 20000));
    ASSERT_EQ(browser.failedFiles().size(), 1);
    // The hook gives plain paths, while the browser keeps a map for each failure with the path
    // under "path".
    EXPECT_EQ(ViewsHooks::currentFailedFiles(), QStringList{browser.failedFiles().first().value(QStringLiteral("path")).toString()});
    EXPECT_TRUE(ViewsHooks::currentFailedFiles().first().endsWith(QStringLiteral("Letters/two.txt")));
    // Filled by the hook when the message about failed files comes, which may be after the
    // retrieve has ended.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !leftAtClose.isEmpty(); }, 5000));
    EXPECT_EQ(leftAtClose, (QStringList{QStringLiteral("Data Retrieved"), QStringLiteral("Files\n2"),
                                        QStringLiteral("[warning.png]"), QStringLiteral("Not Retrieved\n1"),
                                        QStringLiteral("View Files")}))
        << "no check mark when a file failed";
    EXPECT_EQ(rightAtClose, (QStringList{QStringLiteral("Data to Retrieve"), QStringLiteral("Files\n2")}))
        << "the tally leaves out the file its dry run already fails";
    // Looked at, not compared by pixel.
    browser.leftSideDetailController()->view()->grab().save(testsupport::imageOutputFolder()
                                                            + QStringLiteral("/retrieve-panel-not-retrieved.png"));
    this->window.onGuidance = nullptr;
    EXPECT_TRUE(ViewsHooks::showFailedFilesSheet != nullptr);
    // The local window is destroyed before the browser, and a widget deletes its children. Without
    // this the browser's view would be gone before the browser itself.
    browser.view()->setParent(nullptr);
}

} // namespace

namespace {

TEST_F(HVFileBrowserTest, ThePanelsTakeTheirLastCountsAfterARetrieveWhicheverTimerTicksFirst)
{
    HVOutlineBrowserController browser;
    // Both timers are stopped, so the handlers run only where the test calls them and the order of
    // ticks is certain.
    browser.refreshTimer()->stop();
    browser.gaugeRefreshTimer()->stop();
    browser.setPathToBackup(backup);
    browser.segments()->doSegmentAction(4);
    browser.rootItem()->updateState(1);
    browser.update();
    // Both timers tick while the retrieve runs; the retrieve ends; the gauge's timer ticks first.
    bool ticked = false;
    // Ticking both in the middle of the copy makes each handler see the retrieve running before it
    // sees it ended.
    browser.setOverwritePrompt([&](const QString &) {
        browser.refreshFired();
        browser.refreshForGaugeFired();
        ticked = true;
        return HVOutlineBrowserController::OverwriteAnswer{2, false};
    });
    const QString out = tempPath(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(out + QStringLiteral("/Letters")));
    QFile existing(out + QStringLiteral("/Letters/two.txt"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    // Closed before the retrieve starts, so the empty file is simply in the way and brings up the
    // prompt.
    existing.close();
    ASSERT_TRUE(browser.threadedRestoreTo(out));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !browser.isRestoreInProgress(); }, 20000));
    ASSERT_TRUE(ticked);
    // The gauge's handler sees the end of the retrieve first. It must not use up that end, or the
    // panels would miss their last counts.
    browser.refreshForGaugeFired();
    browser.refreshFired();
    // The file count comes first, followed by the word that marks the panel as finished.
    EXPECT_EQ(browser.leftSideDetailController()->getDataArray(), (QStringList{QStringLiteral("3"), QStringLiteral("accomplished")}));
    EXPECT_EQ(browser.rightSideDetailController()->getDataArray(), (QStringList{QStringLiteral("3"), QStringLiteral("accomplished")}));
    // Once done, further ticks change nothing.
    browser.leftSideDetailController()->setDataArray(QStringList{QStringLiteral("0")});
    browser.refreshFired();
    EXPECT_EQ(browser.leftSideDetailController()->getDataArray(), QStringList{QStringLiteral("0")});
}

} // namespace
