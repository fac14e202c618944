// The progress slots and the guidance line of a screen, offscreen.

#include "app/shell/base/tests/TestScreen.h"

#include "platform/ui/MainBundle.h"
#include "testsupport/ImageExpectations.h"
#include "testsupport/Paths.h"

#include <gtest/gtest.h>

using namespace hvapp;
using namespace Qt::StringLiterals;

namespace {

class ProgressAndGuidanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::ensureWidgetApplication();
        platform::ui::MainBundle::setFolder(testsupport::buildPath(QStringLiteral(HV_APP_BUNDLE_FOLDER)));
        screen = std::make_unique<TestScreen>();
        ASSERT_NE(screen->window(), nullptr);
        screen->window()->show();
    }
    std::unique_ptr<TestScreen> screen;
};

// Shown as a person sees it: the widget is visible in the shown window.
bool shown(const QWidget *widget) { return widget->isVisible(); }

TEST_F(ProgressAndGuidanceTest, EachStateIsAdmittedOnItsScreensAndUsesItsElements)
{
    // Screen numbers worth checking: Home, Backup, Retrieve, a settings page, Backup advanced, the
    // first-run install state, the first-run inventory and ready states.
    const QList<int> screens{0, 1, 2, 5, 18, 21, 26, 27};
    const std::map<int, QList<int>> admitted{{0, {1, 18, 27}}, {1, {1, 5, 18, 21, 26, 27}}, {2, {0, 1, 18, 26}}, {3, {2}}};
    for (int state = 0; state < 4; ++state) {
        for (int number : screens) {
            screen = std::make_unique<TestScreen>();
            screen->window()->show();
            screen->fSelectedScreen = number;
            const bool allowed = admitted.at(state).contains(number);
            EXPECT_EQ(screen->allowMsgState(state), allowed) << "state " << state << " screen " << number;
            screen->showProgTextForState(state);
            screen->showProgBarForState(state, false);
            // Recorded whatever the screen; displayed only where admitted.
            EXPECT_TRUE(screen->progtextisvisibleforstate(state));
            EXPECT_TRUE(screen->progbarisvisibleforstate(state));
            EXPECT_EQ(shown(screen->progTextForState(state)), allowed) << "state " << state << " screen " << number;
            EXPECT_EQ(shown(screen->progressBarForState(state)), allowed) << "state " << state << " screen " << number;
        }
    }
    // States 1 and 2 share the Home elements; 0 and 3 own theirs.
    EXPECT_EQ(screen->progressBarForState(1), screen->_progBarHome);
    EXPECT_EQ(screen->progressBarForState(2), screen->_progBarHome);
    EXPECT_EQ(screen->progTextForState(1), screen->_progTextHome);
    EXPECT_EQ(screen->progressBarForState(0), screen->_progBarBackup);
    EXPECT_EQ(screen->progTextForState(3), screen->_progTextRestore);
}

TEST_F(ProgressAndGuidanceTest, StatesOutsideZeroToThreeAreRefusedAndChangeNothing)
{
    for (int screenNumber : {0, 1, 2, 18}) {
        screen->fSelectedScreen = screenNumber;
        for (int state : {-1, 4, 99}) {
            EXPECT_FALSE(screen->allowMsgState(state));
            EXPECT_EQ(screen->progressBarForState(state), nullptr);
            screen->showProgTextForState(state);
            screen->showProgBarForState(state, true);
            screen->setProgTextForState(state, u"x"_s);
            screen->showprogtextforstate(state);
            screen->showprogbarforstate(state);
            EXPECT_FALSE(screen->progtextisvisibleforstate(state));
            EXPECT_FALSE(screen->progbarisvisibleforstate(state));
        }
    }
    for (QWidget *element : std::initializer_list<QWidget *>{screen->_progTextHome, screen->_progTextBackup, screen->_progTextRestore,
                                                             screen->_progBarHome, screen->_progBarBackup, screen->_progBarRestore})
        EXPECT_FALSE(shown(element));
    EXPECT_EQ(screen->_progTextHome->text(), QString());
    EXPECT_EQ(screen->_textVisState, (std::array<int, 4>{}));
    EXPECT_EQ(screen->_barVisState, (std::array<int, 4>{}));
}

