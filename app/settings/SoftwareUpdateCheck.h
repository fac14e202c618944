#pragma once

#include "app/settings/WebRequests.h"

#include <QAbstractButton>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QTimer;

namespace hvapp {

class Reachability;
class WebRequestWindow;

// The software update check of the Settings tab (doUpdateSoftware): asks the products server
// whether a newer version exists, by hand (verbose) or once, silently, a minute after the main
// window opens. The reachability of the update host is asked first and the query sent on the web
// worker, so the window keeps running; one check at a time, the update button disabled meanwhile.
// Only an https address on the products host opens, and only when the user presses Update.
// Main thread only.
class SoftwareUpdateCheck : public QObject {
    Q_OBJECT
public:
    enum class Outcome { NotConnected, UpToDate, NewVersion, ServerUnavailable };
    Q_ENUM(Outcome)
    struct Verdict {
        Outcome outcome = Outcome::ServerUnavailable;
        QUrl address; // the newer version's page (NewVersion only)
    };
    // What the query carries.
    struct QueryValues {
        QString version;  // the application's short version, without "HV Kestrove v"
        QString firmware; // "%4.2X" of the target's firmware version (leading spaces kept)
        QString system;   // the system version, without "OSX"
        QString language; // the three-letter code, upper case
        QString product;  // the target's product id, "unknown" without a target
        QString vcd;      // the virtual-CD version, empty when none
    };

    static constexpr int kQueryTimeoutSeconds = 10;
    static constexpr qint64 kLargestReply = 4096;
    static constexpr int kAutomaticCheckMilliseconds = 60000;

    SoftwareUpdateCheck(WebRequestWindow &window, const Reachability &reachability, QObject *parent = nullptr);
    ~SoftwareUpdateCheck() override;

    // The button disabled while a check runs (a kit button's disabled flag).
    void setUpdateButton(QAbstractButton *button) { _button = button; }
    // The silent check a minute from now when "values.KestroveAutoCheckUpdatesSettingKey" is on
    // (the user information of its timer is "silent"); no timer otherwise.
    void scheduleAutomaticCheck();
    QTimer *autoUpdateTimer() const { return _autoUpdateTimer; }

    // A kit button is a manual check and cancels the automatic one; a timer whose "userInfo" is
    // "silent" a silent check; any other sender a manual one.
    Q_INVOKABLE void doUpdateSoftware(QObject *sender = nullptr);
    void check(bool silent);
    bool isRunning() const { return _running; }
    // For tests: the query's time-out (10 s unless set).
    void setTimeoutSeconds(int seconds) { _timeoutSeconds = seconds; }

    // The values of now: the bundle's version, the target drive, the user's language, the system.
    static QueryValues currentValues(const WebRequestWindow &window);
    // The products server, then "?id=hvkestrove&type=autoupdate&ver=..&fw=..&os=OSX..&swlang=..
    // &product=..&vcd=..", every value escaped; empty without a products server.
    static QUrl queryAddress(const QString &productsHost, const QueryValues &values);
    // The reply's meaning: status 200 and at most 4 KiB of ASCII, else unavailable; then
    // "currentversion" anywhere is up to date; else the trimmed reply must be one https address
    // on the products host (no user information), else unavailable.
    static Verdict classifyReply(const WebReply &reply, const QString &productsHost);

signals:
    // A check ended (its outcome shown).
    void checkFinished(SoftwareUpdateCheck::Outcome outcome);

private:
    void approve(int reachClass, const QString &reachHost, const QUrl &query, bool silent);
    void conclude(const Verdict &verdict, bool silent);
    void finish(Outcome outcome);
    void setButtonDisabled(bool disabled);

    WebRequestWindow &_window;
    const Reachability &_reachability;
    QPointer<QAbstractButton> _button;
    QPointer<QTimer> _autoUpdateTimer;
    bool _running = false;
    int _timeoutSeconds = kQueryTimeoutSeconds;
};

} // namespace hvapp
