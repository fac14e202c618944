// The tool's operations in-process, under the test's root prefix, with recording systemctl and
// udevadm runners: each flag's effect, and refusals that change nothing.
#include "installer/brannock/Brannock.h"
#include "installer/brannock/BrannockResult.h"
#include "installer/brannock/tests/BrannockFixture.h"
#include "testsupport/CoreApplication.h"

#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

namespace brannock {
namespace {

using installer::InstallManifest;
using platform::Paths;


// Calls Brannock directly, without the process or the framing of requests. It needs root because
// files are given to uid 0 and some tests give files to another user first.
class BrannockTest : public testing::LayoutTest {
protected:
    void SetUp() override
    {
        LayoutTest::SetUp();
        if (::geteuid() != 0)
            GTEST_SKIP() << "the tool's work gives files to root";
        testsupport::coreApplication();
    }

    // Each call builds a new Context and a new Brannock, so only the files on disk and the
    // runners' lists carry over from one request to the next. The default caller 0 matches the
    // owner of the staging folder that root made.
    int perform(const QStringList &request, uid_t caller = 0)
    {
        Context context;
        context.callerUid = caller;
        context.stagingFolder = _staging;
        context.systemctl = &_systemctl;
        context.udevadm = &_udevadm;
        context.killBound = std::chrono::milliseconds(3000);
        return Brannock(context).perform(request);
    }

    QString programs(const QString &relative) const { return Paths::at(Paths::Root::Programs, relative); }

