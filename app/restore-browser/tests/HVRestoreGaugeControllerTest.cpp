#include "app/restore-browser/widgets/HVRestoreGaugeController.h"

#include "platform/core/PathAlgebra.h"
#include "platform/ui/MainBundle.h"
#include "testsupport/ImageExpectations.h"
#include "testsupport/Paths.h"

#include <QDir>

#include <gtest/gtest.h>

using hvapp::HVProgressSegment;
using hvapp::HVRestoreGaugeController;

namespace {

// Captions count in units of 2^30 bytes while the volume is sized in powers of ten, so
// 100,000,000,000 free bytes read as 93.1 GB.
constexpr std::int64_t kGaugeTestGiB = std::int64_t(1) << 30;
constexpr std::int64_t kGaugeTestCapacity = 500'000'000'000;
constexpr std::int64_t kGaugeTestFree = 100'000'000'000;

class HVRestoreGaugeControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::ensureWidgetApplication();
        platform::ui::MainBundle::setFolder(testsupport::buildPath(QStringLiteral("app")));
        // A volume of 500 GB with 100 GB free wherever the gauge looks; a path under "/missing"
        // cannot be read.
        HVRestoreGaugeController::setVolumeSizeReader([this](const QString &path, std::int64_t *capacity, std::int64_t *free) {
            // Noted before the outcome is decided, so paths that cannot be read are recorded too.
            asked << path;
            if (path.startsWith(QStringLiteral("/missing")))
                return false;
            *capacity = kGaugeTestCapacity;
            *free = kGaugeTestFree;
            return true;
        });
    }
    // The lambda holds a pointer to this fixture and must not outlive it.
    void TearDown() override { HVRestoreGaugeController::setVolumeSizeReader(nullptr); }

    QStringList asked;
};

} // namespace

TEST_F(HVRestoreGaugeControllerTest, DeltasMoveTheRetrievedAndFreeShareOnAFakedVolume)
{
    HVRestoreGaugeController controller;
    // Until the first reset the labels are fixed words; the reset replaces them from the string
    // table.
    EXPECT_EQ(controller.otherSegment()->label(), QStringLiteral("Other"));
    EXPECT_EQ(controller.deltaSegment()->label(), QStringLiteral("Retrieved"));
    EXPECT_TRUE(controller.freeSegment()->isHiddenSegment());
    controller.resetForPath(QStringLiteral("/media/target"));
    EXPECT_EQ(controller.otherSegment()->label(), platform::ui::MainBundle::localizedString(QStringLiteral("RETRIEVE_LABEL_OTHER")));
    EXPECT_EQ(controller.deltaSegment()->label(), platform::ui::MainBundle::localizedString(QStringLiteral("RETRIEVE_LABEL_RETRIEVED")));

    // One planned change and its expected result. A positive delta is taken from the free bytes
    // and leaves other alone; a negative one shrinks other and enlarges free by the same amount.
    struct Row {
        const char *name;
        std::int64_t delta;
        std::int64_t other, free;
        QString deltaSize, bottomLabel;
    };
    const Row table[] = {
        {"nothing planned", 0, kGaugeTestCapacity - kGaugeTestFree, kGaugeTestFree, QStringLiteral("0.0 KB"), QStringLiteral("93.1 GB  Free")},
        {"2 GB to retrieve", 2 * kGaugeTestGiB, kGaugeTestCapacity - kGaugeTestFree, kGaugeTestFree - 2 * kGaugeTestGiB, QStringLiteral("2.0 GB"),
         QStringLiteral("91.1 GB  Free")},
        // The retrieve replaces larger files: used space shrinks, the caption shows the magnitude.
        {"1 GB freed", -kGaugeTestGiB, kGaugeTestCapacity - kGaugeTestFree - kGaugeTestGiB, kGaugeTestFree + kGaugeTestGiB, QStringLiteral("1.0 GB"),
         QStringLiteral("94.1 GB  Free")},
        // More than the free space: shown as none left, the free segment weighs nothing.
        {"more than the free space", 2 * kGaugeTestFree, kGaugeTestCapacity - kGaugeTestFree, 0, QStringLiteral("186.3 GB"),
         QStringLiteral("0.0 KB  Free")},
    };
    const double content = 370 - 28 - 18 - 2 * 6; // 312 shared by the three segments
    for (const Row &row : table) {
        SCOPED_TRACE(row.name);
        // Each delta replaces the one before and does not add to it: the rows share one controller
        // without a reset, yet all expect values counted from the first measurement.
        controller.setDeltaBytes(row.delta);
        HVProgressSegment *other = controller.otherSegment();
        HVProgressSegment *delta = controller.deltaSegment();
        HVProgressSegment *free = controller.freeSegment();
        EXPECT_EQ(other->representedBytes(), row.other);
        EXPECT_EQ(other->processedBytes(), row.other);
        // The byte counts keep the sign of the delta; only the caption drops it.
        EXPECT_EQ(delta->representedBytes(), row.delta);
        EXPECT_EQ(delta->processedBytes(), row.delta);
        EXPECT_EQ(delta->sizeText(), row.deltaSize);
        EXPECT_EQ(free->representedBytes(), row.free);
        EXPECT_EQ(free->processedBytes(), 0);
        EXPECT_EQ(free->label(), HVRestoreGaugeController::humanReadableBytes(std::uint64_t(row.free)));
        EXPECT_EQ(controller.gaugeView()->bottomLabel(), row.bottomLabel);
        // A negative delta takes this branch as well and is held at the same minimum height.
        if (row.delta < kGaugeTestFree) {
            // The retrieved share is far below 28 points: held at 28; the other two share the
            // rest by their bytes, the hidden free segment included.
            EXPECT_DOUBLE_EQ(delta->frame().height(), 28);
            // 312 - 28 = 284. With nothing planned, 400 to 100 splits this into 227.2 for other
            // and 56.8 for free.
            const double rest = content - 28;
            EXPECT_NEAR(other->frame().height(), rest * double(row.other) / double(row.other + row.free), 1e-3);
            EXPECT_NEAR(free->frame().height(), rest * double(row.free) / double(row.other + row.free), 1e-3);
        } else {
            // 400 GB and 200 GB share the height; the free segment has none.
            EXPECT_NEAR(other->frame().height(), 208, 1e-3);
            EXPECT_NEAR(delta->frame().height(), 104, 1e-3);
            EXPECT_NEAR(free->frame().height(), 0, 1e-3);
        }
        // 324 is the 312 of the segments plus the 2 * 6 taken off above, so heights and gaps must
        // add up in each row.
        EXPECT_NEAR(free->frame().maxY(), 37 + 324, 1e-3) << "the stack fills the content rectangle";
    }
}

