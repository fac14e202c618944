// The drive items: their controls, their gauges found or made in the process-wide registries, and
// what the strip asks of them. The registries live for the whole process, so every test uses
// drive serials of its own.

#include "app/drives/strip/EcoSystemItemController.h"

#include "app/drives/strip/EcoSystemItemView.h"
#include "app/drives/strip/GaugeRegistry.h"
#include "app/views/gauges/GaugeElementView.h"
#include "app/views/gauges/GaugeView.h"
#include "platform/ui/InterfaceRegistry.h"
#include "testsupport/CaptureLogSink.h"
#include "testsupport/ImageExpectations.h"
#include "uikit/GradButton.h"
#include "uikit/GradientButtonCell.h"

#include <QComboBox>
#include <QFontInfo>
#include <QLabel>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace hvapp;
using namespace Qt::StringLiterals;

namespace {

DriveRecordPtr record(const QVariantMap &values) { return DriveRecord::make(values); }

class EcoSystemItemTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::ensureWidgetApplication(); }

    // An item prepared as the strip's rebuild prepares a destination, then given its record.
    static std::unique_ptr<EcoSystemItemController> destination(const DriveRecordPtr &r, const QStringList &titles,
                                                                const QMap<QString, QString> &mountPoints = {})
    {
        auto item = EcoSystemItemController::create();
        EXPECT_TRUE(item);
        item->prepareDestination(true, QImage(138, 105, QImage::Format_ARGB32), u"Deskvault"_s,
                                 r->string(RecordKey::volume()), titles, mountPoints);
        item->setIdentifier(r);
        return item;
    }

    static GaugeRegistry &sources() { return GaugeRegistry::sharedDictOfSourceGaugeViews(); }
    static GaugeRegistry &destinations() { return GaugeRegistry::sharedDictOfDestinationGaugeViews(); }
};

// The first record of a drive files one gauge pair per pop-up title; a later item for the same
// drive finds the very same dictionaries and gauges.
TEST_F(EcoSystemItemTest, ItemsOfOneDriveShareTheGaugesOfTheFirstRebuild)
{
    const DriveRecordPtr backup = record({{u"deviceSerialNumber"_s, u"SHARE-1"_s}, {u"volume"_s, u"Backup"_s}, {u"mountpoint"_s, u"/media/u/Backup"_s}});
    auto first = destination(backup, {u"Backup"_s, u"Photos"_s, u"Spare"_s}, {{u"Photos"_s, u"/media/u/Photos"_s}});
    ASSERT_TRUE(first->dictOfSourceGauges() && first->dictOfDestinationGauges());
    EXPECT_EQ(first->dictOfSourceGauges()->keys(), QStringList({u"Backup"_s, u"Photos"_s, u"Spare"_s}));
    EXPECT_EQ(first->dictOfDestinationGauges()->keys(), QStringList({u"Backup"_s, u"Photos"_s, u"Spare"_s}));
    EXPECT_EQ(sources().dictionary(u"SHARE-1"_s), first->dictOfSourceGauges());
    EXPECT_EQ(destinations().dictionary(u"SHARE-1"_s), first->dictOfDestinationGauges());

    GaugeView *source = first->visibleSourceGauge();
    GaugeView *target = first->visibleDestinationGauge();
    EXPECT_EQ(source, first->dictOfSourceGauges()->gauge(u"Backup"_s));
    EXPECT_EQ(target, first->dictOfDestinationGauges()->gauge(u"Backup"_s));

    // Paths: "/" for every source gauge; the volume's mount point for a destination, "unknown"
    // for a title with none.
    for (GaugeView *gauge : first->dictOfSourceGauges()->gauges())
        EXPECT_EQ(gauge->volumePath(), u"/"_s);
    EXPECT_EQ(target->volumePath(), u"/media/u/Backup"_s);
    EXPECT_EQ(first->dictOfDestinationGauges()->gauge(u"Photos"_s)->volumePath(), u"/media/u/Photos"_s);
    EXPECT_EQ(first->dictOfDestinationGauges()->gauge(u"Spare"_s)->volumePath(), u"unknown"_s);

    // Schemes 2 and 1, sub-scheme 16 on the six category elements; type 1 for a destination.
    for (int i = 0; i < GaugeView::kElementCount - 1; ++i) {
        EXPECT_EQ(source->gaugeElement()[i]->elementStore()->scheme(), 2u) << i;
        EXPECT_EQ(target->gaugeElement()[i]->elementStore()->scheme(), 1u) << i;
        EXPECT_EQ(source->gaugeElement()[i]->elementStore()->subscheme(), 16u) << i;
        EXPECT_EQ(target->gaugeElement()[i]->elementStore()->subscheme(), 16u) << i;
    }
    EXPECT_EQ(source->type(), 0);
    EXPECT_EQ(target->type(), 1);

    // The next rebuild's item, with other titles: nothing new is made.
    const qsizetype before = destinations().count() + sources().count();
    auto second = destination(backup, {u"Backup"_s, u"Other"_s});
    EXPECT_EQ(second->dictOfSourceGauges(), first->dictOfSourceGauges());
    EXPECT_EQ(second->dictOfDestinationGauges(), first->dictOfDestinationGauges());
    EXPECT_EQ(second->visibleSourceGauge(), source);
    EXPECT_EQ(second->visibleDestinationGauge(), target);
    EXPECT_EQ(destinations().count() + sources().count(), before);

    // The items go; the gauges stay in the registries.
    first.reset();
    second.reset();
    EXPECT_EQ(sources().gauge(u"SHARE-1"_s, u"Backup"_s), source);
    EXPECT_EQ(destinations().gauge(u"SHARE-1"_s, u"Backup"_s), target);
}

