#include "app/views/gauges/GaugeView.h"

#include "app/views/GaugeCategories.h"
#include "app/views/ScreenState.h"
#include "app/views/ViewsHooks.h"

#include "GaugesTestSupport.h"

#include "platform/ui/YUpGeometry.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <vector>

using hvapp::GaugeElementView;
using hvapp::GaugeView;
using hvapp::ViewsHooks;
using platform::ui::CGRect;
using platform::ui::YUpGeometry;

namespace {

const QStringList &names()
{
    return hvapp::GaugeCategories::internalNames();
}

// A gauge of the size the drive strip gives it (112 × 400), with a partner for the home rule
// unless a test takes it away.
class GaugeLayoutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        views_tests::useApplicationBundle();
        gauge = std::make_unique<GaugeView>(CGRect(0, 0, 112, 400));
        partner = std::make_unique<GaugeView>(CGRect(0, 0, 112, 400));
        ViewsHooks::partnerGauge = [this](const GaugeView *) { return partner.get(); };
    }
    void TearDown() override { ViewsHooks::partnerGauge = nullptr; }

    GaugeElementView *block(int i) const { return gauge->gaugeElement()[std::size_t(i)]; }
    void bytes(int i, std::uint64_t pending, std::uint64_t stored = 0, std::uint64_t tally = 0)
    {
        block(i)->elementStore()->setPendingBytes(pending);
        block(i)->elementStore()->setStoredBytes(stored);
        block(i)->elementStore()->setTallyBytes(tally);
    }
    void states(int i, int backup, int pause, int selected)
    {
        gauge->setBackupState(backup, names().at(i));
        gauge->setPauseState(pause, names().at(i));
        gauge->setSelectedState(selected, names().at(i));
    }
    void layOut(int type, int location)
    {
        gauge->setType(type);
        gauge->setUILocationID(location);
        gauge->updateGauge();
    }
    // A shown block's frame in the gauge (y up); none for a hidden one.
    std::optional<CGRect> shownFrame(int i) const
    {
        if (block(i)->isHidden())
            return std::nullopt;
        return YUpGeometry::frameOf(block(i));
    }
    int shownCount() const
    {
        int count = 0;
        for (int i = 0; i < 7; ++i)
            count += block(i)->isHidden() ? 0 : 1;
        return count;
    }

    std::unique_ptr<GaugeView> gauge;
    std::unique_ptr<GaugeView> partner;
};

} // namespace

// Blocks start shown with empty frames; a location that names no rule hides them all, even ones
// an earlier layout showed, and the stack frame has no height.
TEST_F(GaugeLayoutTest, UnknownLocationHidesEveryBlock)
{
    for (int i = 0; i < 7; ++i) {
        bytes(i, 5000000);
        EXPECT_TRUE(YUpGeometry::frameOf(block(i)).isEmpty());
        EXPECT_EQ(block(i)->uiLocationID(), -99);
    }
    layOut(0, hvapp::kFPARLOR_BACKUP_SCREEN);
    EXPECT_EQ(shownCount(), 7);
    for (int location : {-99, 2, 3, 16, 21, 24, 29}) {
        layOut(0, location);
        EXPECT_EQ(shownCount(), 0) << "location " << location;
        EXPECT_EQ(gauge->elementStackHeight(), 0.0f);
        EXPECT_EQ(block(3)->uiLocationID(), location);
    }
}

// Every location id with every gauge type: the Home and Backup rules place a category wanted on
// both sides; any other id, or a type other than 0 and 1, places nothing.
TEST_F(GaugeLayoutTest, LocationIdTimesGaugeType)
{
    const std::set<int> backupRule{1, 18, 22, 23, 26, 27, 28};
    bytes(2, 800000, 200000, 1000000);
    states(2, 1, 0, 1);
    for (int type : {0, 1, 2, -1}) {
        for (int location = -100; location <= 32; ++location) {
            if (location == -98)
                location = -2; // the ids between name no screen either
            layOut(type, location);
            const bool rule = location == 0 || backupRule.count(location) == 1;
            const bool placed = rule && (type == 0 || type == 1);
            EXPECT_EQ(!block(2)->isHidden(), placed) << "type " << type << " location " << location;
            EXPECT_EQ(hvapp::gaugeLayoutRule(location) != hvapp::GaugeLayoutRule::None, rule) << location;
            if (placed)
                EXPECT_EQ(shownFrame(2), CGRect(9, 37, 94, 46)) << "type " << type << " location " << location;
        }
    }
}

