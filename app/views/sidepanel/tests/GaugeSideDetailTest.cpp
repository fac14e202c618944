/*
 * Checks the side panel through its controller: loading, layout by type and rows, cutting and
 * escaping of texts, placing beside the pictures, and the button's way to the failed-files sheet.
 * Most layout cases build a controller with a type and rows, run the layout directly without
 * showing a window, and then read the widgets' frames, texts and visibility. The placing and sheet
 * cases put lambdas into the static hooks of ViewsHooks, which the fixture clears after each test.
 */
#include "app/views/sidepanel/GaugeSideDetailController.h"
#include "app/views/sidepanel/GaugeSideDetailView.h"

#include "app/views/ViewsHooks.h"
#include "app/views/tests/ViewsTestBundle.h"

#include "platform/ui/YUpGeometry.h"
#include "uikit/HVStaticMethods.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>

using hvapp::GaugeSideDetailController;
using hvapp::GaugeSideDetailView;
using hvapp::ViewsHooks;
using platform::ui::CGPoint;
using platform::ui::CGRect;
using platform::ui::YUpGeometry;

namespace {

// The expected headings and labels are English texts that the panel looks up through MainBundle,
// so the bundle is chosen before a controller is made.
class GaugeSideDetailTest : public ::testing::Test {
protected:
    void SetUp() override { views_tests::useApplicationBundle(); }
    void TearDown() override
    {
        // The hooks are static and outlive a test. One of the lambdas below refers to local
        // variables of its test, so leaving it in place would let a later test call into variables
        // that are gone.
        ViewsHooks::pictureCentres = nullptr;
        ViewsHooks::failedFiles = nullptr;
        ViewsHooks::showFailedFilesSheet = nullptr;
    }

    // A panel of `type` with `rows`, laid out as a drawing lays it out.
    std::unique_ptr<GaugeSideDetailController> panelWith(int type, const QStringList &rows)
    {
        auto controller = std::make_unique<GaugeSideDetailController>(type);
        controller->setDataArray(rows);
        // The layout is called by hand because the panel is never shown here and so gets no paint
        // event. The panel pointer is used unchecked, which relies on the interface having loaded.
        controller->gaugeDetailSideView()->layOutPanel();
        return controller;
    }
};

CGRect frameOf(const QWidget *widget)
{
    return YUpGeometry::frameOf(widget);
}

// What a laid-out panel shows: the visible widgets from the top down, each centred, with the gaps
// between them.
struct Shown {
    std::vector<const QWidget *> widgets;
    std::vector<double> gaps; // the gap above each widget (the first: its distance to the top)
};

Shown shownFromTheTop(GaugeSideDetailView *view)
{
    // The order of this list is the expected order from top to bottom, not one read from the
    // frames. A widget placed out of turn therefore shows up as a wrong gap, often a negative one.
    std::vector<const QWidget *> all{view->headingTF(),         view->backedUpFilesTF(),  view->backedUpSizeTF(),
                                     view->warningImage(),      view->notBackedUpFilesTF(), view->notBackedUpSizeTF(),
                                     view->viewFilesButton()};
    Shown shown;
    double previousBottom = view->height();
    for (const QWidget *widget : all) {
        // isHidden tells what the layout decided for the widget itself; isVisible would be false
        // throughout, as the panel is not on screen.
        if (widget->isHidden())
            continue;
        const CGRect frame = frameOf(widget);
        shown.widgets.push_back(widget);
        // Y grows upwards, so the gap is the bottom edge of the widget above less the top edge of
        // this one. A heading that ends at 315 in a panel 315 high has gap 0.
        shown.gaps.push_back(previousBottom - frame.maxY());
        previousBottom = frame.minY();
    }
    return shown;
}

} // namespace

