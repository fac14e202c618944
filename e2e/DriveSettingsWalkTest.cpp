// The drive's settings, as a person meets them: the installed suite with the maker's simulated
// drive with a label display, the main window's Settings screen and its drive settings. Each
// setting made through the window is read back from the drive through the drive service.

#include "e2e/DriveWalkTest.h"
#include "app/drives/client/KVInfoController.h"
#include "platform/core/Paths.h"
#include "testsupport/CoreApplication.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>

namespace e2e {
namespace {

// The person's password: typed only, never printed.
const QString kPassword = QStringLiteral("ferry lantern 42");
const QString kDrive = QStringLiteral("HVSIM1");

class DriveSettingsWalkTest : public DriveWalkTest {
protected:
    DriveSettingsWalkTest() : DriveWalkTest(true, drive()) {}

    // The label model, its quick self-test 8 s long.
    static ApplicationMachine::DriveModel drive()
    {
        ApplicationMachine::DriveModel model = ApplicationMachine::labelDrive();
        model.moreFields << QStringLiteral("selftest=8,600");
        return model;
    }

    void SetUp() override
    {
        DriveWalkTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        // The test's own client of the drive service reads each setting back.
        _previousRoot = platform::Paths::rootPrefix();
        platform::Paths::setRootPrefix(suite.root());
        client = KVInfoController::create();
        ASSERT_TRUE(client) << "the drive service does not answer";
    }
    void TearDown() override
    {
        client.reset();
        platform::Paths::setRootPrefix(_previousRoot);
        DriveWalkTest::TearDown();
    }

    // What the drive says, through the drive service.
    int securityState()
    {
        QVariantMap info, error;
        client->GetEncryptionStatusforBSDName(kDrive, info, error);
        return info.value(QStringLiteral("SecurityState"), -1).toInt();
    }
    int sleepTimer()
    {
        int timer = -1;
        QVariantMap error;
        return client->ConfigGetSleepTimerforBSDName(kDrive, timer, error) == 0 ? timer : -1;
    }
    int virtualCD()
    {
        int state = -1;
        QVariantMap error;
        return client->ConfigGetCDDeviceStateforBSDName(kDrive, state, error) == 0 ? state : -1;
    }

    // The window's guidance line, the label across its foot.
    std::optional<AccessibleTree::Element> guidance(const QString &text, int timeoutMs = 20000)
    {
        return tree->waitFor([&](const AccessibleTree::Element &e) { return e.roleName == QLatin1String("label") && e.name == text && e.extents.top() > 840; },
                             timeoutMs);
    }
    // The entry field under a label of the page (the label's text starts so).
    std::optional<AccessibleTree::Element> fieldUnder(const QString &label)
    {
        const std::optional<AccessibleTree::Element> title = tree->waitFor([&](const AccessibleTree::Element &e) {
            return e.roleName == QLatin1String("label") && e.name.startsWith(label);
        }, 10000);
        if (!title)
            return std::nullopt;
        return tree->first([&](const AccessibleTree::Element &e) {
            return e.roleName == QLatin1String("text") && std::abs(e.extents.left() - title->extents.left()) < 4
                   && e.extents.top() >= title->extents.bottom() && e.extents.top() <= title->extents.bottom() + 12;
        });
    }
    // The box or radio button that a label names, or the one left of it on its row.
    std::optional<AccessibleTree::Element> boxOf(const QString &name)
    {
        const std::optional<AccessibleTree::Element> named = tree->waitFor(name, 10000);
        if (!named || named->roleName != QLatin1String("label"))
            return named;
        return tree->first([&](const AccessibleTree::Element &e) {
            return (e.roleName == QLatin1String("check box") || e.roleName == QLatin1String("radio button"))
                   && e.extents.right() < named->extents.left() && std::abs(e.extents.center().y() - named->extents.center().y()) < named->extents.height();
        });
    }
    // Replaces a field's text, as typed.
    void typeInto(const std::optional<AccessibleTree::Element> &field, const QString &text)
    {
        ASSERT_TRUE(field) << tree->describe().toStdString();
        screen->click(field->extents.center());
        screen->key("a", true);
        screen->key("BackSpace");
        screen->type(text);
    }
    void tick(const QString &name)
    {
        const std::optional<AccessibleTree::Element> box = boxOf(name);
        ASSERT_TRUE(box) << name.toStdString() << '\n' << tree->describe().toStdString();
        screen->click(box->extents.center());
    }
    void shoot(const char *step) { EXPECT_TRUE(screen->save(QStringLiteral("drive-settings-") + QLatin1String(step))); }
    // The program's windows smaller than the main window: its dialogs.
    std::optional<XScreen::Window> dialogOf(const ProgramRun &program)
    {
        for (const XScreen::Window &w : screen->windowsOf(program.pid()))
            if (w.frame.width() < 1000)
                return w;
        return std::nullopt;
    }
    // A screen or page by its button, until it shows what it shows: a click that lands
    // while the last page still fades in is ignored, so a person who sees nothing clicks again.
    void openPage(const QString &button, const QString &shows)
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            ASSERT_NO_FATAL_FAILURE(click(*tree, button));
            if (tree->waitFor(shows, 3000))
                return;
        }
        FAIL() << button.toStdString() << " does not bring " << shows.toStdString() << '\n' << tree->describe().toStdString();
    }
    // The Settings tab, then the drive's settings.
    void openDriveSettings()
    {
        ASSERT_NO_FATAL_FAILURE(openPage(QStringLiteral("Settings"), QStringLiteral("Advanced Drive Settings")));
        ASSERT_NO_FATAL_FAILURE(openPage(QStringLiteral("Advanced Drive Settings"), QStringLiteral("Back to Main Settings")));
    }

