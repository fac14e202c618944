/*
 * Shared base for the application's window controllers: it owns one window and the widgets placed
 * in it, and forwards engine work to the object held in _tolvane, which gets a reference back to
 * the screen. Drive, gauge and target lookups go to a class-wide inventory whose first use must be
 * on the main thread. Progress calls take a state number, which selects a label and bar, while the
 * current screen number decides whether they may show. A manual refresh runs a worker thread that
 * clears the tally, has the main thread start a recount through a relay, waits within a bound,
 * then asks for a final table sync. That worker must be joined before its run or the screen goes
 * away.
 */
#include "app/shell/base/BaseWindowController.h"

#include "app/drives/client/KVInfoController.h"
#include "app/drives/inventory/EcoSystemController.h"
#include "app/drives/inventory/Util.h"
#include "app/drives/strip/EcoSystemItemController.h"
#include "app/drives/strip/EcoSystemView.h"
#include "app/drives/strip/GaugeRegistry.h"
#include "app/engine-client/BWCCat_Tolvane.h"
#include "app/engine-client/TLFileTally.h"
#include "app/mainwindow/categorytable/DirectoryView.h"
#include "app/views/controls/SegmentControl.h"
#include "app/views/ViewsHooks.h"
#include "app/views/gauges/GaugeView.h"
#include "platform/core/Logger.h"
#include "platform/core/Paths.h"
#include "platform/ui/MainBundle.h"
#include "platform/ui/ModalSession.h"
#include "platform/ui/UserDefaults.h"
#include "platform/ui/YUpGeometry.h"
#include "uikit/GradButton.h"
#include "uikit/HVFramelessDialogController.h"
#include "uikit/HVHelpViewController.h"
#include "uikit/HVStaticMethods.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QFont>
#include <QLabel>
#include <QLocale>
#include <QMetaObject>
#include <QPointer>
#include <QProgressBar>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>
#include <QWidget>

#include <chrono>
#include <functional>
#include <mutex>

#include <unistd.h>