    // Calls gather here over the whole test; a test that checks several requests one by one has to
    // clear the list between them.
    testing::RecordingRunner _systemctl;
    testing::RecordingRunner _udevadm;
};

// Covers the three cases of a merge: a new file, a file that replaces an old one, and an installed
// file with no staged counterpart, which must survive.
TEST_F(BrannockTest, CopyMergesAStagedFolderAsRootWithProgramAndFileModes)
{
    put(staged(QStringLiteral("HVKestrove/bin/HVDMService")), "program", 0700);
    put(staged(QStringLiteral("HVKestrove/bin/share/notes")), "notes", 0600);
    put(programs(QStringLiteral("bin/HVKestroveD")), "kept");
    put(programs(QStringLiteral("bin/share/notes")), "old");

    // The destination names the folder that receives the item, so the staged bin lands at bin
    // below the programs root.
    EXPECT_EQ(perform({QStringLiteral("-c"), staged(QStringLiteral("HVKestrove/bin")), Paths::root(Paths::Root::Programs)}), 0);

    EXPECT_EQ(testsupport::fileContents(programs(QStringLiteral("bin/HVDMService"))), "program");
    // The staged mode is not carried over: 0700 on the program becomes 0755, and 0600 on the notes
    // becomes 0644, so other users can run and read what is installed.
    EXPECT_EQ(modeOf(programs(QStringLiteral("bin/HVDMService"))), 0755u);
    EXPECT_EQ(testsupport::fileContents(programs(QStringLiteral("bin/share/notes"))), "notes");
    EXPECT_EQ(modeOf(programs(QStringLiteral("bin/share/notes"))), 0644u);
    EXPECT_EQ(modeOf(programs(QStringLiteral("bin/share"))), 0755u);
    EXPECT_EQ(testsupport::fileContents(programs(QStringLiteral("bin/HVKestroveD"))), "kept");
    EXPECT_EQ(testsupport::lstatOf(programs(QStringLiteral("bin/HVDMService"))).st_uid, 0u);
    // Nothing of the write-beside-and-rename is left over.
    EXPECT_EQ(testsupport::folderEntries(programs(QStringLiteral("bin"))), (QStringList{QStringLiteral("HVDMService"), QStringLiteral("HVKestroveD"), QStringLiteral("share")}));
    // The folder holds no unit file, so systemctl has no part in this copy.
    EXPECT_TRUE(_systemctl.calls.isEmpty());
}

// Follows one unit through its life. Copying it in must also enable it and removing it must also
// disable it, without the caller asking for either.
TEST_F(BrannockTest, UnitsAreEnabledWhenCopiedInAndDisabledBeforeTheyGo)
{
    put(staged(QStringLiteral("TolvaneLibrary/hvkestroved.service")), "[Unit]\n");
    const QString unitFile = InstallManifest::daemonUnit().file.path();
    EXPECT_EQ(perform({QStringLiteral("-c"), staged(QStringLiteral("TolvaneLibrary/hvkestroved.service")), Paths::root(Paths::Root::Units)}), 0);
    EXPECT_EQ(testsupport::fileContents(unitFile), "[Unit]\n");
    EXPECT_EQ(perform({QStringLiteral("-r"), unitFile}), 0);
    EXPECT_FALSE(QFile::exists(unitFile));
    // systemctl gets the bare unit name, not the path, and the -- before it keeps a name from
    // being read as an option.
    EXPECT_EQ(_systemctl.calls, (QList<QStringList>{{QStringLiteral("enable"), QStringLiteral("--"), QStringLiteral("hvkestroved.service")},
                                                    {QStringLiteral("disable"), QStringLiteral("--"), QStringLiteral("hvkestroved.service")}}));
}

// Shows the order inside a removal: the unit is disabled first, and its file is deleted only if
// that succeeded. Deleting first would leave an enabled unit without its file.
TEST_F(BrannockTest, AUnitThatCannotBeDisabledStaysAndTheStatusIsAnswered)
{
    const QString unitFile = InstallManifest::driveServiceUnit().file.path();
    put(unitFile, "[Unit]\n");
    _systemctl.status = 5;
    // The runner's status 5 comes back unchanged, so the caller can tell a systemctl failure from
    // a refusal.
    EXPECT_EQ(perform({QStringLiteral("-r"), unitFile}), 5);
    EXPECT_TRUE(QFile::exists(unitFile));
}

// Places one link to a folder and one link to a file, the second a level deeper, both leading out
// of the tree. Following either would delete the file kept outside.
TEST_F(BrannockTest, RemovalTakesLinksAsLinksAndNeverEntersThem)
{
    const QString outside = tempPath(QStringLiteral("outside/keep"));
    put(outside, "keep");
    const QString frameworks = programs(QStringLiteral("Frameworks"));
    put(frameworks + QStringLiteral("/libTolvaneKit.so"), "lib");
    link(tempPath(QStringLiteral("outside")), frameworks + QStringLiteral("/linked-folder"));
    link(outside, frameworks + QStringLiteral("/deep/linked-file"));

    EXPECT_EQ(perform({QStringLiteral("-r"), frameworks}), 0);
    EXPECT_FALSE(QFileInfo::exists(frameworks));
    EXPECT_EQ(testsupport::fileContents(outside), "keep");
    // Missing is done too.
    EXPECT_EQ(perform({QStringLiteral("-r"), frameworks}), 0);
}

// Installs both rules with one request and removes both with another.
TEST_F(BrannockTest, RulesAreInstalledAndRemovedWithAUdevReload)
{
    put(staged(QStringLiteral("HVKestrove/HVUSBHPDriver.rules")), "usb");
    put(staged(QStringLiteral("HVKestrove/HV1394HPDriver.rules")), "firewire");
    EXPECT_EQ(perform({QStringLiteral("-i"), staged(QStringLiteral("HVKestrove/HVUSBHPDriver.rules")),
                       staged(QStringLiteral("HVKestrove/HV1394HPDriver.rules"))}), 0);
    const QString rules = Paths::root(Paths::Root::UdevRules);
    EXPECT_EQ(testsupport::fileContents(rules + QStringLiteral("/HVUSBHPDriver.rules")), "usb");
    EXPECT_EQ(modeOf(rules + QStringLiteral("/HV1394HPDriver.rules")), 0644u);

    // The removal names the drivers, not paths: HVUSBHPDriver.kext stands for HVUSBHPDriver.rules
    // in the rules folder.
    EXPECT_EQ(perform({QStringLiteral("-r"), QStringLiteral("HVUSBHPDriver.kext"), QStringLiteral("HV1394HPDriver.kext")}), 0);
    EXPECT_TRUE(testsupport::folderEntries(rules).isEmpty());
    const QStringList reload{QStringLiteral("control"), QStringLiteral("--reload")};
    // Two files per request but two reloads in all, so udevadm is called once for each request and
    // not once for each file.
    EXPECT_EQ(_udevadm.calls, (QList<QStringList>{reload, reload}));
}

// Checks the whole list of calls, so a flag that touched the other unit or added a command would
// fail. The unit files are not written here: the path alone selects the unit.
TEST_F(BrannockTest, ServiceFlagsStopAndStartExactlyTheirUnits)
{
    struct Row {
        const char *flag;
        QString file;
        QList<QStringList> calls;
    };
    const QString service = InstallManifest::driveServiceUnit().file.path();
    const QString daemon = InstallManifest::daemonUnit().file.path();
    const QString reload = QStringLiteral("daemon-reload");
    // The stop flags give one call. The start flags give two, with daemon-reload first, since
    // systemd would otherwise start the unit from the definition it already holds.
    const std::vector<Row> rows{
        {"-a", service, {{QStringLiteral("stop"), QStringLiteral("--"), QStringLiteral("hvdmservice.service")}}},
        {"-b", daemon, {{QStringLiteral("stop"), QStringLiteral("--"), QStringLiteral("hvkestroved.service")}}},
        {"-d", service, {{reload}, {QStringLiteral("start"), QStringLiteral("--"), QStringLiteral("hvdmservice.service")}}},
        {"-e", daemon, {{reload}, {QStringLiteral("start"), QStringLiteral("--"), QStringLiteral("hvkestroved.service")}}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.flag);
        // Without this, each row would also see the calls of the rows before it.
        _systemctl.calls.clear();
        EXPECT_EQ(perform({QString::fromLatin1(row.flag), row.file}), 0);
        EXPECT_EQ(_systemctl.calls, row.calls);
    }
    // A failed reload starts nothing.
    _systemctl.calls.clear();
    // Status 1 now answers the first call, the reload, so the request returns 1 and the list holds
    // that one call and no start.
    _systemctl.status = 1;
    EXPECT_EQ(perform({QStringLiteral("-d"), service}), 1);
    EXPECT_EQ(_systemctl.calls.size(), 1);
}

// The program begins with a foreign owner and mode 0700, so owner, group and mode must each be
// changed for the checks to pass. RefusedRequestsChangeNothing has the case of a file that is no
// daemon.
TEST_F(BrannockTest, OwnershipGoesToRootOnTheDaemonProgramsOnly)
{
    const QString program = InstallManifest::driveServiceUnit().program.path();
    put(program, "program", 0700);
    ASSERT_EQ(::chown(QFile::encodeName(program).constData(), 65534, 65534), 0);
    EXPECT_EQ(perform({QStringLiteral("-g"), program}), 0);
    const struct stat st = testsupport::lstatOf(program);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

// Runs two copies of sleep under the same file name, one at the installed path and one elsewhere,
// and kills by request. Choosing processes by name would hit both.
TEST_F(BrannockTest, KillEndsTheInstalledProgramOnlyNotAnotherOfTheSameName)
{
    const QString installed = InstallManifest::driveServiceUnit().program.path();
    const QString other = tempPath(QStringLiteral("elsewhere/HVDMService"));
    for (const QString &path : {installed, other}) {
        ASSERT_TRUE(QDir().mkpath(path.left(path.lastIndexOf(u'/'))));
        ASSERT_TRUE(QFile::copy(QStringLiteral("/usr/bin/sleep"), path));
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0755), 0);
    }
    QProcess installedRun;
    QProcess otherRun;
    installedRun.start(installed, {QStringLiteral("60")});
    otherRun.start(other, {QStringLiteral("60")});
    ASSERT_TRUE(installedRun.waitForStarted());
    ASSERT_TRUE(otherRun.waitForStarted());
    // The search goes by full path: it must find exactly the one process, though both carry the
    // name HVDMService.
    EXPECT_EQ(processesRunning(installed), QList<pid_t>{static_cast<pid_t>(installedRun.processId())});

