#include "uikit/GradButton.h"

#include "uikit/Checkmark.h"
#include "uikit/GradientShading.h"
#include "uikit/MovieViewProvider.h"

#include "testsupport/CaptureLogSink.h"
#include "testsupport/ImageExpectations.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QTest>

#include <gtest/gtest.h>

using namespace hvui;
using testsupport::pixelNear;

namespace {

// A target that counts the actions it receives and can hand out a movie view.
class ButtonTarget : public QObject, public MovieViewProvider {
    Q_OBJECT
public:
    int clicks = 0;
    QObject *lastSender = nullptr;
    QWidget movie;

    Q_INVOKABLE void buttonClicked(QObject *sender)
    {
        ++clicks;
        lastSender = sender;
    }
    QWidget *fMovieWebView() override { return &movie; }
};

class PlainTarget : public QObject {
    Q_OBJECT
public:
    int clicks = 0;
    Q_INVOKABLE void buttonClicked(QObject *) { ++clicks; }
};

// Makes the application object before the fixture's widgets.
struct WidgetApplicationFirst {
    WidgetApplicationFirst() { testsupport::ensureWidgetApplication(); }
};

class GradButtonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        button.resize(120, 40);
        button.setText(QStringLiteral("Go"));
        button.cell()->setTarget(&target);
        button.cell()->setAction("buttonClicked");
    }

    int state() const { return button.cell()->fStateFlag; }
    void click(QPoint at = {60, 20}) { QTest::mouseClick(&button, Qt::LeftButton, {}, at); }
    void enter()
    {
        QEnterEvent event(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(&button, &event);
    }
    void leave()
    {
        QEvent event(QEvent::Leave);
        QCoreApplication::sendEvent(&button, &event);
    }

    WidgetApplicationFirst application;
    ButtonTarget target;
    GradButton button;
};

} // namespace

// Scheme 5 toggle: a click turns it on and keeps the pressed look, the mouse going out and in
// changes nothing, the next click turns it off with the normal look.
TEST_F(GradButtonTest, SchemeFiveToggleKeepsThePressedLookWhileOn)
{
    button.setFScheme(5);
    button.setCheckable(true);
    button.setFRolloverFlag(true);
    click();
    EXPECT_TRUE(button.isChecked());
    EXPECT_EQ(state(), kStatePressed);
    EXPECT_EQ(target.clicks, 1);
    EXPECT_EQ(target.lastSender, &button);
    leave();
    enter();
    EXPECT_EQ(state(), kStatePressed);
    click();
    EXPECT_FALSE(button.isChecked());
    EXPECT_EQ(state(), kStateNormal);
    EXPECT_EQ(target.clicks, 2);
}

// A segment end keeps its pressed look after a click until the application changes it.
TEST_F(GradButtonTest, SegmentKeepsThePressedLook)
{
    button.setFScheme(18);
    click();
    EXPECT_EQ(state(), kStatePressed);
    EXPECT_EQ(target.clicks, 1);
    button.enableState(kStateNormal);
    EXPECT_EQ(state(), kStateNormal);
}

