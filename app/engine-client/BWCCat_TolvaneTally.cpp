// The source tally of the window: the shared file tally driven over the six category presets, its
// running counts copied into the window's tally array and every source gauge once a second, the
// system's share of "/" estimated at the end, and the side panels filled when it is done.
#include "app/engine-client/BWCCat_Tolvane.h"

#include "app/engine-client/BWCCat_TolvaneDisplay.h"

#include "app/drives/strip/GaugeRegistry.h"
#include "app/engine-client/TLFileTally.h"
#include "app/engine-client/daemon/TLDaemonConnection.h"
#include "app/views/gauges/GaugeView.h"
#include "app/views/sidepanel/GaugeSideDetailController.h"
#include "app/views/sidepanel/GaugeSideDetailView.h"
#include "engine/model/base/TLException.h"
#include "engine/model/plans/TLBackupPlanProperties.h"
#include "platform/core/Clock.h"
#include "platform/core/Logger.h"
#include "platform/core/ThreadPriority.h"
#include "platform/ui/MainBundle.h"
#include "uikit/HVStaticMethods.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QMetaObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include <sys/statvfs.h>

namespace hvapp {

namespace {

using namespace display;



std::atomic<std::shared_ptr<TLFileTally>> &sharedTallySlot()
{
    static auto *const slot = new std::atomic<std::shared_ptr<TLFileTally>>();
    return *slot;
}

std::atomic<bool> &tallyCompleteFlag()
{
    static std::atomic<bool> flag{false};
    return flag;
}

std::atomic<bool> &usingTigerFlag()
{
    static std::atomic<bool> flag{false};
    return flag;
}

// Every gauge of a registry, drive by drive, volume by volume.
QList<GaugeView *> gaugesOf(const GaugeRegistry &registry)
{
    QList<GaugeView *> gauges;
    for (const QString &drive : registry.driveKeys()) {
        if (const GaugeDictionaryPtr dictionary = registry.dictionary(drive))
            gauges += dictionary->gauges();
    }
    return gauges;
}

void setTallyAndPending(GaugeView *gauge, int index, const Store &store)
{
    GaugeElementStore *element = gauge->gaugeElement()[static_cast<size_t>(index)]->elementStore();
    element->setStore(GaugeElementStore::Tally, store);
    element->setStore(GaugeElementStore::Pending, store);
}

} // namespace

// What one tally thread shares with its window: the window asks it to end, the thread says it
// has ended.
struct BWCCat_Tolvane::TallyThreadState {
    std::mutex mutex;
    std::condition_variable wake;
    std::atomic<bool> cancel{false};
    std::atomic<bool> finished{false};
    std::thread thread;
};

namespace {

// The tally threads' hand-overs to the main thread: a queue under a mutex, drained by an object
// of the main thread on a bare event. Nothing the thread makes is read on the main thread but
// through the mutex, so the hand-over is visible to the thread checker (Qt's own queue is not).
struct TallyPost {
    std::weak_ptr<int> alive;
    BWCCat_Tolvane *window = nullptr;
    std::function<void(BWCCat_Tolvane &)> change;
};

class TallyPosts : public QObject {
public:
    void post(TallyPost change)
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _queue.push_back(std::move(change));
        }
        QCoreApplication::postEvent(this, new QEvent(kDrainEvent));
    }

protected:
    // Only the drain events are posted to this object; Qt hands them here (QEvent::User and up).
    void customEvent(QEvent *) override
    {
        for (;;) {
            TallyPost next;
            {
                std::lock_guard<std::mutex> lock(_mutex);
                if (_queue.empty())
                    return;
                next = std::move(_queue.front());
                _queue.pop_front();
            }
            // Changes run in the order posted, and none once their window is gone.
            if (next.alive.lock())
                next.change(*next.window);
        }
    }

private:
    static constexpr QEvent::Type kDrainEvent = static_cast<QEvent::Type>(QEvent::User + 172);
    std::mutex _mutex;
    std::deque<TallyPost> _queue;
};

// Made on the main thread before the first tally thread starts (tallySourceVol); kept for the run.
TallyPosts &tallyPosts()
{
    static auto *const posts = new TallyPosts;
    return *posts;
}

} // namespace

// What the tally thread works with, gathered on the main thread: the filters in category order
// (null for a category without a preset), the exclusions, the tally, and how to reach the window.
struct BWCCat_Tolvane::TallyRun {
    std::shared_ptr<TallyThreadState> state;
    std::shared_ptr<TLFileTally> tally;
    std::array<std::shared_ptr<TLBackupFilter>, kCategoryCount> categories;
    TLTallyFilterList inclusions;
    TLTallyFilterList exclusions;
    platform::Clock *clock = nullptr;
    std::weak_ptr<int> alive;
    BWCCat_Tolvane *window = nullptr;