TEST_F(HVRestoreGaugeControllerTest, ResetMeasuresTheRootWithoutAPathExpandsATildeAndReadsZerosOnFailure)
{
    HVRestoreGaugeController controller;
    controller.resetForPath(QString());
    controller.resetForPath(QStringLiteral("~/Retrieved"));
    // Exactly one reading for each reset and none from the constructor; it also guards the two
    // indexes below.
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[0], QStringLiteral("/"));
    EXPECT_EQ(asked[1], platform::path::stringByExpandingTildeInPath(QStringLiteral("~/Retrieved")));
    EXPECT_FALSE(asked[1].startsWith(QLatin1Char('~')));

    controller.resetForPath(QStringLiteral("/missing/volume"));
    EXPECT_EQ(controller.capacityBytes(), 0);
    EXPECT_EQ(controller.initialFreeBytes(), 0);
    EXPECT_EQ(controller.gaugeView()->bottomLabel(), QStringLiteral("0.0 KB  Free"));
    // All weights 0: each segment takes the whole remaining height (the zero-weight layout).
    for (HVProgressSegment *segment : {controller.otherSegment(), controller.deltaSegment(), controller.freeSegment()}) {
        EXPECT_EQ(segment->weight(), 0.0f);
        // The full 312 for each, neither a third of it nor the minimum of 28.
        EXPECT_DOUBLE_EQ(segment->frame().height(), 312);
    }
}

TEST_F(HVRestoreGaugeControllerTest, TheRealFileSystemOfTheBuildFolderIsMeasured)
{
    HVRestoreGaugeController::setVolumeSizeReader(nullptr);
    // Starting at -1 shows that a successful reading writes both values.
    std::int64_t capacity = -1, free = -1;
    ASSERT_TRUE(HVRestoreGaugeController::readVolumeSize(testsupport::buildPath(QString()), &capacity, &free));
    EXPECT_GT(capacity, 0);
    // A full volume is allowed to report 0 here.
    EXPECT_GE(free, 0);
    EXPECT_LE(free, capacity);
    // Both variables still hold the sizes just read; a failure must overwrite them with 0 and not
    // leave them standing.
    EXPECT_FALSE(HVRestoreGaugeController::readVolumeSize(QStringLiteral("/no/such/folder/anywhere"), &capacity, &free));
    EXPECT_EQ(capacity, 0);
    EXPECT_EQ(free, 0);
}