// Released outside: no action, the state put back; dragged out and in follows the pointer.
TEST_F(GradButtonTest, ReleaseOutsideSendsNothingAndRestores)
{
    button.setFDefaultFlag(true);
    button.restoreFStateFlag();
    EXPECT_EQ(state(), kStateDefault);
    QTest::mousePress(&button, Qt::LeftButton, {}, {60, 20});
    EXPECT_EQ(state(), kStatePressed);
    QTest::mouseMove(&button, {300, 20});
    QMouseEvent drag(QEvent::MouseMove, QPointF(300, 20), QPointF(300, 20), Qt::NoButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(&button, &drag);
    EXPECT_EQ(state(), kStateDefault) << "dragged out: restored";
    QMouseEvent back(QEvent::MouseMove, QPointF(60, 20), QPointF(60, 20), Qt::NoButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(&button, &back);
    EXPECT_EQ(state(), kStatePressed) << "back in: pressed";
    QTest::mouseRelease(&button, Qt::LeftButton, {}, {300, 20});
    EXPECT_EQ(target.clicks, 0);
    EXPECT_EQ(state(), kStateDefault);
}

// Press-disabled: no pressed look, but the action is still sent on release inside; a disabled
// button ignores the mouse.
TEST_F(GradButtonTest, PressDisabledAndDisabledButtons)
{
    button.setFDisablePressFlag(true);
    QTest::mousePress(&button, Qt::LeftButton, {}, {60, 20});
    EXPECT_EQ(state(), kStateNormal);
    QTest::mouseRelease(&button, Qt::LeftButton, {}, {60, 20});
    EXPECT_EQ(target.clicks, 1);

    button.setFDisablePressFlag(false);
    button.setFDisabledFlag(true);
    EXPECT_EQ(state(), kStateDisabled);
    click();
    EXPECT_EQ(target.clicks, 1);
    EXPECT_EQ(state(), kStateDisabled);
}

// Rollover acts only while a tracking tag is installed; fRolloverFlag reads the state word.
TEST_F(GradButtonTest, RolloverOnAndOff)
{
    enter();
    EXPECT_EQ(state(), kStateNormal) << "no tracking tag yet";
    button.setFRolloverFlag(true);
    EXPECT_NE(button.fTrackingTag(), 0);
    EXPECT_FALSE(button.fRolloverFlag());
    enter();
    EXPECT_EQ(state(), kStateRollover);
    EXPECT_TRUE(button.fRolloverFlag());
    leave();
    EXPECT_EQ(state(), kStateNormal);
    enter();
    button.setFRolloverFlag(false);
    EXPECT_EQ(button.fTrackingTag(), 0);
    EXPECT_EQ(state(), kStateNormal);
    EXPECT_TRUE(button.cell()->fRolloverFlag) << "the cell's flag stays";
    enter();
    EXPECT_EQ(state(), kStateNormal);

    // With the selection flag on, every state set gains the selection bit.
    button.setFSelectionFlag(true);
    button.enableState(kStatePressed);
    EXPECT_EQ(state(), kStatePressed | kStateSelection);

    // Turning the selection look on or off shows at once.
    button.enableFSelectionState(false);
    EXPECT_EQ(state(), kStatePressed);
    EXPECT_FALSE(button.fSelectionFlag());
    button.enableFSelectionState(true);
    EXPECT_EQ(state(), kStatePressed | kStateSelection);
}

// Sizing: to the title's width + 40, anchored left or right; fixed sizes by scheme.
TEST_F(GradButtonTest, SizesToItsTitleAndToFixedSchemes)
{
    button.setGeometry(100, 10, 80, 24);
    const int titleWidth = int(std::ceil(QFontMetricsF(button.cell()->stringAttributes()).horizontalAdvance(button.text())));
    button.sizeToFitAndAnchorRight();
    EXPECT_EQ(button.geometry(), QRect(180 - (titleWidth + 40), 10, titleWidth + 40, 24)) << "the right edge stays at 180";
    button.setGeometry(100, 10, 80, 24);
    button.sizeToFit();
    EXPECT_EQ(button.geometry(), QRect(100, 10, titleWidth + 40, 24));

    struct Case {
        int scheme;
        QSize size;
    };
    for (const Case &k : {Case{25, {124, 29}}, Case{27, {138, 105}}, Case{4, {36, 36}}, Case{5, {162, 24}}, Case{3, {77, 33}}}) {
        button.resize(77, 33);
        button.setFScheme(k.scheme);
        EXPECT_EQ(button.size(), k.size) << "scheme " << k.scheme;
        EXPECT_EQ(button.cell()->fScheme, k.scheme);
    }
    EXPECT_FALSE(button.cell()->image().isNull()) << "scheme 4 takes the information image";
}

// Entering a button with a movie URL unhides its target's movie view, which stays shown; a target
// without one is left alone.
TEST_F(GradButtonTest, MovieViewIsUnhidden)
{
    target.movie.setHidden(true);
    button.setFRolloverFlag(true);
    enter();
    EXPECT_TRUE(target.movie.isHidden()) << "no movie URL";
    button.setFFlashFileURL(QStringLiteral("file:///welcome.mov"));
    enter();
    EXPECT_FALSE(target.movie.isHidden());
    leave();
    EXPECT_FALSE(target.movie.isHidden());

    PlainTarget plain;
    button.cell()->setTarget(&plain);
    enter();
    click();
    EXPECT_EQ(plain.clicks, 1);
}

// Without a cell the button says so on release and sends nothing.
TEST_F(GradButtonTest, WithoutACell)
{
    testsupport::CaptureLogSink log;
    button.setCell(nullptr);
    click();
    EXPECT_TRUE(log.contains(QStringLiteral("cell is not available.")));
    EXPECT_EQ(target.clicks, 0);
    EXPECT_TRUE(button.grab().toImage().width() > 0) << "paints nothing, does not fail";
}

// The button paints through its cell: a scheme 1 button shows the grey rim.
TEST_F(GradButtonTest, PaintsThroughItsCell)
{
    button.resize(200, 50);
    button.setFScheme(1);
    const QImage image = button.grab().toImage();
    EXPECT_TRUE(pixelNear(image, {100, 7}, QColor(89, 89, 89), 3));
}

// The check mark is drawn y-up: its low point is near the bottom of the view.
TEST(CheckmarkTest, DrawsABlueCheckMarkYUp)
{
    testsupport::ensureWidgetApplication();
    Checkmark mark;
    mark.resize(40, 30);
    QImage image(40, 30, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    mark.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    const QColor blue = QColor::fromRgbF(0.13, 0.55, 0.74);
    // y-up points (2.5, 15), (13.2, 3.5), (37.5, 27.5): device rows 15, 26.5 and 2.5.
    EXPECT_TRUE(pixelNear(image, {13, 26}, blue, 3)) << "the low point";
    EXPECT_TRUE(pixelNear(image, {36, 3}, blue, 3)) << "the high point, top right";
    EXPECT_TRUE(pixelNear(image, {13, 3}, Qt::white, 3)) << "not mirrored";
}

#include "GradButtonTest.moc"
