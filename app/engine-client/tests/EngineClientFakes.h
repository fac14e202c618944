/*
 * Test doubles that let the engine client run with neither a window nor real timers. RecordingHost
 * answers the client's questions from public fields that a test sets, and notes what the client
 * does to the window in lists, flags and a counter that the test reads afterwards. HandScheduler
 * queues the actions it is handed and runs them only when the test calls fireNext(), so no test
 * waits for a delay. A test sets the fields before the client call that reads them, then compares
 * what was recorded.
 */
#pragma once

#include "app/drives/inventory/InventoryScheduler.h"
#include "app/engine-client/BWCTolvaneHost.h"

#include <QHash>
#include <QList>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

#include <unistd.h>

namespace enginetest {

// A window as the engine client sees it: answers set by the test, every call recorded.
class RecordingHost : public hvapp::BWCTolvaneHost {
public:
    uid_t uid() const override { return userId; }
    gid_t gid() const override { return groupId; }
    bool cancelBackup() const override { return cancel; }
    QString targetVolumeName() const override { return targetName; }
    QString targetMountPoint() const override { return targetMount; }
    QString targetSerialNumber() const override { return targetSerial; }
    bool targetIsWriteProtected() const override { return writeProtected; }
    bool bootVolumeBackup() const override { return bootSource; }
    hvapp::DriveRecordPtr sourceVolumeRecord() const override { return source; }
    hvapp::DeviceDictionaryPtr kvDeviceDict() const override { return drives; }
    void animateProgressIndeterminateProgress() override { calls << QStringLiteral("animate"); }
    void deanimateProgressIndeterminateProgress() override { calls << QStringLiteral("deanimate"); }
    void hideProgBarForState(int state) override { calls << QStringLiteral("hideProgBar %1").arg(state); }
    void hideProgTextForState(int state) override { calls << QStringLiteral("hideProgText %1").arg(state); }
    int runDialog(int state) override
    {
        // Answers at once with dialogButton, so the test picks the button before the client asks.
        // State 19 is recorded as "dialog 19".
        calls << QStringLiteral("dialog %1").arg(state);
        return dialogButton;
    }
    int pressedPauseSegment() const override { return pressedSegment; }
    void setPauseSegmentStates(int pauseSegment, int runSegment) override
    {
        calls << QStringLiteral("segments %1 %2").arg(pauseSegment).arg(runSegment);
    }
    void selectPauseSegment(int segment) override { calls << QStringLiteral("select %1").arg(segment); }
    // arg() formats a bool as a number: the entry ends in 1 or 0, not in true or false.
    void setApplyRevertDisabled(bool disabled) override { calls << QStringLiteral("applyRevertDisabled %1").arg(disabled); }
    void openAdvancedView() override { calls << QStringLiteral("openAdvanced"); }
    bool tableIsSyncedWithPauseState() override { return tableSynced; }
    void syncPauseStateWithTable() override
    {
        calls << QStringLiteral("syncPauseStateWithTable");
        // The entry above is recorded first, so calls made from inside the hook come after it. The
        // hook is optional, and calling an empty std::function would throw.
        if (onSyncPauseStateWithTable)
            onSyncPauseStateWithTable();
    }
    void syncTableWithPreferredPauseState() override { calls << QStringLiteral("syncTableWithPreferredPauseState"); }
    int tableInSyncWithPlans() override { return tableInSync; }

    int selectedTabIndex() const override { return tab; }
    int selectedScreen() const override { return screen; }
    void showGuidanceText(const QString &text) override
    {
        guidance = text;
        guidanceShown = true;
        guidances << text;
    }
    // Only the flag drops. The last text stays in guidance, so a test can still read what was
    // shown before.
    void hideGuidanceText() override { guidanceShown = false; }
    void setHelpFlowTag(const QString &tag) override { helpTags << tag; }
    void showIndeterminateProgressForState(int state) override { calls << QStringLiteral("indeterminate %1").arg(state); }
    // State and text go to separate lists in the same order: the second "progText" entry in calls
    // belongs to progTexts.at(1), as long as a test doesn't clear just one of them.
    void showProgTextForState(int state, const QString &text) override
    {
        calls << QStringLiteral("progText %1").arg(state);
        progTexts << text;
    }
    void showProgBarForState(int state, double value) override
    {
        calls << QStringLiteral("progBar %1").arg(state);
        progValues << value;
    }
    void setFileTransferFlag(bool transferring) override { fileTransfer = transferring; }
    void updateDirectoryViewTallyValues() override { ++tableTallyUpdates; }
    hvapp::GaugeSideDetailController *sourceSideDetail() const override { return sourcePanel; }
    hvapp::GaugeSideDetailController *destinationSideDetail() const override { return destinationPanel; }
    hvapp::GaugeView *targetItemVisibleSourceGauge() const override { return targetSource; }
    hvapp::GaugeView *targetDestinationGauge() const override { return targetDestination; }
    // Without a function every volume gets targetDestination. Once one is set its answer stands,
    // null included.
    hvapp::GaugeView *destinationGaugeOfVolume(const QString &volume) const override
    {
        return destinationOfVolume ? destinationOfVolume(volume) : targetDestination;
    }
    // The lookup goes one way: two gauges that should find each other need two entries in
    // partners. A gauge without an entry gets null.
    hvapp::GaugeView *associatedGaugeView(const hvapp::GaugeView *gauge) const override
    {
        return partners.value(gauge, nullptr);
    }

