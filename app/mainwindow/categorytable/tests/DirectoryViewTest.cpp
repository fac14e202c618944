/*
 * Checks the category table against a fake owner that holds real gauges, a side panel and buttons,
 * so the effects of a tick can be read from the widgets themselves. The fixture connects the two
 * and builds six rows; the tests then click or sync and compare the rows, the gauges, the panel's
 * totals and the preferences written. One test leaves the table without rows, and the last renders
 * the view and samples pixels. Expected sizes go through the same formatting function as the view,
 * so the tests pin the byte counts and not the wording.
 */
#include "app/mainwindow/categorytable/DirectoryView.h"
#include "app/mainwindow/categorytable/DirectoryViewOwner.h"

#include "app/views/GaugeCategories.h"
#include "app/views/controls/HVTableView.h"
#include "app/views/gauges/GaugeElementView.h"
#include "app/views/gauges/GaugeView.h"
#include "app/views/sidepanel/GaugeSideDetailController.h"
#include "app/views/tests/ViewsTestBundle.h"
#include "uikit/GradButton.h"
#include "uikit/HVStaticMethods.h"

#include "testsupport/ImageExpectations.h"

#include <QMap>
#include <QTest>

#include <gtest/gtest.h>

using namespace hvapp;

namespace {

// Category indexes in GaugeCategories' order.
enum { Documents, Mail, Movies, Music, Pictures, Other, System };

// The owner's accessors are const but hand out pointers to widgets that the view changes, which is
// why those members are mutable. The maps stand in for the plans and the daemon, and record what
// was written.
class FakeOwner : public DirectoryViewOwner {
public:
    FakeOwner() : source(platform::ui::CGRect(0, 0, 60, 300)), destination(platform::ui::CGRect(0, 0, 60, 300)), panel(0)
    {
        destination.setType(1);
        for (int i = 0; i < GaugeCategories::kCount; ++i) {
            // Each category gets its own numbers, so a mixed-up row shows in the result: Movies,
            // index 2, has 30 files and 3,000,000 bytes. The system category has a tally too,
            // which must stay out of the rows and totals.
            tally[i].setFiles(10 * (i + 1));
            tally[i].setBytes(1'000'000ull * (i + 1));
        }
        // Both buttons start disabled, so a test can see a tick change enable them.
        apply.setFDisabledFlag(true);
        revert.setFDisabledFlag(true);
    }

    Store tallyStore(int categoryIndex) const override { return tally[categoryIndex]; }
    hvui::GradButton *fApplyBackupButton() const override { return &apply; }
    hvui::GradButton *fRevertBackupButton() const override { return &revert; }
    GaugeSideDetailController *sourceSideDetailController() const override { return &panel; }
    std::optional<TLBackupPlanInfo> backupPlanInfoForMountPath(const QString &mountPath, const QString &category) const override
    {
        mountPathsAsked.append(mountPath);
        const auto found = plans.constFind(category);
        if (found == plans.constEnd())
            return std::nullopt;
        return *found;
    }
    void updatePreferredPauseState(bool pause, const QString &backupId) override { written.insert(backupId, pause); }
    std::optional<bool> isPlanPaused(const QString &planId) override
    {
        const auto found = daemonPaused.constFind(planId);
        // An id missing from the map plays the daemon that gives no answer, which differs from a
        // plan known to be running.
        if (found == daemonPaused.constEnd())
            return std::nullopt;
        return *found;
    }
    QString targetMountPath() const override { return QStringLiteral("/media/user/Backup Drive"); }
    GaugeView *targetSourceGauge() const override { return &source; }
    GaugeView *targetDestinationGauge() const override { return &destination; }
    bool showsApplyButtons() const override { return true; }

    // A plan of the category whose preference is `pause`.
    void addPlan(int category, int pause)
    {
        const QString name = GaugeCategories::internalNames()[category];
        TLBackupPlanInfo plan;
        plan.setId(name + QStringLiteral("_1"));
        // The preference is nested under the keys that DirectoryView::preferredPauseState() reads.
        // The id is the internal name plus a suffix, so the Movies plan is Movies_1, the key used
        // in daemonPaused and written.
        plan.setDeviceInfo({{QStringLiteral("mountPath"), targetMountPath()},
                            {QStringLiteral("userInfo"), QVariantMap{{QStringLiteral("userPausePreference"), pause}}}});
        plans.insert(name, plan);
    }

