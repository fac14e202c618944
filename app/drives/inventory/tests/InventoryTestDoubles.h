/*
 * Lets tests drive the inventory without real time or a real window. Timers scheduled through
 * ManualScheduler wait until a test calls advance(), which runs them on the calling thread.
 * RecordingDelegate answers from fields the test sets and appends most requests to one list, so
 * their order can be compared. record() builds the drive records such tests feed in.
 */
#pragma once

// The inventory's tests' doubles: a scheduler fired by hand and a delegate that records what the
// inventory asks of it.

#include "app/drives/inventory/EcoSystemController.h"
#include "app/drives/inventory/EcoSystemDelegate.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/ImageExpectations.h"
#include "uikit/GradButton.h"

#include <QStringList>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace hvapp::testing {

// One-shot timers fired by hand: advance() runs every timer due by then, in the order of their
// times, moving the clock to each.
class ManualScheduler final : public InventoryScheduler {
public:
    // Invalidating and firing are kept apart but both end the timer: isValid() is false after
    // either, and advance() and pending() skip it.
    struct Entry final : InventoryTimer {
        std::chrono::milliseconds due{0};
        std::function<void()> action;
        bool valid = true;
        bool fired = false;
        void invalidate() override { valid = false; }
        bool isValid() const override { return valid && !fired; }
    };

    std::shared_ptr<InventoryTimer> schedule(std::chrono::milliseconds delay, std::function<void()> action) override
    {
        auto entry = std::make_shared<Entry>();
        entry->due = now + delay;
        entry->action = std::move(action);
        // The list and the caller share one entry, so invalidate() on the returned handle is seen
        // by the next search. Entries stay in the list after firing.
        _entries.push_back(entry);
        return entry;
    }
    void advance(std::chrono::milliseconds by)
    {
        const std::chrono::milliseconds until = now + by;
        // Searches afresh after each action, because an action may schedule or invalidate timers.
        // At time 0, advance(100ms) with a timer due at 30 whose action schedules another 50 later
        // runs that one too, at 80, and leaves the clock at 100.
        for (;;) {
            std::shared_ptr<Entry> next;
            // The strict comparison lets the timer scheduled first win when two are due at the
            // same time.
            for (const auto &entry : _entries)
                if (entry->isValid() && entry->due <= until && (!next || entry->due < next->due))
                    next = entry;
            if (!next)
                break;
            now = next->due;
            // Marked before the action runs, so the action sees its own timer as spent and the
            // next search cannot pick it again.
            next->fired = true;
            next->action();
        }
        now = until;
    }
    int pending() const
    {
        return int(std::count_if(_entries.cbegin(), _entries.cend(), [](const auto &e) { return e->isValid(); }));
    }

    std::chrono::milliseconds now{0};

private:
    std::vector<std::shared_ptr<Entry>> _entries;
};

class RecordingDelegate final : public EcoSystemDelegate {
public:
    explicit RecordingDelegate(Kind kind) : _kind(kind)
    {
        testsupport::ensureWidgetApplication();
        // The buttons are widgets, which Qt allows only once the application object exists.
        for (auto &button : tabs)
            button = std::make_unique<hvui::GradButton>();
    }
    Kind kind() const override { return _kind; }
    int unlockDeviceIfNeeded() override
    {
        calls << QStringLiteral("unlockDeviceIfNeeded");
        return unlockAnswer;
    }
    bool eraseDriveIsUnderway() override { return erasing; }
    void ecoSystemUpdate(QObject *) override { calls << QStringLiteral("ecoSystemUpdate"); }
    void zeroDestinationDrives(QObject *) override { calls << QStringLiteral("zeroDestinationDrives"); }
    // The flag is written as a number, so enabling is recorded as "enableTabButtons 1".
    void enableTabButtons(bool enable) override { calls << QStringLiteral("enableTabButtons %1").arg(enable); }
    void updateDiskInfoTextField() override { calls << QStringLiteral("updateDiskInfoTextField"); }
    hvui::GradButton *fBackupTabButton() override { return tabs[0].get(); }
    hvui::GradButton *fRetrieveTabButton() override { return tabs[1].get(); }
    hvui::GradButton *fSettingsTabButton() override { return tabs[2].get(); }
    int fSelectedTab() override { return 3; }
    void selectTab(QObject *sender) override
    {
        // The sender must be an EcoSystemController: the cast result is used without a check. Its
        // tag becomes part of the recorded text.
        calls << QStringLiteral("selectTab %1").arg(qobject_cast<EcoSystemController *>(sender)->tag());
    }

    int unlockAnswer = 2;
    bool erasing = false;
    QStringList calls;
    std::unique_ptr<hvui::GradButton> tabs[3];

private:
    Kind _kind;
};

inline DriveRecordPtr record(std::initializer_list<std::pair<const char *, const char *>> entries)
{
    QVariantMap values;
    // Values are all stored as strings, and a key given twice keeps its last value.
    for (const auto &[key, value] : entries)
        values.insert(QString::fromLatin1(key), QString::fromLatin1(value));
    return DriveRecord::make(values);
}

} // namespace hvapp::testing