TEST_F(GaugeSideDetailTest, InterfaceLoadsTheStyledPanelOfItsType)
{
    const struct {
        int type;
        // Type 4 stands for the types without a heading: the panel still loads at its normal size
        // and its heading is empty.
        const char *heading;
    } table[] = {{0, "Data for Backup"}, {1, "Data Backed Up"}, {2, "Data to Retrieve"}, {3, "Data Retrieved"}, {4, ""}};
    for (const auto &row : table) {
        GaugeSideDetailController controller(row.type);
        GaugeSideDetailView *view = controller.gaugeDetailSideView();
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->type(), row.type);
        EXPECT_EQ(view->headingString(), QString::fromLatin1(row.heading));
        EXPECT_EQ(view->size(), QSize(86, 315));
        ASSERT_NE(controller.viewFilesButtonOutlet(), nullptr);
        // The controller and the panel each hold their own pointer to the button; the builder must
        // give both the same one.
        EXPECT_EQ(controller.viewFilesButtonOutlet(), view->viewFilesButton());
        EXPECT_EQ(controller.viewFilesButtonOutlet()->text(), QStringLiteral("View Files"));
        EXPECT_TRUE(controller.viewFilesButtonOutlet()->isFlat());
        EXPECT_TRUE(controller.failedFilesArray().isEmpty());
        EXPECT_TRUE(controller.getDataArray().isEmpty());
    }
}

// Type 1 with four rows: heading, files, size, the warning, the not-backed-up files and size in
// yellow, and the button, each centred, from the top down with gaps 5, 0, 3, 4, 0 and 0.
TEST_F(GaugeSideDetailTest, BackupPanelWithFilesNotBackedUp)
{
    // Type 1 and type 0 share the same layout branch. The third row is no marker and a fourth
    // exists, so this is the longest column the panel can show.
    auto controller = panelWith(1, {QStringLiteral("1,204"), QStringLiteral("3.2 GB"), QStringLiteral("17"),
                                    QStringLiteral("120 MB")});
    GaugeSideDetailView *view = controller->gaugeDetailSideView();
    const Shown shown = shownFromTheTop(view);
    ASSERT_EQ(shown.widgets.size(), 7u);
    EXPECT_EQ(shown.widgets[3], view->warningImage());
    EXPECT_EQ(shown.widgets[6], view->viewFilesButton());
    const double gaps[] = {0, 5, 0, 3, 4, 0, 0};
    for (std::size_t i = 0; i < shown.widgets.size(); ++i) {
        // Widget geometry is in whole pixels, while centring can give halves: a field 51 wide
        // starts at 17.5. A tolerance of one absorbs that.
        EXPECT_NEAR(shown.gaps[i], gaps[i], 1.0) << "widget " << i;
        EXPECT_NEAR(frameOf(shown.widgets[i]).midX(), 43, 1.0) << "centred, widget " << i;
    }
    EXPECT_EQ(view->warningImageName(), QStringLiteral("warning.png"));
    const QString yellow = hvui::HVStaticMethods::yellowColor().name();
    const QString blue = hvui::HVStaticMethods::blueColor().name();
    const QString grey = hvui::HVStaticMethods::gray70Color().name();
    // The colour and the text are matched as one piece, from the end of the span's style to the
    // text it encloses, so the right number in the wrong colour fails.
    EXPECT_TRUE(view->notBackedUpFilesTF()->text().contains(yellow + QStringLiteral("\">17<")));
    EXPECT_TRUE(view->notBackedUpFilesTF()->text().contains(grey + QStringLiteral("\">Not Backed Up<")));
    EXPECT_TRUE(view->notBackedUpSizeTF()->text().contains(yellow + QStringLiteral("\">120 MB<")));
    EXPECT_TRUE(view->backedUpFilesTF()->text().contains(blue + QStringLiteral("\">1,204<")));
    EXPECT_TRUE(view->backedUpSizeTF()->text().contains(grey + QStringLiteral("\">Size<")));
    ASSERT_TRUE(view->headingLineY());
    // Exact comparison works because the vertical positions are whole numbers: heights are rounded
    // up and the margins and gaps are whole, so nothing is lost when the frame is read back.
    EXPECT_EQ(*view->headingLineY(), frameOf(view->headingTF()).minY());
    ASSERT_TRUE(view->separatorLineY());
    // In a backup panel the separator lies under the size field, not under the files field as in a
    // retrieve panel.
    EXPECT_EQ(*view->separatorLineY(), frameOf(view->backedUpSizeTF()).minY());
    // Every text fits its field: two lines of 12-pixel text and the margin.
    EXPECT_GE(frameOf(view->backedUpFilesTF()).height(), view->backedUpFilesTF()->sizeHint().height() - 2);
}