namespace hvapp {

namespace {

using namespace std::chrono_literals;

QString localized(const char *key) { return platform::ui::MainBundle::localizedString(QString::fromLatin1(key)); }

// The class-wide objects are made on the main thread; a worker may use them afterwards only.
void madeOnMainThread(const char *what)
{
    // Passes as well when no application object exists yet. Q_ASSERT_X is normally compiled out of
    // release builds, so the check guards development runs and must not carry side effects.
    Q_ASSERT_X(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread(), what, "first use off the main thread");
    (void)what;
}

// Page numbers kept once for the whole process, so a page chosen on one screen is the one another
// screen reads.
struct SelectedSettings {
    int software = 0;
    int device = 0;
};

SelectedSettings &selectedSettings()
{
    // The initialiser runs once, so the thread check covers the first use only. The object is
    // never deleted, which keeps the reference valid even while other statics are being destroyed
    // at exit.
    static SelectedSettings *const settings = [] {
        madeOnMainThread("sharedSelectedSoftwareSetting");
        return new SelectedSettings;
    }();
    return *settings;
}

// A bar's indeterminate animation: a range of 0 to 0 runs it; the property keeps what was asked.
constexpr const char *kAnimatingProperty = "hvAnimating";
// A full bar is 1000 steps, so one step stands for 0.1 percent.
constexpr int kBarSteps = 1000;

// Turning the animation off restores the 0 to 1000 range only if the bar was really at 0 to 0; a
// bar already showing a value keeps its range and position.
void setAnimating(QProgressBar *bar, bool on)
{
    // Callers pass the result of progressBarForState directly, which is null for a state without a
    // bar.
    if (!bar)
        return;
    bar->setProperty(kAnimatingProperty, on);
    if (on)
        bar->setRange(0, 0);
    else if (bar->maximum() == 0)
        bar->setRange(0, kBarSteps);
}

void setVisible(QWidget *widget, bool visible)
{
    if (widget)
        widget->setVisible(visible);
}

// Guards the indexing of _textVisState and _barVisState; a state outside 0 to kProgressStates - 1
// must be turned away before the cast to size_t, where a negative number would become a huge
// index.
bool validState(int state) { return state >= 0 && state < BaseWindowController::kProgressStates; }

} // namespace

// What the refresh worker has the main thread do. It lives on the main thread and is the only one
// that reads the screen's pointer; the worker reaches it by queued calls without arguments, so no
// object the worker made crosses to the main thread.
class RefreshRelay : public QObject {
    Q_OBJECT
public:
    // The pointer turns null by itself when the screen is destroyed, so start and finish may be
    // handed null and have to test for it.
    explicit RefreshRelay(BaseWindowController *window) : _window(window) {}
    std::function<void(BaseWindowController *)> start;
    std::function<void(BaseWindowController *)> finish;
public slots:
    // Both callbacks must be set before the worker can post a call, since calling an empty
    // std::function throws.
    void startTally() { start(_window.data()); }
    void finishTally() { finish(_window.data()); }

private:
    QPointer<BaseWindowController> _window;
};

// One manual refresh: the worker's thread and what it shares with its screen. Made and destroyed
// on the main thread (the screen joins the worker before it lets go).
struct BaseWindowController::RefreshRun {
    // Deleting the relay also discards queued calls not yet delivered to it, so nothing from an
    // ended run reaches the screen later.
    std::unique_ptr<RefreshRelay> relay;
    std::atomic<bool> cancel{false};
    // Stored by the worker as its last act. It lets refreshIsRunning tell a finished run from a
    // live one, because the run object stays in place until the next stopRefresh.
    std::atomic<bool> done{false};
    bool started = false; // the recount was started (main thread)
    // Pairs with wake: cancel is set under this lock so that the worker cannot miss the
    // notification between testing the flag and going to sleep.
    std::mutex mutex;
    std::condition_variable wake;
    std::thread thread;
};

// The real user and group ids are recorded, not the effective ones.
BaseWindowController::BaseWindowController(QObject *parent)
    : QObject(parent), _uid(::getuid()), _gid(::getgid()), _tolvane(std::make_unique<BWCCat_Tolvane>(*this))
{
}

BaseWindowController::~BaseWindowController()
{
    // Has to come first: the worker's queued start call uses _tolvane, and destroying a
    // std::thread that is still joinable ends the process.
    stopRefresh();
    // The observations this screen holds: the inventory's delegate and the engine client's notices.
    EcoSystemController &inventory = EcoSystemController::sharedEcoSystemController();
    // Another screen may have become the delegate in the meantime, so the entry is cleared only if
    // it still points here.
    if (inventory.delegate() == static_cast<EcoSystemDelegate *>(this))
        inventory.setDelegate(nullptr);
    _tolvane.reset();
    fSession.reset();
    // The screen owns its window; deleting null is harmless if none was set.
    delete _window;
}

// ---- the objects every screen shares ----

KVInfoController *BaseWindowController::sharedKVInfoController()
{
    // The comma expression runs the thread check during the static's one-time initialisation, so
    // later calls from a worker skip it. The same pattern is used in the other shared accessors,
    // each with its own flag.
    static const bool first = (madeOnMainThread("sharedKVInfoController"), true);
    (void)first;
    return KVInfoController::shared();
}

EcoSystemController &BaseWindowController::sharedEcoSystemController()
{
    static const bool first = (madeOnMainThread("sharedEcoSystemController"), true);
    (void)first;
    return EcoSystemController::sharedEcoSystemController();
}

EcoSystemDelegate *BaseWindowController::ecoSystemDelegate() { return sharedEcoSystemController().delegate(); }
EcoSystemView *BaseWindowController::ecoSystemView() { return sharedEcoSystemController().fEcoSystemView(); }
DriveRecordPtr BaseWindowController::targetDict()
{
    // Called for its first-use thread check alone; the target itself comes from a static function
    // of the inventory.
    sharedEcoSystemController();
    return EcoSystemController::targetVolume();
}
QString BaseWindowController::targetVolume()
{
    // An empty string stands for "no target", so callers need no null check.
    const DriveRecordPtr target = targetDict();
    return target ? target->string(RecordKey::volume()) : QString();
}

GaugeRegistry &BaseWindowController::sharedDictOfSourceGaugeViews()
{
    static const bool first = (madeOnMainThread("sharedDictOfSourceGaugeViews"), true);
    (void)first;
    return GaugeRegistry::sharedDictOfSourceGaugeViews();
}

GaugeRegistry &BaseWindowController::sharedDictOfDestinationGaugeViews()
{
    static const bool first = (madeOnMainThread("sharedDictOfDestinationGaugeViews"), true);
    (void)first;
    return GaugeRegistry::sharedDictOfDestinationGaugeViews();
}

GaugeView *BaseWindowController::targetSourceGauge()
{
    sharedEcoSystemController();
    return EcoSystemController::targetSourceGauge();
}
GaugeView *BaseWindowController::sourceGaugeOfVolume(const QString &volume)
{
    return EcoSystemController::sourceGaugeOfVolume(volume);
}
GaugeView *BaseWindowController::targetDestinationGauge() const
{
    sharedEcoSystemController();
    return EcoSystemController::targetDestinationGauge();
}
GaugeView *BaseWindowController::destinationGaugeOfVolume(const QString &volume) const
{
    return EcoSystemController::destinationGaugeOfVolume(volume);
}
void BaseWindowController::resetGaugeTrackingRects() { EcoSystemController::resetGaugeTrackingRects(); }

int BaseWindowController::sharedSelectedSoftwareSetting() { return selectedSettings().software; }
void BaseWindowController::setSharedSelectedSoftwareSetting(int page) { selectedSettings().software = page; }
int BaseWindowController::sharedSelectedDeviceSetting() { return selectedSettings().device; }
void BaseWindowController::setSharedSelectedDeviceSetting(int page) { selectedSettings().device = page; }

// The plan-to-filter and filter-to-plan maps are passed on separately. Nothing here derives one
// from the other, so a caller that changes one direction has to set the other as well.
QMap<QString, QString> BaseWindowController::sharedDictOfInclusionFilterIdByPlanId()
{
    return BWCCat_Tolvane::sharedDictOfInclusionFilterIdByPlanId();
}
void BaseWindowController::setSharedDictOfInclusionFilterIdByPlanId(const QMap<QString, QString> &map)
{
    BWCCat_Tolvane::setSharedDictOfInclusionFilterIdByPlanId(map);
}
QMap<QString, QString> BaseWindowController::sharedDictOfPlanIdByInclusionFilterId()
{
    return BWCCat_Tolvane::sharedDictOfPlanIdByInclusionFilterId();
}
void BaseWindowController::setSharedDictOfPlanIdByInclusionFilterId(const QMap<QString, QString> &map)
{
    BWCCat_Tolvane::setSharedDictOfPlanIdByInclusionFilterId(map);
}
bool BaseWindowController::destinationPathParts() { return BWCCat_Tolvane::destinationPathParts(); }

// ---- defaults ----

QVariantMap BaseWindowController::registeredDefaults()
{
    QVariantMap defaults{{QStringLiteral("KestroveThrottlingSettingKey"), 1},
                         {QStringLiteral("KestroveAutoLaunchSettingKey"), 1},
                         {QStringLiteral("KestroveAutoCheckUpdatesSettingKey"), 1},
                         {QStringLiteral("KestroveForceAttachedDriveKey"), QStringLiteral("OS")},
                         {QStringLiteral("KestroveDaemonPausedKey"), 1},
                         {QStringLiteral("KestroveRelaunchingKey"), 0},
                         {QStringLiteral("KestroveRetrieveCancelDontShowKey"), 0}};
    const QVariantMap engine = BWCCat_Tolvane::defaultUserDefaults();
    // insert replaces an existing value, so where the engine registers a key that is also in the
    // list above, the engine's value wins.
    for (auto it = engine.begin(); it != engine.end(); ++it)
        defaults.insert(it.key(), it.value());
    return defaults;
}

QString BaseWindowController::defaultsStorePath()
{
    return platform::Paths::userPreferences() + QStringLiteral("/com.hvn.kestrove.plist");
}

void BaseWindowController::registerApplicationDefaults()
{
    platform::ui::UserDefaults &defaults = platform::ui::UserDefaults::standard();
    defaults.setStorePath(defaultsStorePath());
    defaults.registerDefaults(registeredDefaults());
}

// ---- the window ----

void BaseWindowController::setWindow(QWidget *window)
{
    // Without this test, setting the same window again would delete it and keep a dangling
    // pointer. Otherwise the old window is destroyed and the new one is owned from here on; null
    // just drops the old one.
    if (_window == window)
        return;
    delete _window;
    _window = window;
}

// Closing only hides the window; it stays alive and owned, and can be shown again with its
// contents.
void BaseWindowController::doClose(QObject *)
{
    if (_window)
        _window->hide();
}

void BaseWindowController::doMinimize(QObject *)
{
    if (_window)
        _window->showMinimized();
}

void BaseWindowController::doMaximize(QObject *) {}

void BaseWindowController::doInfo(QObject *)
{
    hvui::HVHelpViewController *help = Util::helpViewController();
    if (!help)
        return;
    // The page shown follows the flow tag stored in the help controller, the one setHelpFlowTag
    // changes as the user moves through a flow.
    help->setContent(help->flowTag());
    help->showWindow();
}

// Gives an empty URL when the host is empty or not valid, which doPrivacyPolicy takes as "nothing
// to open".
QUrl BaseWindowController::privacyPolicyUrl(const QString &host, const QString &language)
{
    if (host.isEmpty())
        return {};
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    // Strict mode rejects a malformed host instead of repairing it, and the validity test below
    // turns that into the empty result.
    url.setHost(host, QUrl::StrictMode);
    if (!url.isValid())
        return {};
    url.setPath(QStringLiteral("/"));
    QUrlQuery query;
    // Values are percent-encoded before they enter the query, so a delimiter inside one cannot
    // start a new item: "&" becomes "%26". A plain language such as "de" passes through unchanged
    // as lang=de.
    const auto escaped = [](const QString &value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); };
    query.addQueryItem(QStringLiteral("id"), escaped(QStringLiteral("hvkestrove")));
    query.addQueryItem(QStringLiteral("type"), escaped(QStringLiteral("privacypolicy")));
    query.addQueryItem(QStringLiteral("lang"), escaped(language));
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return url;
}

