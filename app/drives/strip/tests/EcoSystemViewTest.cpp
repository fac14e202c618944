// The strip view: its layout for the screen states and its slide, with real items and gauges in
// offscreen widgets. Frames are read back in the strip's y-up coordinates.

#include "app/drives/strip/EcoSystemView.h"

#include "app/drives/strip/EcoSystemItemController.h"
#include "app/views/gauges/GaugeView.h"
#include "platform/ui/YUpGeometry.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/ImageExpectations.h"
#include "uikit/GradButton.h"

#include <QComboBox>
#include <QLabel>
#include <QParallelAnimationGroup>
#include <QPixmap>

#include <gtest/gtest.h>

using namespace hvapp;
using namespace Qt::StringLiterals;
using platform::ui::YUpGeometry;

namespace {

class EcoSystemViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The application must exist before the strip, the labels and the pixmap below are
        // constructed.
        testsupport::ensureWidgetApplication();
        strip = std::make_unique<EcoSystemView>();
        strip->resize(800, 380);
        arrow = new QLabel(strip.get());
        // The size matters later: the arrow test subtracts half of it, 20 and 17.5, from the
        // expected centre.
        arrow->setPixmap(QPixmap(40, 35));
        strip->setArrowImageView(arrow);
        left = new QWidget(strip.get());
        right = new QWidget(strip.get());
        strip->setScrollButtons(left, right);
        source = item(u"/"_s, {}, false);
    }

    // An item for its own drive; the serial is unique in the process.
    std::unique_ptr<EcoSystemItemController> item(const QString &volume, const QStringList &titles, bool destination = true)
    {
        // Static rather than a member, because each test gets a fresh fixture while the gauge
        // registries live on. A counter that restarted would give a later test the gauges, and the
        // state, of an earlier one.
        static int next = 0;
        QVariantMap values{{u"volume"_s, volume}};
        if (destination)
            values.insert(u"deviceSerialNumber"_s, u"VIEW-%1"_s.arg(++next));
        auto made = EcoSystemItemController::create();
        // The titles go in before the record, because the first record of a drive files a gauge
        // pair for each title then listed.
        made->prepareDestination(destination, QImage(), u"Drive"_s, volume, titles);
        made->setIdentifier(DriveRecord::make(values));
        return made;
    }

    // Fills the row with items named A, B, C and so on, each with a single volume, and hands the
    // strip plain pointers to them. The fixture keeps ownership.
    void install(int count)
    {
        destinations.clear();
        QList<EcoSystemItemController *> list;
        for (int i = 0; i < count; ++i) {
            destinations.push_back(item(QString(QChar(u'A' + i)), {QString(QChar(u'A' + i))}));
            list.append(destinations.back().get());
        }
        strip->setFArrayOfSourceDiskButtons({source.get()});
        strip->setFArrayOfDestinationDiskButtons(list);
        // The source takes the first centre, so destination i uses entry i + 1. With a count of 3
        // the x values are 106, 296, 486 and 676.
        QList<QPointF> centres{{106, 0}};
        for (int i = 0; i < count; ++i)
            centres.append(QPointF(296 + 190 * i, 0));
        strip->setFArrayOfImageCenterPoints(centres);
    }

    // Dividing by 2.0 keeps the half pixel of an odd width.
    static qreal centreX(QWidget *view) { return YUpGeometry::frameOf(view).minX() + view->width() / 2.0; }
    // Reads the strip's own list, which a slide rotates; the fixture's vector stays in the order
    // of installation.
    QStringList order() const
    {
        QStringList names;
        for (EcoSystemItemController *i : strip->fArrayOfDestinationDiskButtons())
            names << i->identifier()->string(u"volume"_s);
        return names;
    }

    std::unique_ptr<EcoSystemItemController> source;
    std::vector<std::unique_ptr<EcoSystemItemController>> destinations;
    // Declared after the items, so it is destroyed before them and its pointers to them do not
    // outlive their targets.
    std::unique_ptr<EcoSystemView> strip;
    QLabel *arrow = nullptr;
    QWidget *left = nullptr;
    QWidget *right = nullptr;
};

