// The first-run drive settings screen end to end, opened as the first-run window opens it: the real
// drive service with one simulated drive on the machine the inventory scans, the registration
// server a local HTTPS server, the screen's hand-over a recording stand-in, and the real window
// under Xvfb driven by mouse and keys. Screenshots go to the build folder's test-images.

#include "app/drives/flows/tests/xvfb/UnlockFlowScreenTest.h"

#include "app/engine-client/BWCCat_Tolvane.h"
#include "app/mainwindow/tests/WindowShots.h"
#include "app/settings/FirstRunDriveSettings.h"
#include "app/settings/FirstRunHandOver.h"
#include "app/settings/LabelPage.h"
#include "app/settings/OB03Controller.h"
#include "app/settings/RegistrationForm.h"
#include "app/shell/base/BaseWindowController.h"
#include "app/views/windows/WindowLoading.h"
#include "platform/ui/UserDefaults.h"
#include "testsupport/HttpsTestServer.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>

using namespace flowtest;
using namespace hvapp;

namespace {

// The first-run controller as the screen sees it: every call recorded.
class RecordingHandOver final : public FirstRunHandOver {
public:
    void setUserHasVisitedSettings(bool visited) override { calls << QStringLiteral("visited %1").arg(visited); }
    void doBackToWelcome(QObject *sender) override { record(QStringLiteral("welcome"), sender); }
    void doOB01(QObject *sender) override { record(QStringLiteral("OB01"), sender); }
    void doFrontParlor(QObject *sender) override
    {
        record(QStringLiteral("front parlor"), sender);
        if (releaseScreen)
            releaseScreen();
    }
    int count(const QString &call) const { return int(calls.count(call)); }

    QObject *screen = nullptr;
    QStringList calls;
    // What the first-run controller does on the hand-over: it releases the screen.
    std::function<void()> releaseScreen;

private:
    void record(const QString &call, QObject *sender) { calls << (sender == screen ? call : call + QStringLiteral(" (another sender)")); }
};

// Counts the paints of a widget.
class PaintCounter final : public QObject {
public:
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

class FirstRunSettingsScreenTest : public FlowScreenTest {
protected:
    void SetUp() override
    {
        FlowScreenTest::SetUp();
        if (HasFatalFailure())
            return;
        auto &defaults = platform::ui::UserDefaults::standard();
        defaults.setStorePath(tempPath(QStringLiteral("UserDefaults.plist")));
        defaults.registerDefaults(BaseWindowController::registeredDefaults());
        // The first-run window comes before the main window: no drive page was chosen yet.
        BaseWindowController::setSharedSelectedDeviceSetting(0);
        ASSERT_TRUE(server.start());
        useWebBundle();
    }
    void TearDown() override
    {
        screen.reset();
        OB03Controller::useTallyScanning({});
        OB03Controller::useTallyPollMs(0);
        BWCCat_Tolvane::setTallyIsComplete(false);
        // A refresh the drive notices left pending must not reach this fixture once it is gone.
        inventory().setPasses([] { return hvapp::DriveInventory{}; });
        FlowScreenTest::TearDown();
    }

    void useWebBundle()
    {
        const QString bundle = tempPath(QStringLiteral("web-bundle"));
        QDir().mkpath(bundle);
        QByteArray plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                           "<key>CFBundleShortVersionString</key><string>3.1.4</string>";
        for (const char *key : {"HVProductSiteHost", "HVSupportSiteHost", "HVRegistrationSiteHost"})
            plist += QByteArray("<key>") + key + "</key><string>" + server.host().toUtf8() + "</string>";
        for (const char *key : {"HVUpdateReachabilityHost", "HVRegistrationReachabilityHost"})
            plist += QByteArray("<key>") + key + "</key><string>localhost</string>";
        plist += "<key>HVCertificateAuthorityFile</key><string>" + testsupport::HttpsTestServer::certificateAuthorityFile().toUtf8()
                 + "</string></dict></plist>\n";
        QFile info(bundle + QStringLiteral("/Info.plist"));
        ASSERT_TRUE(info.open(QIODevice::WriteOnly));
        info.write(plist);
        info.close();
        QFile::link(platform::ui::MainBundle::folder() + QStringLiteral("/Resources"), bundle + QStringLiteral("/Resources"));
        platform::ui::MainBundle::setFolder(bundle);
    }