TEST_F(GaugeSideDetailTest, BackupPanelAccomplishedFullAndPlain)
{
    {
        // Three rows are enough when the third is a marker. The five widgets are the heading,
        // files, size, check mark and note.
        auto controller = panelWith(1, {QStringLiteral("10"), QStringLiteral("1 GB"), QStringLiteral("accomplished")});
        GaugeSideDetailView *view = controller->gaugeDetailSideView();
        const Shown shown = shownFromTheTop(view);
        ASSERT_EQ(shown.widgets.size(), 5u);
        EXPECT_EQ(shown.widgets[3], view->warningImage());
        EXPECT_EQ(shown.widgets[4], view->notBackedUpFilesTF());
        EXPECT_NEAR(shown.gaps[3], 3, 1.0);
        EXPECT_NEAR(shown.gaps[4], 4, 1.0);
        EXPECT_EQ(view->warningImageName(), QStringLiteral("Checkmark.png"));
        EXPECT_TRUE(view->notBackedUpFilesTF()->text().contains(QStringLiteral(">Backup accomplished<")));
        // Counts are set at 12 pixels and notes at 10, so the size shows that the field was filled
        // as a note.
        EXPECT_EQ(view->notBackedUpFilesTF()->font().pixelSize(), 10);
    }
    {
        // The fourth row is there on purpose: once the third is a marker, the size after it must
        // not appear, nor the button.
        auto controller = panelWith(0, {QStringLiteral("10"), QStringLiteral("1 GB"), QStringLiteral("diskisfull"),
                                        QStringLiteral("5 GB")});
        GaugeSideDetailView *view = controller->gaugeDetailSideView();
        EXPECT_EQ(shownFromTheTop(view).widgets.size(), 5u);
        EXPECT_EQ(view->warningImageName(), QStringLiteral("warning.png"));
        EXPECT_TRUE(view->notBackedUpFilesTF()->text().contains(QStringLiteral(">The backup drive is full.<")));
        EXPECT_TRUE(view->viewFilesButton()->isHidden());
    }
    {
        // Exactly three rows, the third no marker: heading, files and size only.
        auto controller = panelWith(0, {QStringLiteral("10"), QStringLiteral("1 GB"), QStringLiteral("3")});
        GaugeSideDetailView *view = controller->gaugeDetailSideView();
        const Shown shown = shownFromTheTop(view);
        ASSERT_EQ(shown.widgets.size(), 3u);
        EXPECT_EQ(shown.widgets[2], view->backedUpSizeTF());
    }
    {
        // One row: heading and files; no separator.
        auto controller = panelWith(0, {QStringLiteral("10")});
        GaugeSideDetailView *view = controller->gaugeDetailSideView();
        EXPECT_EQ(shownFromTheTop(view).widgets.size(), 2u);
        EXPECT_FALSE(view->separatorLineY());
        EXPECT_TRUE(view->headingLineY());
    }
}

TEST_F(GaugeSideDetailTest, RetrievePanelCases)
{
    {
        // The marker of a retrieve panel is already the second row. The note uses the same text as
        // a full backup drive.
        auto controller = panelWith(2, {QStringLiteral("5"), QStringLiteral("diskisfull")});
        GaugeSideDetailView *view = controller->gaugeDetailSideView();
        const Shown shown = shownFromTheTop(view);
        ASSERT_EQ(shown.widgets.size(), 4u);
        EXPECT_EQ(shown.widgets[2], view->warningImage());
        EXPECT_EQ(shown.widgets[3], view->notBackedUpFilesTF());
        EXPECT_NEAR(shown.gaps[2], 3, 1.0);
        EXPECT_NEAR(shown.gaps[3], 4, 1.0);
        EXPECT_TRUE(view->notBackedUpFilesTF()->text().contains(QStringLiteral(">The backup drive is full.<")));
        // With no size row, the separator moves up to the bottom of the files field.
        EXPECT_EQ(*view->separatorLineY(), frameOf(view->backedUpFilesTF()).minY());
    }
    {
        // Three widgets and no fourth: a finished retrieval has the check mark but no note beneath
        // it.
        auto controller = panelWith(3, {QStringLiteral("5"), QStringLiteral("accomplished")});
        GaugeSideDetailView *view = controller->gaugeDetailSideView();
        const Shown shown = shownFromTheTop(view);
        ASSERT_EQ(shown.widgets.size(), 3u);
        EXPECT_EQ(shown.widgets[2], view->warningImage());
        EXPECT_EQ(view->warningImageName(), QStringLiteral("Checkmark.png"));
    }
    {
        // An ordinary second row is the count of files not retrieved. The five widgets are the
        // heading, files, warning, that count and the button; the button follows the count
        // directly because there is no size between them.
        auto controller = panelWith(2, {QStringLiteral("5"), QStringLiteral("12")});
        GaugeSideDetailView *view = controller->gaugeDetailSideView();
        const Shown shown = shownFromTheTop(view);
        ASSERT_EQ(shown.widgets.size(), 5u);
        EXPECT_EQ(shown.widgets[4], view->viewFilesButton());
        EXPECT_NEAR(shown.gaps[4], 0, 1.0);
        EXPECT_TRUE(view->notBackedUpFilesTF()->text().contains(QStringLiteral(">Not Retrieved<")));
    }
}

