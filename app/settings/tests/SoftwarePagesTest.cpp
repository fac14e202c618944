// The software settings pages on real widgets (offscreen) with the daemon, the tally and the two
// dialogs of the test's own: the field rules, the stepper, the pages' codes and fades, the folder
// dialogs' answers and the stored settings.

#include "app/settings/ClickableTextField.h"
#include "app/settings/SettingsSpecifyRestoreFolderView.h"
#include "app/settings/SoftwareSettingsPages.h"
#include "app/shell/base/BaseWindowController.h"
#include "app/views/RetrieveFolderSyncPath.h"

#include "platform/core/Paths.h"
#include "platform/ui/MainBundle.h"
#include "platform/ui/UserDefaults.h"
#include "testsupport/ImageExpectations.h"
#include "testsupport/Paths.h"
#include "testsupport/TempDirTest.h"
#include "uikit/GradButton.h"
#include "uikit/HVStaticMethods.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <map>

using namespace hvapp;
using platform::ui::UserDefaults;

namespace {

// Drives the software settings pages through real widgets and checks three places: the page
// changes noted by PageWindow, the requests noted by Services, and the settings kept in
// UserDefaults. The fixture builds the controls on the page views and hands them over with attach;
// a test then opens a page by its state, 5 to 8, and types or clicks. The path root, the shared
// retrieve folder and the selected setting are process-wide, so SetUp gives them known values and
// TearDown puts them back.
class PageWindow final : public SettingsHost {
public:
    PageWindow()
    {
        window.resize(600, 400);
        for (SettingsPage page : {SettingsPage::Depth, SettingsPage::Throttling, SettingsPage::Folder,
                                  SettingsPage::Preferences}) {
            auto *view = new QWidget(&window);
            // All views fill the same rectangle and lie on top of one another, so the visible one
            // also covers the page buttons beneath it.
            view->setGeometry(0, 0, 600, 400);
            view->hide();
            views[page] = view;
        }
    }
    QWidget *settingsPageView(SettingsPage page) const override
    {
        const auto found = views.find(page);
        // Null for a page this window doesn't have, such as those of the drive column.
        return found == views.end() ? nullptr : found->second;
    }
    void swapViews(QWidget *page) override { swapped.append(page); }
    // No swap is ever under way here, so a request is not dropped for that reason.
    bool pageSwapIsRunning() const override { return false; }
    void setSoftwareSelectedButton(int index) override { button = index; }
    void setHardwareSelectedButton(int) override {}
    void setGuidanceText(const QString &) override {}

    QWidget window;
    std::map<SettingsPage, QWidget *> views;
    QList<QWidget *> swapped;
    int button = -1;
};

// Takes the place of the daemon, the tally and the two dialogs. Calls are noted, and the answers
// come from depthAccepted, answer and chosen, which a test sets before it clicks.
class Services final : public SoftwareSettingsServices {
public:
    bool setBackupDepth(int versions) override
    {
        depths.append(versions);
        // This answer decides whether the page stores the new depth.
        return depthAccepted;
    }
    void enableThrottling(bool enable) override { throttling.append(enable); }
    void restartTally() override { ++tallyRestarts; }
    int askRetrieveFolderChange() override
    {
        ++questions;
        return answer;
    }
    std::optional<QString> chooseFolder(const QString &start) override
    {
        browseStarts.append(start);
        return chosen;
    }

