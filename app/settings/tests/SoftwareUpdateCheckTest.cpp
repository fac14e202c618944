// The software update check against a real local HTTPS server: every outcome, verbose and silent,
// what opens and when, the escaped query, the worker that keeps the window running, the silent
// check's timer and the refused connection.

#include "app/settings/SoftwareUpdateCheck.h"
#include "app/settings/WebLinks.h"

#include "app/settings/tests/WebRequestsFixture.h"

#include "uikit/GradButton.h"
#include "uikit/HVStaticMethods.h"

#include <QElapsedTimer>
#include <QTimer>

using namespace hvapp;

namespace webtest {

namespace {

// Holds what one run of the check came to. The outcome starts as NotConnected, which is also a
// real result, so only finished tells whether a signal arrived at all.
struct UpdateRun {
    SoftwareUpdateCheck::Outcome outcome = SoftwareUpdateCheck::Outcome::NotConnected;
    bool finished = false;
};

// Runs one check to its end and returns what it reported. The spy has to exist before check() is
// called, because checkFinished may be emitted inside that call. Waiting after such an emission
// would mean waiting for a second one, so wait() is used only while the spy is still empty. With
// no signal in 60 seconds finished stays false and the spy's list is not read.
UpdateRun runCheck(SoftwareUpdateCheck &check, bool silent)
{
    UpdateRun run;
    QSignalSpy spy(&check, &SoftwareUpdateCheck::checkFinished);
    check.check(silent);
    if (spy.isEmpty())
        spy.wait(60000);
    run.finished = !spy.isEmpty();
    if (run.finished)
        run.outcome = spy.first().first().value<SoftwareUpdateCheck::Outcome>();
    return run;
}

} // namespace

using UpdateOutcome = SoftwareUpdateCheck::Outcome;

// Each reply, in both modes: what the guidance line says, which dialog comes, and that only the
// good address reaches the browser, only after Update.
TEST_F(WebRequestsTest, UpdateRepliesAreJudgedStrictlyAndOnlyTheGoodAddressOpens)
{
    // Class 2 is the one that lets the check go on to the server; the refusal test below walks
    // through 0, 1, 3 and 4.
    FixedReachability reachable(2);
    const QString good = site(QStringLiteral("/download/kestrove-3.2"));
    // The near misses differ from an accepted reply in one respect where possible. Status 500
    // carries a body that would pass with a good status, and two copies of the good address are
    // refused rather than the first being taken. In the second row the reply holds both the
    // "currentversion" word and a valid address, and the word wins.
    const struct {
        const char *name;
        HttpsTestServer::Answer answer;
        UpdateOutcome outcome;
    } rows[] = {
        {"current", {.body = QStringLiteral("currentversion 3.1.4")}, UpdateOutcome::UpToDate},
        {"current with an address", {.body = QStringLiteral("currentversion ") + good}, UpdateOutcome::UpToDate},
        {"address on the products host", {.body = QStringLiteral("\r\n") + good + QStringLiteral("\n")}, UpdateOutcome::NewVersion},
        {"address on another host", {.body = QStringLiteral("https://downloads.example.com/kestrove")}, UpdateOutcome::ServerUnavailable},
        {"plain http address", {.body = QStringLiteral("http://") + server.host() + QStringLiteral("/download")}, UpdateOutcome::ServerUnavailable},
        {"address with user information", {.body = QStringLiteral("https://me@") + server.host() + QStringLiteral("/d")}, UpdateOutcome::ServerUnavailable},
        {"two addresses", {.body = good + QStringLiteral(" ") + good}, UpdateOutcome::ServerUnavailable},
        {"error number", {.body = QStringLiteral("Error number: 5")}, UpdateOutcome::ServerUnavailable},
        {"empty", {.body = QString()}, UpdateOutcome::ServerUnavailable},
        {"status 500", {.status = 500, .body = QStringLiteral("currentversion")}, UpdateOutcome::ServerUnavailable},
        {"status 204", {.status = 204, .body = QString()}, UpdateOutcome::ServerUnavailable},
        {"not ASCII", {.body = QStringLiteral("currentversion é")}, UpdateOutcome::ServerUnavailable},
        {"10 MB", {.fill = 10 * 1024 * 1024}, UpdateOutcome::ServerUnavailable},
    };
    for (const auto &row : rows) {
        // Thirteen replies in two modes make 26 checks, and both modes must give the same outcome.
        // Only what the window shows may differ.
        for (const bool silent : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (silent ? " (silent)" : " (verbose)"));
            server.answer(QStringLiteral("default"), row.answer);
            // Clears the guidance, colours and dialogs of the previous pass. It also puts
            // dialogAnswer back to 1, so the answer has to be set after this line.
            window = {};
            window.dialogAnswer = 2; // Update
            // The recorder belongs to the fixture and not to the window, so resetting the window
            // leaves its list untouched.
            recorder.opened.clear();
            SoftwareUpdateCheck check(window, reachable);
            const UpdateRun run = runCheck(check, silent);
            ASSERT_TRUE(run.finished);
            EXPECT_EQ(run.outcome, row.outcome);
            // A new version is announced in the same way in both modes, which is why silent is not
            // looked at here. The continue keeps this row away from the checks below that nothing
            // was shown or opened.
            if (row.outcome == UpdateOutcome::NewVersion) {
                ASSERT_EQ(window.dialogs.size(), 1);
                EXPECT_EQ(window.dialogs.at(0).state, 11);
                EXPECT_EQ(window.guidance, QStringList{text("SETTINGS_NOTIFICATION_NEWSOFTWAREAVAILABLE")});
                ASSERT_EQ(recorder.opened.size(), 1);
                // The reply had a line break before and after the address. Equality with the bare
                // address shows that they were stripped before it was opened.
                EXPECT_EQ(recorder.opened.at(0).toString(), good);
                continue;
            }
            // The window would have answered Update to a dialog, so an empty recorder here means
            // that no address was offered, not that it was declined.
            EXPECT_TRUE(window.dialogs.isEmpty());
            EXPECT_TRUE(recorder.opened.isEmpty());
            if (silent) {
                EXPECT_TRUE(window.guidance.isEmpty());
            } else {
                // The outcome picks the expected line: "currentversion 3.1.4" leads to the
                // up-to-date text, while status 500, an empty body and the other refused replies
                // share the server-unavailable text.
                const char *key = row.outcome == UpdateOutcome::UpToDate ? "SETTINGS_NOTIFICATION_UPTODATE" : "SETTINGS_ERROR_SERVERUNAVAILABLE";
                EXPECT_EQ(window.guidance, QStringList{text(key)});
                // last() needs a non-empty list, hence the assertion first. Only the final colour
                // counts; the check may set others on the way.
                ASSERT_FALSE(window.colours.isEmpty());
                EXPECT_EQ(window.colours.last(), hvui::HVStaticMethods::gray70Color());
            }
        }
    }
}

