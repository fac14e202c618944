/*
 * Tests the backup browser's controller and the widgets around it against real folders and shown
 * windows. The fixture builds a small volume in a temporary folder, and the controller tests
 * compare the scanned rows with the table, the selection and what the delegate receives. The
 * widget tests check geometry, visibility and painted pixels, with frames given in coordinates
 * that run upwards from the bottom left. Tests that click or ask for visibility first wait until
 * their window is exposed.
 */
#include "app/restore-browser/HVBackupBrowserController.h"
#include "app/restore-browser/widgets/HVCardView.h"
#include "app/restore-browser/widgets/HVSolidBackgroundView.h"
#include "app/restore-browser/widgets/OutlookView.h"
#include "app/restore-browser/widgets/SegmentControlSpecialization.h"
#include "app/restore-browser/widgets/TriangleButton.h"

#include "platform/ui/MainBundle.h"
#include "platform/ui/YUpGeometry.h"
#include "testsupport/ImageExpectations.h"
#include "testsupport/Paths.h"
#include "testsupport/TempDirTest.h"
#include "uikit/GradButton.h"

#include <QDir>
#include <QHeaderView>
#include <QTest>

#include <gtest/gtest.h>

#include <set>

using namespace hvapp;
using platform::ui::CGRect;
using platform::ui::YUpGeometry;

namespace {

// Keeps a copy of each chosen row, so a test can check both how often the delegate was called and
// with what.
class BackupChoiceRecorder : public HVBackupBrowserControllerDelegate {
public:
    void backupBrowserControllerDidChooseBackup(HVBackupBrowserController *, const QVariantMap &row) override
    {
        chosen.append(row);
    }
    QList<QVariantMap> chosen;
};

class HVBackupBrowserTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        // Widgets can't be made without an application object, so this has to come before any test
        // body runs.
        testsupport::ensureWidgetApplication();
        platform::ui::MainBundle::setFolder(testsupport::buildPath(QStringLiteral("app")));
    }
    void mkdir(const QString &relative) const { ASSERT_TRUE(QDir().mkpath(tempPath(relative))); }
    void link(const QString &target, const QString &relative) const
    {
        // Both ends are made absolute below the temporary folder, so the link works wherever it is
        // placed.
        ASSERT_TRUE(QFile::link(tempPath(target), tempPath(relative))) << relative.toStdString();
    }

    // Two computers of two users each, with files among them, a link to a folder at both levels,
    // and a computer folder without users.
    void makeVolume()
    {
        for (const char *user : {"HV Arkfold/Studio/ann", "HV Arkfold/Studio/ben", "HV Arkfold/Laptop/ann",
                                 "HV Arkfold/Laptop/carl", "HV Arkfold/Empty"})
            mkdir(QStringLiteral("vol/") + QLatin1StringView(user));
        writeFile(QStringLiteral("vol/HV Arkfold/readme.txt"), "a file among the computers");
        writeFile(QStringLiteral("vol/HV Arkfold/Studio/notes.txt"), "a file among the users");
        // Lies outside "vol" and has a folder inside it, so a scan that followed the first link
        // would list an extra computer with a user.
        mkdir(QStringLiteral("elsewhere/computer/user"));
        link(QStringLiteral("elsewhere/computer"), QStringLiteral("vol/HV Arkfold/Linked computer"));
        link(QStringLiteral("elsewhere/computer/user"), QStringLiteral("vol/HV Arkfold/Laptop/linked user"));
    }

    // Drops the order of the rows, so tests don't depend on how the scan sorts them. Equal pairs
    // collapse too, which is why the number of rows is checked separately.
    static std::set<std::pair<QString, QString>> pairsOf(const QList<QVariantMap> &rows)
    {
        std::set<std::pair<QString, QString>> pairs;
        for (const QVariantMap &row : rows)
            pairs.insert({row.value(QStringLiteral("computer")).toString(), row.value(QStringLiteral("user")).toString()});
        return pairs;
    }
};

} // namespace

