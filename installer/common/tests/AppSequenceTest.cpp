// The update and the removal sequences over an installation made by the real privileged file tool
// under the test's root prefix: what they replace, remove and keep, the parking of the catalogue
// and the keychain, and where a refused password or a park that does not verify stops them.
#include "installer/common/tests/InstallerTestSupport.h"
#include "installer/common/tests/InstallerXvfb.h"

namespace {

using installer::AppSequence;
using installertest::exists;
using installertest::InstallManifest;
using installertest::Paths;

// Stands in for the window a sequence reports to. It notes the calls in the order they arrive and
// keeps the end it is told; run() watches ended to know when to stop. The calls are delivered on
// the main thread while run() processes events, so the fields need no lock.
class RecordingWindow final : public installer::AppSequenceWindow {
public:
    void sequenceStarted() override { calls.append(QStringLiteral("started")); }
    void sequenceOpenDriveStatusItem(const QString &identifier) override { calls.append(QStringLiteral("open ") + identifier); }
    void sequenceWarmUp(bool running) override { calls.append(running ? QStringLiteral("warm-up on") : QStringLiteral("warm-up off")); }
    void sequenceEnded(const installer::SequenceEnd &e) override
    {
        end = e;
        ended = true;
    }
    QStringList calls;
    installer::SequenceEnd end;
    bool ended = false;
};

class AppSequenceTest : public installertest::InstalledSuiteTest {
protected:
    void SetUp() override
    {
        InstalledSuiteTest::SetUp();
        if (IsSkipped())
            return;
        // run() delivers queued calls through Qt's event processing, which needs an application
        // object.
        installertest::application();
    }