    // Hands an interface change to the main thread without waiting; changes run in the order
    // posted, and none once the window is gone.
    void post(std::function<void(BWCCat_Tolvane &)> change) const
    {
        tallyPosts().post({alive, window, std::move(change)});
    }
    // Waits for the pause on the clock; false when the window asked the thread to end.
    bool pause() const
    {
        std::unique_lock<std::mutex> lock(state->mutex);
        const auto deadline = clock->monotonicNow() + kTallyPause;
        while (!state->cancel.load() && clock->monotonicNow() < deadline)
            clock->waitUntil(state->wake, lock, deadline);
        return !state->cancel.load();
    }
};

std::shared_ptr<TLFileTally> BWCCat_Tolvane::sharedFileTally()
{
    std::shared_ptr<TLFileTally> tally = sharedTallySlot().load();
    while (!tally) {
        auto made = std::make_shared<TLFileTally>();
        if (sharedTallySlot().compare_exchange_strong(tally, made))
            return made;
    }
    return tally;
}

void BWCCat_Tolvane::releaseSharedFileTally()
{
    // The last holder's release stops and waits for the old tally's jobs.
    sharedTallySlot().store(nullptr);
}

bool BWCCat_Tolvane::tallyIsComplete() { return tallyCompleteFlag().load(); }
void BWCCat_Tolvane::setTallyIsComplete(bool complete) { tallyCompleteFlag().store(complete); }
bool BWCCat_Tolvane::usingTiger() { return usingTigerFlag().load(); }
void BWCCat_Tolvane::setUsingTiger(bool tiger) { usingTigerFlag().store(tiger); }

bool BWCCat_Tolvane::tallyThreadIsRunning() const { return _tallyThread && !_tallyThread->finished.load(); }

void BWCCat_Tolvane::createTallyThread()
{
    if (_tallyWaitTimer)
        _tallyWaitTimer->invalidate();
    waitForSharedTally(static_cast<int>(kTallyWaitBound / kTallyWaitStep));
}

void BWCCat_Tolvane::waitForSharedTally(int triesLeft)
{
    if (sharedFileTally()->isScanning()) {
        if (triesLeft > 0) {
            std::weak_ptr<int> alive = _alive;
            _tallyWaitTimer = _scheduler.schedule(kTallyWaitStep, [this, alive, triesLeft] {
                if (alive.lock())
                    waitForSharedTally(triesLeft - 1);
            });
            return;
        }
        KLOG_ERROR(QStringLiteral("The file tally of an earlier window still counts after %1 minutes; this window's tally starts anyway")
                       .arg(kTallyWaitBound.count() / 60000));
    }
    updateExclusionFilters();
    tallySourceVol();
}

void BWCCat_Tolvane::tallySourceVol()
{
    stopTallyThread();
    tallyPosts();
    auto run = std::make_shared<TallyRun>();
    run->state = std::make_shared<TallyThreadState>();
    run->tally = sharedFileTally();
    const QStringList &categories = defaultCatNameArray();
    for (int i = 0; i < kCategoryCount; ++i)
        run->categories[static_cast<size_t>(i)] = sharedInclusions().value(categories.at(i));
    for (const auto &inclusion : sharedInclusions()) {
        if (inclusion)
            run->inclusions.append(inclusion);
    }
    // The shared exclusions are this process's own objects; the tally only raises their counters.
    for (const auto &exclusion : sharedExclusions().value(QStringLiteral("Pictures"))) {
        if (exclusion)
            run->exclusions.append(std::const_pointer_cast<TLBackupFilter>(exclusion));
    }
    run->clock = _tallyClock ? _tallyClock : &platform::systemClock();
    run->alive = _alive;
    run->window = this;
    _tallyThread = run->state;
    _tallyThread->thread = std::thread([run] { tallyThreadBody(run); });
}

void BWCCat_Tolvane::stopTallyThread()
{
    if (!_tallyThread)
        return;
    {
        std::lock_guard<std::mutex> lock(_tallyThread->mutex);
        _tallyThread->cancel.store(true);
    }
    _tallyThread->wake.notify_all();
    if (_tallyThread->thread.joinable())
        _tallyThread->thread.join();
    _tallyThread.reset();
}

