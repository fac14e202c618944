/*
 * Exercises the restore outline with simulated clicks and key presses, then checks the item
 * states, the drawn buttons, the preview panel and the log. The outline fixture writes a small
 * backup tree to a temporary folder, wraps it in an item, puts a test model over that item and
 * shows the view. A click enters at the view's viewport and ends as a state on the item. States
 * below a clicked row follow when the rows are drawn, so tests repaint before reading them. The
 * button test at the end stands apart and needs no tree.
 */
#include "app/restore-browser/widgets/HVOutlineBrowserCell.h"
#include "app/restore-browser/widgets/HVOutlineTableColumn.h"
#include "app/restore-browser/widgets/HVPreviewPanel.h"
#include "app/restore-browser/widgets/HVRestoreActionButton.h"
#include "app/restore-browser/widgets/HVRestoreOutlineView.h"
#include "app/restore-browser/items/HVTolvaneFSItem.h"
#include "app/restore-browser/widgets/OverlayView.h"
#include "app/restore-browser/tests/RestoreOutlineTestModel.h"

#include "engine/model/plans/TLBackupTreeNames.h"
#include "logkit/FRLogger.h"
#include "logkit/FRLoggerChannel.h"
#include "platform/ui/MainBundle.h"
#include "testsupport/CaptureLogSink.h"
#include "testsupport/ImageExpectations.h"
#include "testsupport/Paths.h"
#include "testsupport/TempDirTest.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

using namespace hvapp;

namespace {

// Keeps the log lines whose origin is the outline cell and drops the rest, so a test can compare
// the whole list exactly without being disturbed by other log traffic.
class OutlineLogChannel : public ferrow::FRLoggerChannel {
public:
    void logMessage(const QString &message, const QString &, std::uint32_t, const ferrow::LogOrigin &origin,
                    const QString &, std::int32_t level) override
    {
        // A message is stored as its level, a space and its text: level 0 with the text "off"
        // becomes "0 off".
        if (origin.className == QStringLiteral("HVOutlineBrowserCell"))
            lines << QStringLiteral("%1 %2").arg(level).arg(message);
    }
    QStringList lines;
};

// A backup tree: docs/ with two files, and notes.txt with two earlier versions.
class HVRestoreOutlineTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        // A QApplication must exist before the first widget, so this precedes the panel and the
        // outline.
        testsupport::ensureWidgetApplication();
        platform::ui::MainBundle::setFolder(testsupport::buildPath(QStringLiteral("app")));
        // The filter is static and shared by the items of the whole process. Clearing it keeps a
        // value set elsewhere from hiding rows here.
        HVFileSystemItem::setFilter(QString());
        writeFile(QStringLiteral("tree/docs/a.txt"), "the contents of a");
        writeFile(QStringLiteral("tree/docs/b.txt"), "the contents of b");
        writeFile(QStringLiteral("tree/notes.txt"), "current notes");
        writeFile(QStringLiteral("tree/") + TLBackupTreeNames::versionFileName(QStringLiteral("notes.txt"), QStringLiteral("2009-03-01T10;00;00")),
                  "notes of March");
        writeFile(QStringLiteral("tree/") + TLBackupTreeNames::versionFileName(QStringLiteral("notes.txt"), QStringLiteral("2009-04-01T10;00;00")),
                  "notes of April");
        panel = std::make_unique<HVPreviewPanel>();
        root = std::make_unique<HVTolvaneFSItem>(tempPath(QStringLiteral("tree")));
        // The model receives a raw pointer, so root keeps ownership and has to outlive the model.
        model = std::make_unique<RestoreOutlineTestModel>(std::vector<HVFileSystemItem *>{root.get()});
        outline = std::make_unique<HVRestoreOutlineView>();
        outline->setModel(model.get());
        outline->setPreviewPanel(panel.get());
        outline->resize(360, 240);
        outline->show();
        // The button images are grabbed from the viewport, so the window has to be on screen
        // before a test starts.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(outline.get()));
        // rowNamed steps through the visible rows, so a collapsed folder would hide its files from
        // the lookup.
        outline->expandAll();
        // Added last, so messages logged while the outline is built and first shown stay out of
        // the expected lines.
        channel = std::make_shared<OutlineLogChannel>();
        ferrow::FRLogger::instance().addChannel(channel);
    }
    void TearDown() override
    {
        ferrow::FRLogger::instance().removeChannel(channel);
        // The view goes before the panel and the model it was given, and the model before the root
        // item it points to.
        outline.reset();
        panel.reset();
        model.reset();
        root.reset();
        TempDirTest::TearDown();
    }

    // The row of the item whose name is `name`, searched in the expanded outline.
    QModelIndex rowNamed(const QString &name) const
    {
        // Starts at the top row and follows indexBelow, which gives the next visible row whatever
        // its depth. The first match wins. When nothing matches, the failure is non-fatal and the
        // caller goes on with an invalid index.
        for (QModelIndex index = model->index(0, 0); index.isValid(); index = outline->indexBelow(index))
            if (HVRestoreOutlineView::itemAtIndex(index)->description() == name)
                return index;
        ADD_FAILURE() << "no row " << name.toStdString();
        return {};
    }
    HVFileSystemItem *item(const QString &name) const { return HVRestoreOutlineView::itemAtIndex(rowNamed(name)); }
    void click(const QString &name)
    {
        // visualRect answers in viewport coordinates, so the click is sent to the viewport and not
        // to the outline itself.
        const QRect r = outline->visualRect(rowNamed(name));
        QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, QPoint(r.x() + 60, r.center().y()));
    }
    QImage buttonImageOf(const QString &name) const
    {
        const QRect r = outline->visualRect(rowNamed(name));
        // Grabs just the button's frame, so the row's icon and title can't affect a comparison.
        // The frame comes from the check box cell, so this suits rows that are not versions. RGB32
        // gives the images one common format without alpha.
        const QRect f = outline->treeColumn()->checkBox()->imageFrame(r);
        return outline->viewport()->grab(f).toImage().convertToFormat(QImage::Format_RGB32);
    }

    std::unique_ptr<HVTolvaneFSItem> root;
    std::unique_ptr<RestoreOutlineTestModel> model;
    std::unique_ptr<HVPreviewPanel> panel;
    std::unique_ptr<HVRestoreOutlineView> outline;
    std::shared_ptr<OutlineLogChannel> channel;
};

} // namespace