// Source, backup rule: the 1024-byte threshold, the 28 and 46 clamps, the stack from y 37 up
// with its links, and the system block 6 points above it.
TEST_F(GaugeLayoutTest, SourceBackupRuleThresholdClampsAndStack)
{
    bytes(0, 1024);
    bytes(1, 1025);
    bytes(2, 90000);
    bytes(3, 7951);
    bytes(6, 40000);
    for (int location : {1, 18, 22, 23, 26, 27, 28}) {
        layOut(0, location);
        EXPECT_FALSE(shownFrame(0)) << "1024 bytes stay hidden, location " << location;
        EXPECT_EQ(shownFrame(1), CGRect(9, 37, 94, 28)) << "1025 bytes: at least 28";
        EXPECT_EQ(shownFrame(2), CGRect(9, 65, 94, 46)) << "90 % is clamped to 46";
        EXPECT_EQ(shownFrame(3), CGRect(9, 111, 94, 28));
        EXPECT_FALSE(shownFrame(4));
        EXPECT_FALSE(shownFrame(5));
        // The system block counts not in the total: 352 × 40000 / 100000 is above 46.
        EXPECT_EQ(shownFrame(6), CGRect(7, 139 + 6, 98, 46 + 4));
        EXPECT_FLOAT_EQ(gauge->elementStackHeight(), 102.0f);
    }
    EXPECT_EQ(block(1)->previous(), nullptr);
    EXPECT_EQ(block(1)->next(), block(2));
    EXPECT_EQ(block(2)->previous(), block(1));
    EXPECT_EQ(block(3)->next(), nullptr);
    EXPECT_EQ(block(6)->previous(), nullptr);
    EXPECT_EQ(block(6)->next(), nullptr);
    EXPECT_EQ(block(6)->elementStore()->scheme(), 13u);
    EXPECT_EQ(block(2)->type(), 0);
    EXPECT_NE(block(2)->trackingTag(), 0) << "a placed block tracks the pointer";
}

TEST_F(GaugeLayoutTest, SourceBlockWithBackupStateZeroIsSizedByItsTally)
{
    bytes(0, 0, 0, 5000);
    bytes(1, 2000, 0, 0);
    states(0, 0, 0, 1);
    states(1, 0, 0, 1);
    layOut(0, hvapp::kFPARLOR_BACKUP_SCREEN);
    EXPECT_TRUE(shownFrame(0)) << "tally 5000 bytes";
    EXPECT_FALSE(shownFrame(1)) << "its tally is 0, whatever is pending";
}

// The home rule asks for the partner first: without one the layout stops at block 0, which it
// hides, and leaves the others as they were.
TEST_F(GaugeLayoutTest, SourceHomeRuleWithoutPartnerStopsAtTheFirstBlock)
{
    bytes(0, 50000);
    bytes(1, 50000);
    layOut(0, hvapp::kFPARLOR_HOME_SCREEN);
    EXPECT_TRUE(shownFrame(0));
    const auto before = shownFrame(1);
    ASSERT_TRUE(before);
    ViewsHooks::partnerGauge = nullptr;
    bytes(1, 10);
    layOut(0, hvapp::kFPARLOR_HOME_SCREEN);
    EXPECT_FALSE(shownFrame(0));
    EXPECT_EQ(shownFrame(1), before);
    ViewsHooks::partnerGauge = [](const GaugeView *) { return nullptr; };
    layOut(0, hvapp::kFPARLOR_HOME_SCREEN);
    EXPECT_FALSE(shownFrame(0)) << "a hook answering none is no partner either";
    EXPECT_EQ(shownFrame(1), before);
}