    Store tally[GaugeCategories::kCount];
    mutable GaugeView source;
    mutable GaugeView destination;
    mutable GaugeSideDetailController panel;
    mutable hvui::GradButton apply;
    mutable hvui::GradButton revert;
    QMap<QString, TLBackupPlanInfo> plans;
    QMap<QString, bool> daemonPaused;
    QMap<QString, bool> written;
    mutable QStringList mountPathsAsked;
};

class DirectoryViewTest : public ::testing::Test {
protected:
    // Runs once before the suite's first SetUp(), because building the rows already asks the
    // bundle for the column headings.
    static void SetUpTestSuite() { views_tests::useApplicationBundle(); }

    void SetUp() override
    {
        owner = std::make_unique<FakeOwner>();
        view = std::make_unique<DirectoryView>();
        view->resize(400, 200);
        // The controller has to be set before the tally call, which does nothing without one and
        // would leave the table empty.
        view->setController(owner.get());
        view->updateDirectoryViewTallyValues();
    }

    // The inverse order of the rows: Movies, index 2, is in row 3, and Other, index 5, in row 0.
    int row(int category) const { return 5 - category; }
    bool ticked(int category) const { return view->objectValue(QStringLiteral("selected"), row(category)).toBool(); }
    QString name(int r) const { return view->objectValue(QStringLiteral("name"), r).toString(); }
    // What the side panel shows: the file total and the size text.
    QStringList panelTotals() const { return owner->panel.getDataArray().mid(0, 2); }
    static QStringList totals(std::uint64_t files, std::uint64_t bytes)
    {
        return {QString::number(files), hvui::HVStaticMethods::humanReadableSizeOfBytes(bytes, false)};
    }

    // Members are destroyed in reverse order, so the view goes before the owner that it points to
    // without owning.
    std::unique_ptr<FakeOwner> owner;
    std::unique_ptr<DirectoryView> view;
};

TEST_F(DirectoryViewTest, SixRowsOtherFirstAllTickedAndNoSystemRow)
{
    ASSERT_EQ(view->rowCount(), 6);
    const char *expected[] = {"Other", "Pictures", "Music", "Movies", "Mail", "Documents"};
    for (int r = 0; r < 6; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(name(r), QString::fromLatin1(expected[r]));
        EXPECT_TRUE(view->objectValue(QStringLiteral("selected"), r).toBool());
        const int category = 5 - r;
        EXPECT_EQ(view->objectValue(QStringLiteral("locname"), r).toString(),
                  GaugeCategories::localizedName(GaugeCategories::internalNames()[category]));
        EXPECT_EQ(view->objectValue(QStringLiteral("size"), r).toString(),
                  hvui::HVStaticMethods::humanReadableSizeOfBytes(1'000'000ull * (category + 1), false));
        EXPECT_EQ(view->objectValue(QStringLiteral("tfc"), r).toULongLong(), 10ull * (category + 1));
    }
    // The table shows it: the name column's header and Mail's localised name.
    QAbstractItemModel *model = view->tableView()->model();
    EXPECT_EQ(model->rowCount(), 6);
    EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(),
              platform::ui::MainBundle::localizedString(QStringLiteral("GENERIC_TABLECOLUMN_NAME")));
    EXPECT_EQ(model->index(4, 1).data().toString(), GaugeCategories::localizedName(QStringLiteral("Mail")));
    EXPECT_EQ(model->index(0, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));