TEST_F(HVRestoreOutlineTest, VersionRowsGetTheRadioButtonAndEveryOtherRowTheCheckBox)
{
    HVOutlineTableColumn *column = outline->treeColumn();
    EXPECT_EQ(column->identifier(), QStringLiteral("tree"));
    EXPECT_EQ(column->checkBox()->buttonType(), HVOutlineBrowserCell::Switch);
    EXPECT_EQ(column->radioButton()->buttonType(), HVOutlineBrowserCell::Radio);
    EXPECT_TRUE(column->checkBox()->allowsMixedState());
    int versions = 0, others = 0;
    for (QModelIndex index = model->index(0, 0); index.isValid(); index = outline->indexBelow(index)) {
        const HVFileSystemItem *row = HVRestoreOutlineView::itemAtIndex(index);
        SCOPED_TRACE(row->description().toStdString());
        if (row->isVersion()) {
            ++versions;
            EXPECT_EQ(column->dataCellForRow(index), column->radioButton());
        } else {
            ++others;
            EXPECT_EQ(column->dataCellForRow(index), column->checkBox());
        }
    }
    EXPECT_EQ(versions, 3) << "Version 1, Version 2 and the current version";
    EXPECT_EQ(others, 5) << "the root, docs, a.txt, b.txt, notes.txt";
    // An index that stands for no row gets no cell.
    EXPECT_EQ(column->dataCellForRow(QModelIndex()), nullptr);

    // The icon right of the button, the title 23 points right of the base title frame.
    const QRect cell(100, 40, 300, 18);
    const HVOutlineBrowserCell *box = column->checkBox();
    const QRect image = box->imageFrame(cell);
    // QRect::right() is x + width - 1, so image.right() + 1 is the first pixel after the button.
    // Calling that pixel e, the icon covers e + 3 to e + 18 and the title starts at e + 25, which
    // leaves six free pixels between them.
    EXPECT_EQ(box->iconFrame(cell).x(), image.x() + image.width() + 3);
    EXPECT_EQ(box->iconFrame(cell).size(), QSize(16, 16));
    EXPECT_EQ(box->titleFrame(cell).x(), image.right() + 1 + 2 + 23);
    EXPECT_GT(box->titleFrame(cell).x(), box->iconFrame(cell).right()) << "the title never overlaps the icon";
}

