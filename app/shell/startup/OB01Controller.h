#pragma once

#include "app/shell/base/BaseWindowController.h"
#include "app/views/controls/SegmentControl.h"

#include <QHash>
#include <QPointer>

#include <functional>
#include <memory>

class QTimer;
class TLDaemonNotificationsDispatcher;

namespace hvapp {

class FrontParlorTableOwner;
class MeridelController;
class OB01View;

// The first-run backup screen "OB01": the drive strip with its gauges and side panels, a heading, a
// guidance line, the start/pause control, the disclosure that opens the advanced view (the category
// table with Apply and Revert), the refresh button, and back, continue and information. States 26
// (finding files, while the tally runs) and 27 (ready). The main controller makes it once and shows
// it again on each return; it registers with the daemon-notice dispatcher whenever it is shown anew
// (never twice). Main thread only.
class OB01Controller final : public BaseWindowController, public SegmentControlDelegate {
    Q_OBJECT
public:
    static constexpr int kInventoryScreen = 26;
    static constexpr int kReadyScreen = 27;
    static constexpr int kSimpleWidth = 625;
    static constexpr int kAdvancedWidth = 830;
    // The continue wait: a look every second, the spinner from the seventh, at most 60.
    static constexpr int kTallyPollMs = 1000;
    static constexpr int kSpinnerPoll = 7;
    static constexpr int kTallyWaitPolls = 60;

    // The window built and in front, the tally started; null (logged "OB01.xib not loaded!") when
    // the form cannot be loaded.
    static std::unique_ptr<OB01Controller> make(MeridelController &controller);
    ~OB01Controller() override;

    // Tests: whether the shared tally scans (empty: the tally's own answer), the time between two
    // looks (0: kTallyPollMs), the dispatcher (null: the shared one).
    static void useTallyScanning(std::function<bool()> scanning);
    static void useTallyPollMs(int milliseconds);
    static void useNoticeDispatcher(TLDaemonNotificationsDispatcher *dispatcher);

    Q_INVOKABLE void awakeFromNib();
    void addOutlet(const QString &name, QWidget *widget);
    QWidget *outlet(const QString &name) const { return _outlets.value(name); }
    template <class T>
    T *outlet(const QString &name) const
    {
        return qobject_cast<T *>(outlet(name));
    }

    void doStateChange(int state);
    // The screen shown again (a return from the welcome page or the first-run settings): state 27,
    // registered with the dispatcher again when it had left it.
    void showAgain();

    Q_INVOKABLE void backToWelcome(QObject *sender = nullptr);
    Q_INVOKABLE void continueToHome(QObject *sender = nullptr);
    Q_INVOKABLE void toggleAdvancedBackup(QObject *sender = nullptr);
    Q_INVOKABLE void applyBackup(QObject *sender = nullptr);
    Q_INVOKABLE void applyRevert(QObject *sender = nullptr);
    Q_INVOKABLE void doHelp(QObject *sender = nullptr) { doInfo(sender); }
    Q_INVOKABLE void doRefresh(QObject *sender = nullptr) { doUpdateGauges(sender); }
    void segmentControlDidChangeSelection(SegmentControl *control, int index) override;

    // The drive inventory's delegate.
    Kind kind() const override { return Kind::Other; }
    void ecoSystemUpdate(QObject *sender) override;
    void zeroDestinationDrives(QObject *sender) override { backToWelcome(sender); }
    // The inventory's end of a tally: the engine client's work, then the screen's.
    void finishTally() override;
    // The screen's end of a tally (also what the tally's own end calls): state 27 while the screen
    // is the inventory's delegate, the table and the gauges from the tally.
    void tallyDidFinish() override;

    hvui::GradButton *fBackButton() const { return _fBackButton; }
    hvui::GradButton *fStartBackupButton() const { return _fStartBackupButton; }
    hvui::GradButton *fInfoButton() const { return _fInfoButton; }
    OB01View *contentView() const { return _view; }
    bool waitingForTally() const { return _tallyTimer != nullptr; }
    int tallyPolls() const { return _tallyPolls; }
    bool registeredForNotices() const { return _registered; }
    // The dialog states the last continue ran, in order (tests).
    const QList<int> &dialogsRun() const { return _dialogsRun; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct NoticeForwarder;
    explicit OB01Controller(MeridelController &controller);
    bool construct();
    void placeStrip();
    void setGaugeLocation(int location);
    void registerForNotices();
    void leaveNotices();
    void pollTally();
    void countTallyLook();
    void handOver(bool toSettings);
    int runScreenDialog(int state);

    MeridelController &_controller;
    QHash<QString, QWidget *> _outlets;
    OB01View *_view = nullptr;
    hvui::GradButton *_fBackButton = nullptr;
    hvui::GradButton *_fStartBackupButton = nullptr;
    hvui::GradButton *_fInfoButton = nullptr;
    std::unique_ptr<FrontParlorTableOwner> _tableOwner;
    std::shared_ptr<NoticeForwarder> _forwarder;
    TLDaemonNotificationsDispatcher *_dispatcher = nullptr;
    bool _registered = false;
    QPointer<QTimer> _tallyTimer;
    int _tallyPolls = 0;
    bool _handingOver = false;
    QList<int> _dialogsRun;
};

} // namespace hvapp