    EXPECT_EQ(perform({QStringLiteral("-m"), QStringLiteral("kill")}), 0);
    EXPECT_TRUE(installedRun.waitForFinished(10000));
    // Qt reports CrashExit for a process ended by a signal; a sleep that simply ran out would be a
    // NormalExit.
    EXPECT_EQ(installedRun.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(otherRun.state(), QProcess::Running);
    otherRun.kill();
    otherRun.waitForFinished();
}

// Runs a table of requests that must each be refused, with the test's folder the same before and
// after and no command issued. New rules for refusing belong here as further rows.
TEST_F(BrannockTest, RefusedRequestsChangeNothing)
{
    put(staged(QStringLiteral("HVKestrove/bin/HVDMService")), "program", 0755);
    put(staged(QStringLiteral("TolvaneLibrary/hvkestroved.service")), "[Unit]\n");
    put(tempPath(QStringLiteral("outside/file")), "outside");
    put(programs(QStringLiteral("Frameworks/libTolvaneKit.so")), "lib");
    const QString stagedBin = staged(QStringLiteral("HVKestrove/bin"));
    const QString programsRoot = Paths::root(Paths::Root::Programs);
    const QString home = Paths::at(Paths::Root::UserData, QStringLiteral("Tolvane"));
    put(home + QStringLiteral("/file"), "mine");

    // A row may change the layout through arrange and may name another caller; rows that leave
    // these out change nothing and call as uid 0.
    struct Row {
        const char *why;
        QStringList request;
        std::function<void()> arrange = [] {};
        uid_t caller = 0;
    };
    // Many rows repeat a request that other tests show to succeed, such as the staged bin into the
    // programs root, and spoil a single thing about it. The refusal can then be traced to that one
    // change.
    const std::vector<Row> rows{
        {"a path off the lists", {QStringLiteral("-r"), tempPath(QStringLiteral("outside"))}},
        {"a system file", {QStringLiteral("-r"), QStringLiteral("/etc/passwd")}},
        {"a home path", {QStringLiteral("-r"), home}},
        {"dot-dot", {QStringLiteral("-r"), programs(QStringLiteral("bin/../Frameworks"))}},
        {"a trailing slash", {QStringLiteral("-r"), programs(QStringLiteral("Frameworks/"))}},
        {"an unknown driver", {QStringLiteral("-r"), QStringLiteral("Other.kext")}},
        {"dot-dot in a source", {QStringLiteral("-c"), staged(QStringLiteral("HVKestrove/../HVKestrove/bin")), programsRoot}},
        {"a source outside the staging folder", {QStringLiteral("-c"), tempPath(QStringLiteral("outside/bin")), programsRoot}},
        {"an item into the wrong folder", {QStringLiteral("-c"), stagedBin, QStringLiteral("/etc")}},
        {"a link swapped into the staging folder", {QStringLiteral("-c"), staged(QStringLiteral("TolvaneLibrary/bin")), programsRoot},
         [this] { link(tempPath(QStringLiteral("outside")), staged(QStringLiteral("TolvaneLibrary/bin"))); }},
        {"a link inside the staged tree", {QStringLiteral("-c"), stagedBin, programsRoot},
         [this] { link(QStringLiteral("/etc/shadow"), staged(QStringLiteral("HVKestrove/bin/shadow"))); }},
        {"a link at the destination", {QStringLiteral("-c"), stagedBin, programsRoot},
         [this] { link(tempPath(QStringLiteral("outside")), programs(QStringLiteral("bin"))); }},
        {"a link where a file goes", {QStringLiteral("-c"), staged(QStringLiteral("TolvaneLibrary/hvkestroved.service")), Paths::root(Paths::Root::Units)},
         [this] { link(tempPath(QStringLiteral("outside/file")), InstallManifest::daemonUnit().file.path()); }},
        {"a staging folder of another uid", {QStringLiteral("-c"), stagedBin, programsRoot}, [] {}, 1000},
        {"another user's file in the staged tree", {QStringLiteral("-c"), stagedBin, programsRoot},
         [this] { ::chown(QFile::encodeName(staged(QStringLiteral("HVKestrove/bin/HVDMService"))).constData(), 65534, 65534); }},
        {"a hard link in the staged tree", {QStringLiteral("-c"), staged(QStringLiteral("TolvaneLibrary/hvkestroved.service")), Paths::root(Paths::Root::Units)},
         [this] { ::link(QFile::encodeName(staged(QStringLiteral("TolvaneLibrary/hvkestroved.service"))).constData(),
                         QFile::encodeName(tempPath(QStringLiteral("outside/second-name"))).constData()); }},
        {"a staging folder writable by others", {QStringLiteral("-c"), stagedBin, programsRoot},
         [this] { ::chmod(QFile::encodeName(_staging).constData(), 0770); }},
        {"an unknown unit", {QStringLiteral("-a"), Paths::at(Paths::Root::Units, QStringLiteral("ssh.service"))}},
        {"the other service's unit", {QStringLiteral("-b"), InstallManifest::driveServiceUnit().file.path()}},
        {"a program that is no daemon", {QStringLiteral("-g"), programs(QStringLiteral("Frameworks/libTolvaneKit.so"))}},
        {"an unknown program", {QStringLiteral("-h"), QStringLiteral("sshd")}},
        {"an unknown flag", {QStringLiteral("-z"), QStringLiteral("kill")}},
        {"an extra operand", {QStringLiteral("-n"), QStringLiteral("kill"), QStringLiteral("now")}},
        {"rules that are not the staged ones", {QStringLiteral("-i"), tempPath(QStringLiteral("outside/file")), tempPath(QStringLiteral("outside/file"))}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        // The arrangement comes before the snapshot; in the other order its own link or mode
        // change would count as a change made by the tool.
        row.arrange();
        const QMap<QString, QString> before = snapshot();
        EXPECT_EQ(perform(row.request, row.caller), kRequestRefused);
        // The maps hold kind, mode, owner, size and contents, so a file left behind, a changed
        // owner or a half-done copy each makes them differ.
        EXPECT_EQ(snapshot(), before);
        // The lists are not cleared between rows, so one stray call would fail its own row and
        // those after it.
        EXPECT_TRUE(_systemctl.calls.isEmpty());
        EXPECT_TRUE(_udevadm.calls.isEmpty());
        // Each row's arrangement is undone for the next.
        ::chmod(QFile::encodeName(_staging).constData(), 0700);
        ::chown(QFile::encodeName(staged(QStringLiteral("HVKestrove/bin/HVDMService"))).constData(), 0, 0);
        // Removes the links and the second name the rows may have made; for a link this takes the
        // link and not its target. Dropping the second name also brings the staged unit's link
        // count back to one. Paths that a row did not create are simply not there to remove. A new
        // row that arranges something else must be undone here too.
        for (const QString &path : {staged(QStringLiteral("TolvaneLibrary/bin")), staged(QStringLiteral("HVKestrove/bin/shadow")),
                                    programs(QStringLiteral("bin")), InstallManifest::daemonUnit().file.path(),
                                    tempPath(QStringLiteral("outside/second-name"))})
            QFile::remove(path);
    }
}

} // namespace
} // namespace brannock

namespace brannock {
namespace {

using installer::InstallManifest;
using platform::Paths;

// Covers the copies kept aside during an update: parking the catalogue and the keychains, putting
// them back, and when the parked copies may be removed. Each test starts with both folders filled
// and nothing parked.
class BrannockParkingTest : public testing::LayoutTest {
protected:
    void SetUp() override
    {
        LayoutTest::SetUp();
        if (::geteuid() != 0)
            GTEST_SKIP() << "parking gives the parked copies to root";
        testsupport::coreApplication();
        _catalogue = InstallManifest::catalogueFolder().path();
        _keychains = InstallManifest::keychainFolder().path();
        _parking = InstallManifest::parkingFolder().path();
        put(_catalogue + QStringLiteral("/MasterDB.db"), "master");
        put(_catalogue + QStringLiteral("/Plans/1.db"), "plan");
        // Private modes, 0600 here and 0700 on the folder, let the tests see whether parking keeps
        // them.
        put(_keychains + QStringLiteral("/BackupPlans.keychain.key"), "secret", 0600);
        ::chmod(QFile::encodeName(_keychains).constData(), 0700);
    }