void BaseWindowController::doPrivacyPolicy(QObject *)
{
    const QString host = platform::ui::MainBundle::infoString(QStringLiteral("HVProductSiteHost"));
    // The locale name has the form language_COUNTRY, so "de_DE" is cut to "de".
    const QUrl url = privacyPolicyUrl(host, QLocale().name().left(2));
    if (url.isEmpty()) {
        KLOG_INFO(QStringLiteral("No product site set; privacy policy link not opened"));
        return;
    }
    QDesktopServices::openUrl(url);
}

// ---- the guidance line ----

void BaseWindowController::showGuidanceText() { setVisible(_guidanceText, true); }
void BaseWindowController::hideGuidanceText() { setVisible(_guidanceText, false); }

void BaseWindowController::setGuidanceTextColor(const QColor &color)
{
    if (!_guidanceText)
        return;
    // A copy of the palette is changed and set back, so the other colour roles stay as they were.
    // WindowText is the role a QLabel draws its text with by default.
    QPalette palette = _guidanceText->palette();
    palette.setColor(QPalette::WindowText, color);
    _guidanceText->setPalette(palette);
}

// Picks one of two horizontal positions from the text itself. The finding-files message goes to x
// 158 with width 820, ending at 978; other text goes to x 17 with width 842, ending at 859. The
// vertical position and height are kept. Callers must have checked _guidanceText for null.
void BaseWindowController::placeGuidance(const QString &text, bool searchingCounts)
{
    // The comparison is with the translated string, so only the exact localised message counts.
    // The searching message is wide only for the overload without a tag, which passes true.
    const bool wide = text == localized("HOME_NOTIFICATION_FINDINGFILES")
                      || (searchingCounts && text == localized("RETRIEVE_NOTIFICATION_SEARCHINGFORFILES"));
    CGRect frame = platform::ui::YUpGeometry::frameOf(_guidanceText);
    frame.origin.x = wide ? 158 : 17;
    frame.size.width = wide ? 820 : 842;
    platform::ui::YUpGeometry::setFrame(_guidanceText, frame);
}

