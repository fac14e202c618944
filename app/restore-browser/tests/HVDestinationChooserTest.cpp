/*
 * Exercises the restore destination chooser through its real widgets: clicks and key presses go
 * in, and mode, restore path, button states and the stored setting are read back. Typed text goes
 * to the process-wide RetrieveFolderSyncPath, while the setting changes only once Apply has been
 * confirmed. The confirmation is answered from a timer that must be armed before Apply is
 * triggered, because the tests look at the result as soon as that call returns. The fixture points
 * the settings at a temporary file and clears the shared path and the delegate around each test.
 */
#include "app/restore-browser/HVDestinationChooserController.h"

#include "app/drives/inventory/EcoSystemController.h"
#include "app/views/RetrieveFolderSyncPath.h"
#include "platform/core/PathAlgebra.h"
#include "platform/fs/DiskWatcher.h"
#include "platform/ui/MainBundle.h"
#include "platform/ui/UserDefaults.h"
#include "platform/ui/YUpGeometry.h"
#include "testsupport/FakeDiskWatcher.h"
#include "testsupport/ImageExpectations.h"
#include "testsupport/Paths.h"
#include "testsupport/TempDirTest.h"
#include "uikit/GradButton.h"
#include "uikit/HVFramelessDialogController.h"

#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

using namespace hvapp;
using platform::ui::CGRect;
using platform::ui::UserDefaults;

namespace {

// The drive strip's window as the chooser sees it: it counts the tallies asked of it.
class TallyWindow : public EcoSystemDelegate {
public:
    Kind kind() const override { return Kind::MainWindow; }
    void createTallyThread() override { ++tallies; }
    int tallies = 0;
};

// Answers the chooser's confirmation with `button` (1 cancel, 2 continue) as soon as it shows,
// by a click on the dialog's real button; remembers whether one showed.
class ConfirmationAnswerer : public QObject {
public:
    // The timer starts here, so an answerer has to be built before Apply is triggered. It polls
    // every 10 ms until the chooser reports a dialog, which works while the chooser is still
    // inside its own Apply call.
    ConfirmationAnswerer(HVDestinationChooserController &chooser, int button) : _chooser(chooser), _button(button)
    {
        _timer.setInterval(10);
        QObject::connect(&_timer, &QTimer::timeout, this, [this] {
            hvui::HVFramelessDialogController *dialog = _chooser.confirmationDialog();
            // One answerer gives one answer: later ticks do nothing, even with another dialog up.
            // A second confirmation in the same test therefore needs a second answerer.
            if (!dialog || answered)
                return;
            // Set before the click, so a tick that arrives while the click is still being handled
            // cannot press a button twice.
            answered = true;
            // Read before the click, because the chooser no longer has a dialog to ask once it has
            // been answered.
            state = dialog->state();
            QTest::mouseClick(_button == 1 ? dialog->fButton1() : dialog->fButton2(), Qt::LeftButton);
        });
        _timer.start();
    }
    bool answered = false;
    // Stays -1 when no dialog was seen.
    int state = -1;

private:
    // Held by reference, so the chooser must outlive the answerer; the tests declare the chooser
    // first.
    HVDestinationChooserController &_chooser;
    int _button;
    QTimer _timer;
};

class HVDestinationChooserTest : public testsupport::TempDirTest {
protected:
    // The base class goes first because tempPath() is used below, and the widget application must
    // exist before a test builds its chooser.
    void SetUp() override
    {
        TempDirTest::SetUp();
        testsupport::ensureWidgetApplication();
        platform::ui::MainBundle::setFolder(testsupport::buildPath(QStringLiteral("app")));
        UserDefaults::standard().setStorePath(tempPath(QStringLiteral("UserDefaults.plist")));
        // This is what setting() returns until a test stores something. The tilde is kept on
        // purpose: several tests check whether a path comes back expanded or as stored.
        UserDefaults::standard().registerDefaults(
            {{QStringLiteral("KestroveRestoreFolderSettingKey"), QStringLiteral("~/Retrieved Contents")}});
        // The shared path lives as long as the process, so text typed by an earlier test would
        // otherwise still be there.
        RetrieveFolderSyncPath::setSharedRetrieveFolderSyncPath(QString());
        home = platform::path::stringByExpandingTildeInPath(QStringLiteral("~"));
        // mkpath also succeeds for a folder that already exists, so repeated runs pass here.
        for (const char *folder : {"Music", "Retrieved Contents", "Elsewhere"})
            ASSERT_TRUE(QDir().mkpath(home + QLatin1Char('/') + QLatin1StringView(folder)));
        // A path that exists but is not a folder, for the cases where existence alone must not be
        // enough.
        writeFile(QStringLiteral("a file"), "not a folder");
        EcoSystemController::sharedEcoSystemController().setDelegate(&window);
    }
    void TearDown() override
    {
        // The shared controller holds a pointer to this fixture's window, which is destroyed after
        // the test; it must be let go here.
        EcoSystemController::sharedEcoSystemController().setDelegate(nullptr);
        RetrieveFolderSyncPath::setSharedRetrieveFolderSyncPath(QString());
        TempDirTest::TearDown();
    }
    static QString setting()
    {
        return UserDefaults::standard().valueForKeyPath(HVDestinationChooserController::kSettingKeyPath).toString();
    }
    // Replaces the field's text the way a user would, one key at a time, so the chooser also
    // reacts to the unfinished texts on the way. An empty text just clears the field. The field is
    // disabled until the retrieve folder choice is made, so callers make that choice first.
    static void type(HVDestinationChooserController &chooser, const QString &text)
    {
        QLineEdit *field = chooser.retrievalFolderTextField();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, text);
    }
    static void chooseRetrieveFolder(HVDestinationChooserController &chooser)
    {
        // QTest clicks the centre by default, which can miss a radio button that is wider than its
        // indicator and text. A point near the top left corner hits the indicator.
        QTest::mouseClick(chooser.bottomRadioButton(), Qt::LeftButton, {}, QPoint(10, 10));
    }