TEST_F(HVBackupBrowserTest, ScanListsEveryUserFolderBelowAComputerFolderAndSkipsFilesAndLinks)
{
    makeVolume();
    HVBackupBrowserController controller;
    ASSERT_NE(controller.view(), nullptr);
    ASSERT_NE(controller.tableView(), nullptr);
    // Compared with the looked-up string and not with fixed words, so a new wording of the text
    // doesn't break the test.
    EXPECT_EQ(controller.label()->text(), platform::ui::MainBundle::localizedString(QStringLiteral("RETRIEVE_LABEL_SELECTRETRIEVEVOLUMEBLURB")));
    EXPECT_EQ(controller.heading()->text(), platform::ui::MainBundle::localizedString(QStringLiteral("RETRIEVE_TABLEHEADER_BACKEDUPVOLUMES")));
    EXPECT_EQ(controller.tableView()->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Original Computer"));
    EXPECT_EQ(controller.tableView()->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Original User"));

    controller.setBackupVolumePath(tempPath(QStringLiteral("vol")));
    const QList<QVariantMap> rows = controller.backupItems();
    // "ann" is there twice on purpose: a user counts once per computer, so rows can't be merged by
    // user name. The computer folder without users adds no row.
    const std::set<std::pair<QString, QString>> expected = {
        {QStringLiteral("Studio"), QStringLiteral("ann")},
        {QStringLiteral("Studio"), QStringLiteral("ben")},
        {QStringLiteral("Laptop"), QStringLiteral("ann")},
        {QStringLiteral("Laptop"), QStringLiteral("carl")},
    };
    // The set alone would hide a row listed twice; the count catches it.
    EXPECT_EQ(rows.size(), 4);
    EXPECT_EQ(pairsOf(rows), expected);
    for (const QVariantMap &row : rows) {
        EXPECT_EQ(row.value(QStringLiteral("path")).toString(),
                  tempPath(QStringLiteral("vol/HV Arkfold/")) + row.value(QStringLiteral("computer")).toString() +
                      QLatin1Char('/') + row.value(QStringLiteral("user")).toString());
    }
    // The table shows the rows, one per backup, as plain text.
    QAbstractItemModel *table = controller.tableView()->model();
    ASSERT_EQ(table->rowCount(), 4);
    for (int r = 0; r < 4; ++r) {
        // The table has to keep the order of backupItems(), since the double-click test takes a
        // table row as an index into that list.
        EXPECT_EQ(table->index(r, 0).data().toString(), rows[r].value(QStringLiteral("computer")).toString());
        EXPECT_EQ(table->index(r, 1).data().toString(), rows[r].value(QStringLiteral("user")).toString());
    }

    // A rescan starts again from nothing: a removed user is gone.
    ASSERT_TRUE(QDir(tempPath(QStringLiteral("vol/HV Arkfold/Laptop/carl"))).removeRecursively());
    controller.rescanBackupVolumePath();
    EXPECT_EQ(controller.backupItems().size(), 3);
    // Read through the model pointer fetched before the rescan, so the controller has to refresh
    // that model and not put another in its place.
    EXPECT_EQ(table->rowCount(), 3);
}

TEST_F(HVBackupBrowserTest, AVolumeWithoutTheBackupFolderOrWithALinkInItsPlaceListsNothing)
{
    HVBackupBrowserController controller;
    mkdir(QStringLiteral("bare/Other/Folder"));
    controller.setBackupVolumePath(tempPath(QStringLiteral("bare")));
    EXPECT_TRUE(controller.backupItems().isEmpty());

    // The link's target holds a proper computer and user, so an empty list can only come from
    // refusing the link.
    mkdir(QStringLiteral("real/HV Arkfold/Studio/ann"));
    mkdir(QStringLiteral("linked"));
    link(QStringLiteral("real/HV Arkfold"), QStringLiteral("linked/HV Arkfold"));
    controller.setBackupVolumePath(tempPath(QStringLiteral("linked")));
    EXPECT_TRUE(controller.backupItems().isEmpty());
    // A path that doesn't exist gives an empty list as well, not an error.
    controller.setBackupVolumePath(tempPath(QStringLiteral("missing")));
    EXPECT_TRUE(controller.backupItems().isEmpty());
    EXPECT_EQ(controller.tableView()->model()->rowCount(), 0);

    // The demonstration list is only a debug mode's.
    controller.setDebugMode(true);
    // The volume set last is missing, so these rows can't come from a scan.
    EXPECT_FALSE(controller.backupItems().isEmpty());
    EXPECT_EQ(controller.tableView()->model()->rowCount(), controller.backupItems().size());
    controller.setDebugMode(false);
    // Turning the mode off has to take the demonstration rows away again.
    EXPECT_TRUE(controller.backupItems().isEmpty());
}

TEST_F(HVBackupBrowserTest, DoubleClickOnARowChoosesItAndBelowTheRowsDoesNothing)
{
    makeVolume();
    HVBackupBrowserController controller;
    BackupChoiceRecorder recorder;
    controller.setDelegate(&recorder);
    controller.setBackupVolumePath(tempPath(QStringLiteral("vol")));
    QWidget *view = controller.view();
    view->show();
    // The clicks below use row positions from visualRect(), which need the table laid out in a
    // shown window.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    QTableView *table = controller.tableView();
    EXPECT_EQ(controller.selectedPath(), QString());

    const QRect second = table->visualRect(table->model()->index(1, 0));
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, second.center());
    ASSERT_EQ(recorder.chosen.size(), 1);
    // The delegate gets the whole row, and the double click also leaves that row selected.
    EXPECT_EQ(recorder.chosen.first(), controller.backupItems().at(1));
    EXPECT_EQ(controller.selectedPath(), controller.backupItems().at(1).value(QStringLiteral("path")).toString());

    const QRect last = table->visualRect(table->model()->index(3, 0));
    // The click below lands 15 pixels under the last row. Without at least 20 free pixels it could
    // miss the viewport, and the test would pass without proving anything.
    ASSERT_LT(last.bottom() + 20, table->viewport()->height()) << "room below the rows";
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, QPoint(last.center().x(), last.bottom() + 15));
    EXPECT_EQ(recorder.chosen.size(), 1);
    // The valid rows are 0 to 3, so these are the nearest indexes outside on either side.
    controller.tableDoubleAction(-1);
    controller.tableDoubleAction(4);
    EXPECT_EQ(recorder.chosen.size(), 1);

    // Selecting by path selects that row alone; an unknown path changes nothing.
    const QString third = controller.backupItems().at(2).value(QStringLiteral("path")).toString();
    controller.selectEntryWithPath(third);
    EXPECT_EQ(controller.selectedPath(), third);
    // Row 1 was still selected from the double click, so a count of one shows that the old
    // selection was dropped and not extended.
    EXPECT_EQ(table->selectionModel()->selectedRows().size(), 1);
    controller.selectEntryWithPath(QStringLiteral("/no/such/backup"));
    EXPECT_EQ(controller.selectedPath(), third);
    view->hide();
}