void BaseWindowController::setGuidanceText(const QString &text)
{
    if (!_guidanceText)
        return;
    placeGuidance(text, true);
    // Plain text keeps QLabel from reading angle brackets in a message, for instance in a file
    // name, as markup.
    _guidanceText->setTextFormat(Qt::PlainText);
    _guidanceText->setText(text);
}

// Unlike the overload without a tag, this one records which message is showing. The other leaves
// the property alone, so guidanceTag goes on returning the last tag set here even after the text
// has changed.
void BaseWindowController::setGuidanceText(const QString &text, int tag)
{
    if (!_guidanceText)
        return;
    placeGuidance(text, false);
    _guidanceText->setTextFormat(Qt::PlainText);
    _guidanceText->setText(text);
    _guidanceText->setProperty("tag", tag);
}

// Takes the text and the tag packed in a list, in that order. A shorter list is ignored as a whole
// and further entries are not read; a second entry that is not a number gives tag 0.
void BaseWindowController::setGuidanceTextArgs(const QVariantList &args)
{
    if (args.size() < 2)
        return;
    showGuidanceText();
    setGuidanceText(args.at(0).toString(), args.at(1).toInt());
}

// Zero means no label or no tag set so far, and cannot be told apart from a tag that was set to 0.
int BaseWindowController::guidanceTag() const { return _guidanceText ? _guidanceText->property("tag").toInt() : 0; }

void BaseWindowController::showGuidanceText(const QString &text)
{
    showGuidanceText();
    setGuidanceText(text);
}

// ---- progress by state ----

bool BaseWindowController::allowMsgState(int state) const
{
    // The screen number decides which states may appear. Screen 1 lets backup, scan and tally
    // through but not retrieve; screen 2 lets only retrieve through; screen 0 only tally.
    const int screen = fSelectedScreen;
    switch (state) {
    case ps_Backup:
        return screen == 1 || screen == 18 || screen == 27;
    case ps_Scan:
        return screen != 0 && screen != 2;
    case ps_Tally:
        return screen == 0 || screen == 1 || screen == 18 || screen == 26;
    case ps_Retrieve:
        return screen == 2;
    default:
        return false;
    }
}

// Scan and tally share the home label, and likewise the home bar in progressBarForState. Text set
// for one replaces the other's, and hiding one hides the widget for both. Unknown states give
// null, which the callers tolerate.
QLabel *BaseWindowController::textOf(int state) const
{
    switch (state) {
    case ps_Backup:
        return _progTextBackup;
    case ps_Scan:
    case ps_Tally:
        return _progTextHome;
    case ps_Retrieve:
        return _progTextRestore;
    default:
        return nullptr;
    }
}

QLabel *BaseWindowController::progTextForState(int state) const { return textOf(state); }

QProgressBar *BaseWindowController::progressBarForState(int state) const
{
    switch (state) {
    case ps_Backup:
        return _progBarBackup;
    case ps_Scan:
    case ps_Tally:
        return _progBarHome;
    case ps_Retrieve:
        return _progBarRestore;
    default:
        return nullptr;
    }
}

void BaseWindowController::showProgTextForState(int state)
{
    if (!validState(state))
        return;
    // Recorded before the screen is consulted, so progtextisvisibleforstate reports what was asked
    // for even where the label stays hidden.
    _textVisState[size_t(state)] = 1;
    if (allowMsgState(state))
        setVisible(textOf(state), true);
}

void BaseWindowController::hideProgTextForState(int state)
{
    if (!validState(state))
        return;
    _textVisState[size_t(state)] = 0;
    // Hiding needs no screen check, as it is harmless on a screen where the label was never
    // allowed to show.
    setVisible(textOf(state), false);
}

void BaseWindowController::setProgTextForState(int state, const QString &text)
{
    if (QLabel *label = textOf(state)) {
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
    }
}