    platform::fs::ScopedDiskWatcher watcher{std::make_shared<testsupport::FakeDiskWatcher>()};
    TallyWindow window;
    QString home;
};

TEST_F(HVDestinationChooserTest, ANewChooserStandsOnTheOriginalPlaceWithTheButtonsAtTheirFrames)
{
    HVDestinationChooserController chooser;
    ASSERT_TRUE(chooser.view());
    EXPECT_EQ(chooser.mode(), 0);
    EXPECT_TRUE(chooser.topRadioButton()->isChecked());
    EXPECT_FALSE(chooser.bottomRadioButton()->isChecked());
    EXPECT_FALSE(chooser.retrievalFolderTextField()->isEnabled());
    EXPECT_TRUE(chooser.browseButton()->fDisabledFlag());
    EXPECT_TRUE(chooser.applyButton()->fDisabledFlag());
    // The home folder, although the setting already names another one: in mode 0 the setting plays
    // no part.
    EXPECT_EQ(chooser.restorePath(), home);
    EXPECT_TRUE(chooser.retrievalFolderLabel()->toPlainText().endsWith(home));

    // Frames count y upwards from the bottom. Browse covers y 51 to 87 and Apply 22 to 57, so they
    // share a few points of height, but Apply ends at x 695 and Browse starts at 826.
    EXPECT_EQ(platform::ui::YUpGeometry::frameOf(chooser.browseButton()), (CGRect{826, 51, 116, 36}));
    EXPECT_EQ(platform::ui::YUpGeometry::frameOf(chooser.applyButton()), (CGRect{579, 22, 116, 35}));
    EXPECT_EQ(chooser.browseButton()->text(), platform::ui::MainBundle::localizedString(QStringLiteral("GENERIC_BUTTON_BROWSE")));
    EXPECT_FALSE(chooser.browseButton()->text().isEmpty());
    // The field ends left of browse; no two parts of the card overlap.
    const QList<QWidget *> parts{chooser.headingLabel(), chooser.topRadioButton(), chooser.topLabel(),
                                 chooser.bottomRadioButton(), chooser.bottomLabel(), chooser.retrievalFolderLabel(),
                                 chooser.retrievalFolderTextField(), chooser.retrievalFolderSublabel(),
                                 chooser.browseButton(), chooser.applyButton()};
    for (int i = 0; i < parts.size(); ++i) {
        EXPECT_TRUE(chooser.view()->rect().contains(parts[i]->geometry())) << i;
        // Starting at i + 1 compares each pair once and no part with itself; ten parts make 45
        // pairs.
        for (int j = i + 1; j < parts.size(); ++j)
            EXPECT_FALSE(parts[i]->geometry().intersects(parts[j]->geometry())) << i << " and " << j;
    }
}