TEST_F(ProgressAndGuidanceTest, ARecordIsKeptAcrossScreensAndTheRawOperationsLeaveIt)
{
    // Backup progress reported while Home is shown: kept, not displayed.
    screen->fSelectedScreen = 0;
    screen->setProgTextForState(0, u"Backing up <b>3</b>"_s);
    screen->showProgTextForState(0);
    EXPECT_TRUE(screen->progtextisvisibleforstate(0));
    EXPECT_FALSE(shown(screen->_progTextBackup));

    // The screen changes to Backup and the subclass re-applies the records with the raw calls.
    screen->fSelectedScreen = 1;
    for (int state = 0; state < 4; ++state) {
        if (screen->progtextisvisibleforstate(state) && screen->allowMsgState(state))
            screen->showprogtextforstate(state);
        else
            screen->hideprogtextforstate(state);
    }
    EXPECT_TRUE(shown(screen->_progTextBackup));
    EXPECT_EQ(screen->_progTextBackup->textFormat(), Qt::PlainText) << "outside text is never markup";

    // The raw hide leaves the record; the recording hide clears it.
    screen->hideprogtextforstate(0);
    EXPECT_FALSE(shown(screen->_progTextBackup));
    EXPECT_TRUE(screen->progtextisvisibleforstate(0));
    screen->showprogbarforstate(3);
    EXPECT_TRUE(shown(screen->_progBarRestore));
    EXPECT_FALSE(screen->progbarisvisibleforstate(3));
    screen->hideProgTextForState(0);
    EXPECT_FALSE(screen->progtextisvisibleforstate(0));

    // A determinate bar: range 0 to 1, values clamped to it.
    screen->showProgBarForState(0, false);
    EXPECT_TRUE(shown(screen->_progBarBackup));
    EXPECT_FALSE(screen->progBarIsAnimating(0));
    screen->setProgBarValue(0, 0.5);
    EXPECT_EQ(screen->_progBarBackup->value(), screen->_progBarBackup->maximum() / 2);
    screen->setProgBarValue(0, 7.0);
    EXPECT_EQ(screen->_progBarBackup->value(), screen->_progBarBackup->maximum());

    // Shown with a value, as the hosts call it: a negative value (the retrieve's count not known
    // yet) keeps the bar where it was.
    screen->fSelectedScreen = 2;
    for (const double value : {0.5, -1.0}) {
        screen->showProgBarForState(3, value);
        EXPECT_TRUE(shown(screen->_progBarRestore));
        EXPECT_EQ(screen->_progBarRestore->value(), screen->_progBarRestore->maximum() / 2) << "value " << value;
    }
}

TEST_F(ProgressAndGuidanceTest, TheTallyOnRetrieveAnimatesHiddenAndAHideStopsTheAnimation)
{
    screen->fSelectedScreen = 2;
    screen->showProgBarForState(2, true);
    EXPECT_TRUE(screen->progBarIsAnimating(2));
    EXPECT_EQ(screen->_progBarHome->maximum(), 0) << "indeterminate";
    EXPECT_FALSE(shown(screen->_progBarHome));
    EXPECT_TRUE(screen->progbarisvisibleforstate(2));

    // Hidden already, the hide still stops the animation.
    screen->hideProgBarForState(2);
    EXPECT_FALSE(screen->progBarIsAnimating(2));
    EXPECT_FALSE(screen->progbarisvisibleforstate(2));
    EXPECT_NE(screen->_progBarHome->maximum(), 0);

    // State 1 on the Backup screen shows the same Home bar.
    screen->fSelectedScreen = 1;
    screen->showProgBarForState(1, true);
    EXPECT_TRUE(shown(screen->_progBarHome));
    EXPECT_TRUE(screen->progBarIsAnimating(1));
}