    // HVSIM1 of that product row, its volume mounted on the machine.
    void attachDrive(const QString &row)
    {
        const QString productId = QStringLiteral("0A0") + row.right(1);
        const QString disk = QStringLiteral("hvsimdisk1");
        udisks->addBlock({disk, {}, QStringLiteral("gpt"), {}, {}});
        ASSERT_TRUE(service->attach({QStringLiteral("disk=") + disk, QStringLiteral("serial=HVSIM1"), QStringLiteral("product=") + row,
                                     QStringLiteral("firmware=0x1040")}));
        machine->addDrive({disk, {}, productId, QStringLiteral("Roamcase Zenthe"), {{QStringLiteral("Backup1"), {}}}});
        plugged.insert(disk);
        udisks->addBlock({disk + QStringLiteral("s1"), disk, QStringLiteral("ext4"), QStringLiteral("Backup1"),
                          {machine->mountPointOf(disk + QStringLiteral("s1"))}});
        ASSERT_TRUE(testsupport::spinUntil(
            [] {
                inventory().rebuildInventory();
                return inventory().volumeDictWithSerialNumber(QStringLiteral("HVSIM1")) != nullptr;
            },
            20000));
        inventory().setFTargetVolumeDict(inventory().volumeDictWithSerialNumber(QStringLiteral("HVSIM1")));
    }

    // As the first-run controller's doOB03 opens it: made, the drive unlocked if needed, in front.
    void openAsDoOB03()
    {
        std::unique_ptr<BaseWindowController> made = makeFirstRunDriveSettings(handOver);
        ASSERT_NE(made, nullptr);
        screen.reset(qobject_cast<OB03Controller *>(made.release()));
        ASSERT_NE(screen, nullptr);
        handOver.screen = screen.get();
        screen->unlockDeviceIfNeeded();
        QWidget *top = screen->window();
        top->move(0, 0);
        showInFront(top);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(top));
        QApplication::setActiveWindow(top);
        QTest::qWait(100);
    }

    template <class T = QWidget>
    T *part(const char *name) const
    {
        return screen->outlet<T>(QString::fromLatin1(name));
    }
    bool shown(const char *name) const { return part(name) && part(name)->isVisible(); }
    QStringList pagesShown() const
    {
        QStringList pages;
        for (const char *name : {"fLabelView", "fSecuritySetSecurityView", "fSecurityChangeSecurityView", "fSecurityYourDriveIsSecureView",
                                 "fRegisterView"})
            if (shown(name))
                pages << QString::fromLatin1(name);
        return pages;
    }
    QList<bool> marks() const { return {shown("_deviceSettingsCBLabel"), shown("_deviceSettingsCBSecurity"), shown("_deviceSettingsCBRegister")}; }
    QList<bool> pressed() const
    {
        QList<bool> on;
        for (const char *name : {"_deviceSettingsBtnLabel", "_deviceSettingsBtnSecurity", "_deviceSettingsBtnRegister"})
            on << part<QAbstractButton>(name)->isChecked();
        return on;
    }
    double yOf(const char *name) const { return platform::ui::YUpGeometry::frameOf(part(name)).minY(); }
    void press(const char *name)
    {
        auto *button = part<QAbstractButton>(name);
        ASSERT_NE(button, nullptr) << name;
        ASSERT_TRUE(button->isVisible()) << name;
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        QTest::qWait(100);
    }
    void typeInto(const char *name, const QString &keys)
    {
        auto *field = part<QLineEdit>(name);
        ASSERT_NE(field, nullptr) << name;
        ASSERT_TRUE(field->isVisible() && field->isEnabled()) << name;
        QTest::mouseClick(field, Qt::LeftButton, {}, field->rect().center());
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, keys);
    }
    QString guidanceNow() const { return screen->guidanceText()->text(); }
    void shoot(const char *name) { mainwindowtest::shootWindow(screen->window(), QString::fromLatin1(name)); }

    testsupport::HttpsTestServer server;
    RecordingHandOver handOver;
    std::unique_ptr<OB03Controller> screen;
};

