// The drive security pages on the hub's window and drive client of the test's own: opening by the
// drive's state, the field rules, the input checks, and every request's outcome.

#include "app/settings/tests/DrivePagesFixture.h"

#include "app/settings/SecurityPages.h"
#include "app/views/ScreenState.h"
#include "platform/core/Logger.h"
#include "uikit/HVStaticMethods.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>

#include <mutex>

using namespace hvapp;
using namespace hvapp::testing;

namespace {

// Every log line written while it is installed.
class RecordingSink final : public platform::LogSink {
public:
    void write(const platform::LogRecord &record) override
    {
        // write and taken share this mutex, so a line logged from another thread can't disturb the
        // list while TearDown copies it.
        std::lock_guard<std::mutex> lock(mutex);
        // Method name and text become one string, so the search for passwords in TearDown covers
        // both parts of a record.
        lines << record.methodName + QLatin1Char(' ') + record.text;
    }
    QStringList taken()
    {
        // The copy is made under the lock, so the caller can walk its own list while further lines
        // may still arrive.
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
    std::mutex mutex;
    QStringList lines;
};

// Works the security pages through the window's widgets and reads the outcome from what the fakes
// noted: client.requests and client.passwords for the drive, window.texts for guidance,
// window.calls for state changes, and sounds. A test opens a page with openGate, fills it with one
// of the fill helpers, calls the save or update method and compares those lists.
class SecurityPagesTest : public DrivePagesTest {
protected:
    void SetUp() override
    {
        DrivePagesTest::SetUp();
        window.passwordPagesOfHub = true;
        sink = std::make_shared<RecordingSink>();
        // The same shared pointer stays in the fixture, because TearDown needs it both to take
        // this sink out of the logger and to read its lines afterwards.
        platform::Logger::instance().addSink(sink);
    }
    void TearDown() override
    {
        // Taken out before the lines are read and before the base's teardown runs, so the list is
        // complete and nothing logged later ends up in it.
        platform::Logger::instance().removeSink(sink);
        // No password reached the log (the tests' passwords are five characters or more).
        for (const QString &line : sink->taken())
            for (const QString &password : client.passwords)
                if (password.size() >= 5)
                    EXPECT_FALSE(line.contains(password)) << line.toStdString();
        DrivePagesTest::TearDown();
    }

    // The instance owned by the hub. The first-run test builds a second one of its own on the same
    // window and client.
    SecurityPages &pages() { return hub->security(); }
    QLineEdit *field(const char *name) { return window.securityFields.at(name); }
    QLabel *label(const char *name) { return window.securityLabels.at(name); }
    // The gate of the hub (state 20) with the drive in that security state.
    void openGate(int security)
    {
        // Set before the gate opens, since the state decides between the set page (0 and 7) and
        // the change page (2).
        window.security = security;
        open(kFPARLOR_SETTINGS_SET_SECURITY_GATE);
        // Drops what opening the page noted, so later checks see the outcome of the test's own
        // action. window.swapped isn't emptied here, so a test that counts page changes has to
        // clear it itself.
        client.requests.clear();
        window.texts.clear();
        window.calls.clear();
        sounds.clear();
    }
    void fillSetPage(const QString &password, const QString &confirm, const QString &hint = {})
    {
        field("fSetSecurityEnterPasswordTF")->setText(password);
        field("fSetSecurityConfirmPasswordTF")->setText(confirm);
        field("fSetSecurityHintTF")->setText(hint);
        // The tick turns Save on, so a filled page is ready to save. An omitted hint leaves the
        // hint field empty.
        window.acknowledge->setChecked(true);
    }
    // The change page with the current password typed and a row chosen.
    void fillChangePage(const QString &current, int row, const QString &password = {}, const QString &verify = {},
                        const QString &hint = {})
    {
        // Filled in the order the page imposes on a user: text in this field enables the rows, and
        // the chosen row then decides about the new-password fields.
        field("fChangeSecurityEnterOldPasswordTF")->setText(current);
        // Row 0 removes the password and row 1 changes it. With row 0 the new-password arguments
        // can stay empty.
        window.radioCells[row]->setChecked(true);
        field("fChangeSecurityChangeNewPasswordTF")->setText(password);
        field("fChangeSecurityChangeVerifyPasswordTF")->setText(verify);
        field("fChangeSecurityChangeHintTF")->setText(hint);
        // Clears whatever typing brought up, so the last text and the sounds belong to the update
        // that follows. Requests aren't cleared here.
        window.texts.clear();
        sounds.clear();
    }
    // The drive's requests in order, without those that begin with CDDS, GCDS or ADSK. What stays
    // is compared as whole strings such as "EARM SN1", so an empty result means that no password
    // or hint request went out.
    QStringList sent() const
    {
        QStringList lines;
        for (const QString &line : client.requests)
            if (!line.startsWith(QLatin1String("CDDS")) && !line.startsWith(QLatin1String("GCDS"))
                && !line.startsWith(QLatin1String("ADSK")))
                lines << line;
        return lines;
    }
    static QString composed(const char *labelKey, const char *errorKey)
    {
        // Uses the pages' own composing, so escaping and colours match by construction. The
        // literal markup is checked once, in the test of the input checks.
        return SecurityPages::composedError(text(labelKey), text(errorKey));
    }

