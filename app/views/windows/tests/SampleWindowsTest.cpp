/*
 * Checks the two sample windows, the data model behind the second one, and a view's drawing. The
 * catalogue test addresses buttons by state and row and reads the flags, sizes and titles their
 * setup left. The views test follows values from the data container through the table models,
 * before and after an update. Another test takes both interfaces out of the shared registry and
 * must put them back, and the last renders a view into an image without showing it.
 */
#include "app/views/windows/BoilerplateButtons.h"
#include "app/views/windows/BoilerplateViews.h"
#include "app/views/windows/DirectoryDataModel.h"

#include "app/views/controls/HVTableView.h"
#include "app/views/controls/SegmentControl.h"
#include "app/views/tests/ViewsTestBundle.h"
#include "platform/ui/InterfaceRegistry.h"
#include "uikit/GradButton.h"

#include "testsupport/CaptureLogSink.h"
#include "testsupport/ImageExpectations.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace hvapp;

namespace {

using S = BoilerplateButtons;

class SampleWindowsTest : public ::testing::Test {
protected:
    // Runs once for the suite, before any window is created; the tests then create their own
    // windows.
    static void SetUpTestSuite() { views_tests::useApplicationBundle(); }
};

TEST_F(SampleWindowsTest, ButtonCatalogueShowsEachRowInItsStates)
{
    auto catalogue = BoilerplateButtons::create();
    ASSERT_TRUE(catalogue);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(catalogue->window()));
    // The object name in the interface and the state and row pair must lead to the same button, so
    // a wrongly connected sample shows up here.
    EXPECT_EQ(catalogue->window()->findChild<hvui::GradButton *>(QStringLiteral("defaultFocusTertiaryButton")),
              catalogue->sample(S::DefaultFocus, S::Tertiary));

    // The state each column shows, row by row (the rows' own exceptions below).
    for (S::Row row : {S::Blue, S::Gray, S::Tertiary, S::Info}) {
        SCOPED_TRACE(S::sampleName(S::Normal, row).toStdString());
        // The state flags are compared whole, so one additional bit would fail the check as well.
        EXPECT_EQ(catalogue->sample(S::Normal, row)->cell()->fStateFlag, 0x20);
        EXPECT_EQ(catalogue->sample(S::Disabled, row)->cell()->fStateFlag, 1);
        EXPECT_EQ(catalogue->sample(S::Pressed, row)->cell()->fStateFlag, 2);
        EXPECT_TRUE(catalogue->sample(S::Default, row)->fDefaultFlag());
        EXPECT_TRUE(catalogue->sample(S::Focus, row)->fFocusFlag());
        EXPECT_EQ(catalogue->sample(S::DefaultFocus, row)->cell()->fStateFlag, 12);
        EXPECT_NE(catalogue->sample(S::Rollover, row)->fTrackingTag(), 0);
        EXPECT_TRUE(catalogue->sample(S::Normal, row)->fShadowFlag());
        EXPECT_EQ(catalogue->sample(S::Normal, row)->text(), QStringLiteral("Backup"));
        // The kit draws tertiary titles at 12 whatever was set.
        EXPECT_EQ(catalogue->sample(S::Normal, row)->cell()->fFontSize, row == S::Tertiary ? 12.0f : 14.0f);
    }
    EXPECT_EQ(catalogue->sample(S::Normal, S::Blue)->cell()->fScheme, 2);
    EXPECT_EQ(catalogue->sample(S::Rollover, S::Blue)->cell()->fScheme, 2);
    EXPECT_EQ(catalogue->sample(S::Normal, S::Info)->size(), QSize(36, 36));
    // Sized to its title: the title's width plus 40.
    hvui::GradButton *fitted = catalogue->sample(S::Normal, S::Blue);
    // The title is measured with the cell's own font, so the expected width follows the fonts of
    // the machine: a title 50 wide needs a button of 90.
    EXPECT_EQ(fitted->width(), QFontMetrics(fitted->cell()->stringAttributes()).horizontalAdvance(fitted->text()) + 40);