// A label model: three buttons, the label page first with its button pressed and no mark; the
// label, the password and the registration done in turn, each mark shown from then on.
TEST_F(FirstRunSettingsScreenTest, ALabelModelGoesThroughLabelSecurityAndRegistrationWithTheirMarks)
{
    attachDrive(QStringLiteral("A2"));
    openAsDoOB03();
    EXPECT_EQ(handOver.calls, QStringList{QStringLiteral("visited 1")});
    EXPECT_EQ(screen->fProductIndex(), 2u);
    EXPECT_EQ(screen->state(), OB03Controller::kLabel);
    EXPECT_EQ(pagesShown(), QStringList{QStringLiteral("fLabelView")});
    EXPECT_TRUE(shown("_deviceSettingsBtnLabel") && shown("_deviceSettingsBtnSecurity") && shown("_deviceSettingsBtnRegister"));
    EXPECT_EQ(yOf("_deviceSettingsBtnSecurity"), 532);
    EXPECT_EQ(yOf("_deviceSettingsCBRegister"), 504);
    EXPECT_EQ(pressed(), (QList<bool>{true, false, false}));
    EXPECT_EQ(marks(), (QList<bool>{false, false, false}));
    EXPECT_TRUE(shown("fDiskInfoTextField"));
    EXPECT_TRUE(part<QLabel>("fDiskInfoTextField")->text().contains(QStringLiteral("HVSIM1")));
    EXPECT_EQ(guidanceNow(), text("SETTINGS_INFO_TOPIC_FP_SETS4A"));
    EXPECT_EQ(BaseWindowController::sharedSelectedDeviceSetting(), 4);

    typeInto("fEnterLabelTextField", QStringLiteral("abc"));
    EXPECT_EQ(part<QLineEdit>("fEnterLabelTextField")->text(), QStringLiteral("ABC"));
    EXPECT_EQ(screen->labelPage()->previewText(), QStringLiteral("ABC         "));
    shoot("firstrun-settings-label");

    // Save: the label step done, on to the set-password page.
    press("_saveLabelButton");
    ASSERT_TRUE(screen->fLabelComplete) << guidanceNow().toStdString();
    EXPECT_EQ(screen->state(), OB03Controller::kSetPassword);
    EXPECT_EQ(pagesShown(), QStringList{QStringLiteral("fSecuritySetSecurityView")});
    EXPECT_EQ(pressed(), (QList<bool>{false, true, false}));
    EXPECT_EQ(marks(), (QList<bool>{true, false, false}));
    QString stored;
    KVInfoController::shared()->getDriveLabelFromHandyStoreForBSDName(QStringLiteral("HVSIM1"), stored);
    EXPECT_EQ(stored, QStringLiteral("ABC         "));

    // A password with a hint: the security step done, on to registration.
    typeInto("fSetSecurityEnterPasswordTF", QStringLiteral("Aa1Secret"));
    typeInto("fSetSecurityConfirmPasswordTF", QStringLiteral("Aa1Secret"));
    typeInto("fSetSecurityHintTF", QStringLiteral("the usual"));
    auto *understand = part<QCheckBox>("fSetSecurityIUnderstandCB");
    QTest::mouseClick(understand, Qt::LeftButton, {}, QPoint(6, understand->height() / 2));
    ASSERT_TRUE(understand->isChecked());
    press("fSetSecuritySaveSecuritySettingsButton");
    ASSERT_TRUE(screen->fSecurityComplete) << guidanceNow().toStdString();
    EXPECT_EQ(hvapp::Util::encryptionStatusWithClient(KVInfoController::shared(), QStringLiteral("HVSIM1")), 2);
    EXPECT_EQ(screen->state(), OB03Controller::kRegister);
    EXPECT_EQ(pagesShown(), QStringList{QStringLiteral("fRegisterView")});
    EXPECT_EQ(marks(), (QList<bool>{true, true, false}));
    EXPECT_EQ(pressed(), (QList<bool>{false, false, true}));

    // Registration against the local server: the last mark, and back to the label page.
    server.answer(QStringLiteral("default"), {.body = QStringLiteral("<s>success</s>")});
    ASSERT_TRUE(part<QLineEdit>("fFirstNameTextField")->hasFocus());
    typeInto("fFirstNameTextField", QStringLiteral("Ada"));
    typeInto("fLastNameTextField", QStringLiteral("Byron"));
    typeInto("fEmailTextField", QStringLiteral("ada@example.org"));
    shoot("firstrun-settings-registration");
    QSignalSpy finished(screen->registrationForm(), &RegistrationForm::registrationFinished);
    press("fRegisterDriveButton");
    ASSERT_TRUE(finished.size() == 1 || finished.wait(30000));
    EXPECT_EQ(finished.first().first().value<RegistrationForm::Outcome>(), RegistrationForm::Outcome::Registered);
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_TRUE(screen->fRegistrationComplete);
    EXPECT_EQ(screen->state(), OB03Controller::kLabel);
    EXPECT_EQ(marks(), (QList<bool>{true, true, true}));
    shoot("firstrun-settings-marks");

    // The security button now opens the change page of the secured drive; the marks stay.
    press("_deviceSettingsBtnSecurity");
    EXPECT_EQ(screen->state(), OB03Controller::kChangePassword);
    EXPECT_EQ(pagesShown(), QStringList{QStringLiteral("fSecurityChangeSecurityView")});
    EXPECT_EQ(marks(), (QList<bool>{true, true, true}));
    EXPECT_EQ(handOver.count(QStringLiteral("front parlor")), 0);
    shoot("firstrun-settings-change");
}