// An empty row list stops before the heading; a type outside 0 to 3 draws only the debug outline.
TEST_F(GaugeSideDetailTest, EmptyRowsAndUnknownType)
{
    // With no rows the layout returns before it writes the heading, so the field is still empty
    // although the type has a heading text.
    auto controller = panelWith(1, {});
    GaugeSideDetailView *view = controller->gaugeDetailSideView();
    EXPECT_FALSE(view->headingLineY());
    EXPECT_TRUE(view->headingTF()->text().isEmpty());
    view->setDebugMode(true);
    view->layOutPanel();
    EXPECT_FALSE(view->debugOutlineDrawn()) << "skipped when a step stopped early";
    view->setType(9);
    // The row shows that it is the type, not an empty list, that stops this layout. The outline
    // flag is set on that path before it returns.
    view->setDataArray(QStringList{QStringLiteral("1")});
    view->layOutPanel();
    EXPECT_TRUE(view->debugOutlineDrawn());
    EXPECT_EQ(view->headingString(), QString());
    // The unknown type shows none of the optional widgets, so the image label is hidden even
    // though a picture has been put into it.
    EXPECT_TRUE(view->warningImage()->isHidden());
}

// Rows arriving through setDataArray: a non-string is "unk", a long string keeps its first 20
// characters (19 when the 20th would be half of a surrogate pair). Markup in a row is shown as it
// stands.
TEST_F(GaugeSideDetailTest, RowsAreCutReplacedAndShownAsPlainText)
{
    GaugeSideDetailController controller(0);
    const QString emoji = QString::fromUtf8("\xF0\x9F\x93\x81"); // one character, two UTF-16 units
    // The four rows are a text of 25 letters, a number, 19 letters with an emoji (21 units) and a
    // text with markup that is short enough to be kept whole.
    controller.setDataArray(QVariantList{QVariant(QStringLiteral("abcdefghijklmnopqrstuvwxy")), QVariant(12),
                                         QVariant(QString(19, QLatin1Char('x')) + emoji),
                                         QVariant(QStringLiteral("<b>5</b> & <i>"))});
    // This is a copy, so the write through the live reference further down does not change what
    // was checked here.
    const QStringList rows = controller.getDataArray();
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[0], QStringLiteral("abcdefghijklmnopqrst"));
    EXPECT_EQ(rows[1], QStringLiteral("unk"));
    EXPECT_EQ(rows[2], QString(19, QLatin1Char('x')));
    EXPECT_EQ(rows[3], QStringLiteral("<b>5</b> & <i>"));
    // The live array: an owner writes into it directly, uncut.
    controller.getDataArray()[0] = QStringLiteral("<img src=x>");
    controller.gaugeDetailSideView()->layOutPanel();
    // Row 0 is shown in the backed-up files field. The escaped form must be there and the raw tag
    // must not, or the label would treat it as an image.
    const QString files = controller.gaugeDetailSideView()->backedUpFilesTF()->text();
    EXPECT_TRUE(files.contains(QStringLiteral("&lt;img src=x&gt;"))) << files.toStdString();
    EXPECT_FALSE(files.contains(QStringLiteral("<img")));
    // Row 3 goes into the size field of the files not backed up, which is filled because there are
    // four rows and row 2 is no marker.
    const QString notFiles = controller.gaugeDetailSideView()->notBackedUpSizeTF()->text();
    EXPECT_TRUE(notFiles.contains(QStringLiteral("&lt;b&gt;5&lt;/b&gt; &amp; &lt;i&gt;"))) << notFiles.toStdString();
}