    // The drive-strip row: its size, a literal title, the selection look instead of disabled.
    hvui::GradButton *drive = catalogue->sample(S::Disabled, S::EcoSystem);
    EXPECT_EQ(drive->size(), QSize(138, 105));
    EXPECT_EQ(drive->text(), QStringLiteral("Device Name"));
    EXPECT_TRUE(drive->fSelectionFlag());
    // 0x60 in all: the 0x20 that the normal samples above carry, with 0x40 added. The disabled
    // value 1 must not appear, although this sample stands in the Disabled column.
    EXPECT_EQ(drive->cell()->fStateFlag, 0x20 | 0x40);
    EXPECT_FALSE(drive->fSelectionImage().isNull());
    EXPECT_FALSE(drive->fDisabledFlag());
    EXPECT_TRUE(catalogue->sample(S::Focus, S::EcoSystem)->fShadowFlag());
    EXPECT_FALSE(catalogue->sample(S::Normal, S::EcoSystem)->fShadowFlag());

    // Tabs: only the normal and rollover samples show; the rollover one keeps its own size.
    for (int state = 0; state < S::kStateCount; ++state) {
        hvui::GradButton *tab = catalogue->sample(S::State(state), S::Tab);
        // isVisible() is true only when the ancestors are shown too, so this relies on the wait
        // for the window above.
        EXPECT_EQ(tab->isVisible(), state == S::Normal || state == S::Rollover) << state;
        // Holds for the hidden tabs as well as the two visible ones.
        EXPECT_TRUE(tab->fDisabledPress());
    }
    EXPECT_EQ(catalogue->sample(S::Normal, S::Tab)->size(), QSize(124, 29));
    EXPECT_EQ(catalogue->sample(S::Rollover, S::Tab)->size(), QSize(124, 32));
    EXPECT_EQ(catalogue->sample(S::Rollover, S::Tab)->cell()->fScheme, 25);
    EXPECT_EQ(catalogue->sample(S::Normal, S::Tab)->text(), QStringLiteral("Home"));

    // Light grey: the normal and pressed samples show; the disabled one got no state.
    for (int state = 0; state < S::kStateCount; ++state)
        EXPECT_EQ(catalogue->sample(S::State(state), S::LightGray)->isVisible(), state == S::Normal || state == S::Pressed)
            << state;
    EXPECT_EQ(catalogue->sample(S::Normal, S::LightGray)->size(), QSize(162, 24));
    // Still the value of a normal sample, which shows that the disabled state was not applied to
    // this hidden button.
    EXPECT_EQ(catalogue->sample(S::Disabled, S::LightGray)->cell()->fStateFlag, 0x20);

    for (SegmentControl *control : {catalogue->fSegmentControl(), catalogue->disabledSegmentControl(),
                                    catalogue->focusSegmentControl(), catalogue->rolloverSegmentControl()}) {
        // Asserted, not just expected, because the next lines fetch buttons 0 and 1.
        ASSERT_EQ(control->count(), 2);
        EXPECT_EQ(control->button(0)->text(), QStringLiteral("Capacity"));
        EXPECT_EQ(control->button(1)->text(), QStringLiteral("Backup"));
        EXPECT_EQ(control->pressedState(), 0);
    }
    // The picture is saved for viewing; nothing in this test reads it back.
    catalogue->window()->grab().save(testsupport::imageOutputFolder() + QStringLiteral("/views-buttons-offscreen.png"));
}