TEST_F(ProgressAndGuidanceTest, TheGuidanceLineIsPlacedByItsTextAndSetter)
{
    QLabel *line = screen->guidanceText();
    const auto frame = [line] { return platform::ui::YUpGeometry::frameOf(line); };
    const QString finding = platform::ui::MainBundle::localizedString(u"HOME_NOTIFICATION_FINDINGFILES"_s);
    const QString searching = platform::ui::MainBundle::localizedString(u"RETRIEVE_NOTIFICATION_SEARCHINGFORFILES"_s);
    ASSERT_FALSE(finding.isEmpty());
    ASSERT_FALSE(searching.isEmpty());

    struct Case {
        QString text;
        bool withTag;
        qreal x, width;
    };
    const QList<Case> cases{{finding, false, 158, 820},  {searching, false, 158, 820}, {u"Other"_s, false, 17, 842},
                            {finding, true, 158, 820},   {searching, true, 17, 842},   {finding + u" "_s, false, 17, 842},
                            {u"<b>Disk</b>"_s, true, 17, 842}};
    for (const Case &c : cases) {
        if (c.withTag)
            screen->setGuidanceText(c.text, 7);
        else
            screen->setGuidanceText(c.text);
        EXPECT_EQ(frame().minX(), c.x) << c.text.toStdString() << " tag " << c.withTag;
        EXPECT_EQ(frame().width(), c.width) << c.text.toStdString();
        EXPECT_EQ(frame().minY(), 540) << "y kept";
        EXPECT_EQ(frame().height(), 22) << "height kept";
        EXPECT_EQ(line->text(), c.text);
        EXPECT_EQ(line->textFormat(), Qt::PlainText);
    }
    EXPECT_EQ(screen->guidanceTag(), 7);
    screen->setGuidanceText(u"No tag"_s);
    EXPECT_EQ(screen->guidanceTag(), 7) << "the tag stays";
}

TEST_F(ProgressAndGuidanceTest, TheWorkersHandOverNeedsATextAndATag)
{
    QLabel *line = screen->guidanceText();
    line->setText(u"before"_s);
    screen->setGuidanceTextArgs({});
    screen->setGuidanceTextArgs({u"only text"_s});
    EXPECT_FALSE(shown(line));
    EXPECT_EQ(line->text(), u"before"_s);

    // Queued from another thread, as a worker hands it over.
    std::thread worker([&] {
        QMetaObject::invokeMethod(screen.get(), "setGuidanceTextArgs", Qt::QueuedConnection,
                                  Q_ARG(QVariantList, (QVariantList{u"Testing drive"_s, 3})));
    });
    worker.join();
    QCoreApplication::processEvents();
    EXPECT_TRUE(shown(line));
    EXPECT_EQ(line->text(), u"Testing drive"_s);
    EXPECT_EQ(screen->guidanceTag(), 3);
    EXPECT_EQ(platform::ui::YUpGeometry::frameOf(line).minX(), 17);
}

TEST_F(ProgressAndGuidanceTest, WindowActionsHideMinimiseAndLeaveAlone)
{
    QWidget *window = screen->window();
    screen->doMaximize();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());
    screen->doMinimize();
    EXPECT_TRUE(window->isMinimized());
    screen->doClose();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(screen->window(), window) << "the window stays";
    // The tab is the one the inventory reads through its delegate.
    screen->setFSelectedTab(2);
    EcoSystemDelegate *delegate = screen.get();
    EXPECT_EQ(delegate->fSelectedTab(), 2);
    EXPECT_EQ(screen->selectedTabIndex(), 2);
    screen->setFPid(u"0B01"_s);
    screen->setFPid(QString());
    EXPECT_EQ(screen->fPid(), u"0B01"_s);
}

} // namespace

namespace {

// The class-wide objects are made on the main thread; a worker that would be the first caller is
// stopped in the test build.
TEST(SharedObjectsDeathTest, AFirstUseOffTheMainThreadIsAsserted)
{
#ifdef QT_NO_DEBUG
    GTEST_SKIP() << "assertions are compiled out of this build";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            testsupport::ensureWidgetApplication();
            std::thread worker([] { (void)hvapp::BaseWindowController::sharedSelectedSoftwareSetting(); });
            worker.join();
        },
        "first use off the main thread");
    // Made on the main thread, the same object serves a worker afterwards.
    testsupport::ensureWidgetApplication();
    hvapp::BaseWindowController::setSharedSelectedSoftwareSetting(3);
    int seen = -1;
    std::thread worker([&seen] { seen = hvapp::BaseWindowController::sharedSelectedSoftwareSetting(); });
    worker.join();
    EXPECT_EQ(seen, 3);
    hvapp::BaseWindowController::setSharedSelectedSoftwareSetting(0);
}

} // namespace