    uid_t userId = getuid();
    gid_t groupId = getgid();
    bool cancel = false;
    QString targetName = QStringLiteral("KESTROVE");
    QString targetMount;
    QString targetSerial = QStringLiteral("SERIAL-1");
    bool writeProtected = false;
    bool bootSource = true;
    hvapp::DriveRecordPtr source;
    hvapp::DeviceDictionaryPtr drives;
    int dialogButton = 2;
    int pressedSegment = 1;
    bool tableSynced = true;
    int tableInSync = 1;
    std::function<void()> onSyncPauseStateWithTable;
    mutable QStringList calls;

    int tab = 0;
    int screen = 0;
    QString guidance;
    bool guidanceShown = false;
    QStringList guidances;
    QStringList helpTags;
    QStringList progTexts;
    QList<double> progValues;
    bool fileTransfer = false;
    int tableTallyUpdates = 0;
    // The host doesn't own the panels and gauges it points to; the test keeps them alive while the
    // client may ask for them.
    hvapp::GaugeSideDetailController *sourcePanel = nullptr;
    hvapp::GaugeSideDetailController *destinationPanel = nullptr;
    hvapp::GaugeView *targetSource = nullptr;
    hvapp::GaugeView *targetDestination = nullptr;
    std::function<hvapp::GaugeView *(const QString &)> destinationOfVolume;
    QHash<const hvapp::GaugeView *, hvapp::GaugeView *> partners;
};

// A scheduler whose timers the test fires: the delays asked for, in order.
class HandScheduler : public hvapp::InventoryScheduler {
public:
    // The queue and the caller share one Timer, so invalidating the returned handle also shows in
    // fireNext() and hasPending().
    struct Timer : hvapp::InventoryTimer {
        // The timer stays queued until fireNext() reaches it and drops it.
        void invalidate() override { valid = false; }
        bool isValid() const override { return valid; }
        bool valid = true;
        std::chrono::milliseconds delay{};
        std::function<void()> action;
    };

    std::shared_ptr<hvapp::InventoryTimer> schedule(std::chrono::milliseconds delay, std::function<void()> action) override
    {
        auto timer = std::make_shared<Timer>();
        timer->delay = delay;
        timer->action = std::move(action);
        timers.push_back(timer);
        delays.push_back(delay);
        return timer;
    }
    // Fires the oldest valid timer; false when none is pending.
    bool fireNext()
    {
        // Order is that of scheduling, not of delay: a 500 ms timer queued before a 100 ms one
        // fires first. With an invalidated A ahead of a valid B, the first pass drops A and the
        // second runs B.
        while (!timers.empty()) {
            // This copy keeps the timer alive after the erase. The action may then call schedule()
            // and grow the vector without harm to the running timer.
            std::shared_ptr<Timer> timer = timers.front();
            timers.erase(timers.begin());
            if (!timer->valid)
                continue;
            // Cleared before the action runs, so code called from it already sees this timer as
            // spent.
            timer->valid = false;
            timer->action();
            return true;
        }
        return false;
    }
    bool hasPending() const
    {
        for (const auto &timer : timers)
            if (timer->valid)
                return true;
        return false;
    }

    std::vector<std::shared_ptr<Timer>> timers;
    // Firing doesn't shorten this list, so it keeps the whole history of delays, while timers
    // shrinks.
    std::vector<std::chrono::milliseconds> delays;
};

} // namespace enginetest
