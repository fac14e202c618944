/*
 * Drives a SegmentControl with synthetic mouse events and direct calls, then compares the flags in
 * the button cells, the arrays the control stores and the calls its delegate received. Each test
 * builds its own control and, where reports matter, hands it the fixture's recording delegate
 * before acting. Arrays and cells are read separately because they can differ for a while. The
 * last test works on rendered pixels instead and compares three grabs of the same button.
 */
#include "app/views/controls/SegmentControl.h"

#include "uikit/GradButton.h"

#include "testsupport/ImageExpectations.h"

#include <QTest>

#include <gtest/gtest.h>

#include <vector>

using namespace hvapp;

namespace {

constexpr int kNormal = SegmentControl::kStateNormal;
constexpr int kPressed = SegmentControl::kStatePressed;
constexpr int kDisabled = SegmentControl::kStateDisabled;

struct Heard {
    SegmentControl *control;
    int index;
};

// Appends every call in order without merging repeats, so a test can count a second press on the
// same segment as a report of its own.
class RecordingDelegate : public SegmentControlDelegate {
public:
    std::vector<Heard> heard;
    void segmentControlDidChangeSelection(SegmentControl *control, int index) override { heard.push_back({control, index}); }
};

class SegmentControlTest : public ::testing::Test {
protected:
    // Qt needs an application object before the first QWidget is built, and this runs once ahead
    // of the suite's tests.
    static void SetUpTestSuite() { testsupport::ensureWidgetApplication(); }

    // What the cells show, segment by segment.
    static QList<int> cellStates(const SegmentControl &control)
    {
        QList<int> states;
        for (int i = 0; i < control.count(); ++i)
            states.append(control.button(i)->cell()->fStateFlag);
        return states;
    }

    // Sends press and release to the segment's button in button-local coordinates, so the control
    // hears of it only through the button. For the 100 by 24 segments clicked here the point is
    // (20, 12).
    static void click(SegmentControl &control, int index)
    {
        hvui::GradButton *button = control.button(index);
        // Inside the button and clear of its right neighbour, which overlaps it by 7 points.
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(20, button->height() / 2));
    }

    // GoogleTest makes a new fixture for each test, so the record starts empty. The controls are
    // locals of the test bodies and are gone before this member is destroyed.
    RecordingDelegate delegate;
};