    // Sets no systemctl or udevadm runner, as the requests tested here concern data folders only.
    int perform(const QStringList &request)
    {
        Context context;
        context.stagingFolder = _staging;
        // Called with the path of the fresh copy, after it is written and before it is compared.
        // An empty function means no fault.
        context.afterParkingCopy = _fault;
        return Brannock(context).perform(request);
    }

    QString parked(const QString &name) const { return _parking + u'/' + name; }
    // The folder that holds the given one. A put-back names this as its destination, because the
    // copied folder keeps its own name: DB goes into the parent of the catalogue.
    static QString above(const QString &path) { return path.left(path.lastIndexOf(u'/')); }

    QString _catalogue, _keychains, _parking;
    std::function<void(const QString &)> _fault;
};

// Walks through a whole update in order: park, lose the installation, put back, remove the parked
// copies. The two refusals on the way guard the moments when the parked copy may be the only one.
TEST_F(BrannockParkingTest, ParkedAndPutBackVerifiedThenTheParkedCopyMayGo)
{
    EXPECT_EQ(perform({QStringLiteral("-c"), _catalogue, _parking}), 0);
    EXPECT_EQ(perform({QStringLiteral("-c"), _keychains, _parking}), 0);
    EXPECT_EQ(modeOf(_parking), 0700u);
    // Unlike a staged file, which gets a fixed mode, a parked file keeps its own: 0600 stays 0600,
    // so the key does not become readable to others.
    EXPECT_EQ(modeOf(parked(QStringLiteral("Keychains/BackupPlans.keychain.key"))), 0600u);
    EXPECT_EQ(modeOf(parked(QStringLiteral("Keychains"))), 0700u);
    EXPECT_EQ(testsupport::fileContents(parked(QStringLiteral("DB/Plans/1.db"))), "plan");
    // Parking twice would overwrite the only copy an earlier failed put-back left.
    EXPECT_EQ(perform({QStringLiteral("-c"), _catalogue, _parking}), kRequestRefused);

    // The update removes the installation, the catalogue with it.
    ASSERT_TRUE(QDir(Paths::at(Paths::Root::State, QStringLiteral("HVKestrove"))).removeRecursively());
    // Before the put-back the parked copy stays.
    EXPECT_EQ(perform({QStringLiteral("-r"), _parking}), kRequestRefused);
    // The refused removal must leave the contents too, since the original is gone at this point.
    EXPECT_TRUE(QFile::exists(parked(QStringLiteral("DB/MasterDB.db"))));

    // The catalogue's parent folder went with the installation, so the put-back has to make it
    // again.
    EXPECT_EQ(perform({QStringLiteral("-c"), parked(QStringLiteral("DB")), above(_catalogue)}), 0);
    EXPECT_EQ(perform({QStringLiteral("-c"), parked(QStringLiteral("Keychains")), above(_keychains)}), 0);
    EXPECT_EQ(testsupport::fileContents(_catalogue + QStringLiteral("/MasterDB.db")), "master");
    EXPECT_EQ(modeOf(_keychains + QStringLiteral("/BackupPlans.keychain.key")), 0600u);
    // The same request that was refused above is granted now that both folders are back in their
    // places.
    EXPECT_EQ(perform({QStringLiteral("-r"), _parking}), 0);
    EXPECT_FALSE(QFileInfo::exists(_parking));
}

// Spoils a copy in each direction. In both, the side that was copied from must stay whole, and the
// caller gets EIO.
TEST_F(BrannockParkingTest, AChangedCopyIsCaught)
{
    // Parking: the bad copy goes and the original stays.
    _fault = [](const QString &copy) { put(copy + QStringLiteral("/MasterDB.db"), "torn"); };
    // The fault replaces master with torn in the new copy, so the comparison with the original
    // finds different contents.
    EXPECT_EQ(perform({QStringLiteral("-c"), _catalogue, _parking}), EIO);
    // The bad copy must go, or it would count as already parked and the next attempt would be
    // refused.
    EXPECT_FALSE(QFileInfo::exists(parked(QStringLiteral("DB"))));
    EXPECT_EQ(testsupport::fileContents(_catalogue + QStringLiteral("/MasterDB.db")), "master");

    // Putting back: the parked copy stays, and may not be removed.
    _fault = nullptr;
    // Parking succeeds on this second try, which also shows that the failed one left nothing in
    // the way.
    ASSERT_EQ(perform({QStringLiteral("-c"), _catalogue, _parking}), 0);
    ASSERT_TRUE(QDir(_catalogue).removeRecursively());
    // This time a file is missing from the copy, not altered, so the comparison has to notice
    // absent items as well as changed bytes.
    _fault = [](const QString &copy) { QFile::remove(copy + QStringLiteral("/Plans/1.db")); };
    EXPECT_EQ(perform({QStringLiteral("-c"), parked(QStringLiteral("DB")), above(_catalogue)}), EIO);
    // After the failed put-back the parked copy is the only good one, as the catalogue was deleted
    // above, so its removal is refused.
    EXPECT_EQ(perform({QStringLiteral("-r"), _parking}), kRequestRefused);
    EXPECT_EQ(testsupport::fileContents(parked(QStringLiteral("DB/Plans/1.db"))), "plan");
}

} // namespace
} // namespace brannock