    // A later tally only refreshes sizes and counts.
    owner->tally[Movies].setBytes(5'000'000'000ull);
    // Inverts Music to cleared despite the true handed in. The refresh that follows must keep that
    // tick, checked at the end of this part.
    view->setObjectValue(true, QStringLiteral("selected"), row(Music));
    view->updateDirectoryViewTallyValues();
    EXPECT_EQ(view->rowCount(), 6);
    EXPECT_EQ(view->objectValue(QStringLiteral("size"), row(Movies)).toString(),
              hvui::HVStaticMethods::humanReadableSizeOfBytes(5'000'000'000ull, false));
    EXPECT_FALSE(ticked(Music));

    // Outside the table, or an unknown key: empty, and nothing changes.
    for (int r : {-1, 6}) {
        EXPECT_EQ(view->objectValue(QStringLiteral("name"), r), QVariant(QString()));
        view->setObjectValue(false, QStringLiteral("selected"), r);
    }
    EXPECT_EQ(view->objectValue(QStringLiteral("nothing"), 0), QVariant(QString()));
    EXPECT_EQ(view->objectValue(QString(), 0), QVariant(QString()));
    // The size column accepts no changes, so Other keeps the text for its 6,000,000 bytes.
    view->setObjectValue(false, QStringLiteral("size"), 0);
    EXPECT_EQ(view->objectValue(QStringLiteral("size"), row(Other)).toString(),
              hvui::HVStaticMethods::humanReadableSizeOfBytes(6'000'000ull, false));
}

TEST_F(DirectoryViewTest, ClearingACategoryMarksBothGaugesLowersThePanelAndEnablesApply)
{
    view->syncGaugeSideDetailsWithTableSelectionState();
    std::uint64_t files = 0, bytes = 0;
    // Stops at 6 to leave out the system category. The sums are 210 files and 21,000,000 bytes;
    // clearing Movies must bring them down to 180 and 18,000,000.
    for (int i = 0; i < 6; ++i) {
        files += owner->tally[i].files();
        bytes += owner->tally[i].bytes();
    }
    EXPECT_EQ(panelTotals(), totals(files, bytes));
    EXPECT_FALSE(view->isDirty());

    // A click on Movies' check box, through the table as the user makes it.
    QAbstractItemModel *model = view->tableView()->model();
    // Hands in Checked for a row that is already ticked, and the row must still end up cleared,
    // since the stored tick is inverted.
    ASSERT_TRUE(model->setData(model->index(row(Movies), 0), Qt::Checked, Qt::CheckStateRole));

    EXPECT_FALSE(ticked(Movies));
    for (GaugeView *gauge : {&owner->source, &owner->destination}) {
        // An element marked as selected means a category left out. Music, the next index, is
        // checked as well to catch a mark that is one off.
        EXPECT_TRUE(gauge->gaugeElement()[Movies]->isSelected());
        EXPECT_FALSE(gauge->gaugeElement()[Music]->isSelected());
        EXPECT_EQ(gauge->selectedStateForCategory(QStringLiteral("Movies")), 0);
    }
    EXPECT_EQ(panelTotals(), totals(files - owner->tally[Movies].files(), bytes - owner->tally[Movies].bytes()));
    EXPECT_FALSE(owner->apply.fDisabledFlag());
    EXPECT_FALSE(owner->revert.fDisabledFlag());
    EXPECT_TRUE(view->isDirty());
    EXPECT_EQ(model->index(row(Movies), 0).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));

    // A second click ticks it again whatever value arrives; the view stays dirty.
    view->setObjectValue(false, QStringLiteral("selected"), row(Movies));
    EXPECT_TRUE(ticked(Movies));
    EXPECT_FALSE(owner->source.gaugeElement()[Movies]->isSelected());
    EXPECT_EQ(owner->destination.selectedStateForCategory(QStringLiteral("Movies")), 1);
    EXPECT_EQ(panelTotals(), totals(files, bytes));
    EXPECT_TRUE(view->isDirty());

    // No row ticked: totals of nothing.
    for (int r = 0; r < 6; ++r)
        view->setObjectValue(true, QStringLiteral("selected"), r);
    EXPECT_EQ(panelTotals(), totals(0, 0));
    view->selectAllPlans();
    EXPECT_TRUE(ticked(Documents) && ticked(Other));
}

TEST_F(DirectoryViewTest, TableFromThePlansAndBack)
{
    // Pictures paused by preference, Music (read right after it) without a plan, Movies running.
    owner->addPlan(Pictures, 1);
    owner->addPlan(Movies, 0);
    owner->addPlan(Documents, 1);
    // Clears Other, which has no plan, so the sync below has both a tick to restore and a dirty
    // flag to reset.
    view->setObjectValue(true, QStringLiteral("selected"), row(Other));
    ASSERT_TRUE(view->isDirty());

    view->syncTableWithPreferredPauseState();
    EXPECT_FALSE(ticked(Pictures));
    EXPECT_TRUE(ticked(Music)) << "a category without a plan takes no preference from the one before";
    EXPECT_TRUE(ticked(Movies));
    EXPECT_FALSE(ticked(Documents));
    EXPECT_TRUE(ticked(Other));
    EXPECT_FALSE(view->isDirty());
    EXPECT_TRUE(owner->mountPathsAsked.contains(QStringLiteral("/media/user/Backup Drive")));
    for (GaugeView *gauge : {&owner->source, &owner->destination}) {
        EXPECT_TRUE(gauge->gaugeElement()[Pictures]->isSelected());
        EXPECT_FALSE(gauge->gaugeElement()[Music]->isSelected());
        EXPECT_EQ(gauge->selectedStateForCategory(QStringLiteral("Pictures")), 0);
        EXPECT_EQ(gauge->selectedStateForCategory(QStringLiteral("Movies")), 1);
    }
    std::uint64_t files = 0;
    // The four ticked categories give 20 + 30 + 40 + 60 = 150 files; Pictures and Documents are
    // paused and do not count.
    for (int i : {Mail, Movies, Music, Other})
        files += owner->tally[i].files();
    EXPECT_EQ(panelTotals().value(0), QString::number(files));

    // In step with the preferences; then the daemon's state.
    EXPECT_TRUE(view->tableIsSyncedWithPauseState());
    owner->daemonPaused = {{QStringLiteral("Pictures_1"), true}, {QStringLiteral("Movies_1"), false},
                           {QStringLiteral("Documents_1"), true}};
    EXPECT_TRUE(view->tableInSyncWithPlans());
    owner->daemonPaused[QStringLiteral("Movies_1")] = true;
    EXPECT_FALSE(view->tableInSyncWithPlans()) << "Movies is ticked and its plan paused";
    owner->daemonPaused.remove(QStringLiteral("Movies_1"));
    EXPECT_FALSE(view->tableInSyncWithPlans()) << "no answer from the daemon";

    // The user clears Movies and applies: each plan gets the table's state.
    view->setObjectValue(true, QStringLiteral("selected"), row(Movies));
    // Movies is now cleared while its plan still prefers to run, so tick and preference are both
    // 0, which counts as out of step.
    EXPECT_FALSE(view->tableIsSyncedWithPauseState());
    view->syncPauseStateWithTable();
    // Music, Mail and Other have no plans and so no entries here. True means paused, the inverse
    // of the cleared ticks.
    const QMap<QString, bool> expected{{QStringLiteral("Pictures_1"), true},
                                       {QStringLiteral("Movies_1"), true},
                                       {QStringLiteral("Documents_1"), true}};
    EXPECT_EQ(owner->written, expected);
}

TEST(DirectoryViewEmptyTest, AnEmptyTableIsInSyncAndChangesNothing)
{
    views_tests::useApplicationBundle();
    FakeOwner owner;
    // A paused plan exists, so a walk that ignored the missing rows would show up as a written
    // preference or a marked gauge element.
    owner.addPlan(Movies, 1);
    // The tally is not read in this test, so the view stays without rows although it has a
    // controller.
    DirectoryView view;
    view.setController(&owner);
    EXPECT_EQ(view.rowCount(), 0);
    EXPECT_TRUE(view.tableInSyncWithPlans());
    EXPECT_TRUE(view.tableIsSyncedWithPauseState());
    view.syncTableWithPreferredPauseState();
    view.syncPauseStateWithTable();
    view.selectAllPlans();
    EXPECT_EQ(view.rowCount(), 0);
    EXPECT_TRUE(owner.written.isEmpty());
    EXPECT_FALSE(owner.source.gaugeElement()[Movies]->isSelected());
}

} // namespace

namespace {

TEST_F(DirectoryViewTest, DrawsItsPanelAndTheTableWithASelection)
{
    view->setObjectValue(true, QStringLiteral("selected"), row(Movies));
    view->tableView()->selectRow(row(Music));
    QImage image(view->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    // The flags leave out DrawWindowBackground, so the white fill stays as the ground that the
    // panel's colours are computed against.
    view->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    image.save(testsupport::imageOutputFolder() + QStringLiteral("/views-category-table-offscreen.png"));

    // The panel's three layers: white at 4, black at 0.4 from 5, white at 0.6 from 6; the lower
    // corners square, the upper ones round.
    const QColor edge = testsupport::over(QColor(0, 0, 0, 102), Qt::white);
    EXPECT_TRUE(testsupport::pixelNear(image, {5, 100}, edge, 3));
    EXPECT_TRUE(testsupport::pixelNear(image, {6, 100}, testsupport::over(QColor(255, 255, 255, 153), edge), 3));
    // In an image 200 high, a layer inset by 5 has its last line at y = 194, so this is the exact
    // corner pixel. It keeps the edge colour only if that corner is not rounded.
    EXPECT_TRUE(testsupport::pixelNear(image, {5, 194}, edge, 3)) << "a square lower corner";
    EXPECT_FALSE(testsupport::pixelNear(image, {5, 5}, edge, 3)) << "a round upper corner";
    // Music's bar in the unfocused grey beside its size.
    const QRect music = view->tableView()->visualRect(view->tableView()->model()->index(row(Music), 2));
    // visualRect() answers in viewport coordinates while the image uses the view's, so the point
    // has to be mapped. It lies 4 pixels in from the right end of the size cell.
    const QPoint inBar = view->tableView()->viewport()->mapTo(view.get(), QPoint(music.right() - 4, music.center().y()));
    EXPECT_TRUE(testsupport::pixelNear(image, inBar, QColor::fromRgbF(0.635, 0.643, 0.659), 2));
}

} // namespace