TEST_F(HVDestinationChooserTest, TheRetrieveFolderChoiceTakesTheSettingAsStoredOrTheHomeFolder)
{
    HVDestinationChooserController chooser;
    chooseRetrieveFolder(chooser);
    EXPECT_EQ(chooser.mode(), 1);
    EXPECT_FALSE(chooser.topRadioButton()->isChecked());
    EXPECT_TRUE(chooser.retrievalFolderTextField()->isEnabled());
    EXPECT_FALSE(chooser.browseButton()->fDisabledFlag());
    EXPECT_TRUE(chooser.applyButton()->fDisabledFlag()) << "an empty field";
    // The path comes from the setting, not from the field, which is still empty here.
    EXPECT_EQ(chooser.restorePath(), QStringLiteral("~/Retrieved Contents")) << "the setting unexpanded";

    QTest::mouseClick(chooser.topRadioButton(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(chooser.mode(), 0);
    EXPECT_EQ(chooser.restorePath(), home);
    EXPECT_TRUE(chooser.browseButton()->fDisabledFlag());

    // Stores an empty string over the registered default, so the setting reads as empty instead of
    // falling back to ~/Retrieved Contents.
    ASSERT_TRUE(UserDefaults::standard().setValue(QStringLiteral("KestroveRestoreFolderSettingKey"), QString()));
    chooser.reset();
    chooseRetrieveFolder(chooser);
    EXPECT_EQ(chooser.restorePath(), home) << "an empty setting";
}

TEST_F(HVDestinationChooserTest, ApplyFollowsWhetherTheTypedTextNamesAnExistingFolder)
{
    HVDestinationChooserController chooser;
    chooseRetrieveFolder(chooser);
    struct Case {
        QString typed;
        bool valid;
    } cases[] = {
        {QStringLiteral("~/Music"), true},
        {QStringLiteral("~/Musicx"), false},
        {QStringLiteral("~/Music/"), true},
        {home + QStringLiteral("/Elsewhere"), true},
        {tempPath(QStringLiteral("a file")), false},
        {QStringLiteral("~nosuchuserhere/Music"), false},
        {QString(), false},
    };
    // One chooser goes through all cases, so each starts from the state the last one left. Apply
    // has to switch off, on and off again along the list; a state that was not recomputed would
    // show.
    for (const Case &c : cases) {
        type(chooser, c.typed);
        EXPECT_EQ(chooser.isTextFieldValid(), c.valid) << c.typed.toStdString();
        EXPECT_EQ(chooser.applyButton()->fDisabledFlag(), !c.valid) << c.typed.toStdString();
        // The shared path follows the field even when the text names no folder, and the tilde is
        // not expanded.
        EXPECT_EQ(RetrieveFolderSyncPath::sharedRetrieveFolderSyncPath(), c.typed) << "the text as typed";
    }
    EXPECT_EQ(setting(), QStringLiteral("~/Retrieved Contents")) << "typing never changes the setting";
}

TEST_F(HVDestinationChooserTest, ApplyStopsWithoutADialogForAMissingFolderOrTheStoredOne)
{
    // Stored in full, while the test types "~/Music". The two match only after the tilde is
    // expanded, so a plain text comparison would ask for confirmation here.
    ASSERT_TRUE(UserDefaults::standard().setValue(QStringLiteral("KestroveRestoreFolderSettingKey"), QString(home + QStringLiteral("/Music"))));
    HVDestinationChooserController chooser;
    chooseRetrieveFolder(chooser);
    for (const QString &typed : {QStringLiteral("~/Music"), QStringLiteral("~/Nowhere"), tempPath(QStringLiteral("a file"))}) {
        type(chooser, typed);
        // Set to cancel: should a dialog show after all, it is closed and the check below fails,
        // instead of the test waiting on the dialog for good.
        ConfirmationAnswerer answerer(chooser, 1);
        // Called directly, because Apply is disabled for the last two texts and the action itself
        // has to refuse them.
        chooser.applyButtonAction(chooser.applyButton());
        EXPECT_FALSE(answerer.answered) << typed.toStdString();
    }
    EXPECT_EQ(setting(), home + QStringLiteral("/Music"));
    EXPECT_EQ(window.tallies, 0);
}

TEST_F(HVDestinationChooserTest, ACancelledChangeLeavesTheSettingAndTheRestorePath)
{
    HVDestinationChooserController chooser;
    chooseRetrieveFolder(chooser);
    type(chooser, QStringLiteral("~/Music"));
    ConfirmationAnswerer answerer(chooser, 1);
    QTest::mouseClick(chooser.applyButton(), Qt::LeftButton);
    EXPECT_TRUE(answerer.answered);
    EXPECT_EQ(answerer.state, 10);
    EXPECT_EQ(chooser.confirmationDialog(), nullptr);
    EXPECT_EQ(setting(), QStringLiteral("~/Retrieved Contents"));
    EXPECT_EQ(chooser.restorePath(), QStringLiteral("~/Retrieved Contents"));
    EXPECT_EQ(window.tallies, 0);
}

TEST_F(HVDestinationChooserTest, AConfirmedChangeStoresTheExpandedFolderAndStartsATally)
{
    HVDestinationChooserController chooser;
    chooseRetrieveFolder(chooser);
    type(chooser, QStringLiteral("~/Music"));
    // Button 2 continues. The text was typed with a tilde, yet the setting, the restore path and
    // the label must all hold the full path afterwards.
    ConfirmationAnswerer answerer(chooser, 2);
    QTest::mouseClick(chooser.applyButton(), Qt::LeftButton);
    ASSERT_TRUE(answerer.answered);
    const QString music = home + QStringLiteral("/Music");
    EXPECT_EQ(setting(), music);
    EXPECT_EQ(chooser.restorePath(), music);
    EXPECT_TRUE(chooser.retrievalFolderLabel()->toPlainText().endsWith(music));
    EXPECT_EQ(window.tallies, 1);

    // Kept in the user's settings file, not only in memory.
    UserDefaults::standard().setStorePath(tempPath(QStringLiteral("UserDefaults.plist")));
    EXPECT_EQ(setting(), music);

    // Without a window on the strip the change still holds; nobody is asked for a tally.
    EcoSystemController::sharedEcoSystemController().setDelegate(nullptr);
    type(chooser, QStringLiteral("~/Elsewhere"));
    // The first answerer has used up its answer, so this dialog needs its own. The tally count
    // stays at 1 from the first change.
    ConfirmationAnswerer again(chooser, 2);
    chooser.applyButtonAction(chooser.applyButton());
    EXPECT_EQ(setting(), home + QStringLiteral("/Elsewhere"));
    EXPECT_EQ(window.tallies, 1);
}

TEST_F(HVDestinationChooserTest, SynchronizingTakesTheSharedTextAndEnablesApplyOnlyOnTheRetrieveFolderChoice)
{
    HVDestinationChooserController chooser;
    // Puts text in the shared path without touching the field, as if it had come from elsewhere;
    // the field changes only when it is synchronized.
    RetrieveFolderSyncPath::setSharedRetrieveFolderSyncPath(QStringLiteral("~/Music"));
    chooser.synchronizeRetrievalFolderTextField();
    EXPECT_EQ(chooser.retrievalFolderTextField()->text(), QStringLiteral("~/Music"));
    EXPECT_TRUE(chooser.applyButton()->fDisabledFlag()) << "mode 0";
    EXPECT_EQ(chooser.restorePath(), home);

    chooseRetrieveFolder(chooser);
    // A path that neither the setting nor the field holds, so it is visible that synchronizing
    // with a valid folder puts the setting back, and not the text "~/Music".
    chooser.setRestorePath(QStringLiteral("/somewhere else"));
    chooser.synchronizeRetrievalFolderTextField();
    EXPECT_FALSE(chooser.applyButton()->fDisabledFlag());
    EXPECT_EQ(chooser.restorePath(), QStringLiteral("~/Retrieved Contents"));

    RetrieveFolderSyncPath::setSharedRetrieveFolderSyncPath(QStringLiteral("~/Nowhere"));
    // With a text that names no folder, synchronizing switches Apply off but must leave the
    // restore path alone.
    chooser.setRestorePath(QStringLiteral("/kept"));
    chooser.synchronizeRetrievalFolderTextField();
    EXPECT_TRUE(chooser.applyButton()->fDisabledFlag());
    EXPECT_EQ(chooser.restorePath(), QStringLiteral("/kept"));
}

TEST_F(HVDestinationChooserTest, TheFolderDialogFillsTheFieldButNotTheSetting)
{
    HVDestinationChooserController chooser;
    chooseRetrieveFolder(chooser);
    chooser.view()->show();
    QTest::mouseClick(chooser.browseButton(), Qt::LeftButton);
    QFileDialog *panel = chooser.openPanel();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->fileMode(), QFileDialog::Directory);
    EXPECT_TRUE(panel->testOption(QFileDialog::ShowDirsOnly));
    EXPECT_FALSE(panel->testOption(QFileDialog::ReadOnly)) << "new folders allowed";
    EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
    // Compared in canonical form, since the home folder may be reached through a symbolic link and
    // the two spellings would then differ.
    EXPECT_EQ(QDir(panel->directory()).canonicalPath(), QDir(home).canonicalPath());
    panel->reject();
    EXPECT_TRUE(chooser.retrievalFolderTextField()->text().isEmpty()) << "cancelled";
    EXPECT_TRUE(chooser.applyButton()->fDisabledFlag());

    // Calls the end handler directly with the accepting result but no path; the field must stay as
    // it was.
    chooser.openPanelDidEnd(1, QString());
    EXPECT_TRUE(chooser.retrievalFolderTextField()->text().isEmpty()) << "no folder chosen";

    const QString chosen = home + QStringLiteral("/Elsewhere");
    // An accepted folder acts like typed text: field, shared path and Apply follow, while the
    // setting waits for Apply and its confirmation.
    chooser.openPanelDidEnd(1, chosen);
    EXPECT_EQ(chooser.retrievalFolderTextField()->text(), chosen);
    EXPECT_EQ(RetrieveFolderSyncPath::sharedRetrieveFolderSyncPath(), chosen);
    EXPECT_FALSE(chooser.applyButton()->fDisabledFlag());
    EXPECT_EQ(setting(), QStringLiteral("~/Retrieved Contents"));
    chooser.view()->hide();
}

TEST_F(HVDestinationChooserTest, AFolderNameIsShownAsPlainText)
{
    // Read as rich text, the tags would vanish and "&amp;" would become "&", so the label's plain
    // text would no longer end with this path. The slash in "</b>" also splits the name, so mkpath
    // makes two nested folders.
    const QString odd = home + QStringLiteral("/<b>bold</b> &amp;");
    ASSERT_TRUE(QDir().mkpath(odd));
    HVDestinationChooserController chooser;
    chooseRetrieveFolder(chooser);
    type(chooser, odd);
    ConfirmationAnswerer answerer(chooser, 2);
    chooser.applyButtonAction(chooser.applyButton());
    ASSERT_TRUE(answerer.answered);
    EXPECT_TRUE(chooser.retrievalFolderLabel()->toPlainText().endsWith(odd));
}

} // namespace