    QList<int> depths;
    bool depthAccepted = true;
    QList<bool> throttling;
    int tallyRestarts = 0;
    int questions = 0;
    // The change question knows 2 for Continue and 1 for Cancel; -1 means closed without a button.
    // Cancel as the default keeps a question a test didn't prepare from changing the setting.
    int answer = 1;
    // No value means that the folder dialog was left without a choice.
    std::optional<QString> chosen;
    QStringList browseStarts;
};

class SoftwarePagesTest : public testsupport::TempDirTest {
protected:
    // The widgets below are made with the fixture.
    static void SetUpTestSuite() { testsupport::ensureWidgetApplication(); }
    void SetUp() override
    {
        TempDirTest::SetUp();
        testsupport::ensureWidgetApplication();
        platform::ui::MainBundle::setFolder(testsupport::buildPath(QStringLiteral(HV_APP_BUNDLE_FOLDER)));
        // Set before the home folder is asked for, so that home lies in the temporary directory
        // and "~" in the tests doesn't reach the user's own files.
        platform::Paths::setRootPrefix(tempDir());
        home = platform::Paths::root(platform::Paths::Root::Home);
        ASSERT_TRUE(QDir().mkpath(home));
        // The store is moved first, so settings written by a test go to a file in its temporary
        // directory.
        UserDefaults::standard().setStorePath(tempPath(QStringLiteral("UserDefaults.plist")));
        // Registered values are what a page reads until something is stored. A test that stores
        // nothing thus starts with depth 5, the check boxes on and "~/Retrieved Contents" as the
        // folder.
        UserDefaults::standard().registerDefaults({{QStringLiteral("KestroveDepthSettingKey"), 5},
                                                   {QStringLiteral("KestroveThrottlingSettingKey"), 1},
                                                   {QStringLiteral("KestroveRestoreFolderSettingKey"),
                                                    QStringLiteral("~/Retrieved Contents")},
                                                   {QStringLiteral("KestroveAutoLaunchSettingKey"), 1},
                                                   {QStringLiteral("KestroveAutoCheckUpdatesSettingKey"), 1}});
        BaseWindowController::setSharedSelectedSoftwareSetting(0);
        RetrieveFolderSyncPath::setSharedRetrieveFolderSyncPath(QString());

        auto *parent = &host.window;
        for (auto &button : controls.pageButtons)
            button = kitButton(parent);
        // Each control is a child of its page's view, so it is shown, hidden and deleted with that
        // page.
        controls.depthField = new QLineEdit(host.views[SettingsPage::Depth]);
        controls.depthStepper = new QSpinBox(host.views[SettingsPage::Depth]);
        controls.applyDepth = kitButton(host.views[SettingsPage::Depth]);
        controls.throttling = new QCheckBox(host.views[SettingsPage::Throttling]);
        controls.restorePath = new QLineEdit(host.views[SettingsPage::Folder]);
        controls.restorePath->setGeometry(10, 10, 400, 24);
        controls.applyFolder = kitButton(host.views[SettingsPage::Folder]);
        controls.applyFolder->setFDisabledFlag(true);
        controls.browse = kitButton(host.views[SettingsPage::Folder]);
        controls.autoLaunch = new QCheckBox(host.views[SettingsPage::Preferences]);
        controls.autoCheckUpdates = new QCheckBox(host.views[SettingsPage::Preferences]);
        controls.autoCheckUpdates->move(0, 40);
        // Attached after every control exists. The callback stands for the window: it notes the
        // state a page button asks for and doesn't open the page.
        pages.attach(controls, services, [this](int state) { requested.append(state); });
        host.window.show();
    }
    void TearDown() override
    {
        RetrieveFolderSyncPath::setSharedRetrieveFolderSyncPath(QString());
        BaseWindowController::setSharedSelectedSoftwareSetting(0);
        // Takes the prefix away again, so a later test doesn't resolve its paths in a directory
        // that belonged to this one.
        platform::Paths::setRootPrefix(QString());
        TempDirTest::TearDown();
    }
    static hvui::GradButton *kitButton(QWidget *parent)
    {
        auto *button = new hvui::GradButton(parent);
        hvui::HVStaticMethods::prepareButton(button);
        // The same place for every button, which puts the four page buttons exactly on top of each
        // other.
        button->setGeometry(420, 10, 120, 30);
        return button;
    }
    // Reads the setting back through the "values." key path, so a check sees what is stored and
    // not what a control shows.
    static QVariant stored(const char *key)
    {
        return UserDefaults::standard().valueForKeyPath(QStringLiteral("values.") + QLatin1StringView(key));
    }
    static void click(QWidget *widget)
    {
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    }