TEST_F(HVRestoreOutlineTest, MixedFolderShowsThePartlyCheckedMarkAndAClickTurnsItOffThenOn)
{
    // Checking a.txt while b.txt stays off is what makes their folder mixed, state -1.
    item(QStringLiteral("a.txt"))->updateState(1);
    outline->viewport()->repaint();
    ASSERT_EQ(item(QStringLiteral("docs"))->state(), -1);
    const QImage mixed = buttonImageOf(QStringLiteral("docs"));
    const QImage on = buttonImageOf(QStringLiteral("a.txt"));
    const QImage off = buttonImageOf(QStringLiteral("b.txt"));
    // The three looks must differ pairwise. Otherwise the image match at the end of this test
    // would prove nothing.
    EXPECT_FALSE(testsupport::imagesMatch(mixed, on, 8, 0, QStringLiteral("outline-mixed-vs-on")));
    EXPECT_FALSE(testsupport::imagesMatch(mixed, off, 8, 0, QStringLiteral("outline-mixed-vs-off")));
    EXPECT_FALSE(testsupport::imagesMatch(on, off, 8, 0, QStringLiteral("outline-on-vs-off")));

    // A click on the mixed row turns it off, and its files once drawn again.
    click(QStringLiteral("docs"));
    EXPECT_EQ(item(QStringLiteral("docs"))->state(), 0);
    // repaint() draws at once, whereas update() would wait for the event loop. The files take
    // their folder's new state in this drawing, so a.txt is read after it.
    outline->viewport()->repaint();
    EXPECT_EQ(item(QStringLiteral("a.txt"))->state(), 0);
    // One click makes one setData call, and the files that follow while being drawn add none.
    EXPECT_EQ(model->setDataCalls, 1);
    EXPECT_EQ(model->lastValue, QVariant(0));
    // An off row turns on, and its files follow when drawn.
    click(QStringLiteral("docs"));
    EXPECT_EQ(item(QStringLiteral("docs"))->state(), 1);
    outline->viewport()->repaint();
    EXPECT_EQ(item(QStringLiteral("b.txt"))->state(), 1);
    EXPECT_EQ(model->lastValue, QVariant(1));
    // Two clicks give two lines, so the states taken over while drawing are not logged by the
    // cell.
    EXPECT_EQ(channel->lines, (QStringList{QStringLiteral("0 off"), QStringLiteral("0 on")}));
    // b.txt was never clicked itself, yet it must now look just as a.txt did when it was on.
    EXPECT_TRUE(testsupport::imagesMatch(buttonImageOf(QStringLiteral("b.txt")), on, 8, 0, QStringLiteral("outline-b-on")));
}

TEST_F(HVRestoreOutlineTest, ClickingAVersionSelectsItAloneAmongItsSiblings)
{
    click(QStringLiteral("Version 1"));
    EXPECT_EQ(item(QStringLiteral("Version 1"))->state(), 1);
    click(QStringLiteral("Version 2"));
    EXPECT_EQ(item(QStringLiteral("Version 2"))->state(), 1);
    // No repaint comes between the click and this check: choosing Version 2 clears Version 1
    // directly, unlike files, which wait for the drawing.
    EXPECT_EQ(item(QStringLiteral("Version 1"))->state(), 0);
}