TEST_F(HVBackupBrowserTest, TheCardViewShowsExactlyOneCardOverItsWholeBounds)
{
    HVCardView cards;
    cards.resize(300, 200);
    QWidget *made[3];
    for (QWidget *&card : made) {
        card = new QWidget();
        cards.addCard(card);
        // A card takes the full size as soon as it is added, before the view is shown.
        EXPECT_EQ(card->geometry(), QRect(0, 0, 300, 200));
    }
    cards.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cards));
    // The order goes back as well as forward, so each switch has to hide the card shown before it,
    // whichever side it is on.
    for (int current : {1, 0, 2}) {
        cards.setCurrentCardIndex(current);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(made[i]->isVisible(), i == current) << current << " " << i;
    }
    cards.resize(320, 180);
    // Card 2 is the current one here, so this shows that hidden cards follow a resize too.
    EXPECT_EQ(made[0]->geometry(), QRect(0, 0, 320, 180));
    // An index past the last card leaves none visible instead of keeping the old one.
    cards.setCurrentCardIndex(7);
    for (QWidget *card : made)
        EXPECT_FALSE(card->isVisible());
}

TEST_F(HVBackupBrowserTest, TheOpenPanelsTriangleKeepsItOpenAndTheClosedOneSwapsThePanels)
{
    QWidget window;
    window.resize(420, 360);
    auto *outlook = new OutlookView(CGRect(10, 10, 400, 340), &window);
    auto *top = new QWidget();
    auto *bottom = new QWidget();
    outlook->setPanels(top, bottom);
    outlook->awakeFromNib();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // State 1 means the bottom panel is open and 0 the top one; it starts with the bottom one.
    EXPECT_EQ(outlook->state(), 1);
    EXPECT_EQ(outlook->topButton()->title(), QStringLiteral("Retrieve all files"));
    EXPECT_EQ(outlook->bottomButton()->title(), QStringLiteral("Retrieve selected files"));
    EXPECT_FALSE(top->isVisible());
    EXPECT_TRUE(bottom->isVisible());
    // In a height of 340 the panel fills 0 to 285, the bottom button 290 to 310 and the top button
    // 315 to 335, with gaps of 5 between them and above. The width is 400 less 5 on each side.
    EXPECT_EQ(YUpGeometry::frameOf(bottom), CGRect(5, 0, 390, 285));
    EXPECT_EQ(YUpGeometry::frameOf(outlook->bottomButton()), CGRect(5, 290, 390, 20)) << "right under the top button";
    EXPECT_EQ(YUpGeometry::frameOf(outlook->topButton()), CGRect(5, 315, 390, 20));

    auto clickTriangle = [](TriangleButton *button) {
        QTest::mouseClick(button->triangle(), Qt::LeftButton, {}, button->triangle()->rect().center());
    };
    // The click lands on the triangle of the panel that is already open, so both the outlook's
    // state and the button's own have to stay at 1.
    clickTriangle(outlook->bottomButton());
    EXPECT_EQ(outlook->state(), 1);
    EXPECT_EQ(outlook->bottomButton()->state(), 1) << "an open panel stays open";
    EXPECT_TRUE(bottom->isVisible());

    clickTriangle(outlook->topButton());
    EXPECT_EQ(outlook->state(), 0);
    EXPECT_EQ(outlook->topButton()->state(), 1);
    EXPECT_EQ(outlook->bottomButton()->state(), 0);
    EXPECT_TRUE(top->isVisible());
    EXPECT_FALSE(bottom->isVisible());
    // Now the bottom button takes 5 to 25 and the top panel 25 to 310, while the top button keeps
    // its place at 315.
    EXPECT_EQ(YUpGeometry::frameOf(top), CGRect(5, 25, 390, 285));
    EXPECT_EQ(YUpGeometry::frameOf(outlook->bottomButton()), CGRect(5, 5, 390, 20)) << "at the bottom";

    // The value is stored as given, but only 0 and 1 are tied to a panel, so the top one stays
    // open.
    outlook->setState(5);
    EXPECT_EQ(outlook->state(), 5);
    EXPECT_TRUE(top->isVisible()) << "another value changes nothing on the screen";
}