TEST_F(SegmentControlTest, BuildsOverlappingSegmentsWithTheFirstPressed)
{
    struct Case {
        int width;
        unsigned count;
        std::vector<int> xs;
        int segmentWidth;
    };
    // A segment is as wide as the control's width divided by the count, and neighbours start 7
    // points closer than that: 300 / 3 gives 100 wide at steps of 93, so the last one starts at
    // 186 and ends at 286, short of the control's 300.
    const Case cases[] = {
        {200, 2, {0, 93}, 100},
        {300, 3, {0, 93, 186}, 100},
        {600, 6, {0, 93, 186, 279, 372, 465}, 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        SegmentControl control(QRect(5, 6, c.width, 24), c.count);
        // Fatal on mismatch, because the loop below indexes xs by segment and a larger count would
        // read past its end.
        ASSERT_EQ(control.count(), int(c.count));
        QList<int> schemes;
        QList<int> states;
        for (int i = 0; i < control.count(); ++i) {
            hvui::GradButton *button = control.button(i);
            EXPECT_EQ(button->geometry(), QRect(c.xs[size_t(i)], 0, c.segmentWidth, 24));
            EXPECT_EQ(button->tag(), i);
            EXPECT_EQ(button->text(), QStringLiteral("Button"));
            EXPECT_EQ(button->cell()->fFontSize, 10.0f);
            EXPECT_EQ(button->cell()->target(), &control);
            schemes.append(button->cell()->fScheme);
            states.append(button->cell()->fStateFlag);
        }
        EXPECT_EQ(schemes, control.fArrayOfSchemes());
        EXPECT_EQ(states, control.fArrayOfPressedState());
        EXPECT_EQ(schemes.first(), 20);
        EXPECT_EQ(states.first(), kPressed);
        for (int i = 1; i < control.count(); ++i) {
            EXPECT_EQ(schemes[i], 21);
            EXPECT_EQ(states[i], kNormal);
        }
        EXPECT_EQ(control.pressedState(), 0);
        // A later segment lies above its left neighbour.
        if (control.count() > 1)
            EXPECT_EQ(control.childAt(c.xs[1] + 2, 12), control.button(1));
    }
    SegmentControl twoByDefault(QRect(0, 0, 200, 24));
    EXPECT_EQ(twoByDefault.count(), 2);
}

TEST_F(SegmentControlTest, MousePressesSelectAndTellTheDelegateEveryTime)
{
    SegmentControl control(QRect(0, 0, 200, 24));
    control.setDelegate(&delegate);

    click(control, 1);
    EXPECT_EQ(control.fArrayOfPressedState(), (QList<int>{kNormal, kPressed}));
    EXPECT_EQ(cellStates(control), (QList<int>{kNormal, kPressed}));
    EXPECT_EQ(control.pressedState(), 1);

    // The segment already pressed: nothing changes, the delegate still hears it.
    click(control, 1);
    EXPECT_EQ(cellStates(control), (QList<int>{kNormal, kPressed}));

    click(control, 0);
    EXPECT_EQ(cellStates(control), (QList<int>{kPressed, kNormal}));

    // A press from code, as the pause and run commands make it.
    control.doSegmentAction(1);
    EXPECT_EQ(cellStates(control), (QList<int>{kNormal, kPressed}));

    // Three clicks and one doSegmentAction make four reports, the repeated click included. A
    // shorter list must stop the test here, before the loop indexes it.
    ASSERT_EQ(delegate.heard.size(), 4u);
    const int indexes[] = {1, 1, 0, 1};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(delegate.heard[i].control, &control);
        EXPECT_EQ(delegate.heard[i].index, indexes[i]);
    }

    // A press released outside its segment is no press.
    hvui::GradButton *first = control.button(0);
    // The release at y 200 lies far below the 24-point button. Segment 1 was the pressed one, so
    // an action taken at mouse-down would show up as a fifth report and as segment 0 pressed.
    QTest::mousePress(first, Qt::LeftButton, {}, QPoint(20, 12));
    QTest::mouseRelease(first, Qt::LeftButton, {}, QPoint(20, 200));
    EXPECT_EQ(delegate.heard.size(), 4u);
    EXPECT_EQ(control.fArrayOfPressedState(), (QList<int>{kNormal, kPressed}));
}

TEST_F(SegmentControlTest, PressedStateIsTheFirstSegmentNotNormal)
{
    struct Case {
        QList<int> states;
        int pressed;
    };
    const Case cases[] = {
        {{kNormal, kNormal, kNormal}, -1},
        {{kNormal, kPressed, kNormal}, 1},
        {{kNormal, kNormal, kPressed}, 2},
        // A segment shown disabled counts too.
        {{kNormal, kDisabled, kPressed}, 1},
    };
    SegmentControl control(QRect(0, 0, 300, 24), 3);
    for (const Case &c : cases) {
        for (int i = 0; i < 3; ++i)
            control.setState(c.states[i], i);
        EXPECT_EQ(cellStates(control), c.states);
        EXPECT_EQ(control.pressedState(), c.pressed) << c.states[0] << c.states[1] << c.states[2];
    }
}

TEST_F(SegmentControlTest, DisablingSavesTheStatesOnceAndEnablingPutsThemBack)
{
    SegmentControl control(QRect(0, 0, 300, 24), 3);
    control.setDelegate(&delegate);
    // Pressing the last segment gives a pattern unlike the initial one, so a restore that merely
    // went back to the first segment would fail.
    control.doSegmentAction(2);
    const QList<int> shown{kNormal, kNormal, kPressed};

    // Enabling a control never disabled leaves its states.
    control.setEnabled(true);
    EXPECT_EQ(cellStates(control), shown);

    control.setEnabled(false);
    EXPECT_EQ(cellStates(control), (QList<int>{kDisabled, kDisabled, kDisabled}));
    // The widget itself stays enabled: the look is the segments'.
    EXPECT_TRUE(control.isEnabled());
    // A second disable must not save the disabled look over the first one's states.
    control.setEnabled(false);
    control.setEnabled(true);
    EXPECT_EQ(cellStates(control), shown);
    // And once back, a further enable changes nothing.
    control.setState(kNormal, 2);
    // Segment 2 was pressed when the states were saved. Had the saved list outlived the earlier
    // enable, this call would press it again.
    control.setEnabled(true);
    EXPECT_EQ(cellStates(control), (QList<int>{kNormal, kNormal, kNormal}));
}