TEST_F(HVRestoreOutlineTest, SpaceBarPreviewsTheSelectedRowsBackedUpFileAndDoesNothingWithoutASelection)
{
    testsupport::CaptureLogSink log(platform::LogLevel::Info);
    outline->setFocus();
    // clearSelection drops the selected rows but leaves the current index alone, so the key press
    // is tested with nothing selected, whatever row is current.
    outline->selectionModel()->clearSelection();
    QTest::keyClick(outline.get(), Qt::Key_Space);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(panel->kind(), HVPreviewPanel::Kind::None);

    outline->selectionModel()->select(rowNamed(QStringLiteral("a.txt")), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QTest::keyClick(outline.get(), Qt::Key_Space);
    const QString path = tempPath(QStringLiteral("tree/docs/a.txt"));
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->urls(), QStringList{path});
    EXPECT_EQ(panel->currentIndex(), 0);
    EXPECT_EQ(panel->kind(), HVPreviewPanel::Kind::Text);
    EXPECT_EQ(panel->shownText(), QStringLiteral("the contents of a"));
    // The start frame is the whole outline in screen coordinates, not the rectangle of the
    // selected row.
    EXPECT_EQ(panel->startFrame(), QRect(outline->mapToGlobal(QPoint(0, 0)), outline->size()));
    EXPECT_TRUE(log.texts(platform::LogLevel::Info).contains(path));
    EXPECT_EQ(item(QStringLiteral("a.txt"))->state(), 0) << "the space bar does not click the row";

    // A version row previews the dated copy.
    outline->selectionModel()->select(rowNamed(QStringLiteral("Version 1")), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QTest::keyClick(outline.get(), Qt::Key_Space);
    // Version 1 is the oldest copy, the one of March. The panel is still open from a.txt and must
    // switch to the new text.
    EXPECT_EQ(panel->shownText(), QStringLiteral("notes of March"));
    panel->hide();
}

TEST_F(HVRestoreOutlineTest, TheCoverSwallowsClicksAndKeysUntilItIsHidden)
{
    QWidget window;
    window.resize(400, 300);
    outline->setParent(&window);
    outline->setGeometry(20, 30, 360, 240);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    outline->expandAll();
    outline->setFocus();
    // A known current row lets the Down key below be noticed if it gets through.
    outline->setCurrentIndex(rowNamed(QStringLiteral("docs")));

    // The cover is a child of the window, which deletes it, and it takes the outline's geometry
    // because both share that parent.
    auto *cover = new OverlayView(outline->geometry(), &window);
    cover->cover(outline.get());
    cover->show();
    EXPECT_EQ(cover->geometry(), outline->geometry());
    // In the cover's own coordinates: (360 - 30) / 2 = 165 and (240 - 30) / 2 = 105, so the
    // indicator sits centred.
    EXPECT_EQ(cover->progress()->geometry(), QRect((360 - 30) / 2, (240 - 30) / 2, 30, 30));
    EXPECT_TRUE(cover->isAnimating());

    // Clicks on the cover (where the row is) and straight on the outline, keys to the outline
    // that still has the focus: nothing changes.
    const QRect r = outline->visualRect(rowNamed(QStringLiteral("a.txt")));
    const QPoint inWindow = outline->viewport()->mapTo(&window, QPoint(r.x() + 60, r.center().y()));
    // QTest delivers an event to the widget it is given, without looking at what lies on top. The
    // clicks go to the window, to the widget found at that point and straight to the viewport, so
    // lying above the outline is not enough for the cover to pass.
    QTest::mouseClick(&window, Qt::LeftButton, {}, inWindow);
    QTest::mouseClick(QApplication::widgetAt(window.mapToGlobal(inWindow)) ? QApplication::widgetAt(window.mapToGlobal(inWindow)) : cover,
                      Qt::LeftButton, {}, cover->mapFrom(&window, inWindow));
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, QPoint(r.x() + 60, r.center().y()));
    QTest::keyClick(outline.get(), Qt::Key_Down);
    QTest::keyClick(outline.get(), Qt::Key_Space);
    EXPECT_EQ(item(QStringLiteral("a.txt"))->state(), 0);
    EXPECT_EQ(model->setDataCalls, 0);
    EXPECT_EQ(HVRestoreOutlineView::itemAtIndex(outline->currentIndex())->description(), QStringLiteral("docs"));
    EXPECT_FALSE(panel->isVisible());

    cover->hide();
    // The same click at the same point now works, which shows that the earlier ones were aimed
    // correctly and were stopped by the cover.
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, QPoint(r.x() + 60, r.center().y()));
    EXPECT_EQ(item(QStringLiteral("a.txt"))->state(), 1);
    // A QWidget deletes its children, and the fixture's unique_ptr also owns the outline. It has
    // to leave the window before the window goes out of scope, or it would be deleted twice.
    outline->setParent(nullptr);
}

TEST(HVRestoreActionButtonTest, TitlesByTagWithTheKitsTertiaryLook)
{
    testsupport::ensureWidgetApplication();
    platform::ui::MainBundle::setFolder(testsupport::buildPath(QStringLiteral("app")));
    // Tags 0 and 1 have titles of their own. The rows 7 and -1 check that a tag above or below
    // these falls back to a question mark.
    const struct {
        int tag;
        QString title;
    } table[] = {
        {0, QStringLiteral("Cancel Retrieving")},
        {1, QStringLiteral("Start Retrieving")},
        {7, QStringLiteral("?")},
        {-1, QStringLiteral("?")},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.tag);
        HVRestoreActionButton button(row.tag);
        // The button is built in code here, so the test makes this set-up call itself before
        // reading the title and the cell.
        button.awakeFromNib();
        EXPECT_EQ(button.title(), row.title);
        ASSERT_NE(button.cell(), nullptr);
        EXPECT_EQ(button.cell()->fScheme, 3);
        EXPECT_TRUE(button.cell()->fShadowFlag);
        EXPECT_TRUE(button.cell()->fRolloverFlag);
    }
}
