#pragma once

#include "e2e/AccessibleTree.h"
#include "e2e/ApplicationMachine.h"
#include "e2e/SuiteRun.h"
#include "e2e/XScreen.h"
#include "engine/model/base/TLCoder.h"
#include "engine/model/commands/TLDaemonCommandsClient.h"
#include "engine/model/plans/TLBackupPlanProperties.h"

#include "testsupport/CoreApplication.h"
#include "testsupport/TreeGenerator.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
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

    // The application started on the machine, until its main window shows (as wide as the main
    // window) and its accessibility tree is on the bus with the drive in it.
    void openMainWindow(std::unique_ptr<ProgramRun> &program, std::optional<AccessibleTree> &tree)
    {
        program = suite.runApplication(&*machine);
        ASSERT_TRUE(waitForMainWindow(*screen, *program)) << program->output().toStdString();
        tree.emplace(suite.session().connection(), program->pid());
        ASSERT_TRUE(testsupport::spinUntil([&] { return tree->find(); }, 30000, 100)) << "no accessibility tree on the bus";
        ASSERT_TRUE(tree->waitFor(QStringLiteral("Roamcase Corva"))) << tree->describe().toStdString();
    }

    // Clicks the element of that name until `done` holds, at most every `everyMs`: the window
    // ignores a click while its page still fades in, and a person who sees nothing happen clicks
    // again.
    bool clickUntil(AccessibleTree &tree, const QString &name, const std::function<bool()> &done, int everyMs = 3000, int timeoutMs = 120000)
    {
        QElapsedTimer sinceClick;
        return testsupport::spinUntil([&] {
            if (done())
                return true;
            if (!sinceClick.isValid() || sinceClick.elapsed() > everyMs) {
                if (const std::optional<AccessibleTree::Element> element = tree.first([&](const AccessibleTree::Element &e) { return e.name == name; }))
                    screen->click(element->extents.center());
                sinceClick.start();
            }
            return false;
        }, timeoutMs, 200);
    }

    // The category's plan folder on the drive's volume, found by its settings file.
    QString planFolder(const QString &category) const
    {
        QDirIterator it(machine->volume(), {QStringLiteral(".TolvaneBackupPlanSettings.plist")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo settings(it.next());
            if (settings.dir().dirName() == category)
                return settings.absolutePath();
        }
        return QString();
    }

    // Each of the daemon's plans as "<id>: backup 2, pending 0, scan 0" (up to date: backed up,
    // nothing pending, no scan running); empty when the daemon does not answer.
    QStringList planStates() const
    {
        TLDaemonCommandsClient client(suite.systemBus());
        const TLDaemonCommandsClient::CallResult result = client.callMember(QStringLiteral("allBackupPlanProperties"), {});
        QStringList states;
        if (result.isError())
            return states;
        const QVariantMap plans = result.value().toMap();
        for (auto it = plans.cbegin(); it != plans.cend(); ++it) {
            if (it.key().startsWith(u'$'))
                continue;
            const std::unique_ptr<TLBackupPlanProperties> properties = TLCoder::decodeAs<TLBackupPlanProperties>(it.value());
            states << (properties ? QStringLiteral("%1: backup %2, pending %3, scan %4")
                                        .arg(it.key())
                                        .arg(properties->backupState())
                                        .arg(properties->pendingFilesCount())
                                        .arg(properties->scanState())
                                  : it.key() + QStringLiteral(": unreadable"));
        }
        return states;
    }
    bool plansUpToDate() const
    {
        const QStringList states = planStates();
        return !states.isEmpty() && std::all_of(states.cbegin(), states.cend(), [](const QString &state) {
            return state.endsWith(QLatin1String(": backup 2, pending 0, scan 0"));
        });
    }

    SuiteRun suite;
    XScreen *screen = nullptr;
    std::optional<ApplicationMachine> machine;

private:
    bool _installed;
    ApplicationMachine::DriveModel _model;
};

} // namespace e2e