TEST_F(SampleWindowsTest, ViewsSampleTablesFollowTheirDataModel)
{
    auto sample = BoilerplateViews::create();
    ASSERT_TRUE(sample);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sample->window()));
    for (HVTableView *table : {sample->firstTypeView()->fTableView(), sample->secondTypeView()->fTableView()}) {
        QAbstractItemModel *model = table->model();
        // Ends the test on a wrong count, before row 1, the second of the five, is read.
        ASSERT_EQ(model->rowCount(), 5);
        EXPECT_EQ(model->index(1, 1).data().toString(), QStringLiteral("Movies"));
        EXPECT_EQ(model->index(1, 2).data().toString(), QStringLiteral("52 GB"));
        // The boolean column as a check box, the column that names no key empty.
        EXPECT_EQ(model->index(1, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
        EXPECT_EQ(model->index(1, 3).data().toString(), QString());
    }
    EXPECT_EQ(sample->dataContainer()->objectValue(QStringLiteral("selected"), 0), QVariant(true));
    // Valid rows are 0 to 4, so row 5 is one past the end; like the empty key below, it must give
    // an empty string.
    EXPECT_EQ(sample->dataContainer()->objectValue(QStringLiteral("size"), 5), QVariant(QString()));
    EXPECT_EQ(sample->dataContainer()->objectValue(QString(), 0), QVariant(QString()));
    sample->window()->grab().save(testsupport::imageOutputFolder() + QStringLiteral("/views-sample-offscreen.png"));

    // The tables get no new model from the test; the new sizes must reach both through the update
    // alone, with row 1 going from "52 GB" to "100 GB".
    sample->updateDataModel();
    for (HVTableView *table : {sample->firstTypeView()->fTableView(), sample->secondTypeView()->fTableView()})
        for (int row = 0; row < 5; ++row)
            EXPECT_EQ(table->model()->index(row, 2).data().toString(), QStringLiteral("100 GB"));

    // Only the width changes, to 640; the bar positions expected below belong to that width, so
    // they are calculated again after the resize.
    sample->window()->resize(640, sample->window()->height());
    sample->setBarCenterPoints();
    EXPECT_EQ(sample->fBar2Origin(), (platform::ui::CGPoint{467, 120}));
    EXPECT_EQ(sample->fBar1Origin(), (platform::ui::CGPoint{50, 120}));
    EXPECT_EQ(sample->fArrayOfCenterPoints(), (QList<platform::ui::CGPoint>{{70, 120}, {467, 120}}));
}

TEST_F(SampleWindowsTest, AMissingInterfaceLogsAndMakesNoWindow)
{
    // Must exist before the create() calls, or their messages would not be captured.
    testsupport::CaptureLogSink log;
    platform::ui::InterfaceRegistry::instance().unregisterInterface(QStringLiteral("BoilerplateButtons"));
    platform::ui::InterfaceRegistry::instance().unregisterInterface(QStringLiteral("BoilerplateViews"));
    // Expected rather than asserted: a failure here lets the test run on and register the
    // interfaces again.
    EXPECT_FALSE(BoilerplateButtons::create());
    EXPECT_FALSE(BoilerplateViews::create());
    EXPECT_TRUE(log.contains(QStringLiteral("BoilerplateButtons.xib not loaded!")));
    EXPECT_TRUE(log.contains(QStringLiteral("BoilerplateViews.xib not loaded!")));
    // The registry is one shared instance, so without this the other tests in the same process
    // would no longer find their interfaces.
    BoilerplateButtons::registerInterface();
    BoilerplateViews::registerInterface();
    // Shows that registering again is enough to make the window loadable.
    EXPECT_TRUE(BoilerplateButtons::create());
}

TEST_F(SampleWindowsTest, BoilerplateViewDrawsItsOutlineAndShadowedText)
{
    BoilerplateView view;
    view.resize(130, 440);
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    // This fill matches none of the colours looked for below, so an untouched pixel cannot count
    // as red, white or grey.
    image.fill(QColor(128, 128, 160));
    view.render(&image);
    // The guide outline: one red point just inside the bounds.
    EXPECT_TRUE(testsupport::pixelNear(image, {60, 0}, Qt::red, 40));
    // The tolerance of 40 accepts a red that is somewhat blended with what lies under it.
    EXPECT_TRUE(testsupport::pixelNear(image, {0, 200}, Qt::red, 40));
    // White and grey text near y-up 400 (40 rows from the top).
    int white = 0, grey = 0;
    // The view is 440 high, so y-up 400 is row 440 - 400 = 40; rows 25 to 44 take in the text
    // around it. Starting at x 1 leaves out the red outline in column 0.
    for (int y = 25; y < 45; ++y)
        for (int x = 1; x < 100; ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 240 && c.green() > 240 && c.blue() > 240)
                ++white;
            // 0.302 is about 77 of 255, so a tolerance of 12 takes roughly 65 to 89, well below
            // the fill's 128.
            if (testsupport::pixelNear(image, {x, y}, QColor::fromRgbF(0.302, 0.302, 0.302), 12))
                ++grey;
        }
    // One pixel of each colour is enough, since the number of pixels a glyph covers varies with
    // the font.
    EXPECT_GT(white, 0);
    EXPECT_GT(grey, 0);
}

} // namespace