// A model without a label display: two buttons moved up, the security gate's set page first.
TEST_F(FirstRunSettingsScreenTest, AModelWithoutALabelStartsOnTheSetPasswordPageWithTwoButtons)
{
    attachDrive(QStringLiteral("A1"));
    openAsDoOB03();
    EXPECT_EQ(screen->fProductIndex(), 1u);
    EXPECT_EQ(screen->state(), OB03Controller::kSetPassword);
    EXPECT_EQ(BaseWindowController::sharedSelectedDeviceSetting(), 5);
    EXPECT_EQ(pagesShown(), QStringList{QStringLiteral("fSecuritySetSecurityView")});
    EXPECT_FALSE(shown("_deviceSettingsBtnLabel"));
    EXPECT_FALSE(shown("fEnterLabelTextField"));
    EXPECT_EQ(yOf("_deviceSettingsBtnSecurity"), 560);
    EXPECT_EQ(yOf("_deviceSettingsBtnRegister"), 532);
    EXPECT_EQ(yOf("_deviceSettingsCBSecurity"), 560);
    EXPECT_EQ(pressed().mid(1), (QList<bool>{true, false}));
    EXPECT_EQ(marks(), (QList<bool>{false, false, false}));
    EXPECT_EQ(guidanceNow(), text("SETTINGS_LABEL_SECUREYOURDRIVE"));
    EXPECT_TRUE(shown("fDiskInfoTextField"));
    shoot("firstrun-settings-nolabel");

    press("_deviceSettingsBtnRegister");
    EXPECT_EQ(screen->state(), OB03Controller::kRegister);
    EXPECT_EQ(pressed().mid(1), (QList<bool>{false, true}));
    // Back to the welcome page through the hand-over, this screen named.
    press("fBackToWelcomeButton");
    EXPECT_EQ(handOver.count(QStringLiteral("welcome")), 1);

    // Continue with no tally running: the hand-over at once, which releases the screen, as the
    // first-run controller does.
    OB03Controller::useTallyScanning([] { return false; });
    handOver.releaseScreen = [this] { screen.reset(); };
    press("fContinueToOverviewButton");
    ASSERT_TRUE(testsupport::spinUntil([&] { return handOver.count(QStringLiteral("front parlor")) > 0; }, 5000));
    EXPECT_EQ(screen, nullptr);
    EXPECT_EQ(handOver.calls.filter(QStringLiteral("front parlor")), QStringList{QStringLiteral("front parlor")});
}