TEST_F(EcoSystemViewTest, HomeLaysTheItemsOutAtTheirCentresWithGaugesUnderThem)
{
    install(3);
    strip->setFDelegateState(0);
    // Called directly, the layout runs at once and needs no window on screen. The strip is not
    // shown here, so the checks use isHidden(), which reads a widget's own flag; isVisible() would
    // be false for every child.
    strip->drawRect();
    EXPECT_DOUBLE_EQ(centreX(source->view()), 106);
    for (int i = 0; i < 3; ++i) {
        QWidget *view = destinations[i]->view();
        EXPECT_DOUBLE_EQ(centreX(view), 296 + 190 * i);
        // In y-up coordinates minY is the lower edge, so the items start at 240, which is 140
        // below the strip's top.
        EXPECT_DOUBLE_EQ(YUpGeometry::frameOf(view).minY(), 380 - 140);
        const CGRect gauge = YUpGeometry::frameOf(destinations[i]->visibleDestinationGauge());
        // The frame is 112 wide and centred on the item: the first runs from 240 to 352. It
        // reaches from 2 to 372 in height and so overlaps the item's own area, which begins at
        // 240.
        EXPECT_EQ(gauge, CGRect(296 + 190 * i - 56, 2, 112, 370));
        EXPECT_FALSE(destinations[i]->visibleDestinationGauge()->isHidden());
    }
    EXPECT_TRUE(arrow->isHidden()) << "no arrow on home";
    EXPECT_EQ(strip->fDestinationGaugeArray().size(), 3);

    strip->setFDrawGauges(false);
    strip->drawRect();
    for (auto &d : destinations)
        EXPECT_TRUE(d->visibleDestinationGauge()->isHidden());
}

// A shown strip lays its items out as it paints; that layout must change nothing when nothing
// changed, or every paint asks for the next one and the window keeps a core busy.
TEST_F(EcoSystemViewTest, AShownStripStopsPaintingOnceNothingChanges)
{
    // Counts paint events on their way to the strip. Returning false lets them through, so the
    // strip still paints and lays itself out.
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            paints += event->type() == QEvent::Paint;
            return false;
        }
    } counter;
    install(3);
    strip->setFDelegateState(1);
    strip->installEventFilter(&counter);
    strip->show();
    ASSERT_TRUE(testsupport::spinUntil([&] { return counter.paints > 0; }, 10000));
    for (int state : {1, 0}) {
        strip->setFDelegateState(state);
        strip->update();
        // The condition never holds, so this spins for its full time and lets the paints caused by
        // the state change run out. Only the second spin, after the counter is reset, is measured.
        testsupport::spinUntil([] { return false; }, 300, 10);
        counter.paints = 0;
        testsupport::spinUntil([] { return false; }, 300, 10);
        EXPECT_EQ(counter.paints, 0) << "state " << state;
    }
    EXPECT_FALSE(destinations[0]->visibleDestinationGauge()->isHidden());
}

// The volume pop-up and name field by screen state, and the arrow.
TEST_F(EcoSystemViewTest, PopupNameFieldAndArrowFollowTheScreenState)
{
    install(1);
    auto several = item(u"X"_s, {u"X"_s, u"Y"_s});
    // The row mixes an item with one title and an item with two, as the choice between name field
    // and pop-up depends on that number.
    strip->setFArrayOfDestinationDiskButtons({destinations[0].get(), several.get()});
    strip->setFArrayOfImageCenterPoints({{190, 0}, {461, 0}, {690, 0}});
    struct Case {
        int state;
        bool onePopup, oneName, severalPopup, severalName, arrowShown;
    };
    // The first row reads: in state 0 the single-volume item shows its name, the other its pop-up,
    // and there is no arrow. In state 1 both show names and the arrow appears; state 24 is the
    // same without the arrow.
    const Case cases[] = {
        {0, false, true, true, false, false},  {1, false, true, false, true, true},
        {18, false, true, false, true, true},  {24, false, true, false, true, false},
        {3, false, false, false, false, false}, {21, false, false, false, false, false},
        {25, false, false, false, false, false},
    };
    for (const Case &c : cases) {
        strip->setFDelegateState(c.state);
        strip->drawRect();
        EXPECT_EQ(!destinations[0]->popupVolumeButton()->isHidden(), c.onePopup) << c.state;
        EXPECT_EQ(!destinations[0]->volumeNameTF()->isHidden(), c.oneName) << c.state;
        EXPECT_EQ(!several->popupVolumeButton()->isHidden(), c.severalPopup) << c.state;
        EXPECT_EQ(!several->volumeNameTF()->isHidden(), c.severalName) << c.state;
        EXPECT_EQ(!arrow->isHidden(), c.arrowShown) << c.state;
    }
    // Backup: the arrow in the gap between the source and the first destination, 10 right, 20 up.
    strip->setFDelegateState(1);
    strip->drawRect();
    const CGRect s = YUpGeometry::frameOf(source->view());
    const CGRect d = YUpGeometry::frameOf(destinations[0]->view());
    const CGRect a = YUpGeometry::frameOf(arrow); // widgets sit on whole pixels
    // Half the arrow's width is 20, and the shift to the right is 10. If both items are equally
    // wide, the gap's middle is (190 + 461) / 2 = 325.5 and the expected left edge 315.5, hence
    // the half pixel of tolerance.
    EXPECT_NEAR(a.minX(), (s.maxX() + d.minX()) / 2 - 20 + 10, 0.5);
    EXPECT_NEAR(a.minY(), s.minY() + s.height() / 2 - 17.5 + 20, 0.5);
    EXPECT_EQ(a.width(), 40);
    EXPECT_EQ(a.height(), 35);

    // 16 and values above 25 leave them as they were.
    for (int state : {16, 26, 28}) {
        // The state before this loop was 1, in which the name field is shown, so a state that hid
        // it would be noticed.
        strip->setFDelegateState(state);
        strip->drawRect();
        EXPECT_FALSE(several->volumeNameTF()->isHidden()) << state;
    }
}