    std::shared_ptr<RecordingSink> sink;
};

TEST_F(SecurityPagesTest, TheGateOpensTheSetOrTheChangePageByTheDrivesState)
{
    // No password, or no data key: the set page, its fields emptied, Save off until acknowledged.
    for (int security : {0, 7}) {
        // Text left in the field beforehand shows that opening the page empties it, and not that
        // it happened to be empty.
        field("fSetSecurityEnterPasswordTF")->setText(QStringLiteral("left over"));
        window.swapped.clear();
        openGate(security);
        EXPECT_FALSE(window.views[SettingsPage::SetSecurity]->isHidden()) << security;
        EXPECT_TRUE(window.views[SettingsPage::ChangeSecurity]->isHidden()) << security;
        EXPECT_EQ(field("fSetSecurityEnterPasswordTF")->text(), QString());
        // The set page counts as device setting 12 and the change page as 13, which lets other
        // code tell the two apart although both belong to the security button.
        EXPECT_EQ(BaseWindowController::sharedSelectedDeviceSetting(), 12);
        EXPECT_EQ(window.highlighted, 1);
        EXPECT_EQ(label("fSetSecuritySubHeadingGuidanceTF")->text(), text("SETTINGS_LABEL_CREATEASECUREDRIVE"));
    }
    // The page open now is the one from the loop's last round, state 7. Save follows the
    // acknowledgement both ways: off, on with the tick, and off again without it.
    EXPECT_TRUE(window.save->fDisabledFlag());
    window.acknowledge->setChecked(true);
    EXPECT_FALSE(window.save->fDisabledFlag());
    window.acknowledge->setChecked(false);
    EXPECT_TRUE(window.save->fDisabledFlag());

    // A password: the change page, its new-password fields off until a current password is typed.
    openGate(2);
    EXPECT_FALSE(window.views[SettingsPage::ChangeSecurity]->isHidden());
    EXPECT_TRUE(window.views[SettingsPage::SetSecurity]->isHidden());
    EXPECT_EQ(window.storedSecurity, 2);
    EXPECT_EQ(BaseWindowController::sharedSelectedDeviceSetting(), 13);
    EXPECT_FALSE(window.radios->isEnabled());
    EXPECT_FALSE(field("fChangeSecurityChangeNewPasswordTF")->isEnabled());
    // Sent as key events, so the field reacts as it does to a person typing. One character is
    // enough to enable the rows.
    QTest::keyClicks(field("fChangeSecurityEnterOldPasswordTF"), QStringLiteral("x"));
    EXPECT_TRUE(window.radios->isEnabled());
    // Removal needs no new password, so with row 0 the three fields stay off. Row 1 below turns
    // them on.
    window.radioCells[0]->setChecked(true);
    for (const char *name : {"fChangeSecurityChangeNewPasswordTF", "fChangeSecurityChangeVerifyPasswordTF", "fChangeSecurityChangeHintTF"})
        EXPECT_FALSE(field(name)->isEnabled()) << name;
    window.radioCells[1]->setChecked(true);
    for (const char *name : {"fChangeSecurityChangeNewPasswordTF", "fChangeSecurityChangeVerifyPasswordTF", "fChangeSecurityChangeHintTF"})
        EXPECT_TRUE(field(name)->isEnabled()) << name;
    // Deletes the single character typed above. An empty current password switches off the rows
    // and the new-password fields together, even though row 1 had been chosen, and the label goes
    // grey with them.
    QTest::keyClick(field("fChangeSecurityEnterOldPasswordTF"), Qt::Key_Backspace);
    EXPECT_FALSE(window.radios->isEnabled());
    EXPECT_FALSE(field("fChangeSecurityChangeNewPasswordTF")->isEnabled());
    EXPECT_EQ(label("_changeSecurityNewPasswordLabel")->palette().color(QPalette::WindowText), hvui::HVStaticMethods::lightGrayColor());

    // The page shown last is only unhidden; a locked drive on the set page's state brings in nothing.
    window.swapped.clear();
    openGate(2);
    // The change page is the one brought in last, so asking for state 2 again starts no second
    // page change.
    EXPECT_TRUE(window.swapped.isEmpty());
    window.security = 1;
    // Hidden by hand first: if it is still hidden after the call, the request really did nothing.
    window.views[SettingsPage::SetSecurity]->hide();
    pages().doPasswordSettings(kFPARLOR_SETTINGS_SCREEN_SECURITY_SET_PASSWORD);
    EXPECT_TRUE(window.views[SettingsPage::SetSecurity]->isHidden());
    // These states belong to neither page. The view is hidden before each try, so one left visible
    // by an earlier round can't blur the result.
    for (int security : {1, 6, -1}) {
        window.views[SettingsPage::ChangeSecurity]->hide();
        openGate(security);
        EXPECT_TRUE(window.views[SettingsPage::ChangeSecurity]->isHidden()) << security;
    }
}

TEST_F(SecurityPagesTest, AHiddenVirtualCDGivesTheDisabledForm)
{
    client.supported = 1;
    // The disabled form takes both values, supported and cdHidden. The end of the test sets
    // supported back to 0 while cdHidden stays 1, and the normal form returns.
    client.cdHidden = 1;
    openGate(0);
    EXPECT_EQ(label("fSetSecuritySubHeadingGuidanceTF")->text(), text("SETTINGS_LABEL_SETSECURITYDISABLED"));
    EXPECT_FALSE(window.acknowledge->isEnabled());
    EXPECT_FALSE(field("fSetSecurityEnterPasswordTF")->isEnabled());
    EXPECT_TRUE(window.save->fDisabledFlag());
    // The change page follows the same rule: even its current-password field is off, so nothing on
    // it can be started.
    openGate(2);
    EXPECT_FALSE(field("fChangeSecurityEnterOldPasswordTF")->isEnabled());
    // A drive that cannot hide it gets the normal form whatever its state reads.
    client.supported = 0;
    openGate(0);
    EXPECT_TRUE(window.acknowledge->isEnabled());
    EXPECT_EQ(label("fSetSecuritySubHeadingGuidanceTF")->text(), text("SETTINGS_LABEL_CREATEASECUREDRIVE"));
}

TEST_F(SecurityPagesTest, TheLimitedFieldsKeepTwentyFiveCharactersWhateverIsPasted)
{
    openGate(2);
    // Forty characters against a limit of 25: the first 25 stay and the other 15 are dropped with
    // a single sound, not one for each character.
    const QString forty = QString(40, u'p');
    for (const char *name : {"fSetSecurityEnterPasswordTF", "fSetSecurityConfirmPasswordTF", "fSetSecurityHintTF",
                             "fChangeSecurityEnterOldPasswordTF", "fChangeSecurityChangeNewPasswordTF",
                             "fChangeSecurityChangeVerifyPasswordTF"}) {
        sounds.clear();
        // The new-password fields are off until a current password is typed, so they are enabled
        // by hand. The set page's fields are tested while the change page is open, because the
        // limit belongs to the field and not to the page on show.
        field(name)->setEnabled(true);
        field(name)->clear();
        QApplication::clipboard()->setText(forty);
        field(name)->paste();
        EXPECT_EQ(field(name)->text(), forty.left(25)) << name;
        EXPECT_EQ(sounds, QStringList{QStringLiteral("Basso")}) << name;
        // Never half a surrogate pair: an emoji across the 25th place goes whole.
        sounds.clear();
        field(name)->clear();
        // The emoji takes two UTF-16 units, places 25 and 26, after 24 letters. A plain cut at 25
        // would keep its first half, so the text ends at 24, and the "r" behind it doesn't slip
        // into the free place.
        field(name)->insert(QString(24, u'q') + QString::fromUtf8("\xF0\x9F\x94\x91") + QStringLiteral("r"));
        EXPECT_EQ(field(name)->text(), QString(24, u'q')) << name;
        EXPECT_EQ(sounds, QStringList{QStringLiteral("Basso")}) << name;
        field(name)->clear();
        // Exactly 25 characters fit. sounds wasn't cleared since the emoji, so a size of 1 means
        // that this insert added none.
        field(name)->insert(QString(25, u'q'));
        EXPECT_EQ(sounds.size(), 1) << name;
    }
    // The change page's hint takes any length.
    sounds.clear();
    field("fChangeSecurityChangeHintTF")->setEnabled(true);
    field("fChangeSecurityChangeHintTF")->insert(forty);
    // All forty characters are kept and no sound is played, so the limit must not be extended to
    // this field along with its neighbours.
    EXPECT_EQ(field("fChangeSecurityChangeHintTF")->text(), forty);
    EXPECT_TRUE(sounds.isEmpty());
}

TEST_F(SecurityPagesTest, TheInputChecksSendNothingAndSaySoBesideTheField)
{
    openGate(0);
    // labelError is shown beside the confirm label and guidance in the window's guidance text.
    // "secret" and "secreT" differ in case alone and count as a mismatch, while an empty
    // confirmation is reported as an invalid password even when the first field is filled.
    const struct {
        QString password, confirm;
        const char *labelError, *guidance;
    } cases[] = {
        {QStringLiteral("secret"), QStringLiteral("secreT"), "SETTINGS_ERROR_PASSWORDMISMATCH", "SETTINGS_ERROR_PASSWORDSDONOTMATCH"},
        {QStringLiteral("secret"), QString(), "GENERIC_ERROR_PASSWORDINVALID", "SETTINGS_ERROR_SETPASSWORDFAILED"},
        {QString(), QString(), "GENERIC_ERROR_PASSWORDINVALID", "SETTINGS_ERROR_SETPASSWORDFAILED"},
    };
    for (const auto &c : cases) {
        fillSetPage(c.password, c.confirm);
        window.texts.clear();
        pages().doSaveSecuritySettings();
        EXPECT_EQ(label("_setSecurityConfirmPasswordLabel")->text(), composed("SETTINGS_LABEL_VERIFYPASSWORD", c.labelError));
        // The last text is the one left on display. value() answers an index of -1 with an empty
        // string, so a list without texts can't crash the test.
        EXPECT_EQ(window.texts.value(window.texts.size() - 1), text(c.guidance));
        EXPECT_TRUE(sent().isEmpty()) << sent().join(u',').toStdString();
        // The main window leaves Save usable.
        EXPECT_FALSE(window.save->fDisabledFlag());
    }
    // The composed text: label, two spaces, error, each escaped.
    EXPECT_EQ(SecurityPages::composedError(QStringLiteral("A<b>"), QStringLiteral("&")),
              QStringLiteral("<span style=\"color:%1\">A&lt;b&gt;</span>&nbsp;&nbsp;<span style=\"color:#ff0000\">&amp;</span>")
                  .arg(hvui::HVStaticMethods::gray70Color().name()));
    // The change page's check on Update.
    openGate(2);
    // The current password is given, so the check that fails is the one comparing "new1" with
    // "new2", and its error goes beside the verify label.
    fillChangePage(QStringLiteral("old"), 1, QStringLiteral("new1"), QStringLiteral("new2"));
    pages().doUpdateSecuritySettings();
    EXPECT_EQ(label("_changeSecurityVerifyPasswordLabel")->text(),
              composed("SETTINGS_LABEL_VERIFYPASSWORD", "SETTINGS_ERROR_PASSWORDMISMATCH"));
    EXPECT_TRUE(sent().isEmpty());
    // Update without the current password.
    fillChangePage(QString(), 0);
    pages().doUpdateSecuritySettings();
    // An empty current password is composed with the SETTINGS_LABEL_CHOOSEPASSWORD text. One the
    // drive turned down uses SETTINGS_LABEL_CURRENTPASSWORD instead, as the update test expects.
    EXPECT_EQ(label("_changeSecurityOldPasswordLabel")->text(),
              composed("SETTINGS_LABEL_CHOOSEPASSWORD", "GENERIC_ERROR_PASSWORDINVALID"));
    EXPECT_EQ(window.texts.value(window.texts.size() - 1), text("IDS_MESSAGE_UNLOCK"));
    EXPECT_TRUE(sent().isEmpty());
}

TEST_F(SecurityPagesTest, SavingSetsThePasswordAndHintAndOpensTheGateAgain)
{
    openGate(0);
    fillSetPage(QStringLiteral("Correct Horse"), QStringLiteral("Correct Horse"), QStringLiteral("the stable"));
    pages().doSaveSecuritySettings();
    // The password goes first and the hint second. Just the first two requests are compared, so
    // whatever opening the gate again may send is left open.
    EXPECT_EQ(sent().mid(0, 2), (QStringList{QStringLiteral("EARM SN1"), QStringLiteral("HINT SN1 [the stable]")}));
    // Passwords are noted apart from the requests, whose text holds the code and serial number.
    // The space and the capitals have to arrive unchanged.
    EXPECT_EQ(client.passwords, QStringList{QStringLiteral("Correct Horse")});
    EXPECT_TRUE(client.freshErrors);
    // State 20 is the gate: after a save the page is chosen afresh from the drive's state rather
    // than left as it was.
    EXPECT_TRUE(window.calls.contains(QStringLiteral("state 20")));
    EXPECT_EQ(window.texts.value(window.texts.size() - 1), text("SETTINGS_NOTIFICATION_PASSWORDCHANGED"));
    EXPECT_TRUE(sounds.isEmpty());
    EXPECT_TRUE(window.save->fDisabledFlag());
    EXPECT_TRUE(window.calls.contains(QStringLiteral("picture")));

    // No data key: the set page, and Save sends the password for it.
    openGate(7);
    fillSetPage(QStringLiteral("Pw4Drive"), QStringLiteral("Pw4Drive"));
    pages().doSaveSecuritySettings();
    EXPECT_EQ(sent().value(0), QStringLiteral("EARM SN1"));
}

TEST_F(SecurityPagesTest, AFailedSetOrHintIsNeverShownAsSuccess)
{
    // hintSent also tells whether the password was set. The hint goes out after a successful EARM,
    // and the gate is opened again in just that case, even if the hint itself then fails.
    const struct {
        const char *what;
        std::function<void(FakeDriveClient &)> arrange;
        const char *guidance;
        bool hintSent;
    } cases[] = {
        {"no service", [](FakeDriveClient &c) { c.results[QStringLiteral("EARM")] = -1; }, "UNLOCK_NOTIFICATION_PASSWORDINVALID", false},
        {"exchange failed", [](FakeDriveClient &c) { c.results[QStringLiteral("EARM")] = -2; }, "UNLOCK_NOTIFICATION_PASSWORDINVALID", false},
        {"drive refused", [](FakeDriveClient &c) { c.refusals[QStringLiteral("EARM")] = {2, 0x74, 0x40}; },
         "UNLOCK_NOTIFICATION_PASSWORDINVALID", false},
        {"drive gone", [](FakeDriveClient &c) { c.attached = false; }, "UNLOCK_NOTIFICATION_PASSWORDINVALID", false},
        {"hint not written", [](FakeDriveClient &c) { c.results[QStringLiteral("HINT")] = -1; }, "SETTINGS_ERROR_HINTNOTSAVED", true},
    };
    for (const auto &c : cases) {
        // A fresh client drops the failure arranged for the row before, along with its requests
        // and passwords.
        client = FakeDriveClient();
        openGate(0);
        // Arranged after the gate has opened, so the failure meets the save and not the opening of
        // the page.
        c.arrange(client);
        fillSetPage(QStringLiteral("Pw4Drive"), QStringLiteral("Pw4Drive"), QStringLiteral("h"));
        window.texts.clear();
        pages().doSaveSecuritySettings();
        EXPECT_EQ(sounds, QStringList{QStringLiteral("Basso")}) << c.what;
        EXPECT_EQ(window.texts.value(window.texts.size() - 1), text(c.guidance)) << c.what;
        EXPECT_EQ(sent().contains(QStringLiteral("HINT SN1 [h]")), c.hintSent) << c.what;
        EXPECT_EQ(window.calls.contains(QStringLiteral("state 20")), c.hintSent) << c.what;
        // After a save attempt Save waits for a new acknowledgement.
        EXPECT_TRUE(window.save->fDisabledFlag()) << c.what;
    }
    // A drive that has a password already: nothing sent, "Basso" and the secured text.
    client = FakeDriveClient();
    window.security = 2;
    // The set page is asked for directly, because for state 2 the gate would bring in the change
    // page. Without openGate the sounds and requests have to be cleared by hand below.
    pages().doPasswordSettings(kFPARLOR_SETTINGS_SCREEN_SECURITY_SET_PASSWORD);
    fillSetPage(QStringLiteral("Pw4Drive"), QStringLiteral("Pw4Drive"));
    sounds.clear();
    client.requests.clear();
    pages().doSaveSecuritySettings();
    EXPECT_TRUE(sent().isEmpty());
    EXPECT_EQ(sounds, QStringList{QStringLiteral("Basso")});
    EXPECT_EQ(window.texts.value(window.texts.size() - 1), text("SETTINGS_LABEL_DRIVESECURED"));
}

TEST_F(SecurityPagesTest, UpdateRemovesOrChangesThePasswordOnlyWhenTheDriveTookIt)
{
    // Removal with the right password: the current field emptied and the page opened again.
    openGate(2);
    // Row 0 sends EDAR with the current password. No new password or hint goes along, so exactly
    // one request is expected.
    fillChangePage(QStringLiteral("right"), 0);
    pages().doUpdateSecuritySettings();
    EXPECT_EQ(sent(), QStringList{QStringLiteral("EDAR SN1")});
    EXPECT_EQ(client.passwords, QStringList{QStringLiteral("right")});
    EXPECT_EQ(field("fChangeSecurityEnterOldPasswordTF")->text(), QString());
    // State 19 belongs to the change page. A removal asks for that state, where a save on the set
    // page asks for the gate, state 20.
    EXPECT_TRUE(window.calls.contains(QStringLiteral("state 19")));
    EXPECT_EQ(window.texts.value(window.texts.size() - 1), text("SETTINGS_NOTIFICATION_PASSWORDREMOVE"));
    EXPECT_TRUE(sounds.isEmpty());

    // A change: the new password and hint, the fields emptied.
    openGate(2);
    fillChangePage(QStringLiteral("right"), 1, QStringLiteral("newer"), QStringLiteral("newer"), QStringLiteral("a hint"));
    client.requests.clear();
    pages().doUpdateSecuritySettings();
    EXPECT_EQ(sent(), (QStringList{QStringLiteral("ECPW SN1"), QStringLiteral("HINT SN1 [a hint]")}));
    // The client still holds the "right" noted for the removal above, so mid(1) skips it. The
    // change adds two entries, the current password first and the new one second.
    EXPECT_EQ(client.passwords.mid(1), (QStringList{QStringLiteral("right"), QStringLiteral("newer")}));
    for (const char *name : {"fChangeSecurityEnterOldPasswordTF", "fChangeSecurityChangeNewPasswordTF",
                             "fChangeSecurityChangeVerifyPasswordTF", "fChangeSecurityChangeHintTF"})
        EXPECT_EQ(field(name)->text(), QString()) << name;
    EXPECT_EQ(window.texts.value(window.texts.size() - 1), text("SETTINGS_NOTIFICATION_PASSWORDCHANGED"));

    // Every refusal: "Basso", the fields kept, the composed error only for the wrong password.
    const struct {
        const char *what;
        const char *code;
        // A value other than 0 fails the request itself. With 0 the refusal is used instead, so
        // each row arranges exactly one kind of failure.
        int result;
        FakeDriveClient::Refusal refusal;
        bool wrongPassword;
    } cases[] = {
        {"no service", "EDAR", -1, {}, false},
        {"exchange failed", "ECPW", -2, {}, false},
        {"wrong password", "EDAR", 0, {2, 0x74, 0x40}, true},
        {"wrong current password", "ECPW", 0, {2, 0x74, 0x40}, true},
        {"not allowed now", "ECPW", 0, {2, 0x74, 0x71}, false},
    };
    for (const auto &c : cases) {
        client = FakeDriveClient();
        openGate(2);
        // ECPW is the request of row 1 and EDAR that of row 0, so the code under test also decides
        // which row has to be chosen.
        const bool change = QByteArray(c.code) == "ECPW";
        // A hint is typed for removals too, so the last check of the loop can show that none is
        // written after a failure.
        fillChangePage(QStringLiteral("wrong"), change ? 1 : 0, QStringLiteral("N3wSecret"), QStringLiteral("N3wSecret"), QStringLiteral("h"));
        if (c.result != 0)
            client.results[QString::fromLatin1(c.code)] = c.result;
        else
            client.refusals[QString::fromLatin1(c.code)] = c.refusal;
        pages().doUpdateSecuritySettings();
        EXPECT_EQ(sounds, QStringList{QStringLiteral("Basso")}) << c.what;
        // The guidance is the same for all five rows; the text beside the current-password label
        // is what singles out the wrong password. The two ECPW refusals differ in their last
        // number: 0x40 brings that text and 0x71 doesn't.
        EXPECT_EQ(window.texts.value(window.texts.size() - 1), text("UNLOCK_NOTIFICATION_PASSWORDINVALID")) << c.what;
        EXPECT_EQ(field("fChangeSecurityEnterOldPasswordTF")->text(), QStringLiteral("wrong")) << c.what;
        // Comparing the equality with wrongPassword checks both directions: the error must be
        // there for a wrong password and absent for the other failures.
        EXPECT_EQ(label("_changeSecurityOldPasswordLabel")->text() ==
                      composed("SETTINGS_LABEL_CURRENTPASSWORD", "GENERIC_ERROR_PASSWORDINVALID"),
                  c.wrongPassword)
            << c.what;
        EXPECT_FALSE(sent().contains(QStringLiteral("HINT SN1 [h]"))) << c.what;
    }
    // A hint not written after a good change says so.
    client = FakeDriveClient();
    openGate(2);
    fillChangePage(QStringLiteral("right"), 1, QStringLiteral("N3wSecret"), QStringLiteral("N3wSecret"), QStringLiteral("h"));
    // Fails the hint alone. The password change before it goes through, so the guidance has to
    // name the hint and not a wrong password.
    client.results[QStringLiteral("HINT")] = -1;
    pages().doUpdateSecuritySettings();
    EXPECT_EQ(window.texts.value(window.texts.size() - 1), text("SETTINGS_ERROR_HINTNOTSAVED"));
    EXPECT_EQ(sounds, QStringList{QStringLiteral("Basso")});
}

TEST_F(SecurityPagesTest, TheStoredHintIsShownAsPlainText)
{
    // Holds tags and an ampersand, so any step that treated the hint as rich text would change
    // what is shown.
    client.storedHint = QStringLiteral("<b>my & cat</b>");
    openGate(2);
    QLabel *hint = label("fChangeSecurityHintTF");
    EXPECT_TRUE(hint->isHidden());
    window.reveal->click();
    EXPECT_FALSE(hint->isHidden());
    EXPECT_EQ(hint->textFormat(), Qt::PlainText);
    EXPECT_EQ(hint->text(), client.storedHint);
    // A tooltip has no text format of its own and Qt guesses at rich text, so the hint is turned
    // into escaped markup first. With the raw string the tags would be taken as formatting.
    EXPECT_EQ(hint->toolTip(), Qt::convertFromPlainText(client.storedHint));
    window.reveal->click();
    EXPECT_TRUE(hint->isHidden());
    // Opening the change page hides a shown hint.
    window.reveal->click();
    openGate(2);
    EXPECT_TRUE(hint->isHidden());
    // The button has to go back together with the label, or its next click would hide a hint that
    // is already hidden.
    EXPECT_FALSE(window.reveal->isChecked());
}

TEST_F(SecurityPagesTest, TheFirstRunScreenCountsSecurityDoneOnlyWhenTheDriveHasAPassword)
{
    QList<bool> complete;
    // A second SecurityPages in first-run mode on the same widgets. Its callback adds one entry
    // per report, so complete reads as the history of the saves.
    SecurityPages firstRun(window, window, client, SecurityPages::Window::FirstRun, [&](bool done) { complete << done; });
    auto *registerButton = window.column[2];
    // Moving on to registration shows as a click on this button, so the clicks are counted next to
    // the reports.
    int registerClicks = 0;
    QObject::connect(registerButton, &QAbstractButton::clicked, [&] { ++registerClicks; });
    window.security = 0;
    firstRun.doPasswordSettings(kFPARLOR_SETTINGS_SCREEN_SECURITY_SET_PASSWORD);

    // A failed check: not done, Save off, the guidance in red.
    fillSetPage(QStringLiteral("Aa1Secret"), QStringLiteral("Bb2Secret"));
    firstRun.doSaveSecuritySettings();
    EXPECT_EQ(complete, QList<bool>{false});
    // Here a failed check turns Save off, where the hub's window leaves it usable. It also doesn't
    // move on to registration.
    EXPECT_TRUE(window.save->fDisabledFlag());
    EXPECT_EQ(window.guidance->palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_EQ(registerClicks, 0);

    // A refused request: still not done, and on to registration.
    client.results[QStringLiteral("EARM")] = -1;
    fillSetPage(QStringLiteral("Aa1Secret"), QStringLiteral("Aa1Secret"));
    firstRun.doSaveSecuritySettings();
    EXPECT_EQ(complete.value(1), false);
    // A refused request moves on to registration all the same, so setup isn't held up; the report
    // of false is what keeps security open.
    EXPECT_EQ(registerClicks, 1);

    // The drive took it (and now reports its password): done.
    client.results.clear();
    // The test changes the state itself. The page was opened with state 0, and 2 is what the save
    // now finds, which lets it report done.
    window.security = 2;
    fillSetPage(QStringLiteral("Aa1Secret"), QStringLiteral("Aa1Secret"));
    firstRun.doSaveSecuritySettings();
    EXPECT_EQ(complete.value(2), true);
    EXPECT_EQ(registerClicks, 2);
    // In first-run mode a successful save doesn't send the window to the gate, as it does in the
    // hub.
    EXPECT_FALSE(window.calls.contains(QStringLiteral("state 20")));

    // Its unlock sends the set page's password.
    client.requests.clear();
    // unlockDrive reads the set page's first field, so whatever is typed there is sent as the
    // unlock password.
    field("fSetSecurityEnterPasswordTF")->setText(QStringLiteral("Unl0ckMe"));
    firstRun.unlockDrive();
    EXPECT_EQ(sent(), QStringList{QStringLiteral("EULC SN1")});
    EXPECT_EQ(client.passwords.last(), QStringLiteral("Unl0ckMe"));
}

} // namespace