// Records the pop-up did not list when the drive was first seen get their gauges on demand.
TEST_F(EcoSystemItemTest, GaugesOfAVolumeNotListedAtFirstAreMadeOnDemand)
{
    struct Case {
        QString name;
        QVariantMap values;
        QString driveKey;
        QString volumeKey;
        QString destinationPath;
    };
    const Case cases[] = {
        {u"a volume mounted later"_s, {{u"deviceSerialNumber"_s, u"DEMAND-1"_s}, {u"volume"_s, u"Later"_s}, {u"mountpoint"_s, u"/media/u/Later"_s}},
         u"DEMAND-1"_s, u"Later"_s, u"/media/u/Later"_s},
        {u"a drive without a mounted volume"_s, {{u"deviceSerialNumber"_s, u"DEMAND-2"_s}}, u"DEMAND-2"_s, u"DEMAND-2"_s, u"unknown"_s},
        {u"this computer's boot volume"_s, {{u"volume"_s, u"/"_s}, {u"mountpoint"_s, u"/"_s}}, u"bootDevice"_s, u"/"_s, u"/"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        auto item = destination(record(c.values), {u"Placeholder"_s});
        GaugeView *source = item->visibleSourceGauge();
        GaugeView *target = item->visibleDestinationGauge();
        ASSERT_TRUE(source && target);
        EXPECT_EQ(sources().gauge(c.driveKey, c.volumeKey), source);
        EXPECT_EQ(destinations().gauge(c.driveKey, c.volumeKey), target);
        EXPECT_NE(source, sources().gauge(c.driveKey, u"Placeholder"_s)) << "the placeholder's gauges are never shown";
        EXPECT_EQ(source->volumePath(), u"/"_s);
        EXPECT_EQ(target->volumePath(), c.destinationPath);
        EXPECT_EQ(target->type(), 1);
    }
}

// Choosing another volume switches the visible gauges and makes none when both exist.
TEST_F(EcoSystemItemTest, AnotherVolumeSwitchesTheVisibleGauges)
{
    auto item = destination(record({{u"deviceSerialNumber"_s, u"SWITCH-1"_s}, {u"volume"_s, u"A"_s}}), {u"A"_s, u"B"_s});
    QSignalSpy chosen(item.get(), &EcoSystemItemController::volumeChosen);
    item->popupVolumeButton()->activated(1);
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen.first().at(1).toString(), u"B"_s);

    const qsizetype before = sources().count() + destinations().count();
    item->setIdentifier(record({{u"deviceSerialNumber"_s, u"SWITCH-1"_s}, {u"volume"_s, u"B"_s}}));
    EXPECT_EQ(item->visibleSourceGauge(), sources().gauge(u"SWITCH-1"_s, u"B"_s));
    EXPECT_EQ(item->visibleDestinationGauge(), destinations().gauge(u"SWITCH-1"_s, u"B"_s));
    EXPECT_EQ(sources().count() + destinations().count(), before);

    // A null record leaves the item without one and its gauges as they were.
    item->setIdentifier(nullptr);
    EXPECT_FALSE(item->identifier());
    EXPECT_EQ(item->visibleDestinationGauge(), destinations().gauge(u"SWITCH-1"_s, u"B"_s));
}

// The strip's requests reach every gauge of the drive, not only the visible ones.
TEST_F(EcoSystemItemTest, LocationHidingAndPairingReachAllTheDrivesGauges)
{
    auto item = destination(record({{u"deviceSerialNumber"_s, u"ALL-1"_s}, {u"volume"_s, u"A"_s}}), {u"A"_s, u"B"_s});
    auto other = destination(record({{u"deviceSerialNumber"_s, u"ALL-2"_s}, {u"volume"_s, u"C"_s}}), {u"C"_s});
    QList<GaugeView *> all = item->dictOfSourceGauges()->gauges() + item->dictOfDestinationGauges()->gauges();
    ASSERT_EQ(all.size(), 4);
    for (GaugeView *gauge : all)
        gauge->show();
    item->setUILocationIDOfAllGauges(18);
    item->hideGauges();
    for (GaugeView *gauge : all) {
        EXPECT_EQ(gauge->uiLocationID(), 18);
        EXPECT_TRUE(gauge->isHidden());
    }
    EXPECT_NE(other->visibleSourceGauge()->uiLocationID(), 18) << "another drive's gauges are left alone";

    EXPECT_EQ(item->findAssociatedGaugeView(sources().gauge(u"ALL-1"_s, u"B"_s)), destinations().gauge(u"ALL-1"_s, u"B"_s));
    EXPECT_EQ(item->findAssociatedGaugeView(destinations().gauge(u"ALL-1"_s, u"A"_s)), sources().gauge(u"ALL-1"_s, u"A"_s));
    EXPECT_EQ(item->findAssociatedGaugeView(other->visibleSourceGauge()), nullptr);
    EXPECT_EQ(item->findAssociatedGaugeView(nullptr), nullptr);
}