// "Do not update" opens nothing.
TEST_F(WebRequestsTest, DoNotUpdateOpensNothing)
{
    FixedReachability reachable(2);
    server.answer(QStringLiteral("default"), {.body = site(QStringLiteral("/download"))});
    // The answer 1 is also the window's default, written out because the test depends on it.
    window.dialogAnswer = 1;
    SoftwareUpdateCheck check(window, reachable);
    // The outcome reports what the server said, not what the user chose, so it remains NewVersion
    // after a refusal.
    EXPECT_EQ(runCheck(check, false).outcome, UpdateOutcome::NewVersion);
    EXPECT_EQ(window.dialogs.size(), 1);
    EXPECT_TRUE(recorder.opened.isEmpty());
}

// The query carries every value as one escaped component: a product id with "&" and "=", the
// firmware's leading space, the version without its product prefix; "unknown" without a drive.
TEST_F(WebRequestsTest, TheUpdateQueryEscapesEveryValue)
{
    FixedReachability reachable(2);
    server.answer(QStringLiteral("default"), {.body = QStringLiteral("currentversion")});
    // The firmware number is sent as hexadecimal digits padded with spaces to four characters, so
    // 0x107 becomes " 107". The serial is set as well, yet the expected pairs below have no entry
    // for it: this query does not send it.
    window.target = DriveRecord::make({{RecordKey::productid(), QStringLiteral("12&x=1")},
                                       {RecordKey::firmware(), 0x107},
                                       {RecordKey::serial(), QStringLiteral("A B/é")}});
    window.vcd = QStringLiteral("1.2 beta&");
    SoftwareUpdateCheck check(window, reachable);
    ASSERT_TRUE(runCheck(check, false).finished);
    // The same checker is used again without a drive. The second request must follow the window's
    // present values and not those of the first run, which gives product "unknown", firmware "
    // 00" and an empty vcd.
    window.target = nullptr;
    window.vcd.clear();
    ASSERT_TRUE(runCheck(check, false).finished);

    const QList<QJsonObject> requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    // The system part depends on the machine running the test, so the expected value is built from
    // the same function instead of being a constant.
    const std::string os = QString(QStringLiteral("OSX") + hvui::HVStaticMethods::operatingSystem()).toStdString();
    // Pairs is a vector, so this comparison fixes the order of the parameters as well as their
    // values. The version 3.1.4 comes from the bundle's "HV Kestrove v3.1.4".
    EXPECT_EQ(pairsOf(requests.at(0)),
              (Pairs{{"id", "hvkestrove"}, {"type", "autoupdate"}, {"ver", "3.1.4"}, {"fw", " 107"}, {"os", os},
                     {"swlang", "ENG"}, {"product", "12&x=1"}, {"vcd", "1.2 beta&"}}));
    // The decoded pairs can't show how the space was written, so the raw query is examined too.
    // The "&" on both sides proves that the value is exactly "%20107".
    EXPECT_TRUE(requests.at(0).value(QStringLiteral("raw_query")).toString().contains(QStringLiteral("&fw=%20107&")));
    EXPECT_EQ(pairsOf(requests.at(1)),
              (Pairs{{"id", "hvkestrove"}, {"type", "autoupdate"}, {"ver", "3.1.4"}, {"fw", "  00"}, {"os", os},
                     {"swlang", "ENG"}, {"product", "unknown"}, {"vcd", ""}}));
}