    std::unique_ptr<KVInfoController> client;
    std::optional<AccessibleTree> tree;

private:
    QString _previousRoot;
};

// Label, sleep timer, virtual CD, a quick self-test, a password set, the drive locked (taken away
// and plugged in again) and unlocked, the password removed: each made through the window and read
// back from the drive. A mistyped verification, a wrong password at the unlock and a wrong current
// password at the removal are refused, the window says so, and the drive stays as it was.
TEST_F(DriveSettingsWalkTest, EachDriveSettingMadeInTheWindowReachesTheDriveAndARefusalShowsAsOne)
{
    std::unique_ptr<ProgramRun> program = suite.runApplication(&*machine);
    struct Log {
        ProgramRun &program;
        QString home;
        ~Log()
        {
            if (!::testing::Test::HasFailure())
                return;
            std::fprintf(stderr, "The application's output:\n%s\n", qPrintable(program.output().right(6000)));
            QDirIterator it(home, {QStringLiteral("*.log")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                QFile file(it.next());
                if (file.open(QIODevice::ReadOnly))
                    std::fprintf(stderr, "%s:\n%s\n", qPrintable(file.fileName()), file.readAll().right(12000).constData());
            }
        }
    } log{*program, suite.home()};
    ASSERT_TRUE(waitForMainWindow(*screen, *program)) << program->output().toStdString();
    tree.emplace(suite.session().connection(), program->pid());
    ASSERT_TRUE(testsupport::spinUntil([&] { return tree->find(); }, 30000, 100)) << "no accessibility tree on the bus";
    ASSERT_TRUE(tree->waitFor(QStringLiteral("Deskvault Zenthe"))) << tree->describe().toStdString();
    ASSERT_NO_FATAL_FAILURE(openDriveSettings());

    // The label: typed in lower case, shown and stored in upper case, the display inverted.
    ASSERT_TRUE(tree->waitFor(QStringLiteral("Save Label"))) << tree->describe().toStdString();
    ASSERT_NO_FATAL_FAILURE(typeInto(fieldUnder(QStringLiteral("Enter the text the drive's label shows.")), QStringLiteral("travel 7")));
    ASSERT_TRUE(tree->waitFor([](const AccessibleTree::Element &e) { return e.roleName == QLatin1String("text") && e.text == QLatin1String("TRAVEL 7"); }, 10000))
        << tree->describe().toStdString();
    ASSERT_NO_FATAL_FAILURE(tick(QStringLiteral("Invert label")));
    ASSERT_NO_FATAL_FAILURE(click(*tree, QStringLiteral("Save Label")));
    EXPECT_TRUE(guidance(QStringLiteral("The label has been saved to the drive."))) << tree->describe().toStdString();
    shoot("label");
    QString stored;
    EXPECT_EQ(client->getDriveLabelFromHandyStoreForBSDName(kDrive, stored), 0);
    EXPECT_EQ(stored, QStringLiteral("TRAVEL 7"));
    int inverted = -1;
    QVariantMap error;
    EXPECT_EQ(client->GetDisplayModeforBSDName(kDrive, inverted, error), 0);
    EXPECT_EQ(inverted, 1);

    // The sleep timer: 45 minutes from its menu.
    ASSERT_NO_FATAL_FAILURE(openPage(QStringLiteral("Sleep Timer"), QStringLiteral("Set Timer")));
    const std::optional<AccessibleTree::Element> menu = tree->waitFor([](const AccessibleTree::Element &e) { return e.roleName == QLatin1String("combo box"); }, 10000);
    ASSERT_TRUE(menu) << tree->describe().toStdString();
    screen->click(menu->extents.center());
    const std::optional<AccessibleTree::Element> item = tree->waitFor(
        [](const AccessibleTree::Element &e) { return e.roleName == QLatin1String("list item") && e.name == QLatin1String("After 45 minutes"); }, 10000);
    ASSERT_TRUE(item) << tree->describe().toStdString();
    screen->click(item->extents.center());
    ASSERT_TRUE(tree->waitFor([](const AccessibleTree::Element &e) { return e.roleName == QLatin1String("combo box") && e.name == QLatin1String("After 45 minutes"); }, 10000))
        << tree->describe().toStdString();
    ASSERT_NO_FATAL_FAILURE(click(*tree, QStringLiteral("Set Timer")));
    EXPECT_TRUE(guidance(QStringLiteral("The sleep timer has been set."))) << tree->describe().toStdString();
    shoot("sleep-timer");
    EXPECT_EQ(sleepTimer(), 3) << "45 minutes, the menu's fourth";

    // The virtual CD: hidden, then shown again (a password needs it shown).
    ASSERT_NO_FATAL_FAILURE(openPage(QStringLiteral("Virtual CD"), QStringLiteral("Show the virtual CD")));
    for (const char *choice : {"Hide the virtual CD", "Show the virtual CD"}) {
        SCOPED_TRACE(choice);
        ASSERT_NO_FATAL_FAILURE(tick(QString::fromLatin1(choice)));
        ASSERT_NO_FATAL_FAILURE(click(*tree, QStringLiteral("Apply")));
        const int wanted = choice[0] == 'H' ? 1 : 0;
        EXPECT_TRUE(testsupport::spinUntil([&] { return virtualCD() == wanted; }, 10000, 100)) << virtualCD();
        if (wanted == 1)
            shoot("virtual-cd-hidden");
    }

    // A quick self-test, run to its end.
    ASSERT_NO_FATAL_FAILURE(openPage(QStringLiteral("Diagnostics"), QStringLiteral("Quick Test")));
    ASSERT_NO_FATAL_FAILURE(click(*tree, QStringLiteral("Quick Test")));
    EXPECT_TRUE(tree->waitFor([](const AccessibleTree::Element &e) { return e.name.startsWith(QLatin1String("Quick drive test running: ")); }, 10000))
        << tree->describe().toStdString();
    shoot("self-test-running");
    EXPECT_TRUE(guidance(QStringLiteral("The quick drive test found no problem."), 60000)) << tree->describe().toStdString();
    shoot("self-test-passed");
    QVariantMap smart;
    EXPECT_EQ(client->DiagnosticGetSmartDataforBSDName(kDrive, smart, error), 0);
    EXPECT_EQ(smart.value(QStringLiteral("state")).toInt(), 0) << "the drive's last self-test ended without error";

    // A password: first with a mistyped verification (refused, nothing sent), then right.
    ASSERT_NO_FATAL_FAILURE(openPage(QStringLiteral("Set Security"), QStringLiteral("Save Security")));
    ASSERT_NO_FATAL_FAILURE(typeInto(fieldUnder(QStringLiteral("Choose a password:")), kPassword));
    ASSERT_NO_FATAL_FAILURE(typeInto(fieldUnder(QStringLiteral("Verify password:")), kPassword + QStringLiteral("x")));
    ASSERT_NO_FATAL_FAILURE(tick(QStringLiteral("I understand")));
    ASSERT_NO_FATAL_FAILURE(click(*tree, QStringLiteral("Save Security")));
    EXPECT_TRUE(guidance(QStringLiteral("The passwords do not match."))) << tree->describe().toStdString();
    shoot("password-mismatch");
    EXPECT_EQ(securityState(), 0) << "no password on the drive";
    ASSERT_NO_FATAL_FAILURE(typeInto(fieldUnder(QStringLiteral("Verify password:")), kPassword));
    ASSERT_NO_FATAL_FAILURE(click(*tree, QStringLiteral("Save Security")));
    EXPECT_TRUE(guidance(QStringLiteral("The drive's password has been saved."))) << tree->describe().toStdString();
    shoot("password-set");
    EXPECT_EQ(securityState(), 2) << "a password, unlocked";

    // Locked: the drive taken away and plugged in again; locked, it shows no disk. The password
    // dialog comes.
    machine->takeDriveAway(program->pid());
    ASSERT_TRUE(machine->error().isEmpty()) << machine->error().toStdString();
    ASSERT_TRUE(suite.driveService().detach(QStringLiteral("hvsimdisk1")));
    ASSERT_TRUE(suite.driveService().attach(ApplicationMachine::driveAttachment(drive())));
    EXPECT_EQ(securityState(), 1) << "locked";
    std::optional<XScreen::Window> dialog;
    ASSERT_TRUE(testsupport::spinUntil([&] { return (dialog = dialogOf(*program)).has_value(); }, 60000, 100)) << tree->describe().toStdString();
    const auto inDialog = [&](const QString &name) {
        return tree->waitFor([&](const AccessibleTree::Element &e) { return e.name == name && dialog->frame.contains(e.extents); }, 20000);
    };
    const auto dialogField = [&] {
        return tree->waitFor([&](const AccessibleTree::Element &e) { return e.roleName == QLatin1String("text") && dialog->frame.contains(e.extents); }, 20000);
    };
    ASSERT_TRUE(inDialog(QStringLiteral("Unlock"))) << tree->describe().toStdString();
    shoot("unlock-asked");

    // A wrong password first: the dialog says so and the drive stays locked.
    ASSERT_NO_FATAL_FAILURE(typeInto(dialogField(), QStringLiteral("not the password")));
    screen->click(inDialog(QStringLiteral("Unlock"))->extents.center());
    EXPECT_TRUE(tree->waitFor([&](const AccessibleTree::Element &e) { return e.name.startsWith(QLatin1String("Wrong password.")) && dialog->frame.contains(e.extents); }, 20000))
        << tree->describe().toStdString();
    shoot("unlock-wrong-password");
    EXPECT_EQ(securityState(), 1) << "still locked";
    ASSERT_TRUE(dialogOf(*program)) << "the dialog stays for another try";

    // The right one: the dialog goes, the drive is unlocked, its disk comes back.
    ASSERT_NO_FATAL_FAILURE(typeInto(dialogField(), kPassword));
    screen->click(inDialog(QStringLiteral("Unlock"))->extents.center());
    ASSERT_TRUE(testsupport::spinUntil([&] { return !dialogOf(*program); }, 30000, 100)) << tree->describe().toStdString();
    EXPECT_TRUE(testsupport::spinUntil([&] { return securityState() == 2; }, 10000, 100)) << securityState();
    machine->bringDriveBack(program->pid());
    ASSERT_TRUE(machine->error().isEmpty()) << machine->error().toStdString();
    EXPECT_TRUE(tree->waitFor([](const AccessibleTree::Element &e) { return e.roleName == QLatin1String("label") && e.name == QLatin1String("Backup") && e.extents.top() < 400; }, 60000))
        << "the drive's volume is shown again\n" << tree->describe().toStdString();
    shoot("unlocked");

    // The password removed: a wrong current password is refused first.
    ASSERT_NO_FATAL_FAILURE(openDriveSettings());
    ASSERT_NO_FATAL_FAILURE(openPage(QStringLiteral("Set Security"), QStringLiteral("Your drive is secured.")));
    for (const QString &current : {QStringLiteral("not the password"), kPassword}) {
        const bool right = current == kPassword;
        SCOPED_TRACE(right ? "the right password" : "a wrong password");
        ASSERT_NO_FATAL_FAILURE(typeInto(fieldUnder(QStringLiteral("Current password:")), current));
        ASSERT_NO_FATAL_FAILURE(tick(QStringLiteral("Remove the password")));
        ASSERT_NO_FATAL_FAILURE(click(*tree, QStringLiteral("Update Security")));
        if (!right) {
            EXPECT_TRUE(guidance(QStringLiteral("Wrong password."))) << tree->describe().toStdString();
            shoot("remove-wrong-password");
            EXPECT_EQ(securityState(), 2) << "the password stays";
        }
    }
    EXPECT_TRUE(guidance(QStringLiteral("The drive's password has been removed."))) << tree->describe().toStdString();
    shoot("password-removed");
    EXPECT_EQ(securityState(), 0) << "no password on the drive";
}

} // namespace
} // namespace e2e
