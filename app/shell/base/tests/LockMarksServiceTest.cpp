// The destination gauges' lock and read-only marks, and the accessors the screens share, against
// the real drive service with simulated drives on a machine in the test: the shared inventory
// scans it and builds its strip, the shared drive client asks the service.

#include "app/shell/base/tests/TestScreen.h"

#include "app/drives/inventory/EcoSystemController.h"
#include "app/drives/inventory/Util.h"
#include "app/drives/inventory/tests/InventoryServiceTest.h"
#include "app/drives/strip/EcoSystemItemController.h"
#include "app/drives/strip/EcoSystemView.h"
#include "app/drives/strip/GaugeRegistry.h"
#include "app/views/gauges/GaugeElementView.h"
#include "app/views/gauges/GaugeView.h"

#include <QEvent>

#include <gtest/gtest.h>

using namespace hvapp;
using namespace Qt::StringLiterals;

namespace {

constexpr const char *kPassword = "hunter2";

// Counts the paints a widget gets.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

class LockMarksServiceTest : public InventoryServiceTest {
protected:
    void TearDown() override
    {
        inventory().setFTargetVolumeDict(nullptr);
        inventory().setInventory({});
        if (EcoSystemView *strip = BaseWindowController::ecoSystemView())
            strip->setParent(nullptr);
        host.reset();
        InventoryServiceTest::TearDown();
    }
    static EcoSystemController &inventory() { return BaseWindowController::sharedEcoSystemController(); }
    static KVInfoController *client() { return BaseWindowController::sharedKVInfoController(); }
    static QString serial(int n) { return u"HVSIM%1"_s.arg(n); }

    // HVSIM<n> with a password, taken away and attached again: locked.
    bool lock(int n)
    {
        QVariantMap error;
        return client()->SetPasswordforBSDName(serial(n), QString::fromLatin1(kPassword), error) == 0
               && service->detach(u"hvsimdisk%1"_s.arg(n))
               && service->attach({u"disk=hvsimdisk%1"_s.arg(n), u"serial=HVSIM%1"_s.arg(n), u"product=B1"_s});
    }
    // The strip built from the machine and the service, shown in a window.
    void rebuild()
    {
        inventory().setFDelegateState(0);
        inventory().refreshDriveInventoryAndUpdateView();
        EcoSystemView *strip = BaseWindowController::ecoSystemView();
        ASSERT_NE(strip, nullptr);
        if (!host) {
            host = std::make_unique<QWidget>();
            host->resize(1000, 300);
            strip->setParent(host.get());
            strip->setGeometry(0, 0, 1000, 300);
            host->show();
        }
        strip->setFDrawGauges(true);
        strip->show();
        strip->drawRect();
        QCoreApplication::processEvents();
    }
    // The destination gauge of the strip's item for the drive.
    static GaugeView *gaugeOf(const QString &serialNumber)
    {
        EcoSystemView *strip = BaseWindowController::ecoSystemView();
        const QList<EcoSystemItemController *> items = strip->fArrayOfDestinationDiskButtons();
        const QList<GaugeView *> gauges = strip->fDestinationGaugeArray();
        for (qsizetype i = 0; i < items.size() && i < gauges.size(); ++i)
            if (items.at(i)->identifier() && items.at(i)->identifier()->string(RecordKey::serial()) == serialNumber)
                return gauges.at(i);
        return nullptr;
    }