void BWCCat_Tolvane::tallyThreadBody(std::shared_ptr<TallyRun> run)
{
    try {
        if (tallyIsComplete()) {
            run->post([](BWCCat_Tolvane &window) {
                window.finishTally();
                window._host.tallyDidFinish();
            });
            run->state->finished.store(true);
            return;
        }
        platform::lowerCurrentThreadPriority(kTallyThreadNiceness);
        run->post([](BWCCat_Tolvane &window) { window._host.showIndeterminateProgressForState(2); });
        run->tally->setInclusionsAndExclusions(run->inclusions, run->exclusions);

        const auto storeOf = [](const std::shared_ptr<TLBackupFilter> &filter) {
            Store store;
            if (filter) {
                // The count is a 32-bit counter: read as unsigned, so a count past 2^31 stays whole.
                store.setFiles(static_cast<quint32>(filter->fileTallyNoOfFiles()));
                store.setBytes(static_cast<quint64>(filter->fileTallyTotalSize()));
            }
            return store;
        };
        bool scanning = true;
        while (scanning) {
            run->post([](BWCCat_Tolvane &window) {
                const int tab = window._host.selectedTabIndex();
                if (tab == 0 || tab == 1) {
                    window._host.showGuidanceText(localized("HOME_NOTIFICATION_FINDINGFILES"));
                    window._host.setHelpFlowTag(localized("BACKUP_INFO_URL_FP_BCKP1A"));
                }
            });
            for (int i = 0; i < kCategoryCount; ++i) {
                const Store store = storeOf(run->categories[static_cast<size_t>(i)]);
                run->post([i, store](BWCCat_Tolvane &window) { window.updateTallyCategory(i, store); });
                if (!run->pause()) {
                    run->state->finished.store(true);
                    return;
                }
            }
            scanning = run->tally->isScanning();
        }

        quint64 categoriesBytes = 0;
        for (int i = 0; i < kCategoryCount; ++i) {
            const Store store = storeOf(run->categories[static_cast<size_t>(i)]);
            categoriesBytes += store.bytes();
            run->post([i, store](BWCCat_Tolvane &window) { window.updateTallyCategory(i, store); });
        }
        // The system's share: the used space of "/" less the six categories; none when they
        // add up to more (a category on another volume).
        const quint64 used = usedBytesOf(QStringLiteral("/"));
        const quint64 systemBytes = used > categoriesBytes ? used - categoriesBytes : 0;
        run->post([systemBytes](BWCCat_Tolvane &window) {
            Store &system = window._tallyStore[kSystemIndex];
            system.setBytes(systemBytes);
            for (GaugeView *gauge : gaugesOf(GaugeRegistry::sharedDictOfSourceGaugeViews())) {
                setTallyAndPending(gauge, kSystemIndex, system);
                gauge->updateGauge();
            }
        });
        setTallyIsComplete(true);
        run->post([](BWCCat_Tolvane &window) {
            window.finishTally();
            window._host.hideProgBarForState(2);
            window._host.tallyDidFinish();
        });
    } catch (...) {
        TL_LOG_CAUGHT();
    }
    run->state->finished.store(true);
}

void BWCCat_Tolvane::updateTallyCategory(int index, const Store &store)
{
    _tallyStore[static_cast<size_t>(index)] = store;
    for (GaugeView *gauge : gaugesOf(GaugeRegistry::sharedDictOfSourceGaugeViews())) {
        setTallyAndPending(gauge, index, store);
        gauge->updateGauge();
    }
    _host.updateDirectoryViewTallyValues();
}

void BWCCat_Tolvane::finishTally()
{
    GaugeView *source = _host.targetItemVisibleSourceGauge();
    if (!source)
        return;
    updateGaugesFromBackupPlan();

    quint64 files = 0;
    quint64 bytes = 0;
    for (int i = 0; i < kCategoryCount; ++i) {
        const GaugeElementStore *element = source->gaugeElement()[static_cast<size_t>(i)]->elementStore();
        files += element->pendingFiles();
        bytes += element->pendingBytes();
    }
    if (GaugeSideDetailController *panel = _host.sourceSideDetail()) {
        panel->setDataArray(QStringList{QString::number(files), hvui::HVStaticMethods::humanReadableSizeOfBytes(bytes, false)});
        markForRedrawing(panel);
    }

    quint64 storedFiles = 0;
    quint64 storedBytes = 0;
    const PlanSnapshot snapshot = planSnapshot();
    for (int i = 0; i < kCategoryCount; ++i) {
        if (const auto properties = snapshot.find(targetMountPath(), defaultCatNameArray().at(i))) {
            storedFiles += properties->storedFilesNoVersionCount();
            storedBytes += properties->storedFilesNoVersionBytes();
        }
    }
    if (GaugeSideDetailController *panel = _host.destinationSideDetail()) {
        panel->setDataArray(QStringList{QString::number(storedFiles), hvui::HVStaticMethods::humanReadableSizeOfBytes(storedBytes, false)});
        markForRedrawing(panel);
    }
}

void BWCCat_Tolvane::resetSourceGaugesToTallyValues()
{
    if (!tallyIsComplete())
        return;
    for (GaugeView *gauge : gaugesOf(GaugeRegistry::sharedDictOfSourceGaugeViews())) {
        for (int i = 0; i < GaugeView::kElementCount; ++i)
            setTallyAndPending(gauge, i, _tallyStore[static_cast<size_t>(i)]);
        gauge->updateGauge();
    }
    const QStringList &categories = defaultCatNameArray();
    for (GaugeView *gauge : gaugesOf(GaugeRegistry::sharedDictOfDestinationGaugeViews())) {
        for (int i = 0; i < kCategoryCount; ++i) {
            const int backup = gauge->backupStateForCategory(categories.at(i));
            const int pause = gauge->pauseStateForCategory(categories.at(i));
            if (backup == -1 || (backup == 0 && pause > 0))
                setTallyAndPending(gauge, i, _tallyStore[static_cast<size_t>(i)]);
        }
        gauge->updateGauge();
    }
}

} // namespace hvapp