// A model not in the table: two buttons, no page, no drive information, nothing pressed. Continue
// while the tally runs keeps the window answering and painting, then hands over once.
TEST_F(FirstRunSettingsScreenTest, AnUnknownModelShowsNoPageAndContinueWaitsForTheTallyWithTheWindowAnswering)
{
    // The service and the inventory list only the models they know: the target's record is made to
    // name a model the table does not hold, as a newer drive would.
    attachDrive(QStringLiteral("A1"));
    inventory().fTargetVolumeDict()->set(hvapp::RecordKey::productid(), QStringLiteral("0A04"));
    openAsDoOB03();
    EXPECT_EQ(screen->fProductIndex(), 0u);
    EXPECT_EQ(screen->state(), OB03Controller::kNone);
    EXPECT_TRUE(pagesShown().isEmpty());
    EXPECT_FALSE(shown("fDiskInfoTextField"));
    EXPECT_FALSE(shown("_deviceSettingsBtnLabel"));
    EXPECT_EQ(yOf("_deviceSettingsBtnSecurity"), 560);
    EXPECT_EQ(pressed().mid(1), (QList<bool>{false, false}));
    shoot("firstrun-settings-unknown");

    bool scanning = true;
    OB03Controller::useTallyScanning([&] { return scanning; });
    BWCCat_Tolvane::setTallyIsComplete(false);
    auto *content = part("fOB03View");
    PaintCounter counter(content);
    auto *next = part<hvui::GradButton>("fContinueToOverviewButton");
    press("fContinueToOverviewButton");
    EXPECT_TRUE(next->fDisabledFlag());
    EXPECT_TRUE(screen->waitingForTally());
    // The window answers and paints while the screen waits.
    const int before = counter.paints;
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            content->update();
            return counter.paints >= before + 3 && screen->tallyPolls() >= 2;
        },
        20000));
    EXPECT_EQ(handOver.count(QStringLiteral("front parlor")), 0);
    EXPECT_TRUE(screen->window()->isVisible());
    // A second press while it waits changes nothing.
    screen->doContinueToHome();
    BWCCat_Tolvane::setTallyIsComplete(true);
    scanning = false;
    ASSERT_TRUE(testsupport::spinUntil([&] { return handOver.count(QStringLiteral("front parlor")) > 0; }, 10000));
    EXPECT_FALSE(screen->waitingForTally());
    EXPECT_FALSE(screen->window()->isVisible());
    EXPECT_EQ(handOver.calls.filter(QStringLiteral("front parlor")), QStringList{QStringLiteral("front parlor")});
}

// The other models (index 4 here): no state at construction, the form's column as it stands. A
// tally that never completes: the spinner from the seventh look, and after the bound's 60 steps the
// hand-over all the same, once (the steps shortened for the test).
TEST_F(FirstRunSettingsScreenTest, AnotherModelKeepsTheFormAndAStuckTallyEndsTheWaitAtItsBound)
{
    // The model table's fourth row, a model known by its word only.
    attachDrive(QStringLiteral("A1"));
    inventory().fTargetVolumeDict()->set(hvapp::RecordKey::productid(), QStringLiteral("DeskvaultOndrix"));
    openAsDoOB03();
    EXPECT_EQ(screen->fProductIndex(), 4u);
    EXPECT_EQ(screen->state(), -1);
    EXPECT_TRUE(pagesShown().isEmpty());
    EXPECT_TRUE(shown("_deviceSettingsBtnLabel"));
    EXPECT_EQ(yOf("_deviceSettingsBtnLabel"), 560);
    EXPECT_EQ(yOf("_deviceSettingsBtnSecurity"), 532);
    EXPECT_EQ(yOf("_deviceSettingsBtnRegister"), 504);

    OB03Controller::useTallyScanning([] { return true; });
    OB03Controller::useTallyPollMs(20);
    BWCCat_Tolvane::setTallyIsComplete(false);
    // The spinner as an earlier screen may have left it: off.
    inventory().setFRefreshProgressIndicatorIsActive(false);
    press("fContinueToOverviewButton");
    bool spinnerEarly = false;
    bool spinnerSeen = false;
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            const bool active = inventory().fRefreshProgressIndicatorIsActive();
            if (active && screen->tallyPolls() < OB03Controller::kSpinnerPoll)
                spinnerEarly = true;
            spinnerSeen = spinnerSeen || active;
            return handOver.count(QStringLiteral("front parlor")) > 0;
        },
        30000));
    EXPECT_FALSE(spinnerEarly);
    EXPECT_TRUE(spinnerSeen);
    EXPECT_EQ(screen->tallyPolls(), OB03Controller::kTallyWaitPolls + 1);
    EXPECT_FALSE(inventory().fRefreshProgressIndicatorIsActive());
    EXPECT_FALSE(screen->waitingForTally());
    EXPECT_EQ(handOver.calls.filter(QStringLiteral("front parlor")), QStringList{QStringLiteral("front parlor")});
}

} // namespace