    // One sequence to its end, its queued calls delivered on this, the main, thread.
    void run(installer::InstallerController &controller, AppSequence::Kind kind, bool keepState,
             const std::function<void()> &afterParking = {})
    {
        // A test may run several sequences; without a fresh window the ended flag of the last one
        // would stop the loop below at once.
        window = RecordingWindow();
        QObject context;
        AppSequence::Options options;
        options.kind = kind;
        options.keepState = keepState;
        options.daemonStopWait = std::chrono::milliseconds(0);
        options.warmUpWait = std::chrono::milliseconds(0);
        // Declared after context, so it is destroyed before the object its queued calls are
        // delivered through.
        AppSequence sequence(controller, &context, window, options);
        // Set before start(), as the sequence may reach the parking at any time after it.
        sequence.afterParking = afterParking;
        sequence.start();
        const QDeadlineTimer deadline(300000);
        // Each turn handles what is queued, for 50 ms at most, and then looks at the flag and the
        // five-minute deadline again.
        while (!window.ended && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        ASSERT_TRUE(window.ended) << "the sequence did not end";
        sequence.wait();
    }

    // A file of another package in the units folder, and one the update must not leave behind.
    void writeNeighbours()
    {
        installertest::writeBytes(Paths::at(Paths::Root::Units, QStringLiteral("other-package.service")), "[Unit]\nDescription=other\n");
    }

    void expectNeighboursUntouched()
    {
        // Compares the bytes, so a file rewritten with other contents is noticed as well as a
        // missing one.
        EXPECT_EQ(testsupport::fileContents(Paths::at(Paths::Root::Units, QStringLiteral("other-package.service"))), "[Unit]\nDescription=other\n");
    }

    RecordingWindow window;
    // Outlives the controllers that the tests build on it, so what one of them leaves in it is
    // seen by the next.
    installertest::Host host;
};

TEST_F(AppSequenceTest, AnUpdateReplacesEveryRowAndPutsTheParkedCatalogueAndKeychainBack)
{
    installSuite();
    writeState();
    writeUserItems();
    writeNeighbours();
    // An old daemon, and a stale file in an installed folder that the new build does not carry.
    installertest::writeBytes(InstallManifest::daemonUnit().program.path(), "old daemon");
    // The new build has no file of this name, so copying over the old folder would leave it
    // behind; its absence at the end shows that the folder was replaced as a whole.
    installertest::writeBytes(Paths::frameworks() + QStringLiteral("/libstale.so"), "stale");
    const QString uninstaller = InstallManifest::uninstallerBundle().path() + QStringLiteral("/Contents");
    installertest::writeBytes(uninstaller + QStringLiteral("/Resources/stale.html"), "stale");
    installertest::writeBytes(InstallManifest::uninstallerDesktopEntry().path(), "[Desktop Entry]\nExec=old\n");

    installer::InstallerController controller(host, setup());
    struct stat parking {};
    bool parkedCopiesThere = false;
    // The parking folder exists only in the middle of the sequence. The hook looks at it there and
    // keeps the results in local variables, which are checked after the run.
    run(controller, AppSequence::Kind::Update, true, [&] {
        parking = testsupport::lstatOf(InstallManifest::parkingFolder().path());
        parkedCopiesThere = exists(InstallManifest::parkingFolder().path() + QStringLiteral("/DB/catalogue.db"))
            && exists(InstallManifest::parkingFolder().path() + QStringLiteral("/Keychains/plans.keychain"));
    });

    EXPECT_FALSE(window.end.authorisationCancelled);
    EXPECT_TRUE(window.end.succeeded);
    EXPECT_EQ(window.end.noticeKey, QStringLiteral("UPDATE_LABEL_HVKESTROVEUPDATECOMPLETE"));
    EXPECT_EQ(window.calls.first(), QStringLiteral("started"));
    EXPECT_TRUE(window.calls.contains(QStringLiteral("warm-up on")));
    // Root-only while it existed, gone after the verified put-back.
    EXPECT_TRUE(parkedCopiesThere);
    // Owner 0 and mode 0700 together mean that root alone could enter the folder while the
    // keychain's copy lay in it.
    EXPECT_EQ(parking.st_uid, 0u);
    EXPECT_EQ(parking.st_mode & 07777, 0700u);
    EXPECT_FALSE(exists(InstallManifest::parkingFolder().path()));
    expectStateInPlace();
    // Every row replaced: in place, the old daemon and the stale file gone.
    EXPECT_EQ(missingPairItems(), QStringList());
    EXPECT_NE(testsupport::fileContents(InstallManifest::daemonUnit().program.path()), "old daemon");
    EXPECT_FALSE(exists(Paths::frameworks() + QStringLiteral("/libstale.so")));
    EXPECT_EQ(testsupport::lstatOf(InstallManifest::daemonUnit().program.path()).st_uid, 0u);
    // The uninstaller the updater carries in its archive replaced the installed one.
    EXPECT_FALSE(exists(uninstaller + QStringLiteral("/Resources/stale.html")));
    // The entry names the /opt path without the test's root prefix, in quotes because the path
    // contains spaces.
    EXPECT_TRUE(testsupport::fileContents(InstallManifest::uninstallerDesktopEntry().path())
                    .contains("Exec=\"/opt/hvkestrove/HV Kestrove Uninstaller.app/Contents/MacOS/HVKestroveUninstaller\"\n"));
    const struct stat program = testsupport::lstatOf(uninstaller + QStringLiteral("/MacOS/HVKestroveUninstaller"));
    EXPECT_EQ(program.st_uid, 0u);
    EXPECT_EQ(program.st_mode & 07777, 0755u);
    for (const InstallManifest::RulesRow &row : InstallManifest::rulesRows())
        EXPECT_TRUE(exists(row.installed().path())) << qPrintable(row.rulesName);
    // The "~" entries removed by the program, as the user.
    for (const QString &item : AppSequence::userItems())
        EXPECT_FALSE(exists(item)) << qPrintable(item);
    expectNeighboursUntouched();
    // Both services stopped, then started again; one password prompt for all of it.
    const QStringList calls = toolCalls();
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const QString &c) { return c.startsWith(QStringLiteral("systemctl stop")) && c.contains(QStringLiteral("hvdmservice.service")); }))
        << qPrintable(calls.join(u'\n'));
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const QString &c) { return c.startsWith(QStringLiteral("systemctl start")) && c.contains(QStringLiteral("hvdmservice.service")); }))
        << qPrintable(calls.join(u'\n'));
    // Compared as a whole list, which fixes the order and the number: one unload, then one load.
    // The two searches above show just that a stop and a start took place.
    EXPECT_EQ(helperCalls, (QStringList{QStringLiteral("unload com.Halvorn.HVKestroveD"), QStringLiteral("load com.Halvorn.HVKestroveD")}));
    EXPECT_EQ(starts(), 1);
}

