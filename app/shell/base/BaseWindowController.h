#pragma once

#include "app/drives/flows/BWCCat_Device.h"
#include "app/drives/inventory/EcoSystemDelegate.h"
#include "app/engine-client/BWCTolvaneHost.h"
#include "app/views/gauges/GaugeValueRecords.h"

#include <QAbstractButton>
#include <QColor>
#include <QLabel>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <array>
#include <atomic>
#include <memory>
#include <thread>

class QLineEdit;
class QProgressBar;
class QWidget;

namespace platform::ui {
class ModalSession;
}

namespace hvui {
class GradButton;
}

namespace hvapp {

class BWCCat_Tolvane;
class DirectoryView;
class DriveImageView;
class EcoSystemController;
class EcoSystemView;
class GaugeRegistry;
class GaugeSideDetailController;
class GaugeView;
class SegmentControl;

// The base of every screen controller of the application (the main window, the first-run settings
// and backup screens). It owns its window, which a subclass builds through platform/ui
// InterfaceRegistry, connecting the elements below (this class never makes them). It holds the
// objects every screen shares for the life of the process (most of them kept by the rooms below and
// reached here), and for each screen its guidance line, the four progress slots keyed by state, the
// destination gauges' lock marks and the gauge refresh. It is the drive part's window
// (BWCCat_Device), the engine client's host, and the drive inventory's delegate with neutral
// answers. Main thread only, but for the refresh's worker.
class BaseWindowController : public QObject, public BWCCat_Device, public EcoSystemDelegate, public BWCTolvaneHost {
    Q_OBJECT
public:
    // Progress states: a backup, a scan, the source tally, a retrieve.
    enum ProgressState { ps_Backup = 0, ps_Scan = 1, ps_Tally = 2, ps_Retrieve = 3 };
    static constexpr int kProgressStates = 4;

    explicit BaseWindowController(QObject *parent = nullptr);
    ~BaseWindowController() override;

    // ---- the objects every screen shares ----
    // The drive client (none while the service does not answer; asked again next time).
    static KVInfoController *sharedKVInfoController();
    static EcoSystemController &sharedEcoSystemController();
    static EcoSystemDelegate *ecoSystemDelegate();
    static EcoSystemView *ecoSystemView();
    static DriveRecordPtr targetDict();
    static QString targetVolume();
    static GaugeRegistry &sharedDictOfSourceGaugeViews();
    static GaugeRegistry &sharedDictOfDestinationGaugeViews();
    // The target's visible source gauge; the first source gauge under a volume name in the
    // registry's sorted drive order (the destination ones are the host's calls below).
    static GaugeView *targetSourceGauge();
    static GaugeView *sourceGaugeOfVolume(const QString &volume);
    static void resetGaugeTrackingRects();
    // The settings pages last chosen (0 at start).
    static int sharedSelectedSoftwareSetting();
    static void setSharedSelectedSoftwareSetting(int page);
    static int sharedSelectedDeviceSetting();
    static void setSharedSelectedDeviceSetting(int page);
    // Plan id -> its first inclusion filter's instance id, and the reverse; each setter replaces
    // its map whole.
    static QMap<QString, QString> sharedDictOfInclusionFilterIdByPlanId();
    static void setSharedDictOfInclusionFilterIdByPlanId(const QMap<QString, QString> &map);
    static QMap<QString, QString> sharedDictOfPlanIdByInclusionFilterId();
    static void setSharedDictOfPlanIdByInclusionFilterId(const QMap<QString, QString> &map);
    // Lists the daemon's registered plans and replaces both maps together; false (maps left as
    // they were) without a daemon connection.
    static bool destinationPathParts();

    // ---- the application's defaults ----
    // The ten keys and their registered values (the engine client's three among them).
    static QVariantMap registeredDefaults();
    // The store becomes the application's domain ("com.hvn.kestrove.plist" in the user's
    // preferences folder) and the defaults are registered; nothing is written.
    static void registerApplicationDefaults();
    static QString defaultsStorePath();

    // ---- the window ----
    QWidget *window() const { return _window; }
    void setWindow(QWidget *window);
    void doClose(QObject *sender = nullptr);
    void doMinimize(QObject *sender = nullptr);
    void doMaximize(QObject *sender = nullptr);
    void doInfo(QObject *sender = nullptr);
    void doPrivacyPolicy(QObject *sender = nullptr);
    // "https://<host>/?id=hvkestrove&type=privacypolicy&lang=<language>", every query value
    // escaped; empty when the host is.
    static QUrl privacyPolicyUrl(const QString &host, const QString &language);