TEST_F(HVBackupBrowserTest, TriangleButtonPlacesItsTriangleAndTitleAndKeepsTwentyPointsOfHeight)
{
    QWidget parent;
    parent.resize(300, 100);
    // Made 34 high on purpose: awakeFromNib() has to bring it down to 20 while its lower left
    // corner stays at (10, 30).
    TriangleButton button(CGRect(10, 30, 200, 34), &parent);
    EXPECT_EQ(button.title(), QStringLiteral("Title"));
    EXPECT_EQ(button.label()->textFormat(), Qt::PlainText);
    EXPECT_EQ(YUpGeometry::frameOf(button.triangle()), CGRect(0, 4, 20, 15));
    // The triangle takes the first 20 of the 200 points, which leaves 180 for the title.
    EXPECT_EQ(YUpGeometry::frameOf(button.label()), CGRect(20, 0, 180, 20));
    button.awakeFromNib();
    EXPECT_EQ(YUpGeometry::frameOf(&button), CGRect(10, 30, 200, 20));
    button.setTag(4);
    EXPECT_EQ(button.tag(), 4);
    button.setState(1);
    EXPECT_TRUE(button.triangle()->isChecked());
    button.setTitle(QStringLiteral("<b>not bold</b>"));
    // text() returns the raw string in any format, so it is the PlainText check above that shows
    // the tags are not read as markup.
    EXPECT_EQ(button.label()->text(), QStringLiteral("<b>not bold</b>"));
}

// The index is what selectButtonAtIndex() and pressedState() work with, so a changed order would
// give a segment another category's number.
TEST_F(HVBackupBrowserTest, CategoryControlTitlesItsSixSegmentsInTheBrowsersOrder)
{
    SegmentControlSpecialization control(QRect(0, 0, 480, 24));
    ASSERT_EQ(control.count(), 6);
    const QStringList titles = {QStringLiteral("Pictures"), QStringLiteral("Music"), QStringLiteral("Movies"),
                                QStringLiteral("Other"),    QStringLiteral("Documents"), QStringLiteral("Mail")};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(control.button(i)->text(), titles[i]) << i;
        // The title is held by the button and by its cell; both are checked so that they can't
        // drift apart.
        EXPECT_EQ(control.button(i)->cell()->title(), titles[i]) << i;
    }
    EXPECT_EQ(control.pressedState(), 0);
    control.selectButtonAtIndex(4);
    EXPECT_EQ(control.pressedState(), 4);
}

TEST_F(HVBackupBrowserTest, SolidBackgroundFillsItsColourInsideABlackFrame)
{
    HVSolidBackgroundView view;
    EXPECT_EQ(view.color(), QColor(Qt::white));
    view.resize(40, 30);
    // The second colour makes sure the fill follows setColor() and is not simply the white
    // default.
    for (const QColor &colour : {QColor(Qt::white), QColor(30, 120, 200)}) {
        view.setColor(colour);
        QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
        // Starts out transparent, so a pixel the view fails to paint doesn't pass for white or
        // black.
        image.fill(Qt::transparent);
        // DrawChildren without DrawWindowBackground keeps Qt from filling the background itself,
        // so the pixels come from the view's own painting.
        view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        EXPECT_TRUE(testsupport::pixelNear(image, {20, 15}, colour));
        EXPECT_TRUE(testsupport::pixelNear(image, {0, 15}, Qt::black));
        // The view is 40 by 30, so 39 is its last column and 29 its last row. The probes sit near
        // the middle of each edge, away from the corners.
        EXPECT_TRUE(testsupport::pixelNear(image, {39, 15}, Qt::black));
        EXPECT_TRUE(testsupport::pixelNear(image, {20, 0}, Qt::black));
        EXPECT_TRUE(testsupport::pixelNear(image, {20, 29}, Qt::black));
        EXPECT_TRUE(testsupport::pixelNear(image, {1, 15}, colour)) << "the frame is one pixel inside";
    }
}