// The four colour tables, row by row: (side, rule, backup, pause, selected) to (scheme, subscheme).
TEST_F(GaugeLayoutTest, ColourTablesOfBothSidesAndRules)
{
    const struct {
        int type, location, backup, pause, selected;
        std::uint64_t scheme, subscheme;
    } table[] = {
        // Source, home rule.
        {0, 0, 1, 0, 1, 30, 16},
        {0, 0, 0, 0, 1, 30, 30},
        {0, 0, 7, 0, 1, 30, 30},
        {0, 0, 1, 1, 1, 1, 1},
        {0, 0, 5, -99, 1, 1, 1},
        {0, 0, -1, 0, 1, 2, 2},
        {0, 0, -1, 1, 0, 2, 2},
        // Source, backup rule; the initial -99 counts as selected (its low byte is not 0).
        {0, 1, 1, 0, 0, 1, 1},
        {0, 1, -1, 1, 0, 1, 1},
        {0, 1, 1, 0, 1, 30, 16},
        {0, 1, 1, 0, -99, 30, 16},
        {0, 1, 3, 0, 1, 30, 30},
        {0, 1, 1, 1, 1, 2, 2},
        {0, 1, -1, 0, 1, 2, 2},
        {0, 1, 1, 0, 256, 1, 1},
        // Destination, home rule.
        {1, 0, 1, 0, 1, 1, 30},
        {1, 0, 2, 0, 1, 30, 30},
        {1, 0, 1, 1, 1, 30, 30},
        // Destination, backup rule.
        {1, 18, 1, 0, 1, 1, 30},
        {1, 18, 4, 0, 1, 1, 30},
        {1, 18, 0, 0, 1, 1, 1},
        {1, 18, -1, 0, 1, 1, 1},
        {1, 18, 1, 1, 1, 1, 1},
    };
    for (const auto &row : table) {
        gauge = std::make_unique<GaugeView>(CGRect(0, 0, 112, 400));
        bytes(2, 600000, 400000, 1000000);
        states(2, row.backup, row.pause, row.selected);
        layOut(row.type, row.location);
        const std::string at = "type " + std::to_string(row.type) + " location " + std::to_string(row.location)
                               + " backup " + std::to_string(row.backup) + " pause " + std::to_string(row.pause)
                               + " selected " + std::to_string(row.selected);
        ASSERT_TRUE(shownFrame(2)) << at;
        EXPECT_EQ(block(2)->elementStore()->scheme(), row.scheme) << at;
        EXPECT_EQ(block(2)->elementStore()->subscheme(), row.subscheme) << at;
        EXPECT_EQ(block(2)->type(), row.type);
    }
}

// Destination: which blocks are wanted by the selected and pause states.
TEST_F(GaugeLayoutTest, DestinationShowsTheWantedCategoriesAndAlwaysTheSystemBlock)
{
    for (int i = 0; i < 7; ++i)
        bytes(i, 0, 10000);
    states(0, 1, 0, 0);   // not selected
    states(1, 1, 0, 1);   // selected
    states(2, 1, 0, -99); // not yet known, running
    states(3, 1, -99, -99); // not yet known, the initial pause state counts as paused
    states(4, 1, 1, 1);   // selected and paused: still wanted
    states(5, 1, 0, 0);
    states(6, 1, 0, 0);   // the system block, not selected
    layOut(1, hvapp::kFPARLOR_BACKUP_ADVANCED_SCREEN);
    EXPECT_FALSE(shownFrame(0));
    EXPECT_TRUE(shownFrame(1));
    EXPECT_TRUE(shownFrame(2));
    EXPECT_FALSE(shownFrame(3));
    EXPECT_TRUE(shownFrame(4));
    EXPECT_FALSE(shownFrame(5));
    ASSERT_TRUE(shownFrame(6));
    EXPECT_EQ(shownFrame(6)->minY(), 37 + 3 * 46 + 6) << "6 points above three shown blocks";
    EXPECT_EQ(block(6)->elementStore()->scheme(), 13u);
}

// Destination, home rule: empty categories stay hidden; the system block sits flush at 37 while
// no category has a backup state, and 6 points above the stack once one is placed below it.
TEST_F(GaugeLayoutTest, DestinationHomeRuleSystemBlockFlushOrAboveTheStack)
{
    bytes(0, 0, 0);
    bytes(1, 3000000, 1000000);
    bytes(6, 2000000);
    layOut(1, hvapp::kFPARLOR_HOME_SCREEN);
    EXPECT_FALSE(shownFrame(0)) << "0 bytes";
    EXPECT_FALSE(shownFrame(1)) << "no backup state yet";
    ASSERT_TRUE(shownFrame(6));
    EXPECT_EQ(shownFrame(6)->minY(), 37) << "flush";
    EXPECT_EQ(shownFrame(6)->width(), 98);
    EXPECT_EQ(block(6)->elementStore()->scheme(), 13u);

    states(1, 1, 0, 1);
    layOut(1, hvapp::kFPARLOR_HOME_SCREEN);
    ASSERT_TRUE(shownFrame(1));
    EXPECT_EQ(shownFrame(1), CGRect(9, 37, 94, 46));
    EXPECT_EQ(shownFrame(6)->minY(), 37 + 46 + 6);
}