    // ---- the guidance line ----
    QLabel *guidanceText() const { return _guidanceText; }
    void showGuidanceText();
    void hideGuidanceText() override;
    void setGuidanceTextColor(const QColor &color);
    void setGuidanceText(const QString &text);
    void setGuidanceText(const QString &text, int tag);
    // [text, number]: the workers' hand-over; nil or fewer than two elements do nothing.
    Q_INVOKABLE void setGuidanceTextArgs(const QVariantList &args);
    // The tag last stored with a text.
    int guidanceTag() const;

    // ---- progress by state ----
    bool allowMsgState(int state) const;
    void showProgTextForState(int state);
    void hideProgTextForState(int state) override;
    void setProgTextForState(int state, const QString &text);
    bool progtextisvisibleforstate(int state) const;
    void showprogtextforstate(int state);
    void hideprogtextforstate(int state);
    void showProgBarForState(int state, bool indeterminate);
    void hideProgBarForState(int state) override;
    void setProgBarValue(int state, double value);
    QProgressBar *progressBarForState(int state) const;
    bool progbarisvisibleforstate(int state) const;
    void showprogbarforstate(int state);
    void hideprogbarforstate(int state);
    QLabel *progTextForState(int state) const;
    // Whether the state's bar runs its indeterminate animation.
    bool progBarIsAnimating(int state) const;
    // The drive strip's refresh indicator.
    void animateProgressIndeterminateProgress() override;
    void deanimateProgressIndeterminateProgress() override;

    // ---- gauges ----
    void updateGaugeLockState();
    // The refresh button: refused while the shared tally scans or before the last one completed.
    void doUpdateGauges(QObject *sender);
    void doUpdateGauges() override { doUpdateGauges(nullptr); }
    // Whether this screen's refresh worker still runs.
    bool refreshIsRunning() const;

    // ---- fields ----
    bool fileTransferFlag() const { return _fileTransFlag; }
    void setFileTransferFlag(bool flag) override { _fileTransFlag = flag; }
    int selectedScreen() const override { return fSelectedScreen; }
    DirectoryView *directoryView() const { return fDirectoryView; }
    GaugeSideDetailController *sourceSideDetailController() const { return _sourceDetail; }
    QWidget *fAdvancedDisclosure() override { return _fAdvancedDisclosure; }
    QWidget *fAdvancedDisclosureLabel() override { return _fAdvancedDisclosureLabel; }
    QWidget *backupVolumeCB() override { return _backupVolumeCB; }
    const std::array<Store, 7> &tallyStore() const;
    BWCCat_Tolvane &engine() const { return *_tolvane; }
    // The engine client's fields.
    QString fMountPath() const;
    QString fPathPart1() const;
    bool driveHasSpace() const;
    bool eraseDriveIsUnderway() override { return BWCCat_Device::eraseDriveIsUnderway(); }
    int unlockDeviceIfNeeded() override { return BWCCat_Device::unlockDeviceIfNeeded(); }
    QStringList selectBackupLocation() override { return BWCCat_Device::selectBackupLocation(); }
    // The inventory's tally calls go to this screen's engine client.
    void finishTally() override;
    void createTallyThread() override;