TEST_F(EcoSystemViewTest, AFourthDestinationIsHiddenWithItsGaugeStillPlaced)
{
    install(4);
    strip->drawRect();
    EXPECT_TRUE(destinations[3]->view()->isHidden());
    // The fourth centre is 296 + 570 = 866, so the gauge begins at 810, past the right edge of the
    // 800 wide strip.
    EXPECT_EQ(YUpGeometry::frameOf(destinations[3]->visibleDestinationGauge()), CGRect(296 + 570 - 56, 2, 112, 370));
}

// Slides rotate the row before the animation runs; at the end the scroll buttons come back.
TEST_F(EcoSystemViewTest, SlidesRotateTheRowAndFadeTheEnds)
{
    struct Case {
        int count, direction;
        QStringList after;
        int fadedOut; // index (before the slide) of the item that ends hidden
    };
    // Direction 0 brings the last item to the front, so C, at index 2, drops to the fourth place
    // and ends hidden. Direction 1 sends the first item to the back, so A is the one that goes.
    const Case cases[] = {
        {4, 0, {u"D"_s, u"A"_s, u"B"_s, u"C"_s}, 2},
        {4, 1, {u"B"_s, u"C"_s, u"D"_s, u"A"_s}, 0},
        {5, 1, {u"B"_s, u"C"_s, u"D"_s, u"E"_s, u"A"_s}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count * 10 + c.direction);
        install(c.count);
        strip->drawRect();
        for (auto &d : destinations)
            d->view()->show();
        strip->drawRect();
        // Hidden beforehand so that the check after the slide proves the strip shows this button
        // again itself.
        left->hide();
        // B changes its place in the list at once, in the first case from 1 to 2, but its view
        // must still stand at the old spot when the strip is redrawn mid-slide.
        const QRect before = destinations[1]->view()->geometry();
        strip->slideItems(c.direction);
        EXPECT_EQ(order(), c.after);
        ASSERT_TRUE(strip->fDoAnimDraw());
        EXPECT_TRUE(right->isHidden());
        strip->drawRect(); // a redraw during the slide moves nothing
        EXPECT_EQ(destinations[1]->view()->geometry(), before);
        // The animation advances only while events are processed, which this spin does.
        ASSERT_TRUE(testsupport::spinUntil([&] { return !strip->fDoAnimDraw(); }, 20000));
        EXPECT_FALSE(left->isHidden());
        EXPECT_FALSE(right->isHidden());
        EXPECT_TRUE(destinations[c.fadedOut]->view()->isHidden());
        EXPECT_EQ(destinations[c.fadedOut]->view()->graphicsEffect(), nullptr) << "shown again later, it must not stay transparent";
        strip->drawRect();
        // The index is now the place in the rotated row: after the first case D stands at 296 and
        // A at 486. Hidden items are checked as well.
        for (qsizetype i = 0; i < strip->fArrayOfDestinationDiskButtons().size(); ++i)
            EXPECT_DOUBLE_EQ(centreX(strip->fArrayOfDestinationDiskButtons()[i]->view()), 296 + 190 * i);
        if (c.count == 5)
            EXPECT_TRUE(destinations[4]->view()->isHidden()) << "E at position 3 stays hidden";
    }
}

TEST_F(EcoSystemViewTest, ASlideWithTooFewDestinationsOrAnotherDirectionDoesNothing)
{
    struct Case {
        int count, direction;
    };
    // The first three cases have too few items for a slide. The last two have four, enough for
    // one, so only the direction can stop them.
    for (const Case c : {Case{2, 0}, Case{1, 1}, Case{0, 0}, Case{4, 2}, Case{4, -1}}) {
        install(c.count);
        strip->drawRect();
        const QStringList before = order();
        strip->slideItems(c.direction);
        EXPECT_EQ(order(), before) << c.count << " " << c.direction;
        EXPECT_FALSE(strip->fDoAnimDraw());
        // A slide that had started would have hidden this button.
        EXPECT_FALSE(right->isHidden());
    }
}

} // namespace