// A reply stalled past the time-out: the window's own timer keeps firing meanwhile, the button is
// disabled, a second check is refused, and the end is "server unavailable".
TEST_F(WebRequestsTest, AStalledUpdateQueryLeavesTheWindowRunningAndEndsAtItsTimeout)
{
    FixedReachability reachable(2);
    // The stall of 60 seconds is far longer than the time-out of 2 set below, so the query can
    // only end through the time-out.
    server.answer(QStringLiteral("default"), {.body = QStringLiteral("currentversion"), .stallSeconds = 60});
    hvui::GradButton button;
    SoftwareUpdateCheck check(window, reachable);
    check.setUpdateButton(&button);
    check.setTimeoutSeconds(2);
    // Declared before the timer, so that it outlives the timer whose handler holds a reference to
    // it.
    int ticks = 0;
    QTimer windowTimer;
    QObject::connect(&windowTimer, &QTimer::timeout, [&] { ++ticks; });
    // This timer fires only while the thread's event loop runs. Two seconds at 50 ms allow about
    // 40 ticks, and the test asks for 10 to leave room for a slow machine.
    windowTimer.start(50);
    QSignalSpy spy(&check, &SoftwareUpdateCheck::checkFinished);
    check.check(false);
    // Both states are read straight after check() returns and before any event is processed, so
    // they must be set within the call itself.
    EXPECT_TRUE(check.isRunning());
    EXPECT_TRUE(button.fDisabledFlag());
    check.check(false); // refused while one runs
    ASSERT_TRUE(spy.wait(60000));
    // The refused second call must leave no trace: one signal here, and below one request at the
    // server and one guidance line.
    EXPECT_EQ(spy.size(), 1);
    EXPECT_EQ(spy.first().first().value<UpdateOutcome>(), UpdateOutcome::ServerUnavailable);
    EXPECT_GE(ticks, 10) << "the window's timer stopped while the query ran";
    EXPECT_FALSE(button.fDisabledFlag());
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(window.guidance, QStringList{text("SETTINGS_ERROR_SERVERUNAVAILABLE")});
}