TEST_F(SegmentControlTest, PressOnASegmentShownDisabledIsIgnored)
{
    SegmentControl control(QRect(0, 0, 200, 24));
    control.setDelegate(&delegate);
    control.setEnabled(false);

    click(control, 1);
    control.doSegmentAction(0);
    EXPECT_TRUE(delegate.heard.empty());
    // The kit button showed its pressed look at mouse-down; the disabled look is back.
    EXPECT_EQ(cellStates(control), (QList<int>{kDisabled, kDisabled}));

    control.setEnabled(true);
    // The same click now counts, so it was the disabled state that stopped the earlier one and not
    // the place clicked.
    click(control, 1);
    ASSERT_EQ(delegate.heard.size(), 1u);
    EXPECT_EQ(delegate.heard[0].index, 1);
}

TEST_F(SegmentControlTest, OutsideIndexesAndArraysOfAnotherLengthChangeNothing)
{
    SegmentControl control(QRect(0, 0, 200, 24));
    control.setDelegate(&delegate);
    control.button(1)->setText(QStringLiteral("Run"));

    // Valid indexes are 0 and 1 here, so 2 is the first one past the end. Each of these calls must
    // return without touching a cell, a title or the delegate.
    control.setTitle(QStringLiteral("Pause"), 2);
    control.setState(kPressed, 2);
    control.setState(kPressed, -1);
    control.selectButtonAtIndex(5);
    control.doSegmentAction(2);
    control.doSegmentAction(-1);
    EXPECT_FALSE(control.setFArrayOfPressedState({kNormal}));
    EXPECT_FALSE(control.setFArrayOfSchemes({20, 21, 21}));
    EXPECT_FALSE(control.setFArrayOfSchemes({}));
    // A button that is not one of the control's segments.
    hvui::GradButton stranger;
    // Tag 1 equals the tag of a real segment, so the control cannot accept a button by its tag
    // alone.
    stranger.setTag(1);
    control.doSegmentAction(&stranger);

    EXPECT_TRUE(delegate.heard.empty());
    EXPECT_EQ(cellStates(control), (QList<int>{kPressed, kNormal}));
    EXPECT_EQ(control.fArrayOfSchemes(), (QList<int>{20, 21}));
    EXPECT_EQ(control.button(0)->text(), QStringLiteral("Button"));
    EXPECT_EQ(control.button(1)->text(), QStringLiteral("Run"));

    control.setTitle(QStringLiteral("Pause"), 0);
    EXPECT_EQ(control.button(0)->text(), QStringLiteral("Pause"));

    // A replacement of the right length is taken, and shown at the next push only.
    EXPECT_TRUE(control.setFArrayOfPressedState({kNormal, kPressed}));
    EXPECT_EQ(cellStates(control), (QList<int>{kPressed, kNormal}));
    control.setSchemes();
    EXPECT_EQ(cellStates(control), (QList<int>{kNormal, kPressed}));
}

TEST_F(SegmentControlTest, ASegmentShownDisabledDrawsItsNormalLookAtHalfOpacity)
{
    SegmentControl control(QRect(0, 0, 200, 24));
    // The title is emptied so that no letters cover the sampled points, and segment 0 is taken out
    // of its initial pressed state, so the first grab shows the normal look.
    control.setTitle(QString(), 0);
    control.setState(kNormal, 0);
    const QImage normal = control.button(0)->grab().toImage();
    control.setEnabled(false);
    const QImage disabled = control.button(0)->grab().toImage();
    ASSERT_EQ(normal.size(), disabled.size());

    // Over the widget's own background: each pixel halfway between the normal look and the
    // background a transparent segment would show.
    const QImage background = [&] {
        control.setState(kNormal, 0);
        control.button(0)->cell()->setFScheme(0);
        return control.button(0)->grab().toImage();
    }();
    // Counts the points where the normal look differs from the background. If both were equal
    // everywhere, their mix would equal them too and the comparison would pass without proving any
    // blending.
    int compared = 0;
    for (QPoint at : {QPoint(30, 12), QPoint(50, 6), QPoint(50, 18), QPoint(80, 12)}) {
        const QColor expected = testsupport::mix(background.pixelColor(at), normal.pixelColor(at), 0.5);
        EXPECT_TRUE(testsupport::pixelNear(disabled, at, expected, 3)) << at.x() << "," << at.y();
        if (normal.pixelColor(at) != background.pixelColor(at))
            ++compared;
    }
    EXPECT_GT(compared, 0) << "the normal look painted nothing at the points looked at";
}

} // namespace