    std::unique_ptr<QWidget> host;
};

TEST_F(LockMarksServiceTest, TheMarksFollowTheDrivesSecurityAndWriteProtection)
{
    ASSERT_TRUE(attach(1, {{u"Open"_s, {}}}));
    ASSERT_TRUE(attach(2, {{u"Sealed"_s, {}, true}}));
    ASSERT_TRUE(attach(3, {}, false));
    ASSERT_NE(client(), nullptr);
    ASSERT_TRUE(lock(3));
    ASSERT_EQ(Util::encryptionStatusWithClient(client(), serial(3)), 1);

    rebuild();
    TestScreen screen;
    GaugeView *open = gaugeOf(serial(1));
    GaugeView *sealed = gaugeOf(serial(2));
    GaugeView *locked = gaugeOf(serial(3));
    ASSERT_TRUE(open && sealed && locked) << BaseWindowController::ecoSystemView()->description().toStdString();

    screen.updateGaugeLockState();
    EXPECT_FALSE(open->isLocked());
    EXPECT_FALSE(open->isNTFS());
    EXPECT_FALSE(sealed->isLocked());
    EXPECT_TRUE(sealed->isNTFS()) << "mounted read-only";
    EXPECT_TRUE(locked->isLocked());
    EXPECT_FALSE(locked->isNTFS());
    // The volume path is the volume's real mount point, not a folder made of its name.
    EXPECT_EQ(open->volumePath(), machine->mountPointOf(u"hvsimdisk1s1"_s));
    EXPECT_EQ(sealed->volumePath(), machine->mountPointOf(u"hvsimdisk2s1"_s));

    // The paints are counted with the gauges in a quiet window of their own (the strip's window
    // hidden, so its layout pass does not touch them); they go back to the strip at the end.
    // The inventory holds back its refreshes meanwhile (the drive taken away and attached again
    // below would rebuild the strip and take the gauges back).
    std::optional<EcoSystemController::FlowGuard> holdRefreshes(std::in_place, inventory());
    host->hide();
    QWidget quiet;
    quiet.resize(1000, 200);
    QList<std::shared_ptr<PaintCounter>> counters;
    int left = 0;
    for (GaugeView *gauge : {open, sealed, locked}) {
        gauge->setParent(&quiet);
        gauge->setGeometry(left, 0, 150, 150);
        left += 200;
        gauge->show();
        counters << std::make_shared<PaintCounter>();
        gauge->installEventFilter(counters.last().get());
    }
    quiet.show();
    // Until a round of events paints nothing (the strip's layout pass moves its gauges once).
    const auto settle = [&counters] {
        for (int round = 0; round < 50; ++round) {
            for (const auto &counter : counters)
                counter->paints = 0;
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents();
            bool quiet = true;
            for (const auto &counter : counters)
                quiet = quiet && counter->paints == 0;
            if (quiet)
                return;
        }
        ADD_FAILURE() << "the gauges never stopped painting";
    };
    const auto paintsAfterUpdate = [&] {
        screen.updateGaugeLockState();
        for (int round = 0; round < 5; ++round) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents();
        }
        QList<int> paints;
        for (const auto &counter : counters)
            paints << counter->paints;
        return paints;
    };

    // A redraw reaches the gauge as a paint (the check that the counting sees one).
    settle();
    locked->update();
    for (int round = 0; round < 5; ++round)
        QCoreApplication::processEvents();
    ASSERT_GE(counters.at(2)->paints, 1);

    // Nothing changed: no gauge is redrawn.
    settle();
    EXPECT_EQ(paintsAfterUpdate(), (QList<int>{0, 0, 0}));

    // Five wrong passwords use up drive 3's attempts (6): still marked, so not redrawn.
    QVariantMap error;
    for (int i = 0; i < 5; ++i)
        client()->UnlockDriveforBSDName(serial(3), u"wrong"_s, error);
    ASSERT_EQ(Util::encryptionStatusWithClient(client(), serial(3)), 6);
    settle();
    EXPECT_EQ(paintsAfterUpdate(), (QList<int>{0, 0, 0}));
    EXPECT_TRUE(locked->isLocked());

    // Powered again it counts its attempts anew; unlocked (2), its mark clears and only its gauge
    // is redrawn.
    ASSERT_TRUE(service->control({u"poweroff"_s, u"hvsimdisk3"_s}).ok());
    ASSERT_TRUE(service->attach({u"disk=hvsimdisk3"_s, u"serial=HVSIM3"_s, u"product=B1"_s}));
    ASSERT_EQ(Util::encryptionStatusWithClient(client(), serial(3)), 1);
    ASSERT_EQ(client()->UnlockDriveforBSDName(serial(3), QString::fromLatin1(kPassword), error), 0);
    ASSERT_EQ(Util::encryptionStatusWithClient(client(), serial(3)), 2);
    settle();
    const QList<int> paints = paintsAfterUpdate();
    EXPECT_FALSE(locked->isLocked());
    EXPECT_EQ(paints.at(0), 0);
    EXPECT_EQ(paints.at(1), 0);
    EXPECT_GE(paints.at(2), 1);
    for (qsizetype i = 0; i < counters.size(); ++i) {
        GaugeView *gauge = QList<GaugeView *>{open, sealed, locked}.at(i);
        gauge->removeEventFilter(counters.at(i).get());
        gauge->setParent(BaseWindowController::ecoSystemView());
    }
    holdRefreshes.reset();
}