// A refused connection: verbose shows the not-connected line and dialog 18, silent shows nothing;
// no request is sent. An empty products setting is the same refusal.
TEST_F(WebRequestsTest, ARefusedConnectionSendsNothing)
{
    for (const int reachClass : {0, 1, 3, 4}) {
        for (const bool silent : {false, true}) {
            SCOPED_TRACE(std::to_string(reachClass) + (silent ? " silent" : " verbose"));
            window = {};
            // Made anew for each pass so that asked starts from zero; the expected count of 1 is
            // for a single check.
            FixedReachability reachability(reachClass);
            SoftwareUpdateCheck check(window, reachability);
            EXPECT_EQ(runCheck(check, silent).outcome, UpdateOutcome::NotConnected);
            EXPECT_EQ(reachability.asked, 1);
            if (silent) {
                EXPECT_TRUE(window.guidance.isEmpty());
                EXPECT_TRUE(window.dialogs.isEmpty());
            } else {
                EXPECT_EQ(window.guidance, QStringList{text("SETTINGS_ERROR_NOTCONNECTED")});
                ASSERT_EQ(window.dialogs.size(), 1);
                EXPECT_EQ(window.dialogs.at(0).state, 18);
                // The dialog is given the update button's text, not the not-connected line that
                // goes to the guidance.
                EXPECT_EQ(window.dialogs.at(0).guidance, text("SETTINGS_BUTTON_UPDATESOFTWARE"));
            }
        }
    }
    // From here reachability says yes, so the refusal can come only from the empty host setting.
    writeBundle({{QStringLiteral("HVProductSiteHost"), QString()}});
    window = {};
    FixedReachability reachable(2);
    SoftwareUpdateCheck check(window, reachable);
    EXPECT_EQ(runCheck(check, false).outcome, UpdateOutcome::NotConnected);
    EXPECT_EQ(window.dialogs.size(), 1);
    // The server's log is never cleared in this test, so this covers the eight passes of the loop
    // and the check with the empty setting.
    EXPECT_TRUE(server.requests().isEmpty());
}

// The real reachability: "localhost" is reachable, a name that does not resolve is not, and the
// check then ends in dialog 18.
TEST_F(WebRequestsTest, TheSystemReachabilityResolvesAndRoutes)
{
    EXPECT_EQ(Reachability::system().howAmIReachingHost(QStringLiteral("localhost")), 2);
    EXPECT_EQ(HowAmIReachingHost("localhost"), 2);
    // The top-level name "invalid" is reserved and never resolves, so the result does not depend
    // on the network the test runs in.
    EXPECT_EQ(Reachability::system().howAmIReachingHost(QStringLiteral("no-such-host.invalid")), 0);
    EXPECT_EQ(Reachability::system().howAmIReachingHost(QString()), 0);
    // Only the reachability host changes. The products host still names the running server, so the
    // empty request log below shows that the reachability answer alone stopped the query.
    writeBundle({{QStringLiteral("HVUpdateReachabilityHost"), QStringLiteral("no-such-host.invalid")}});
    SoftwareUpdateCheck check(window, Reachability::system());
    EXPECT_EQ(runCheck(check, false).outcome, UpdateOutcome::NotConnected);
    ASSERT_EQ(window.dialogs.size(), 1);
    EXPECT_EQ(window.dialogs.at(0).state, 18);
    EXPECT_TRUE(server.requests().isEmpty());
}

// The silent check's timer: made only with the setting on, a minute long, "silent"; the update
// button cancels it and checks verbosely; the timer's own check is silent.
TEST_F(WebRequestsTest, TheAutomaticCheckIsAOneMinuteSilentTimerThatTheButtonCancels)
{
    // Every check in this test is refused at once, which leaves the presence or absence of the
    // dialog to tell verbose from silent.
    FixedReachability refused(0);
    auto &defaults = platform::ui::UserDefaults::standard();
    defaults.setValueForKeyPath(QStringLiteral("values.KestroveAutoCheckUpdatesSettingKey"), 0);
    {
        SoftwareUpdateCheck check(window, refused);
        check.scheduleAutomaticCheck();
        EXPECT_EQ(check.autoUpdateTimer(), nullptr);
    }
    defaults.setValueForKeyPath(QStringLiteral("values.KestroveAutoCheckUpdatesSettingKey"), 1);
    SoftwareUpdateCheck check(window, refused);
    check.scheduleAutomaticCheck();
    QTimer *timer = check.autoUpdateTimer();
    // The lines below dereference the timer, so a null pointer has to end the test here.
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    EXPECT_TRUE(timer->isSingleShot());
    EXPECT_EQ(timer->interval(), 60000);
    EXPECT_EQ(timer->property("userInfo").toString(), QStringLiteral("silent"));

    // The timer's check is silent: a refusal shows nothing.
    QSignalSpy spy(&check, &SoftwareUpdateCheck::checkFinished);
    // Called by hand with the timer as sender, which spares the test the minute's wait. The sender
    // decides the mode: this timer means silent, a button means verbose.
    check.doUpdateSoftware(timer);
    // The signal may already have come inside the call, so the count is tested before waiting. The
    // first check must be over before the button's, because a check is refused while another runs.
    ASSERT_TRUE(spy.size() == 1 || spy.wait(30000));
    EXPECT_TRUE(window.dialogs.isEmpty());

    hvui::GradButton button;
    check.doUpdateSoftware(&button);
    ASSERT_TRUE(spy.size() == 2 || spy.wait(30000));
    QCoreApplication::processEvents();
    EXPECT_EQ(check.autoUpdateTimer(), nullptr);
    // The window is not reset between the two checks, so a total of one means that the timer's
    // check added no dialog and the button's added one.
    EXPECT_EQ(window.dialogs.size(), 1) << "a button's check is verbose";
}