    PageWindow host;
    Services services;
    SoftwareSettingsControls controls;
    // Declared after host, which it is built on. Members go in reverse order, so the pages are
    // destroyed before the window and its widgets.
    SoftwareSettingsPages pages{host};
    QList<int> requested;
    QString home;
};

TEST_F(SoftwarePagesTest, DepthFieldKeepsOneToTwentyFive)
{
    // A number below 1, an empty text and one that isn't wholly a number give 1, so "12abc"
    // doesn't become 12. Anything above 25 gives 25, even twenty nines, which no 64-bit integer
    // holds. A text within the range stays as typed, so "007" and "+4" aren't rewritten.
    const struct {
        const char *typed;
        const char *shown;
    } rows[] = {
        {"7", "7"},   {"1", "1"},      {"25", "25"},          {"0", "1"},     {"-3", "1"},
        {"", "1"},    {"abc", "1"},    {"12abc", "1"},        {"26", "25"},   {"400", "25"},
        {"99999999999999999999", "25"}, {"-99999999999999", "1"}, {"007", "007"}, {"+4", "+4"},
    };
    pages.doSoftwareSettings(5);
    for (const auto &row : rows) {
        controls.depthField->setText(QString::fromLatin1(row.typed));
        EXPECT_EQ(controls.depthField->text(), QString::fromLatin1(row.shown)) << "typed \"" << row.typed << '"';
    }
    // Typed by a person: emptying the field puts "1" back at once, and 3 then 0 reads 30 -> 25.
    controls.depthField->setFocus();
    controls.depthField->selectAll();
    QTest::keyClick(controls.depthField, Qt::Key_Backspace);
    EXPECT_EQ(controls.depthField->text(), QStringLiteral("1"));
    // The field holds "1" again, so it is selected and the typing replaces it. "3" is allowed and
    // stays; the "0" makes 30, which is cut to 25.
    controls.depthField->selectAll();
    QTest::keyClicks(controls.depthField, QStringLiteral("30"));
    EXPECT_EQ(controls.depthField->text(), QStringLiteral("25"));
    EXPECT_EQ(controls.depthStepper->value(), 25);
}

TEST_F(SoftwarePagesTest, StepperRunsOneToTwentyFiveByOneIntoTheField)
{
    // Checked before a page is opened, so the range comes from attach and not from showing the
    // depth page.
    EXPECT_EQ(controls.depthStepper->minimum(), 1);
    EXPECT_EQ(controls.depthStepper->maximum(), 25);
    EXPECT_EQ(controls.depthStepper->singleStep(), 1);
    pages.doSoftwareSettings(5);
    // 5 is the registered default, as this test has stored no depth.
    EXPECT_EQ(controls.depthStepper->value(), 5);
    controls.depthStepper->stepUp();
    EXPECT_EQ(controls.depthField->text(), QStringLiteral("6"));
    controls.depthStepper->setValue(25);
    // At either end a further step stays put: 25 doesn't wrap to 1, nor 1 to 25.
    controls.depthStepper->stepUp();
    EXPECT_EQ(controls.depthField->text(), QStringLiteral("25"));
    controls.depthStepper->setValue(1);
    controls.depthStepper->stepDown();
    EXPECT_EQ(controls.depthField->text(), QStringLiteral("1"));
    // A typed number moves the stepper, so its next step starts there.
    controls.depthField->setText(QStringLiteral("12"));
    controls.depthStepper->stepUp();
    EXPECT_EQ(controls.depthField->text(), QStringLiteral("13"));
}

TEST_F(SoftwarePagesTest, PagesKeepTheirCodesAndAPageShownIsNotFadedAgain)
{
    // Codes don't follow the button order: throttling, the second button, is 10, while the others
    // are 1, 2 and 3.
    const struct {
        int state;
        SettingsPage page;
        int button;
        int code;
    } rows[] = {{6, SettingsPage::Throttling, 1, 10},
                {5, SettingsPage::Depth, 0, 1},
                {7, SettingsPage::Folder, 2, 2},
                {8, SettingsPage::Preferences, 3, 3}};
    for (const auto &row : rows) {
        host.swapped.clear();
        pages.doSoftwareSettings(row.state);
        ASSERT_EQ(host.swapped.size(), 1) << "state " << row.state;
        EXPECT_EQ(host.swapped.front(), host.views[row.page]);
        EXPECT_EQ(host.button, row.button);
        EXPECT_EQ(BaseWindowController::sharedSelectedSoftwareSetting(), row.code);
        // Again while it is shown: only unhidden, no fade.
        host.views[row.page]->hide();
        pages.doSoftwareSettings(row.state);
        EXPECT_EQ(host.swapped.size(), 1) << "state " << row.state << " faded again";
        EXPECT_TRUE(host.views[row.page]->isVisible());
        for (const auto &[page, view] : host.views)
            EXPECT_EQ(view->isVisible(), page == row.page) << "state " << row.state;
    }
    // The page buttons ask the window for states 5 to 8 (kit buttons' actions, by mouse).
    for (hvui::GradButton *button : controls.pageButtons) {
        // The four buttons share one rectangle and lie under the page views, so each is brought to
        // the front before it is clicked.
        button->raise();
        click(button);
    }
    EXPECT_EQ(requested, (QList<int>{5, 6, 7, 8}));
}

TEST_F(SoftwarePagesTest, DepthPageShowsTheStoredValueAndApplyStoresWhatTheDaemonTook)
{
    // Stored before the page opens, because opening is when field and stepper take over the
    // setting.
    ASSERT_TRUE(UserDefaults::standard().setValue(QStringLiteral("KestroveDepthSettingKey"), 9));
    pages.doSoftwareSettings(5);
    EXPECT_EQ(controls.depthField->text(), QStringLiteral("9"));
    EXPECT_EQ(controls.depthStepper->value(), 9);
    controls.depthField->setText(QStringLiteral("7"));
    click(controls.applyDepth);
    EXPECT_EQ(services.depths, QList<int>{7});
    EXPECT_EQ(stored("KestroveDepthSettingKey").toInt(), 7);
    // A change the engine client could not make is not stored.
    services.depthAccepted = false;
    controls.depthField->setText(QStringLiteral("3"));
    pages.applyDepth();
    // The second request did reach the daemon's side. It was turned down, so the stored depth
    // stays 7 while the field still reads 3.
    EXPECT_EQ(services.depths, (QList<int>{7, 3}));
    EXPECT_EQ(stored("KestroveDepthSettingKey").toInt(), 7);
    // Leaving the page discards what was typed.
    pages.doSoftwareSettings(8);
    // Opening the page reads the setting again, so the 3 that was never stored gives way to 7.
    pages.doSoftwareSettings(5);
    EXPECT_EQ(controls.depthField->text(), QStringLiteral("7"));
}

TEST_F(SoftwarePagesTest, CheckBoxesStoreZeroOrOneAndThrottlingReachesTheDaemon)
{
    pages.doSoftwareSettings(6);
    // Ticked explicitly, so the click that follows is sure to untick it and the expected first
    // value is false.
    controls.throttling->setChecked(true);
    click(controls.throttling);
    EXPECT_EQ(services.throttling, QList<bool>{false});
    EXPECT_EQ(stored("KestroveThrottlingSettingKey"), QVariant(0));
    click(controls.throttling);
    EXPECT_EQ(services.throttling, (QList<bool>{false, true}));
    EXPECT_EQ(stored("KestroveThrottlingSettingKey"), QVariant(1));

    pages.doSoftwareSettings(8);
    controls.autoLaunch->setChecked(true);
    controls.autoCheckUpdates->setChecked(true);
    click(controls.autoLaunch);
    EXPECT_EQ(stored("KestroveAutoLaunchSettingKey"), QVariant(0));
    // Each box writes its own key: unticking auto launch leaves the update check at 1.
    EXPECT_EQ(stored("KestroveAutoCheckUpdatesSettingKey"), QVariant(1));
    click(controls.autoCheckUpdates);
    EXPECT_EQ(stored("KestroveAutoCheckUpdatesSettingKey"), QVariant(0));
    click(controls.autoLaunch);
    EXPECT_EQ(stored("KestroveAutoLaunchSettingKey"), QVariant(1));
    // Preferences touch neither the daemon nor the tally.
    EXPECT_EQ(services.throttling.size(), 2);
    EXPECT_EQ(services.tallyRestarts, 0);
    // They are in the defaults file, where another process reads them.
    QFile file(UserDefaults::standard().storePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("KestroveAutoLaunchSettingKey"));
}

TEST_F(SoftwarePagesTest, RetrieveFolderFieldWantsAFolder)
{
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/Folder")));
    writeFile(QStringLiteral("home/a file"), "not a folder");
    // A link is judged by what it leads to: this one to a folder counts, the one to a file and the
    // one to nothing don't.
    ASSERT_TRUE(QFile::link(home + QStringLiteral("/Folder"), home + QStringLiteral("/link to folder")));
    ASSERT_TRUE(QFile::link(home + QStringLiteral("/a file"), home + QStringLiteral("/link to file")));
    ASSERT_TRUE(QFile::link(home + QStringLiteral("/gone"), home + QStringLiteral("/dangling")));
    // "~" is expanded, alone or in front of a path. A bare "Folder" is refused although a folder
    // of that name is in the home, and tags around a good path make it a different, missing one.
    const struct {
        QString typed;
        bool valid;
    } rows[] = {
        {home + QStringLiteral("/Folder"), true},
        {QStringLiteral("~/Folder"), true},
        {QStringLiteral("~"), true},
        {QStringLiteral("~/link to folder"), true},
        {home + QStringLiteral("/a file"), false},
        {QStringLiteral("~/link to file"), false},
        {QStringLiteral("~/dangling"), false},
        {QStringLiteral("~/missing"), false},
        {QStringLiteral("Folder"), false}, // relative: not the home's folder
        {QString(), false},
        {QStringLiteral("<b>~/Folder</b>"), false},
    };
    pages.doSoftwareSettings(7);
    for (const auto &row : rows) {
        controls.restorePath->setText(row.typed);
        EXPECT_EQ(pages.isPathValid(), row.valid) << row.typed.toStdString();
        EXPECT_EQ(controls.applyFolder->fDisabledFlag(), !row.valid) << row.typed.toStdString();
        // The shared text takes whatever is typed, valid or not and with its "~" unexpanded, so it
        // isn't proof of a usable folder.
        EXPECT_EQ(RetrieveFolderSyncPath::sharedRetrieveFolderSyncPath(), row.typed);
    }
}

TEST_F(SoftwarePagesTest, FolderPageOpensOnTheSharedTextAndTheLabelTransfersTheSetting)
{
    const QString setting = home + QStringLiteral("/Retrieved Contents");
    // The folder must be missing at this point, or the check after opening couldn't show that the
    // page made it.
    ASSERT_FALSE(QFileInfo::exists(setting));
    pages.doSoftwareSettings(7);
    // First time: an empty field, Apply off; the setting's folder is made.
    EXPECT_EQ(controls.restorePath->text(), QString());
    EXPECT_TRUE(controls.applyFolder->fDisabledFlag());
    EXPECT_TRUE(QFileInfo(setting).isDir());
    // Making the folder leaves the setting as it was, with its "~". The transfer below puts the
    // expanded path into the field instead.
    EXPECT_EQ(stored("KestroveRestoreFolderSettingKey").toString(), QStringLiteral("~/Retrieved Contents"));
    pages.doTransferRestoreFolder();
    EXPECT_EQ(controls.restorePath->text(), setting);
    EXPECT_FALSE(controls.applyFolder->fDisabledFlag());
    EXPECT_EQ(RetrieveFolderSyncPath::sharedRetrieveFolderSyncPath(), setting);
    // What the Retrieve screen's chooser typed shows up here next time.
    RetrieveFolderSyncPath::setSharedRetrieveFolderSyncPath(QStringLiteral("~/from the chooser"));
    pages.doSoftwareSettings(8);
    // Leaving and returning makes the page read the shared text again. That folder doesn't exist,
    // so Apply goes off although it was on before.
    pages.doSoftwareSettings(7);
    EXPECT_EQ(controls.restorePath->text(), QStringLiteral("~/from the chooser"));
    EXPECT_TRUE(controls.applyFolder->fDisabledFlag());
}

TEST_F(SoftwarePagesTest, ChangeQuestionCancelKeepsContinueStoresAsTypedBothRestartTheTally)
{
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/New")));
    pages.doSoftwareSettings(7);
    controls.restorePath->setText(QStringLiteral("~/New"));
    ASSERT_FALSE(controls.applyFolder->fDisabledFlag());
    services.answer = 1;
    click(controls.applyFolder);
    EXPECT_EQ(services.questions, 1);
    EXPECT_EQ(stored("KestroveRestoreFolderSettingKey").toString(), QStringLiteral("~/Retrieved Contents"));
    // The tally is restarted after Cancel as well, although the setting stayed the same.
    EXPECT_EQ(services.tallyRestarts, 1);
    // After Cancel the whole text is selected, so the next typing replaces it.
    EXPECT_EQ(controls.restorePath->selectedText(), QStringLiteral("~/New"));
    services.answer = 2;
    click(controls.applyFolder);
    // Stored as typed: "~/New" keeps its "~", so whoever reads this setting has to expand it.
    EXPECT_EQ(stored("KestroveRestoreFolderSettingKey").toString(), QStringLiteral("~/New"));
    EXPECT_EQ(services.tallyRestarts, 2);
    // A closed dialog (no button) changes nothing either.
    services.answer = -1;
    // The home folder exists, so Apply stays on and the click does reach the question; otherwise
    // the unchanged setting would prove nothing.
    controls.restorePath->setText(home);
    click(controls.applyFolder);
    EXPECT_EQ(stored("KestroveRestoreFolderSettingKey").toString(), QStringLiteral("~/New"));
    // With no folder named, Apply is off and a click asks nothing.
    controls.restorePath->setText(QStringLiteral("~/missing"));
    click(controls.applyFolder);
    // The three questions are those of the earlier clicks. The last click, on the disabled button,
    // added none.
    EXPECT_EQ(services.questions, 3);
}

TEST_F(SoftwarePagesTest, BrowseOpensAtTheSettingAndPutsTheChoiceInTheFieldOnly)
{
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/Chosen")));
    pages.doSoftwareSettings(7);
    // Neither absolute nor starting with "~", so Apply is off, and it has to stay off after a
    // dialog left without a choice.
    controls.restorePath->setText(QStringLiteral("typed"));
    services.chosen.reset();
    click(controls.browse);
    // The dialog starts at the stored setting with its "~" expanded and not at the text in the
    // field.
    ASSERT_EQ(services.browseStarts, QStringList{home + QStringLiteral("/Retrieved Contents")});
    EXPECT_EQ(controls.restorePath->text(), QStringLiteral("typed"));
    EXPECT_TRUE(controls.applyFolder->fDisabledFlag());
    services.chosen = home + QStringLiteral("/Chosen");
    click(controls.browse);
    EXPECT_EQ(controls.restorePath->text(), home + QStringLiteral("/Chosen"));
    EXPECT_EQ(RetrieveFolderSyncPath::sharedRetrieveFolderSyncPath(), home + QStringLiteral("/Chosen"));
    EXPECT_FALSE(controls.applyFolder->fDisabledFlag());
    // A choice goes as far as the field and the shared text. The setting changes through Apply and
    // its question, and neither took place here.
    EXPECT_EQ(stored("KestroveRestoreFolderSettingKey").toString(), QStringLiteral("~/Retrieved Contents"));
    EXPECT_EQ(services.questions, 0);
}

TEST_F(SoftwarePagesTest, CurrentFolderLabelShowsTheSettingAsPlainTextAndAClickTransfersIt)
{
    // The slash in "</b>" separates folders, so this makes "<b>odd<" with "b>" inside it. Together
    // they form a real path that looks like markup.
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/<b>odd</b>")));
    ASSERT_TRUE(UserDefaults::standard().setValue(QStringLiteral("KestroveRestoreFolderSettingKey"),
                                                  QStringLiteral("~/<b>odd</b>")));
    auto *view = new SettingsSpecifyRestoreFolderView(host.views[SettingsPage::Folder]);
    view->setGeometry(0, 100, 500, 90);
    auto *label = new ClickableTextField(view);
    label->setGeometry(0, 0, 500, 80);
    // The label hands its click to the pages, which put the stored folder into the field.
    label->setDelegate(&pages);
    view->setRecoverFolderLabelTF(label);
    view->setRestorePathTF(controls.restorePath);
    pages.doSoftwareSettings(7);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host.window));
    // Paints at once instead of in a later event, so the label is compared after the view has been
    // drawn.
    view->repaint();
    // The heading, the expanded folder on a line of its own, an empty line and the invitation to
    // change it. The tags stand here unescaped, which works because the label is plain text.
    const QString expected = platform::ui::MainBundle::localizedString(QStringLiteral("RETRIEVE_LABEL_CURRENTRETRIEVEFOLDER")) +
                             u'\n' + home + QStringLiteral("/<b>odd</b>\n\n") +
                             platform::ui::MainBundle::localizedString(QStringLiteral("RETRIEVE_LABEL_CHANGEFOLDER"));
    EXPECT_EQ(label->text(), expected);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    // Strong focus lets the label be reached with Tab as well as by a click.
    EXPECT_EQ(label->focusPolicy(), Qt::StrongFocus);
    // Apply has to be off before the click, so that finding it on afterwards is the work of the
    // transfer.
    ASSERT_TRUE(controls.applyFolder->fDisabledFlag());
    click(label);
    EXPECT_EQ(controls.restorePath->text(), home + QStringLiteral("/<b>odd</b>"));
    EXPECT_FALSE(controls.applyFolder->fDisabledFlag());
    EXPECT_EQ(RetrieveFolderSyncPath::sharedRetrieveFolderSyncPath(), home + QStringLiteral("/<b>odd</b>"));
}

} // namespace