TEST_F(AppSequenceTest, AnUpdateFromAnOldVersionDoesNotKeepTheCatalogue)
{
    installSuite();
    writeState();
    installer::InstallerController controller(host, setup());
    run(controller, AppSequence::Kind::Update, false);
    EXPECT_TRUE(window.end.succeeded);
    EXPECT_FALSE(exists(InstallManifest::catalogueFolder().path()));
    EXPECT_FALSE(exists(InstallManifest::parkingFolder().path()));
    EXPECT_EQ(missingPairItems(), QStringList());
}

TEST_F(AppSequenceTest, AParkThatDoesNotVerifyRemovesNothingAndStartsTheServicesAgain)
{
    installSuite();
    writeState();
    writeUserItems();
    // Taken before the first run and compared after both, so a row lost in either round shows.
    const QStringList before = leftOfTheLists();
    // Read by the tool built with the fault hook, whose path is given to setup() below in place of
    // the usual tool. It makes the parking of catalogue.db fail its check.
    qputenv("HVKESTROVE_PARKING_FAULT", "catalogue.db");
    installer::InstallerController controller(host, setup(KESTROVE_BRANNOCK_FAULT_HOOK_PATH));
    // Both kinds run on the same installation, which works because the first must leave everything
    // as it was.
    for (const AppSequence::Kind kind : {AppSequence::Kind::Update, AppSequence::Kind::Removal}) {
        SCOPED_TRACE(kind == AppSequence::Kind::Update ? "update" : "removal");
        helperCalls.clear();
        // A removal needs its tool staged beforehand, and the path returned must not be empty; an
        // update is run here without this step.
        if (kind == AppSequence::Kind::Removal)
            ASSERT_FALSE(AppSequence::stageToolForRemoval(controller, testsupport::buildPath(QStringLiteral(KESTROVE_BRANNOCK_FAULT_HOOK_PATH))).isEmpty());
        run(controller, kind, true);
        EXPECT_FALSE(window.end.succeeded);
        EXPECT_FALSE(window.end.authorisationCancelled);
        // The password was given and the work failed, so the end is a failure that is told, not a
        // cancellation.
        EXPECT_EQ(window.end.noticeKey, QStringLiteral("GENERIC_ERROR_UNKNOWN"));
        EXPECT_EQ(leftOfTheLists(), before);
        for (const QString &item : AppSequence::userItems())
            EXPECT_TRUE(exists(item)) << qPrintable(item);
        expectStateInPlace();
        EXPECT_FALSE(exists(InstallManifest::parkingFolder().path() + QStringLiteral("/DB")));
        // The daemon had already been unloaded when the parking failed, so it must be loaded again
        // although nothing was removed.
        EXPECT_EQ(helperCalls, (QStringList{QStringLiteral("unload com.Halvorn.HVKestroveD"), QStringLiteral("load com.Halvorn.HVKestroveD")}));
    }
}