// The links: each row's address, every value escaped (the product id and the serial as one value
// each), served by the configured site; only https addresses on the configured hosts open.
TEST_F(WebRequestsTest, LinksEscapeEveryValueAndOpenOnlyTheConfiguredHosts)
{
    const DriveRecordPtr target = DriveRecord::make(
        {{RecordKey::productid(), QStringLiteral("12&x=1")}, {RecordKey::serial(), QStringLiteral("A B/é")}});
    const std::string os = QString(QStringLiteral("OSX") + hvui::HVStaticMethods::operatingSystem()).toStdString();
    // Rows 0 and 7 lead to the same store address. Only rows 1 and 2 carry the drive's product and
    // serial, although the same target is passed for every row.
    const struct {
        int row;
        const char *path;
        Pairs pairs;
    } rows[] = {
        {0, "/", {{"id", "hvkestrove"}, {"type", "store"}, {"lang", "en"}}},
        {1, "/kestrove/", {{"stype", "home"}, {"swlang", "eng"}, {"ver", "3.1.4"}, {"os", os}, {"product", "12&x=1"}, {"serial", "A B/é"}}},
        {2, "/kestrove/", {{"stype", "contact"}, {"swlang", "eng"}, {"ver", "3.1.4"}, {"os", os}, {"product", "12&x=1"}, {"serial", "A B/é"}}},
        {3, "/", {{"id", "hvkestrove"}, {"type", "um"}}},
        {7, "/", {{"id", "hvkestrove"}, {"type", "store"}, {"lang", "en"}}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.row);
        recorder.opened.clear();
        WebLinks::doLink(row.row, target);
        ASSERT_EQ(recorder.opened.size(), 1);
        // The address as the server reads it.
        EXPECT_TRUE(fetchWebReply(recorder.opened.at(0), 30, 4096).transferred);
        // The log grows with each row, so the last entry is the request just fetched. Sending the
        // address through the server checks the escaping as a receiver decodes it, for example "A
        // B/é" as one value.
        const QJsonObject request = server.requests().last();
        EXPECT_EQ(request.value(QStringLiteral("path")).toString(), QString::fromLatin1(row.path));
        EXPECT_EQ(pairsOf(request), row.pairs);
    }
    // Without a drive: no product, no serial.
    EXPECT_EQ(WebLinks::supportAddress(server.host(), WebLinks::currentValues(nullptr), false).query().contains(QStringLiteral("product")), false);

    recorder.opened.clear();
    WebLinks::doDowloadFirmwareUpdater();
    ASSERT_EQ(recorder.opened.size(), 1);
    EXPECT_EQ(recorder.opened.at(0), WebLinks::userManualAddress(server.host()));

    recorder.opened.clear();
    // Each address breaks one rule only: the first has the right scheme and a foreign host, the
    // second the right host and plain http.
    EXPECT_FALSE(WebLinks::open(QUrl(QStringLiteral("https://elsewhere.example.com/"))));
    EXPECT_FALSE(WebLinks::open(QUrl(QStringLiteral("http://") + server.host() + QStringLiteral("/"))));
    // One setting is empty and the other is not a valid host name. The recorder is not cleared
    // after this, so the final check also covers the two addresses refused above.
    writeBundle({{QStringLiteral("HVProductSiteHost"), QString()}, {QStringLiteral("HVSupportSiteHost"), QStringLiteral("bad host/")}});
    WebLinks::doLink(0, target);
    WebLinks::doLink(1, target);
    WebLinks::doDowloadFirmwareUpdater();
    EXPECT_TRUE(recorder.opened.isEmpty());
}

} // namespace webtest