    // ---- the engine client's host ----
    uid_t uid() const override { return _uid; }
    gid_t gid() const override { return _gid; }
    bool cancelBackup() const override { return fCancelBackup; }
    QString targetVolumeName() const override;
    QString targetMountPoint() const override;
    QString targetSerialNumber() const override;
    bool targetIsWriteProtected() const override;
    bool bootVolumeBackup() const override;
    DriveRecordPtr sourceVolumeRecord() const override;
    DeviceDictionaryPtr kvDeviceDict() const override;
    int runDialog(int state) override;
    int pressedPauseSegment() const override;
    void setPauseSegmentStates(int pauseSegment, int runSegment) override;
    void selectPauseSegment(int segment) override;
    void setApplyRevertDisabled(bool disabled) override;
    void openAdvancedView() override;
    bool tableIsSyncedWithPauseState() override;
    void syncPauseStateWithTable() override;
    void syncTableWithPreferredPauseState() override;
    int tableInSyncWithPlans() override;
    int selectedTabIndex() const override { return _fSelectedTab; }
    // The tab the main window shows, as the inventory asks it.
    int fSelectedTab() override { return _fSelectedTab; }
    void setFSelectedTab(int tab) { _fSelectedTab = tab; }
    void showGuidanceText(const QString &text) override;
    void setHelpFlowTag(const QString &tag) override;
    void showIndeterminateProgressForState(int state) override;
    void showProgTextForState(int state, const QString &text) override;
    // The determinate bar shown at `value` (0 to 1); a negative value keeps the bar's value, as the
    // retrieve screen's host (HVRetrieveScreenHost) passes it on.
    void showProgBarForState(int state, double value) override;
    void updateDirectoryViewTallyValues() override;
    GaugeSideDetailController *sourceSideDetail() const override { return _sourceDetail; }
    GaugeSideDetailController *destinationSideDetail() const override { return _destDetail; }
    GaugeView *targetItemVisibleSourceGauge() const override { return targetSourceGauge(); }
    // The target's visible destination gauge; the first destination gauge under a volume name.
    GaugeView *targetDestinationGauge() const override;
    GaugeView *destinationGaugeOfVolume(const QString &volume) const override;
    // A gauge's partner across the strip (the inventory's), or null.
    GaugeView *associatedGaugeView(const GaugeView *gauge) const override;

    // Fields of every screen, as the subclasses and the rooms above reach them.
    bool fCancelBackup = false;
    bool fInAdvancedState = false;
    std::array<int, kProgressStates> _textVisState{};
    std::array<int, kProgressStates> _barVisState{};
    int fSelectedScreen = 0;
    int _fSelectedTab = 0;
    QVariantList fArrayOfCenterPoints;
    std::unique_ptr<platform::ui::ModalSession> fSession;

    // The elements a subclass connects when it builds its window.
    QAbstractButton *_invertLabelCB = nullptr;
    QAbstractButton *_fAdvancedDisclosure = nullptr;
    QAbstractButton *_backupVolumeCB = nullptr;
    QLabel *_guidanceText = nullptr;
    QLabel *_progTextHome = nullptr;
    QLabel *_progTextBackup = nullptr;
    QLabel *_progTextRestore = nullptr;
    QLabel *_lastViewUpdate = nullptr;
    QLabel *_fAdvancedDisclosureLabel = nullptr;
    QLabel *fHeadingTextField = nullptr;
    QLineEdit *fEnterLabelTextField2 = nullptr;
    QLineEdit *fEnterLabelTextField = nullptr;
    QLabel *fDiskInfoLabel = nullptr;
    QLabel *fDiskInfoTextField = nullptr;
    QProgressBar *_progBarHome = nullptr;
    QProgressBar *_progBarBackup = nullptr;
    QProgressBar *_progBarRestore = nullptr;
    DirectoryView *fDirectoryView = nullptr;
    SegmentControl *fBackupPauseSegmentControl = nullptr;
    hvui::GradButton *_saveLabelButton = nullptr;
    hvui::GradButton *fApplyBackupButton = nullptr;
    hvui::GradButton *fRevertBackupButton = nullptr;
    hvui::GradButton *_refreshViewButton = nullptr;
    GaugeSideDetailController *_sourceDetail = nullptr;
    GaugeSideDetailController *_destDetail = nullptr;

protected:
    // Puts the shared drive strip into `parent`: 550 high across `width`, its top 82 below the
    // parent's top, with its spinner and scroll buttons, and points the side panels at its
    // pictures. Answers the strip, or nullptr when there is none.
    EcoSystemView *placeSharedDriveStrip(QWidget *parent, int width);

    BWCCat_Tolvane *engineClient() override { return _tolvane.get(); }
    GaugeView *firstSourceGauge() override;

private:
    struct RefreshRun;
    // The worker: drops the shared tally and clears its complete flag, has the main thread start
    // the source tally, waits for it to complete, then hands the category table's side-panel sync
    // to the main thread. It touches no widget.
    static void tallyUpdate(std::shared_ptr<RefreshRun> run);
    void stopRefresh();
    QLabel *textOf(int state) const;
    void placeGuidance(const QString &text, bool searchingCounts);

    bool _fileTransFlag = false;
    uid_t _uid = 0;
    gid_t _gid = 0;
    QWidget *_window = nullptr; // owned
    std::unique_ptr<BWCCat_Tolvane> _tolvane;
    std::shared_ptr<RefreshRun> _refresh;
};

} // namespace hvapp