// Answers from the recorded request, not from the widget. After hideProgTextForState(ps_Scan) the
// shared home label is hidden, yet a request made earlier for ps_Tally still reads as visible.
bool BaseWindowController::progtextisvisibleforstate(int state) const
{
    return validState(state) && _textVisState[size_t(state)] == 1;
}

// The all-lower-case variants move only the widget: they neither change the recorded state nor ask
// allowMsgState. Using them in place of the mixed-case ones leaves the record as it was.
void BaseWindowController::showprogtextforstate(int state) { setVisible(textOf(state), true); }
void BaseWindowController::hideprogtextforstate(int state) { setVisible(textOf(state), false); }

void BaseWindowController::showProgBarForState(int state, bool indeterminate)
{
    if (!validState(state))
        return;
    // As with the text, the request is kept even if this state has no bar or the screen does not
    // allow it.
    _barVisState[size_t(state)] = 1;
    QProgressBar *bar = progressBarForState(state);
    if (!bar)
        return;
    if (indeterminate) {
        setAnimating(bar, true);
    } else {
        setAnimating(bar, false);
        // Needed besides setAnimating, which leaves a bar that was not animating with its own
        // range; setProgBarValue counts on 0 to 1000.
        bar->setRange(0, kBarSteps);
    }
    if (allowMsgState(state))
        bar->show();
}

void BaseWindowController::hideProgBarForState(int state)
{
    if (!validState(state))
        return;
    _barVisState[size_t(state)] = 0;
    QProgressBar *bar = progressBarForState(state);
    // Stops the animation too, so progBarIsAnimating turns false and the next value set on the bar
    // is not ignored.
    setAnimating(bar, false);
    setVisible(bar, false);
}

void BaseWindowController::setProgBarValue(int state, double value)
{
    QProgressBar *bar = progressBarForState(state);
    // A maximum of 0 marks a running indeterminate animation; a value is dropped then, so a late
    // update cannot disturb it.
    if (!bar || bar->maximum() == 0)
        return;
    // The fraction is limited to 0 to 1, scaled and rounded to the nearest step: 0.3337 gives
    // 333.7, plus 0.5 is 334.2, cut to 334. An input of 1.7 ends at 1000.
    bar->setValue(int(std::clamp(value, 0.0, 1.0) * kBarSteps + 0.5));
}

bool BaseWindowController::progbarisvisibleforstate(int state) const
{
    return validState(state) && _barVisState[size_t(state)] == 1;
}

void BaseWindowController::showprogbarforstate(int state) { setVisible(progressBarForState(state), true); }
void BaseWindowController::hideprogbarforstate(int state) { setVisible(progressBarForState(state), false); }

bool BaseWindowController::progBarIsAnimating(int state) const
{
    const QProgressBar *bar = progressBarForState(state);
    // Reads the property set by setAnimating, not the range; a bar that was never animated has no
    // such property and yields false.
    return bar && bar->property(kAnimatingProperty).toBool();
}

void BaseWindowController::animateProgressIndeterminateProgress()
{
    EcoSystemController &inventory = sharedEcoSystemController();
    // The flag is set even without a spinner widget, so the inventory knows the activity state in
    // either case.
    inventory.setFRefreshProgressIndicatorIsActive(true);
    if (QProgressBar *spinner = inventory.fRefreshProgressIndicator())
        spinner->show();
}

void BaseWindowController::deanimateProgressIndeterminateProgress()
{
    EcoSystemController &inventory = sharedEcoSystemController();
    inventory.setFRefreshProgressIndicatorIsActive(false);
    if (QProgressBar *spinner = inventory.fRefreshProgressIndicator())
        spinner->hide();
}

// The engine client's progress calls.
void BaseWindowController::showIndeterminateProgressForState(int state) { showProgBarForState(state, true); }

void BaseWindowController::showProgTextForState(int state, const QString &text)
{
    // The text goes in before the label is shown, so a hidden label does not appear with its
    // previous message.
    setProgTextForState(state, text);
    showProgTextForState(state);
}

void BaseWindowController::showProgBarForState(int state, double value)
{
    // Must precede the value: it ends any animation and restores the 0 to 1000 range, without
    // which setProgBarValue would drop the number.
    showProgBarForState(state, false);
    // A negative value is the retrieve flow's "not known yet": the bar keeps what it shows.
    if (value >= 0)
        setProgBarValue(state, value);
}

// ---- gauges ----