TEST_F(EcoSystemItemTest, ItemsCompareByTheirSerialText)
{
    struct Case {
        QVariantMap a, b;
        int sign;
    };
    const Case cases[] = {
        {{{u"deviceSerialNumber"_s, u"CMP-A"_s}}, {{u"deviceSerialNumber"_s, u"CMP-B"_s}}, -1},
        {{{u"deviceSerialNumber"_s, u"CMP-B"_s}}, {{u"deviceSerialNumber"_s, u"CMP-A"_s}}, 1},
        {{{u"deviceSerialNumber"_s, u"CMP-10"_s}}, {{u"deviceSerialNumber"_s, u"CMP-9"_s}}, -1}, // text, not number
        {{{u"deviceSerialNumber"_s, u"CMP-A"_s}}, {{u"deviceSerialNumber"_s, u"CMP-A"_s}}, 0},
    };
    for (const Case &c : cases) {
        auto a = destination(record(c.a), {});
        auto b = destination(record(c.b), {});
        const int result = a->compareBySerialNumber(*b);
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a.value(u"deviceSerialNumber"_s).toString().toStdString();
    }
}

// The controls start hidden; prepared, they show the names as plain text in Helvetica at 12 and
// 11 pixels (Nimbus Sans here).
TEST_F(EcoSystemItemTest, ControlsShowOutsideTextAsPlainText)
{
    auto item = EcoSystemItemController::create();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->ecoSystemItemView()->delegate(), item.get());
    EXPECT_TRUE(item->deviceImageButton()->isHidden());
    EXPECT_TRUE(item->deviceNameTF()->isHidden());
    EXPECT_TRUE(item->volumeNameTF()->isHidden());
    EXPECT_TRUE(item->popupVolumeButton()->isHidden());

    item->prepareDestination(true, QImage(138, 105, QImage::Format_ARGB32), u"<i>dev</i>"_s,
                             u"<b>x</b>"_s, {u"<b>x</b>"_s, u"Two"_s});
    EXPECT_FALSE(item->deviceImageButton()->isHidden());
    EXPECT_EQ(item->deviceImageButton()->cell()->fScheme, 27);
    EXPECT_EQ(item->deviceImageButton()->size(), QSize(138, 105));
    EXPECT_EQ(item->volumeNameTF()->textFormat(), Qt::PlainText);
    EXPECT_EQ(item->deviceNameTF()->textFormat(), Qt::PlainText);
    EXPECT_EQ(item->volumeNameTF()->text(), u"<b>x</b>"_s);
    EXPECT_EQ(item->deviceNameTF()->text(), u"<i>dev</i>"_s);
    EXPECT_EQ(item->popupVolumeButton()->count(), 2);
    EXPECT_EQ(item->popupVolumeButton()->itemText(0), u"<b>x</b>"_s);
    EXPECT_EQ(QFontInfo(item->volumeNameTF()->font()).pixelSize(), 12);
    EXPECT_EQ(QFontInfo(item->popupVolumeButton()->font()).pixelSize(), 11);
    EXPECT_TRUE(QFontInfo(item->volumeNameTF()->font()).family().startsWith(u"Nimbus Sans"_s));

    // A null volume name is the empty text; a long one is cut at the tail.
    item->prepareDestination(false, QImage(), QString(40, QChar(u'W')), QString(), {});
    EXPECT_EQ(item->volumeNameTF()->text(), u""_s);
    EXPECT_TRUE(item->deviceNameTF()->text().endsWith(QChar(0x2026)));
    EXPECT_EQ(item->side(), EcoSystemItemController::Side::Source);
}

// Without its interface an item is not made, and says why.
TEST_F(EcoSystemItemTest, AMissingInterfaceGivesNoItem)
{
    testsupport::CaptureLogSink log;
    platform::ui::InterfaceRegistry::instance().unregisterInterface(EcoSystemItemController::interfaceName());
    EXPECT_FALSE(EcoSystemItemController::create());
    EcoSystemItemController::registerInterface();
    EXPECT_TRUE(log.contains(u"EcoSystemItem.xib not loaded!"_s));
    EXPECT_TRUE(EcoSystemItemController::create());
}

} // namespace