// Placing beside the pictures: the two rectangles of the window (y up), converted into the
// superview; fewer than two centres, no hook or another type leave the panel where it was.
TEST_F(GaugeSideDetailTest, ReAlignViewBesideThePictureCentres)
{
    QWidget window;
    window.resize(800, 600);
    QWidget strip(&window);
    // The strip starts 50 down and is 550 high, so its bottom meets the window's at 600. That
    // keeps y the same in both, while x differs by 100.
    strip.setGeometry(100, 50, 700, 550); // Qt coordinates: 100 right, 50 down
    GaugeSideDetailController left(0);
    GaugeSideDetailController right(1);
    // The two panels get different parents to cover both conversions: for the left one the
    // superview is the window itself, for the right one it is a widget set off inside it.
    left.gaugeDetailSideView()->setParent(&window);
    right.gaugeDetailSideView()->setParent(&strip);
    // Odd starting positions make an unwanted move visible in the checks that expect no change.
    YUpGeometry::setFrame(left.gaugeDetailSideView(), CGRect(1, 2, 86, 315));
    YUpGeometry::setFrame(right.gaugeDetailSideView(), CGRect(3, 4, 86, 315));

    left.reAlignView();
    EXPECT_EQ(frameOf(left.gaugeDetailSideView()), CGRect(1, 2, 86, 315)) << "no hook";
    // One centre would be enough for the left panel's sum, yet nothing moves: two are required
    // whichever side the panel is on.
    ViewsHooks::pictureCentres = [] { return std::vector<CGPoint>{{200, 300}}; };
    left.reAlignView();
    EXPECT_EQ(frameOf(left.gaugeDetailSideView()), CGRect(1, 2, 86, 315)) << "one centre";

    ViewsHooks::pictureCentres = [] { return std::vector<CGPoint>{{200, 300}, {500, 300}}; };
    left.reAlignView();
    // From the first centre: 200 - 56 - 86 - 2 = 56.
    EXPECT_EQ(frameOf(left.gaugeDetailSideView()), CGRect(56, 96, 86, 315));
    right.reAlignView();
    // (558, 96) in the window is (458, 96) in the strip, whose bottom is the window's.
    EXPECT_EQ(frameOf(right.gaugeDetailSideView()), CGRect(458, 96, 86, 315));

    // The hook still answers two centres at this point, so the type alone is what keeps this panel
    // in place.
    GaugeSideDetailController other(7);
    other.gaugeDetailSideView()->setParent(&window);
    YUpGeometry::setFrame(other.gaugeDetailSideView(), CGRect(5, 6, 86, 315));
    other.reAlignView();
    EXPECT_EQ(frameOf(other.gaugeDetailSideView()), CGRect(5, 6, 86, 315));

    // Assigning through the returned reference replaces the panel's own rows, which the
    // description then joins with newlines.
    left.getDataArray() = QStringList{QStringLiteral("1"), QStringLiteral("2 KB")};
    // The address differs from run to run, so only its prefix is checked, and the frame and rows
    // are checked from the end.
    EXPECT_TRUE(left.description().startsWith(QStringLiteral("controller 0x")));
    EXPECT_TRUE(left.description().endsWith(QStringLiteral("\n{{56, 96}, {86, 315}}\n1\n2 KB")))
        << left.description().toStdString();
}

// The button hands the retrieve flow's failed files to the sheet; without the hooks nothing opens.
TEST_F(GaugeSideDetailTest, ViewFilesHandsTheFailedFilesToTheSheet)
{
    GaugeSideDetailController controller(2);
    // click() sends the signal without the button being shown, so this goes through the connection
    // made by the interface builder. With no hooks set the stored list stays empty.
    controller.viewFilesButtonOutlet()->click();
    EXPECT_TRUE(controller.failedFilesArray().isEmpty());

    QStringList shownFiles;
    int sheets = 0;
    ViewsHooks::failedFiles = [] { return QStringList{QStringLiteral("/a/b.txt"), QStringLiteral("/c <d>.txt")}; };
    // The counter and the list are captured by reference, so the checks after the click see what
    // the sheet was given and how many times it opened.
    ViewsHooks::showFailedFilesSheet = [&](const QStringList &files) {
        shownFiles = files;
        ++sheets;
    };
    controller.viewFilesButtonOutlet()->click();
    EXPECT_EQ(sheets, 1);
    EXPECT_EQ(shownFiles, (QStringList{QStringLiteral("/a/b.txt"), QStringLiteral("/c <d>.txt")}));
    // The controller keeps the list after the sheet has run, and it equals the one handed over,
    // angle brackets included.
    EXPECT_EQ(controller.failedFilesArray(), shownFiles);
}