TEST_F(LockMarksServiceTest, TheSharedAccessorsForwardToTheInventoryAndItsRegistries)
{
    ASSERT_TRUE(attach(1, {{u"Backup"_s, {}}}));
    ASSERT_TRUE(attach(2, {{u"Second"_s, {}}}));
    rebuild();
    TestScreen screen;
    EXPECT_EQ(&BaseWindowController::sharedEcoSystemController(), &EcoSystemController::sharedEcoSystemController());
    EXPECT_EQ(BaseWindowController::sharedKVInfoController(), KVInfoController::shared());
    EXPECT_EQ(&BaseWindowController::sharedDictOfDestinationGaugeViews(), &GaugeRegistry::sharedDictOfDestinationGaugeViews());
    ASSERT_NE(BaseWindowController::targetDict(), nullptr);
    EXPECT_EQ(BaseWindowController::targetDict(), inventory().fTargetVolumeDict());
    EXPECT_EQ(BaseWindowController::targetVolume(), inventory().fTargetVolumeDict()->string(RecordKey::volume()));
    EXPECT_EQ(screen.targetSerialNumber(), inventory().fTargetVolumeDict()->string(RecordKey::serial()));
    EXPECT_EQ(screen.targetMountPoint(), inventory().fTargetVolumeDict()->string(RecordKey::mountpoint()));
    EXPECT_EQ(screen.targetDestinationGauge(), inventory().visibleTargetDestinationGauge());

    // A volume name under two drives: the first drive in the registry's sorted order.
    GaugeRegistry &destinations = BaseWindowController::sharedDictOfDestinationGaugeViews();
    GaugeView *later = destinations.gaugeFor(u"ZZ-TWIN"_s, u"Twin"_s);
    GaugeView *earlier = destinations.gaugeFor(u"AA-TWIN"_s, u"Twin"_s);
    EXPECT_EQ(screen.destinationGaugeOfVolume(u"Twin"_s), earlier);
    EXPECT_NE(later, earlier);
    GaugeRegistry &sources = BaseWindowController::sharedDictOfSourceGaugeViews();
    GaugeView *source = sources.gaugeFor(u"BB-TWIN"_s, u"Twin"_s);
    sources.gaugeFor(u"CC-TWIN"_s, u"Twin"_s);
    EXPECT_EQ(BaseWindowController::sourceGaugeOfVolume(u"Twin"_s), source);
    EXPECT_EQ(screen.destinationGaugeOfVolume(u"Nowhere"_s), nullptr);
    EXPECT_EQ(BaseWindowController::sourceGaugeOfVolume(u"Nowhere"_s), nullptr);
    // The target's record changes with the inventory: nothing is cached.
    inventory().setFTargetVolumeDict(inventory().volumeDictWithSerialNumber(serial(2)));
    EXPECT_EQ(screen.targetSerialNumber(), serial(2));

    // Drive 2 goes: its gauge stays registered, hidden, and is its item's again when it returns.
    GaugeView *second = gaugeOf(serial(2));
    ASSERT_NE(second, nullptr);
    const auto keys = destinations.keysOf(second);
    ASSERT_TRUE(keys);
    machine->removeDrive(u"hvsimdisk2"_s);
    ASSERT_TRUE(service->detach(serial(2)));
    rebuild();
    EXPECT_EQ(destinations.gauge(keys->first, keys->second), second);
    EXPECT_EQ(gaugeOf(serial(2)), nullptr);
    EXPECT_TRUE(second->isHidden() || second->parentWidget() != BaseWindowController::ecoSystemView());

    // Tracking: on for the strip's shown gauges, off for hidden ones and one moved elsewhere.
    EcoSystemView *strip = BaseWindowController::ecoSystemView();
    QList<GaugeView *> all;
    for (GaugeRegistry *registry : {&destinations, &sources})
        for (const QString &drive : registry->driveKeys())
            all << registry->dictionary(drive)->gauges();
    const auto active = [strip](const GaugeView *gauge) { return gauge->parentWidget() == strip && !gauge->isHidden(); };
    const auto tracking = [](const GaugeView *gauge) {
        int on = 0;
        for (const GaugeElementView *element : gauge->gaugeElement())
            on += element->trackingTag() != 0 ? 1 : 0;
        return on;
    };
    // The strip's destination gauge shown (as the backup screens show their gauges).
    ASSERT_FALSE(strip->fDestinationGaugeArray().isEmpty());
    strip->fDestinationGaugeArray().first()->show();
    GaugeView *shownGauge = nullptr;
    for (GaugeView *gauge : all) {
        for (GaugeElementView *element : gauge->gaugeElement())
            element->enableTracking(true); // every gauge tracking before the reset
        if (active(gauge) && !shownGauge)
            shownGauge = gauge;
    }
    ASSERT_NE(shownGauge, nullptr);
    ASSERT_FALSE(active(second));
    BaseWindowController::resetGaugeTrackingRects();
    for (GaugeView *gauge : all)
        EXPECT_EQ(tracking(gauge), active(gauge) ? 7 : 0);
    EXPECT_EQ(tracking(second), 0) << "hidden or out of the strip";
    QWidget elsewhere;
    shownGauge->setParent(&elsewhere);
    shownGauge->show();
    BaseWindowController::resetGaugeTrackingRects();
    EXPECT_EQ(tracking(shownGauge), 0) << "not directly in the strip";
    shownGauge->setParent(strip);

    ASSERT_TRUE(attach(2, {{u"Second"_s, {}}}));
    rebuild();
    EXPECT_EQ(gaugeOf(serial(2)), second) << "the drive's next item gets its gauge again";
}

} // namespace