void BaseWindowController::updateGaugeLockState()
{
    EcoSystemView *strip = ecoSystemView();
    if (!strip)
        return;
    const QList<EcoSystemItemController *> buttons = strip->fArrayOfDestinationDiskButtons();
    const QList<GaugeView *> gauges = strip->fDestinationGaugeArray();
    KVInfoController *client = sharedKVInfoController();
    // Buttons and gauges belong together by position. The loop stops at the shorter list, and a
    // missing button, record or gauge skips that pair without shifting the others.
    for (qsizetype i = 0; i < buttons.size() && i < gauges.size(); ++i) {
        GaugeView *gauge = gauges.at(i);
        const DriveRecordPtr record = buttons.at(i) ? buttons.at(i)->identifier() : nullptr;
        if (!gauge || !record)
            continue;
        // The old flags are read before they are overwritten, so that only a gauge whose lock or
        // write protection changed is repainted. A new volume path alone triggers no repaint here.
        const bool wasLocked = gauge->isLocked();
        const bool wasReadOnly = gauge->isNTFS();
        const int status = Util::encryptionStatusWithClient(client, record->string(RecordKey::serial()));
        // The volume's real mount point, as the inventory recorded it.
        gauge->setVolumePath(record->string(RecordKey::mountpoint()));
        // Only the encryption status values 1 and 6 count as locked; any other status unlocks the
        // gauge.
        gauge->setIsLocked(status == 1 || status == 6);
        // The NTFS flag carries the result of the software write-protection test, not a look at
        // the file system itself.
        gauge->setIsNTFS(hvui::HVStaticMethods::volumeIsSoftwareWriteProtected(record->string(RecordKey::volume())));
        if (gauge->isLocked() != wasLocked || gauge->isNTFS() != wasReadOnly)
            gauge->update();
    }
}

// A finished run is kept until the next stopRefresh, so having a run object is not enough to mean
// that a refresh is going on.
bool BaseWindowController::refreshIsRunning() const { return _refresh && !_refresh->done.load(); }

void BaseWindowController::doUpdateGauges(QObject *)
{
    const std::shared_ptr<TLFileTally> tally = BWCCat_Tolvane::sharedFileTally();
    // Refuses while a tally is scanning or the last one is not marked complete. The worker clears
    // that mark, so a second press during a recount normally ends here; one that comes before the
    // clearing passes and replaces the first run through stopRefresh.
    if ((tally && tally->isScanning()) || !BWCCat_Tolvane::tallyIsComplete())
        return;
    if (EcoSystemView *strip = ecoSystemView()) {
        for (GaugeView *gauge : strip->fSourceGaugeArray()) {
            if (gauge)
                gauge->update();
        }
    }
    updateGaugeLockState();

    // Joins the previous worker before its run is replaced; a finished thread is still joinable
    // and must not be destroyed in that state.
    stopRefresh();
    _refresh = std::make_shared<RefreshRun>();
    // Created here, on the main thread, because a QObject's thread decides where its queued calls
    // run.
    _refresh->relay = std::make_unique<RefreshRelay>(this);
    // The raw pointer is deliberate: the run owns the relay and the relay owns this function, so a
    // shared pointer would form a cycle and the run would never be freed. The relay cannot outlive
    // the run, which keeps the pointer valid.
    _refresh->relay->start = [run = _refresh.get()](BaseWindowController *window) {
        if (!window)
            return;
        // From this point stopRefresh no longer sets the complete flag back itself, because a
        // recount is under way.
        run->started = true;
        window->_tolvane->tallySourceVol();
    };
    _refresh->relay->finish = [](BaseWindowController *window) {
        if (window && window->fDirectoryView)
            window->fDirectoryView->syncGaugeSideDetailsWithTableSelectionState();
    };
    // Started last, once the relay and both callbacks are in place. The thread holds its own share
    // of the run, so the mutex and flags it uses stay alive until it ends.
    _refresh->thread = std::thread([run = _refresh] { tallyUpdate(run); });

    if (_lastViewUpdate) {
        QFont font(QStringLiteral("Helvetica"));
        font.setPixelSize(10);
        _lastViewUpdate->setFont(font);
        const QLocale locale;
        // The time shown is that of the request; the recount has only just been set going.
        const QDateTime now = QDateTime::currentDateTime();
        QString text = localized("BACKUP_LABEL_LASTUPDATED");
        const QStringList values{locale.toString(now.date(), QLocale::ShortFormat),
                                 locale.toString(now.time(), QLocale::ShortFormat)};
        QString filled;
        // Fills the "%@" marks in order, date first, then time. A text with two marks splits into
        // three pieces, giving piece, date, piece, time, piece. A third mark would become empty,
        // as value() returns an empty string past the end.
        const QStringList pieces = text.split(QStringLiteral("%@"));
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            filled += pieces.at(i);
            if (i + 1 < pieces.size())
                filled += values.value(i);
        }
        _lastViewUpdate->setTextFormat(Qt::PlainText);
        _lastViewUpdate->setText(filled);
    }
}

