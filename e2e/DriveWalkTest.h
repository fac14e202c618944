#pragma once

#include "e2e/AccessibleTree.h"
#include "e2e/ApplicationMachine.h"
#include "e2e/SuiteRun.h"
#include "e2e/XScreen.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/TreeGenerator.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <optional>
#include <utility>

namespace e2e {

// A walk with the maker's simulated drive plugged in: the suite started, the application's machine
// (root only: skipped otherwise) with the drive and its volume, the drive attached to the service.
// With `installed`, the build's layout goes under the root prefix first.
class DriveWalkTest : public ::testing::Test {
protected:
    explicit DriveWalkTest(bool installed) : DriveWalkTest(installed, ApplicationMachine::portableDrive()) {}
    // With a drive of that model.
    DriveWalkTest(bool installed, ApplicationMachine::DriveModel model) : _installed(installed), _model(std::move(model)) {}

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(suite.start());
        screen = &suite.screen();
        machine.emplace(suite.folder() + QStringLiteral("/machine-view"), suite.root());
        if (!machine->error().isEmpty())
            GTEST_SKIP() << machine->error().toStdString();
        machine->addDrive(_model);
        ASSERT_TRUE(machine->error().isEmpty()) << machine->error().toStdString();
        if (_installed)
            ASSERT_NO_FATAL_FAILURE(suite.installLayout());
        ASSERT_TRUE(suite.driveService().attach(ApplicationMachine::driveAttachment(_model)));
    }
    void TearDown() override { machine.reset(); }

    // Whether the program shows its main window (a window of the main window's width) within the
    // wait; false at once when the program ended.
    bool waitForMainWindow(const ProgramRun &program)
    {
        std::optional<XScreen::Window> window;
        testsupport::spinUntil([&] {
            for (const XScreen::Window &w : screen->windowsOf(program.pid()))
                if (w.frame.width() >= 1000)
                    window = w;
            return window.has_value() || !program.isRunning();
        }, 120000, 20);
        return window.has_value();
    }

    // Clicks the middle of the showing element of that name, once it shows.
    void click(AccessibleTree &tree, const QString &name)
    {
        const std::optional<AccessibleTree::Element> element = tree.waitFor(name);
        ASSERT_TRUE(element) << name.toStdString() << " is not shown:\n" << tree.describe().toStdString();
        screen->click(element->extents.center());
    }

    // Fills the home's folders as TreeGenerator::fillHome does: the generator's special entries
    // among them (links, modes, a second owner, a 250-byte name, odd names), an empty file and folder.
    void seedHome(const QStringList &folders, quint64 seed)
    {
        const QStringList errors = testsupport::TreeGenerator(seed).fillHome(suite.home(), folders);
        ASSERT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    }

    // A category's plan folder on the drive's volume, found by its settings file; empty when none.
    QString planFolder(const QString &category) const
    {
        QDirIterator it(machine->volume(), {QStringLiteral(".TolvaneBackupPlanSettings.plist")}, QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo settings(it.next());
            if (settings.dir().dirName() == category)
                return settings.absolutePath();
        }
        return QString();
    }

    SuiteRun suite;
    XScreen *screen = nullptr;
    std::optional<ApplicationMachine> machine;

private:
    bool _installed;
    ApplicationMachine::DriveModel _model;
};

} // namespace e2e
