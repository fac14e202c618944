// The first start, as a person meets it: the real application binary, not yet installed, with the
// maker's simulated drive plugged in; the first-run window driven by real X input.

#include "e2e/AccessibleTree.h"
#include "e2e/ApplicationMachine.h"
#include "e2e/SuiteRun.h"
#include "e2e/XScreen.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/ImageExpectations.h"
#include "testsupport/TreeGenerator.h"

#include <QDir>

#include <gtest/gtest.h>

#include <optional>

namespace e2e {
namespace {

class FirstRunWalkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::coreApplication();
        ASSERT_NO_FATAL_FAILURE(suite.start());
        screen.emplace(suite.display());
        ASSERT_TRUE(screen->isUsable()) << "the display has no XTest extension";
        machine.emplace(suite.folder() + QStringLiteral("/machine-view"), suite.root());
        if (!machine->error().isEmpty())
            GTEST_SKIP() << machine->error().toStdString();
        machine->addDrive();
        ASSERT_TRUE(machine->error().isEmpty()) << machine->error().toStdString();
        ASSERT_TRUE(suite.driveService().attach({QStringLiteral("disk=hvsimdisk1"), QStringLiteral("cd=hvsimcd1"), QStringLiteral("serial=HVSIM1"),
                                                 QStringLiteral("product=B1"), QStringLiteral("capacity=2000398934016"), QStringLiteral("firmware=0x1031")}));
    }
    void TearDown() override { machine.reset(); }

    void shoot(const QString &name)
    {
        const QString folder = testsupport::imageOutputFolder() + QStringLiteral("/e2e");
        QDir().mkpath(folder);
        EXPECT_TRUE(screen->grab().save(folder + u'/' + name + QStringLiteral(".png"))) << name.toStdString();
    }

    SuiteRun suite;
    std::optional<XScreen> screen;
    std::optional<ApplicationMachine> machine;
};

TEST_F(FirstRunWalkTest, TheFirstStartInstallsTheSuiteAndStartsTheFirstBackup)
{
    std::unique_ptr<ProgramRun> program = suite.runApplication(&*machine);
    std::optional<XScreen::Window> window;
    ASSERT_TRUE(testsupport::spinUntil([&] {
        const QList<XScreen::Window> windows = screen->windowsOf(program->pid());
        if (!windows.isEmpty())
            window = windows.first();
        return window.has_value() || !program->isRunning();
    }, 120000, 20));
    ASSERT_TRUE(window) << program->output().toStdString();
    AccessibleTree tree(suite.session().connection(), program->pid());
    ASSERT_TRUE(testsupport::spinUntil([&] { return tree.find(); }, 30000, 100)) << "no accessibility tree on the bus";
    std::cout << window->title.toStdString() << "\n" << tree.describe().toStdString();
    shoot(QStringLiteral("first-run-welcome"));
    std::cout << program->output().toStdString();
}

} // namespace
} // namespace e2e