// Runs on the worker thread and touches no screen object: it works on the run and the engine's
// class-wide tally state, and reaches the main thread only through the relay.
void BaseWindowController::tallyUpdate(std::shared_ptr<RefreshRun> run)
{
    BWCCat_Tolvane::releaseSharedFileTally();
    // Cleared before the start call is posted. Otherwise the wait below would see the previous
    // tally's mark and end at once, or the clearing could wipe out the new tally's result.
    BWCCat_Tolvane::setTallyIsComplete(false);
    // The tally's own thread is started from the main thread (its inputs are the main thread's).
    QMetaObject::invokeMethod(run->relay.get(), "startTally", Qt::QueuedConnection);
    {
        std::unique_lock<std::mutex> lock(run->mutex);
        // One fixed end time for the whole wait, on the steady clock, so changes to the system
        // time neither stretch nor shorten it.
        const auto bound = std::chrono::steady_clock::now() + BWCCat_Tolvane::kTallyWaitBound;
        while (!run->cancel.load() && !BWCCat_Tolvane::tallyIsComplete()) {
            // Sleeps at most 100 ms at a time, since completion is a flag that is polled here and
            // only a cancel notifies wake. An early or spurious wake-up just tests the loop
            // condition again; the loop gives up only after a timeout at or past the bound.
            if (run->wake.wait_until(lock, std::min(bound, std::chrono::steady_clock::now() + 100ms))
                    == std::cv_status::timeout
                && std::chrono::steady_clock::now() >= bound)
                break;
        }
    }
    // Reached after completion and also when the bound ran out, so the table is synced in both
    // cases; only a cancelled run skips it.
    if (!run->cancel.load()) {
        // Names the relay's slot, which syncs the directory view, and not this class's own
        // finishTally, which forwards to _tolvane.
        QMetaObject::invokeMethod(run->relay.get(), "finishTally", Qt::QueuedConnection);
    }
    run->done.store(true);
}

// Safe to call with no run. It blocks the main thread until the worker ends, which cannot
// deadlock, because the worker's calls to the main thread are queued and never waited for.
void BaseWindowController::stopRefresh()
{
    if (!_refresh)
        return;
    {
        std::lock_guard<std::mutex> lock(_refresh->mutex);
        _refresh->cancel.store(true);
    }
    _refresh->wake.notify_all();
    // The join comes before the flag is touched below, so the worker's own clearing cannot land
    // after it and undo it.
    if (_refresh->thread.joinable())
        _refresh->thread.join();
    // A refresh stopped before its recount started counts nothing: the worker cleared the complete
    // flag, which is set back, or the refusal rule would refuse every later refresh.
    if (!_refresh->started)
        BWCCat_Tolvane::setTallyIsComplete(true);
    // With the thread gone this is the last share, so the run and its relay are destroyed here on
    // the main thread, along with any start or finish call still queued.
    _refresh.reset();
}

GaugeView *BaseWindowController::firstSourceGauge()
{
    EcoSystemView *strip = ecoSystemView();
    if (!strip)
        return nullptr;
    const QList<GaugeView *> gauges = strip->fSourceGaugeArray();
    return gauges.isEmpty() ? nullptr : gauges.first();
}

// ---- fields ----

const std::array<Store, 7> &BaseWindowController::tallyStore() const { return _tolvane->tallyStore(); }
QString BaseWindowController::fMountPath() const { return _tolvane->fMountPath(); }
QString BaseWindowController::fPathPart1() const { return _tolvane->fPathPart1(); }
bool BaseWindowController::driveHasSpace() const { return _tolvane->driveHasSpace(); }

void BaseWindowController::finishTally() { _tolvane->finishTally(); }
void BaseWindowController::createTallyThread() { _tolvane->createTallyThread(); }

// ---- the engine client's host ----

QString BaseWindowController::targetVolumeName() const { return targetVolume(); }
QString BaseWindowController::targetMountPoint() const
{
    // Mount point and serial number follow the same rule as targetVolume: an empty string when no
    // target is chosen.
    const DriveRecordPtr target = targetDict();
    return target ? target->string(RecordKey::mountpoint()) : QString();
}
QString BaseWindowController::targetSerialNumber() const
{
    const DriveRecordPtr target = targetDict();
    return target ? target->string(RecordKey::serial()) : QString();
}
bool BaseWindowController::targetIsWriteProtected() const
{
    return hvui::HVStaticMethods::volumeIsSoftwareWriteProtected(targetVolume());
}
bool BaseWindowController::bootVolumeBackup() const { return sharedEcoSystemController().bootVolumeBackup(); }
DriveRecordPtr BaseWindowController::sourceVolumeRecord() const
{
    EcoSystemController &inventory = sharedEcoSystemController();
    const QList<EcoSystemItemController *> sources = inventory.arrayOfSourceItems();
    // Only the first source item counts as the source volume; an empty list or a null first entry
    // gives a null record.
    return sources.isEmpty() || !sources.first() ? nullptr : sources.first()->identifier();
}
DeviceDictionaryPtr BaseWindowController::kvDeviceDict() const { return sharedEcoSystemController().fKvDeviceDict(); }

GaugeView *BaseWindowController::associatedGaugeView(const GaugeView *gauge) const
{
    return sharedEcoSystemController().findAssociatedGaugeView(gauge);
}

int BaseWindowController::runDialog(int state)
{
    auto dialog = hvui::HVFramelessDialogController::create();
    dialog->doStateChange(state);
    return dialog->runModal();
}