TEST_F(AppSequenceTest, ARemovalTakesEveryRowAndKeepsTheCatalogueAndKeychainUnlessAsked)
{
    // Each round installs everything anew and clears up at its end, so the second does not depend
    // on the first.
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "kept" : "removed too");
        installSuite();
        writeState();
        writeUserItems();
        writeNeighbours();
        installer::InstallerController controller(host, setup());
        const QString staging = AppSequence::stageToolForRemoval(controller, testsupport::buildPath(QStringLiteral(KESTROVE_BRANNOCK_PATH)));
        ASSERT_FALSE(staging.isEmpty());
        EXPECT_TRUE(staging.startsWith(Paths::root(Paths::Root::UserData) + QStringLiteral("/HalvornU.")));
        // Mode 0700 lets no one but the owner into the folder from which the tool will be run.
        EXPECT_EQ(testsupport::lstatOf(staging).st_mode & 07777, 0700u);
        run(controller, AppSequence::Kind::Removal, keep);

        EXPECT_TRUE(window.end.succeeded);
        EXPECT_EQ(window.end.noticeKey, QStringLiteral("UNINSTALL_LABEL_UNINSTALLATIONWASSUCCESSFUL"));
        // Every row gone but the uninstaller's own two, which go at its quit.
        QStringList left = leftOfTheLists();
        for (const QString &own : AppSequence::ownUninstallerRows()) {
            // removeAll returns how many entries it took out, so a 0 fails: the own rows must
            // still be listed at this point, not merely tolerated.
            EXPECT_TRUE(left.removeAll(own)) << qPrintable(own);
            EXPECT_EQ(testsupport::lstatOf(own).st_uid, 0u);
        }
        // The state folder is still a listed row when the catalogue is kept. It is taken out in
        // that round only; in the other its presence has to fail the comparison below.
        if (keep)
            left.removeAll(Paths::at(Paths::Root::State, QStringLiteral("HVKestrove")));
        EXPECT_EQ(left, QStringList());
        // Empty although the uninstaller's own rows are still on the disk, because a removal does
        // not count them.
        EXPECT_TRUE(AppSequence::installedHVComponents(AppSequence::Kind::Removal).isEmpty());
        EXPECT_TRUE(AppSequence::installedTolvaneComponents(AppSequence::Kind::Removal).isEmpty());
        if (keep) {
            expectStateInPlace();
        } else {
            EXPECT_FALSE(exists(InstallManifest::catalogueFolder().path()));
            EXPECT_FALSE(exists(InstallManifest::keychainFolder().path()));
        }
        EXPECT_FALSE(exists(InstallManifest::parkingFolder().path()));
        for (const QString &item : AppSequence::userItems())
            EXPECT_FALSE(exists(item)) << qPrintable(item);
        expectNeighboursUntouched();
        // Nothing started again.
        const QStringList calls = toolCalls();
        EXPECT_FALSE(std::any_of(calls.begin(), calls.end(), [](const QString &c) { return c.startsWith(QStringLiteral("systemctl start")); }))
            << qPrintable(calls.join(u'\n'));
        // A single unload and no load: there is no daemon left to start.
        EXPECT_EQ(helperCalls, QStringList{QStringLiteral("unload com.Halvorn.HVKestroveD")});
        QDir(staging).removeRecursively();
        QDir(Paths::at(Paths::Root::State, QStringLiteral("HVKestrove"))).removeRecursively();
        QDir(InstallManifest::uninstallerBundle().path()).removeRecursively();
        QFile::remove(InstallManifest::uninstallerDesktopEntry().path());
        QFile::remove(_bin + QStringLiteral("/calls"));
        // The list is compared as a whole, so the unload of the first round would make two entries
        // in the second. The file of recorded calls is deleted for the same reason.
        helperCalls.clear();
    }
}

// A password not given, the tool refused by the system, or a tool that cannot run: nothing changes.
// Only the first leaves the window as it was without a word; the others are failures it tells.
TEST_F(AppSequenceTest, ARefusedPasswordOrAToolThatCannotRunChangesNothing)
{
    installSuite();
    writeState();
    writeUserItems();
    const QStringList before = leftOfTheLists();
    // Each status is what pkexec would exit with: 126 when the password dialog is dismissed, 127
    // when authorisation is refused, and 1 for a failure of the tool itself.
    const struct {
        int pkexecStatus;
        bool quietly;
    } cases[] = {{126, true}, {127, false}, {1, false}};
    for (const auto &c : cases) {
        // Replaced before setup() is called below, so the controllers of this round meet the new
        // status.
        _pkexec = writePkexec(c.pkexecStatus);
        for (const AppSequence::Kind kind : {AppSequence::Kind::Update, AppSequence::Kind::Removal}) {
            SCOPED_TRACE(testing::Message() << "pkexec " << c.pkexecStatus << (kind == AppSequence::Kind::Removal ? ", removal" : ", update"));
            // The host is shared by all six rounds; a cancellation noted under status 126 would
            // otherwise still stand when the failures are tested.
            host.setInstallCancelled(false);
            installer::InstallerController controller(host, setup());
            if (kind == AppSequence::Kind::Removal)
                AppSequence::stageToolForRemoval(controller, testsupport::buildPath(QStringLiteral(KESTROVE_BRANNOCK_PATH)));
            run(controller, kind, true);
            EXPECT_EQ(window.end.authorisationCancelled, c.quietly);
            // A dismissed password leaves the notice key empty, so the window has nothing to show;
            // the other two cases carry the general error.
            EXPECT_EQ(window.end.noticeKey, c.quietly ? QString() : QStringLiteral("GENERIC_ERROR_UNKNOWN"));
            EXPECT_FALSE(window.end.succeeded);
            EXPECT_EQ(leftOfTheLists(), before);
            for (const QString &item : AppSequence::userItems())
                EXPECT_TRUE(exists(item)) << qPrintable(item);
            expectStateInPlace();
            // The daemon is not even unloaded, so nothing needs starting again after a refusal.
            EXPECT_TRUE(helperCalls.isEmpty());
        }
    }
}