// The system category's own state is set while every wanted category with bytes is -1: those
// stay hidden but are counted, so the system block keeps its gap (y 43).
TEST_F(GaugeLayoutTest, DestinationHomeRuleHiddenCategoriesStillCountForTheGap)
{
    bytes(1, 3000000);
    bytes(6, 2000000);
    states(1, -1, 0, 1);
    states(6, 1, 0, 1);
    layOut(1, hvapp::kFPARLOR_HOME_SCREEN);
    EXPECT_FALSE(shownFrame(1));
    EXPECT_EQ(block(1)->type(), 1);
    ASSERT_TRUE(shownFrame(6));
    EXPECT_EQ(shownFrame(6)->minY(), 43);
    EXPECT_EQ(gauge->elementStackHeight(), 0.0f);

    // With nothing counted below it, the system block placed normally has no gap.
    bytes(1, 0);
    layOut(1, hvapp::kFPARLOR_HOME_SCREEN);
    EXPECT_EQ(shownFrame(6)->minY(), 37);
}

// Destination, backup rule: no byte threshold; 0 of a total above 0 is 28 points, and with a
// total of 0 every placed block takes 28 (0 ÷ 0).
TEST_F(GaugeLayoutTest, DestinationBackupRulePlacesEmptyBlocksAtTheLeastHeight)
{
    states(0, -1, 0, 1);
    states(1, -1, 0, 1);
    bytes(1, 500000);
    layOut(1, hvapp::kFPARLOR_BACKUP_SCREEN);
    EXPECT_EQ(shownFrame(0), CGRect(9, 37, 94, 28));
    EXPECT_EQ(shownFrame(1), CGRect(9, 65, 94, 46));
    bytes(1, 0);
    layOut(1, hvapp::kFPARLOR_BACKUP_SCREEN);
    EXPECT_EQ(shownFrame(0), CGRect(9, 37, 94, 28));
    EXPECT_EQ(shownFrame(1), CGRect(9, 65, 94, 28));
    EXPECT_EQ(shownFrame(6), CGRect(7, 93 + 6, 98, 32)) << "the system block's 0 ÷ 0 too";
}

// A locked or write-protected gauge does not lay out: what an earlier layout showed stays.
TEST_F(GaugeLayoutTest, LockedOrWriteProtectedLeavesTheBlocksAlone)
{
    bytes(0, 50000);
    layOut(0, hvapp::kFPARLOR_BACKUP_SCREEN);
    const auto shown = shownFrame(0);
    ASSERT_TRUE(shown);
    gauge->setIsLocked(true);
    layOut(0, -99);
    EXPECT_EQ(shownFrame(0), shown);
    gauge->setIsLocked(false);
    gauge->setIsNTFS(true);
    layOut(0, -99);
    EXPECT_EQ(shownFrame(0), shown);
    gauge->setIsNTFS(false);
    layOut(0, -99);
    EXPECT_FALSE(shownFrame(0));
}

// The block sums saturate: two categories of 2^63 bytes do not wrap the total to 0 (which would
// draw each at the largest height as a positive share of nothing), they share it.
TEST_F(GaugeLayoutTest, HugeCategoriesShareASaturatedTotal)
{
    bytes(0, std::uint64_t(1) << 63, std::uint64_t(1) << 63);
    bytes(1, std::uint64_t(1) << 63);
    bytes(2, 1u << 20);
    layOut(0, hvapp::kFPARLOR_BACKUP_SCREEN);
    EXPECT_EQ(shownFrame(0)->height(), 46);
    EXPECT_EQ(shownFrame(1)->height(), 46) << "half of the saturated total";
    EXPECT_EQ(shownFrame(2)->height(), 28);
}

TEST_F(GaugeLayoutTest, SelectionMarksAndStateTables)
{
    gauge->setGaugeElementSelected(3, true);
    gauge->setGaugeElementSelected(7, true);
    gauge->setGaugeElementSelected(unsigned(-1), true);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(block(i)->isSelected(), i == 3);
    for (const QString &name : names()) {
        EXPECT_EQ(gauge->backupStateForCategory(name), -1);
        EXPECT_EQ(gauge->pauseStateForCategory(name), -99);
        EXPECT_EQ(gauge->selectedStateForCategory(name), -99);
    }
    EXPECT_EQ(gauge->backupStateForCategory(QStringLiteral("Photos")), 0) << "a name without an entry reads 0";
    EXPECT_TRUE(block(6)->isSystem());
    EXPECT_FALSE(block(5)->isSystem());
    EXPECT_EQ(block(1)->title(), QStringLiteral("Mail"));
}