int BaseWindowController::pressedPauseSegment() const
{
    // Returns -1 when this screen has no pause control, so that it cannot be mistaken for a
    // segment index.
    return fBackupPauseSegmentControl ? fBackupPauseSegmentControl->pressedState() : -1;
}
void BaseWindowController::setPauseSegmentStates(int pauseSegment, int runSegment)
{
    if (!fBackupPauseSegmentControl)
        return;
    // Sets the two segments to opposite states, with the run segment as the active one; the
    // indexes come from the caller.
    fBackupPauseSegmentControl->setState(pauseSegment, 0);
    fBackupPauseSegmentControl->setState(runSegment, 1);
}
void BaseWindowController::selectPauseSegment(int segment)
{
    if (fBackupPauseSegmentControl)
        fBackupPauseSegmentControl->selectButtonAtIndex(segment);
}
void BaseWindowController::setApplyRevertDisabled(bool disabled)
{
    if (fApplyBackupButton)
        fApplyBackupButton->setFDisabledFlag(disabled);
    if (fRevertBackupButton)
        fRevertBackupButton->setFDisabledFlag(disabled);
}
void BaseWindowController::openAdvancedView()
{
    // The click is sent only while the screen is not in the advanced state, so repeated calls do
    // not press the disclosure again once it is open.
    if (_fAdvancedDisclosure && !fInAdvancedState)
        _fAdvancedDisclosure->click();
}
bool BaseWindowController::tableIsSyncedWithPauseState()
{
    // A screen without a directory view counts as in sync, since there is no table that could
    // disagree. tableInSyncWithPlans follows the same rule but answers 1 or 0.
    return !fDirectoryView || fDirectoryView->tableIsSyncedWithPauseState();
}
void BaseWindowController::syncPauseStateWithTable()
{
    if (fDirectoryView)
        fDirectoryView->syncPauseStateWithTable();
}
void BaseWindowController::syncTableWithPreferredPauseState()
{
    if (fDirectoryView)
        fDirectoryView->syncTableWithPreferredPauseState();
}
int BaseWindowController::tableInSyncWithPlans() { return !fDirectoryView || fDirectoryView->tableInSyncWithPlans() ? 1 : 0; }
void BaseWindowController::setHelpFlowTag(const QString &tag)
{
    if (hvui::HVHelpViewController *help = Util::helpViewController())
        help->setFlowTag(tag);
}
void BaseWindowController::updateDirectoryViewTallyValues()
{
    if (fDirectoryView)
        fDirectoryView->updateDirectoryViewTallyValues();
}

// There is a single strip for the whole application, so placing it here takes it away from the
// screen that had it before. Returns null, with nothing moved, when the strip or the parent is
// missing.
EcoSystemView *BaseWindowController::placeSharedDriveStrip(QWidget *parent, int width)
{
    EcoSystemController &inventory = sharedEcoSystemController();
    EcoSystemView *strip = inventory.fEcoSystemView();
    if (!strip || !parent)
        return nullptr;
    strip->setParent(parent);
    // Coordinates count upwards from the bottom. In a parent 700 high the strip starts at 68 and
    // its top is at 618, which leaves 82 free above it at any parent height.
    platform::ui::YUpGeometry::setFrame(strip, platform::ui::CGRect(0, parent->height() - 632, width, 550));
    // Read after the frame is set, since the offsets below are measured down from the strip's new
    // top: at a height of 550 the spinner's lower edge lies at 490.
    const double E = strip->height();
    if (QWidget *spinner = inventory.fRefreshProgressIndicator())
        platform::ui::YUpGeometry::setFrame(spinner, platform::ui::CGRect(20, E - 60, 16, 16));
    if (QWidget *left = inventory.scrollLeftButton())
        platform::ui::YUpGeometry::setFrame(left, platform::ui::CGRect(195, E - 68, 20, 20));
    if (QWidget *right = inventory.scrollRightButton())
        platform::ui::YUpGeometry::setFrame(right, platform::ui::CGRect(750, E - 68, 20, 20));
    // Required even if the strip was visible before, because QWidget::setParent hides the widget
    // it moves.
    strip->show();
    // The side panels stand beside the strip's pictures: their centres in the window's
    // coordinates (y up; the panels use x only).
    QPointer<EcoSystemView> guardedStrip(strip);
    // The hook below is global and can outlive this screen, so it holds guarded pointers that turn
    // null when the strip or the window is destroyed.
    QPointer<QWidget> top(parent->window());
    ViewsHooks::pictureCentres = [guardedStrip, top]() -> std::vector<platform::ui::CGPoint> {
        std::vector<platform::ui::CGPoint> centres;
        // Also gives no centres once the strip has moved to another window. The test matters for
        // mapTo too, which requires the target to be an ancestor of the strip.
        if (!guardedStrip || !top || guardedStrip->window() != top)
            return centres;
        for (const QPointF &centre : guardedStrip->fArrayOfImageCenterPoints()) {
            const QPoint inWindow = guardedStrip->mapTo(top, QPoint(qRound(centre.x()), guardedStrip->height()));
            // Qt counts y downwards, so it is subtracted from the window height to get the upward
            // coordinate: y 600 in a window 700 high becomes 100.
            centres.push_back({double(inWindow.x()), double(top->height() - inWindow.y())});
        }
        return centres;
    };
    return strip;
}

} // namespace hvapp

#include "BaseWindowController.moc"