TEST_F(AppSequenceTest, AParkedCatalogueLeftByASequenceCutShortIsPutBackFirst)
{
    installSuite();
    writeState();
    // The parked copies of an update cut short, and no original in place.
    const QString parking = InstallManifest::parkingFolder().path();
    ASSERT_TRUE(QDir().mkpath(parking));
    // The same mode the sequence gives its own parking folder, so the copies look like those of a
    // real run.
    ASSERT_EQ(::chmod(QFile::encodeName(parking).constData(), 0700), 0);
    for (const installer::Place &place : InstallManifest::parkedFolders())
        ASSERT_EQ(std::system(qPrintable(QStringLiteral("cp -a '%1' '%2/'").arg(place.path(), parking))), 0);
    // With the originals gone after the copying, the parked copies are the single source from
    // which the state can return.
    QDir(InstallManifest::catalogueFolder().path()).removeRecursively();
    QDir(InstallManifest::keychainFolder().path()).removeRecursively();

    installer::InstallerController controller(host, setup());
    // An update that parked the state anew before looking would find no originals, so the old
    // copies have to go back first.
    run(controller, AppSequence::Kind::Update, true);
    EXPECT_TRUE(window.end.succeeded);
    expectStateInPlace();
    EXPECT_FALSE(exists(parking));
}

TEST_F(AppSequenceTest, TheInstalledComponentsCountTheUserItemsButNotAKeptCatalogueAlone)
{
    EXPECT_TRUE(AppSequence::installedHVComponents(AppSequence::Kind::Removal).isEmpty());
    installertest::writeBytes(AppSequence::userItems().at(2), "1\n");
    EXPECT_EQ(AppSequence::installedHVComponents(AppSequence::Kind::Removal), QStringList{AppSequence::userItems().at(2)});
    QFile::remove(AppSequence::userItems().at(2));
    // A catalogue and keychain alone are not an installation: both lists stay empty, for either
    // kind asked here.
    writeState();
    EXPECT_TRUE(AppSequence::installedHVComponents(AppSequence::Kind::Removal).isEmpty());
    EXPECT_TRUE(AppSequence::installedTolvaneComponents(AppSequence::Kind::Update).isEmpty());
    // A log beside the catalogue is more than kept state, so the folder now counts. The list names
    // the folder, the row of the manifest, and not the log file in it.
    installertest::writeBytes(Paths::at(Paths::Root::State, QStringLiteral("HVKestrove/Logs/daemon.log")), "log");
    EXPECT_EQ(AppSequence::installedTolvaneComponents(AppSequence::Kind::Update),
              QStringList{Paths::at(Paths::Root::State, QStringLiteral("HVKestrove"))});
    // The uninstaller's own rows count for the updater only.
    installertest::writeBytes(InstallManifest::uninstallerBundle().path() + QStringLiteral("/Contents/Info.plist"), "<plist/>");
    installertest::writeBytes(InstallManifest::uninstallerDesktopEntry().path(), "[Desktop Entry]\n");
    // The same files are on the disk for both questions; the kind alone decides. An update
    // replaces the uninstaller, while a removal leaves it for its own quit.
    for (const QString &own : AppSequence::ownUninstallerRows()) {
        EXPECT_TRUE(AppSequence::installedHVComponents(AppSequence::Kind::Update).contains(own));
        EXPECT_FALSE(AppSequence::installedHVComponents(AppSequence::Kind::Removal).contains(own));
    }
}

} // namespace