namespace {

// The card as it is drawn, kept as test-images/destination-chooser-card.png: every text fits its
// view, and a long folder path wraps inside the current-retrieve-folder line.
TEST_F(HVDestinationChooserTest, EveryTextOfTheCardFitsItsView)
{
    HVDestinationChooserController chooser;
    chooseRetrieveFolder(chooser);
    chooser.setRestorePath(home + QStringLiteral("/a rather long folder name for retrieved files/and one more level"));
    // An existing folder, so the card is drawn with Apply enabled and a filled field.
    type(chooser, QStringLiteral("~/Music"));
    QWidget *card = chooser.view();
    card->show();
    for (QTextEdit *view : {chooser.topLabel(), chooser.bottomLabel(), chooser.retrievalFolderLabel(),
                            chooser.retrievalFolderSublabel()}) {
        // Laying the document out at the viewport's width makes it wrap as on screen; its height
        // is then the height the text needs, to be compared with the height it has.
        view->document()->setTextWidth(view->viewport()->width());
        EXPECT_LE(view->document()->size().height(), view->viewport()->height()) << view->toPlainText().toStdString();
    }
    QLabel *heading = chooser.headingLabel();
    // The heading is compared by the width of its text on one line, without wrapping.
    EXPECT_LE(heading->fontMetrics().horizontalAdvance(heading->text()), heading->width());
    EXPECT_FALSE(heading->text().isEmpty());
    const QImage image = card->grab().toImage();
    const QString folder = testsupport::imageOutputFolder();
    // Saving does not create folders, so the output folder has to exist first.
    QDir().mkpath(folder);
    EXPECT_TRUE(image.save(folder + QStringLiteral("/destination-chooser-card.png")));
    card->hide();
}

} // namespace
