/*
 * Builds a query from the application, the target drive and the system, sends it to the products
 * server and turns the reply into an outcome. Control alternates with the web worker: check()
 * gathers the values, a first job tests reachability, approve() decides whether to go on, a second
 * job fetches and classifies, and conclude() tells the user. The paths that set _running end in
 * finish(), which clears it, frees the button and emits the signal.
 */
#include "app/settings/SoftwareUpdateCheck.h"

#include "app/settings/Reachability.h"
#include "app/settings/WebEndpoints.h"
#include "app/settings/WebRequestWindow.h"
#include "platform/core/Logger.h"
#include "platform/core/TLFormat.h"
#include "platform/ui/MainBundle.h"
#include "platform/ui/UserDefaults.h"
#include "uikit/GradButton.h"
#include "uikit/HVStaticMethods.h"

#include <QDesktopServices>
#include <QTimer>

#include <algorithm>

namespace hvapp {

using platform::ui::MainBundle;

namespace {

QString updateText(const char *key) { return MainBundle::localizedString(QString::fromLatin1(key)); }

QString applicationVersion()
{
    QString version = MainBundle::infoString(QStringLiteral("CFBundleShortVersionString"));
    const QString prefix = QStringLiteral("HV Kestrove v");
    if (version.startsWith(prefix))
        version = version.mid(prefix.size());
    return version;
}

const char *updateOutcomeName(SoftwareUpdateCheck::Outcome outcome)
{
    switch (outcome) {
    case SoftwareUpdateCheck::Outcome::NotConnected: return "not connected";
    case SoftwareUpdateCheck::Outcome::UpToDate: return "up to date";
    case SoftwareUpdateCheck::Outcome::NewVersion: return "newer version";
    case SoftwareUpdateCheck::Outcome::ServerUnavailable: return "server unavailable";
    }
    return "?";
}

} // namespace

SoftwareUpdateCheck::SoftwareUpdateCheck(WebRequestWindow &window, const Reachability &reachability, QObject *parent)
    : QObject(parent), _window(window), _reachability(reachability)
{
}

SoftwareUpdateCheck::~SoftwareUpdateCheck() = default;

void SoftwareUpdateCheck::scheduleAutomaticCheck()
{
    if (platform::ui::UserDefaults::standard().valueForKeyPath(QStringLiteral("values.KestroveAutoCheckUpdatesSettingKey")).toInt() == 0)
        return;
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(kAutomaticCheckMilliseconds);
    timer->setProperty("userInfo", QStringLiteral("silent"));
    // The timer passes itself as sender, so doUpdateSoftware() finds the "silent" property on it.
    // Deletion is deferred because the timer is still emitting; the QPointer member turns null
    // once it is gone.
    connect(timer, &QTimer::timeout, this, [this, timer] {
        doUpdateSoftware(timer);
        timer->deleteLater();
    });
    timer->start();
    _autoUpdateTimer = timer;
}

void SoftwareUpdateCheck::doUpdateSoftware(QObject *sender)
{
    bool silent = false;
    if (qobject_cast<hvui::GradButton *>(sender)) {
        // The timer is stopped at once because deleteLater() acts only when control is back in the
        // event loop, and a timeout could still start a second check.
        if (_autoUpdateTimer) {
            _autoUpdateTimer->stop();
            _autoUpdateTimer->deleteLater();
            _autoUpdateTimer = nullptr;
        }
    } else if (sender && sender->property("userInfo").toString() == QLatin1String("silent")) {
        silent = true;
    }
    check(silent);
}

void SoftwareUpdateCheck::check(bool silent)
{
    // A request during a running check is dropped, not queued, and emits no checkFinished of its
    // own.
    if (_running)
        return;
    const QString productsHost = WebEndpoints::setting(WebEndpoints::kProductSiteHost);
    const QString reachHost = WebEndpoints::hostName(WebEndpoints::setting(WebEndpoints::kUpdateReachabilityHost));
    // The values are read before the worker starts, because they come from the window and its
    // target; a drive change during the check does not alter the query.
    const QUrl query = queryAddress(productsHost, currentValues(_window));
    _running = true;
    setButtonDisabled(true);
    // With a setting missing there is nothing to probe, so approve() is called directly with class
    // 0. In this branch checkFinished can be emitted before check() returns.
    if (query.isEmpty() || reachHost.isEmpty()) {
        KLOG_INFO(QStringLiteral("<FrontParlorController> doUpdateSoftware:> no update server set"));
        approve(0, reachHost, query, silent);
        return;
    }
    // The job uses the object through this pointer, so the Reachability given to the constructor
    // has to outlive a running check.
    const Reachability *reachability = &_reachability;
    runOnWebWorker(this, [this, reachability, reachHost, query, silent]() -> std::function<void()> {
        const int reachClass = reachability->howAmIReachingHost(reachHost);
        return [this, reachClass, reachHost, query, silent] { approve(reachClass, reachHost, query, silent); };
    });
}

void SoftwareUpdateCheck::approve(int reachClass, const QString &reachHost, const QUrl &query, bool silent)
{
    if (query.isEmpty() || !connectivityApprovedForClass(reachClass, reachHost, false, _window.alertParent())) {
        if (!silent) {
            _window.setGuidanceTextColor(hvui::HVStaticMethods::gray70Color());
            _window.setGuidanceText(updateText("SETTINGS_ERROR_NOTCONNECTED"));
            _window.runKitDialog(18, updateText("SETTINGS_BUTTON_UPDATESOFTWARE"));
        }
        finish(Outcome::NotConnected);
        return;
    }
    // Host and time-out are copied before the job starts, so the worker reads neither the settings
    // nor the members.
    const QString productsHost = WebEndpoints::setting(WebEndpoints::kProductSiteHost);
    const int timeout = _timeoutSeconds;
    runOnWebWorker(this, [this, query, productsHost, timeout, silent]() -> std::function<void()> {
        const WebReply reply = fetchWebReply(query, timeout, kLargestReply);
        const Verdict verdict = classifyReply(reply, productsHost);
        if (!reply.transferred)
            KLOG_INFO(QStringLiteral("<FrontParlorController> doUpdateSoftware:> no answer: %1").arg(reply.errorText));
        return [this, verdict, silent] { conclude(verdict, silent); };
    });
}

void SoftwareUpdateCheck::conclude(const Verdict &verdict, bool silent)
{
    // A newer version is announced even in a silent check; the other outcomes are shown only when
    // the check is manual.
    if (verdict.outcome == Outcome::NewVersion) {
        _window.setGuidanceText(updateText("SETTINGS_NOTIFICATION_NEWSOFTWAREAVAILABLE"));
        const int button = _window.runKitDialog(11, updateText("SETTINGS_NOTIFICATION_NEWSOFTWAREAVAILABLE"));
        // Only button 2 opens the page. The host is compared again with the setting as it stands
        // after the dialog closes, in addition to the test in classifyReply().
        if (button == 2 && WebEndpoints::isOnHost(verdict.address, WebEndpoints::setting(WebEndpoints::kProductSiteHost)))
            QDesktopServices::openUrl(verdict.address);
    } else if (!silent) {
        _window.setGuidanceTextColor(hvui::HVStaticMethods::gray70Color());
        _window.setGuidanceText(updateText(verdict.outcome == Outcome::UpToDate ? "SETTINGS_NOTIFICATION_UPTODATE"
                                                                              : "SETTINGS_ERROR_SERVERUNAVAILABLE"));
    }
    finish(verdict.outcome);
}

void SoftwareUpdateCheck::finish(Outcome outcome)
{
    KLOG_INFO(QStringLiteral("<FrontParlorController> doUpdateSoftware:> %1").arg(QString::fromLatin1(updateOutcomeName(outcome))));
    // Cleared before the signal, so a slot connected to checkFinished can start the next check
    // directly.
    _running = false;
    setButtonDisabled(false);
    emit checkFinished(outcome);
}

void SoftwareUpdateCheck::setButtonDisabled(bool disabled)
{
    // A kit button has its own disabled flag and needs a repaint; another button uses Qt's enabled
    // state.
    if (auto *kit = qobject_cast<hvui::GradButton *>(_button.data())) {
        kit->setFDisabledFlag(disabled);
        kit->update();
    } else if (_button) {
        _button->setEnabled(!disabled);
    }
}

SoftwareUpdateCheck::QueryValues SoftwareUpdateCheck::currentValues(const WebRequestWindow &window)
{
    QueryValues values;
    values.version = applicationVersion();
    const DriveRecordPtr target = window.targetRecord();
    // Hexadecimal with at least two digits, padded to four places: 5 gives 05 after two spaces,
    // 0x123 gives 123 after one, and no target gives 00 after two.
    values.firmware = TLFormat::format(QStringLiteral("%4.2X"), target ? target->value(RecordKey::firmware()).toLongLong() : 0LL);
    values.system = hvui::HVStaticMethods::operatingSystem();
    values.language = hvui::HVStaticMethods::threeLetterCodeForLanguageCode(MainBundle::preferredLanguage());
    values.product = target ? target->string(RecordKey::productid()) : QStringLiteral("unknown");
    values.vcd = window.vcdVersion();
    return values;
}

QUrl SoftwareUpdateCheck::queryAddress(const QString &productsHost, const QueryValues &values)
{
    using WebEndpoints::escaped;
    // Each value is escaped by itself, so an "&" inside one cannot start another parameter.
    const QString query = QStringLiteral("id=hvkestrove&type=autoupdate&ver=") + escaped(values.version)
                          + QStringLiteral("&fw=") + escaped(values.firmware) + QStringLiteral("&os=")
                          + escaped(QStringLiteral("OSX") + values.system) + QStringLiteral("&swlang=") + escaped(values.language)
                          + QStringLiteral("&product=") + escaped(values.product) + QStringLiteral("&vcd=") + escaped(values.vcd);
    return WebEndpoints::address(productsHost, QString(), query);
}

SoftwareUpdateCheck::Verdict SoftwareUpdateCheck::classifyReply(const WebReply &reply, const QString &productsHost)
{
    // The verdict starts as ServerUnavailable, so an early return that sets no outcome means
    // exactly that.
    Verdict verdict;
    // A body of 4096 bytes passes, one of 4097 does not. The character test refuses zero bytes and
    // those from 0x80 up, whether char is signed or not.
    if (!reply.transferred || reply.status != 200 || reply.body.isEmpty() || reply.body.size() > kLargestReply
        || !std::all_of(reply.body.begin(), reply.body.end(), [](char c) { return c > 0 && static_cast<unsigned char>(c) < 0x80; }))
        return verdict;
    const QString text = QString::fromLatin1(reply.body);
    // This test comes before the address test, so an address containing the word also counts as up
    // to date. Case matters.
    if (text.contains(QLatin1String("currentversion"))) {
        verdict.outcome = Outcome::UpToDate;
        return verdict;
    }
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || std::any_of(trimmed.begin(), trimmed.end(), [](QChar c) { return c.isSpace(); }))
        return verdict;
    const QUrl address(trimmed, QUrl::StrictMode);
    if (!address.isValid() || !WebEndpoints::isOnHost(address, productsHost))
        return verdict;
    verdict.outcome = Outcome::NewVersion;
    verdict.address = address;
    return verdict;
}

} // namespace hvapp
