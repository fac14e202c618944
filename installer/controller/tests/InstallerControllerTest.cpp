// The installer controller: staging, unpacking with the system's unzip, the installation check,
// and the real tool started once per sequence through a fake pkexec.
#include "installer/controller/InstallerController.h"

#include "helper-tool/tests/FakePrograms.h"
#include "installer/brannock/BrannockResult.h"
#include "installer/manifest/InstallManifest.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/FileHelpers.h"
#include "testsupport/Paths.h"
#include "testsupport/TempDirTest.h"

#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

namespace installer {
namespace {

using platform::Paths;

// Stands in for the main controller in memory. The tests also write `cancelled` themselves, to
// play a user who cancels or starts over.
class RecordingHost final : public InstallerHost {
public:
    bool installCancelled() const override { return cancelled; }
    void setInstallCancelled(bool value) override { cancelled = value; }
    // Returns at once where the real alert ends the application, so the controller's code runs on
    // and its answer can be checked. Both texts go into one string, e.g. "UNZIP
    // ERROR|IDS_FRONTPARLOR_WARN".
    void showFatalAlert(const QString &message, const QString &informative) override { alerts.append(message + u'|' + informative); }
    bool cancelled = false;
    QStringList alerts;
};

// Shared ground for the controller tests: a temporary directory, a placeholder tool, and a setup
// whose paths point into it. setup() copies the members at the time of the call, so `_pkexec` has
// to be set before a controller is built from it.
class InstallerControllerTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        testsupport::coreApplication();
        // The controller makes its staging folder inside this root and stages nothing when it
        // can't, so the root must exist first.
        ASSERT_TRUE(QDir().mkpath(Paths::root(Paths::Root::Temp)));
        _resources = tempPath(QStringLiteral("Resources"));
        _tool = tempPath(QStringLiteral("MacOS/brannock"));
        // A script with only its first line is enough where the tool is copied but not run. Tests
        // recognise it by these bytes, and InstallerControllerToolTest replaces it with the real
        // tool.
        writeFile(QStringLiteral("MacOS/brannock"), "#!/bin/sh\n");
    }

    InstallerSetup setup() const
    {
        InstallerSetup s;
        s.toolSource = _tool;
        s.resourcesFolder = _resources;
        s.pkexecPath = _pkexec;
        // The lambda holds `this` and reads `_helperStatus` when it is called, so a test can
        // change the answer after building the controller. The fixture outlives the controllers,
        // which are locals of the test bodies.
        s.helperRequest = [this](const QString &command, const QString &label) {
            _helperCalls.append(command + u' ' + label);
            return _helperStatus;
        };
        return s;
    }

    // A zip archive made by Python's zipfile: entries (name, contents), links (name, target).
    void makeArchive(const QString &path, const QList<std::pair<QString, QByteArray>> &files,
                     const QList<std::pair<QString, QString>> &links = {}) const
    {
        // zipfile stores a name given to writestr with its ".." or leading slash intact, which the
        // refusal tests need. The archive's path arrives as sys.argv[1], the first argument after
        // the script.
        QString script = QStringLiteral("import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w')\n");
        // Contents travel as hex, so newlines and quotes need no escaping in the script:
        // "[Unit]\n" becomes '5b556e69745d0a'.
        for (const auto &[name, contents] : files)
            script += QStringLiteral("z.writestr(%1, bytes.fromhex('%2'))\n").arg(quoted(name), QString::fromLatin1(contents.toHex()));
        // Zip has no separate link type. System 3 marks the entry as made on Unix, the upper 16
        // bits of external_attr then hold the file mode, and 0o120777 is a symbolic link with mode
        // 0777. The entry's data is the link's target.
        for (const auto &[name, target] : links) {
            script += QStringLiteral("i = zipfile.ZipInfo(%1)\ni.create_system = 3\ni.external_attr = 0o120777 << 16\nz.writestr(i, %2)\n")
                          .arg(quoted(name), quoted(target));
        }
        script += QStringLiteral("z.close()\n");
        // Also creates the folder for tests that only name it, such as "stage" in the tests of
        // archive names and of the unzip that can't start.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QProcess python;
        // With -I Python ignores PYTHON* variables and the user's site packages, so the
        // environment of the test run can't change the script's behaviour.
        python.start(QStringLiteral("python3"), {QStringLiteral("-I"), QStringLiteral("-c"), script, path});
        // False after 60 seconds, and also when python3 could not be started, so the exit code
        // below is read only from a finished process.
        ASSERT_TRUE(python.waitForFinished(60000));
        ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().constData();
    }

    // Makes a Python string literal: it's becomes 'it\'s'. Only the single quote is escaped, so
    // names and targets must hold no backslash or newline.
    static QString quoted(const QString &text) { return u'\'' + QString(text).replace(u'\'', QStringLiteral("\\'")) + u'\''; }

    RecordingHost _host;
    QString _resources;
    QString _tool;
    // Names no program, so a test that doesn't call fakePkexec can't start the tool by accident.
    QString _pkexec = QStringLiteral("/nonexistent/pkexec");
    // Mutable because setup() is const, which makes the `this` its lambda captures const as well.
    mutable QStringList _helperCalls;
    int _helperStatus = 0;
};

TEST_F(InstallerControllerTest, StagingMakesAFreshPrivateFolderEachTimeAndCopiesToolAndArchives)
{
    makeArchive(_resources + QStringLiteral("/HVKestrove.zip"), {{QStringLiteral("HVKestrove/hvdmservice.service"), "[Unit]\n"}});
    makeArchive(_resources + QStringLiteral("/TolvaneLibrary.zip"), {{QStringLiteral("TolvaneLibrary/bin/HVKestroveD"), "daemon"}});
    InstallerController first(_host, setup());
    InstallerController second(_host, setup());
    first.copyResourcesToHomeDirectory();
    second.copyResourcesToHomeDirectory();

    const QString staging = first.fDestinationDirPath();
    ASSERT_FALSE(staging.isEmpty());
    // Two controllers with the same setup must not share a folder, or one sequence could overwrite
    // what the other staged.
    EXPECT_NE(staging, second.fDestinationDirPath());
    EXPECT_EQ(QFileInfo(staging).absolutePath(), Paths::root(Paths::Root::Temp));
    EXPECT_TRUE(QFileInfo(staging).fileName().startsWith(QStringLiteral("Halvorn.")));
    // lstat doesn't follow links, so a link to a folder would show its own mode here. The mask
    // 07777 drops the file type but keeps the setuid, setgid and sticky bits, so none of these may
    // be set either.
    const struct stat st = testsupport::lstatOf(staging);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(first.fBrannockPath(), staging + QStringLiteral("/brannock"));
    EXPECT_EQ(testsupport::lstatOf(first.fBrannockPath()).st_mode & 07777, 0700u);
    // Unpacked beside the archives.
    EXPECT_EQ(testsupport::fileContents(staging + QStringLiteral("/HVKestrove/hvdmservice.service")), "[Unit]\n");
    EXPECT_EQ(testsupport::fileContents(staging + QStringLiteral("/TolvaneLibrary/bin/HVKestroveD")), "daemon");
    // The pairs, in the table's order, from the staging folder.
    ASSERT_FALSE(first.fBillOfMaterialsInstallFromPaths().isEmpty());
    // The archive made above has no HVKestrove/bin, yet the pair is listed: the pairs come from
    // the manifest's table and not from what was unpacked.
    EXPECT_EQ(first.fBillOfMaterialsInstallFromPaths().first(), staging + QStringLiteral("/HVKestrove/bin"));
    EXPECT_EQ(first.fBillOfMaterialsInstallToPaths().first(), Paths::root(Paths::Root::Programs));
    EXPECT_TRUE(_host.alerts.isEmpty());
}

// The application stages its own bundle and tool for its pairs: a program stays executable, a link
// in the bundle is left out (the tool would refuse it); without a bundle its pairs are left out.
TEST_F(InstallerControllerTest, TheApplicationStagesItsBundleOrLeavesItsPairsOut)
{
    const QString bundle = tempPath(QStringLiteral("build/HV Kestrove.app"));
    writeFile(QStringLiteral("build/HV Kestrove.app/Contents/Info.plist"), "<plist/>");
    writeFile(QStringLiteral("build/HV Kestrove.app/Contents/MacOS/HV Kestrove"), "#!/bin/sh\n");
    // The execute bits are set by hand so that the check on the staged copy has something to
    // preserve. It expects 0111, the bits of owner, group and others together.
    ASSERT_EQ(::chmod(QFile::encodeName(bundle + QStringLiteral("/Contents/MacOS/HV Kestrove")).constData(), 0755), 0);
    ASSERT_EQ(::symlink("/etc/passwd", QFile::encodeName(bundle + QStringLiteral("/Contents/Resources-link")).constData()), 0);
    // Picks the pairs whose source lies under Application/ and cuts off the staging folder, whose
    // name differs from run to run. The extra 1 is the slash: "<staging>/Application/brannock"
    // gives "Application/brannock".
    const auto applicationPairs = [](const InstallerController &controller) {
        QStringList sources;
        for (const QString &from : controller.fBillOfMaterialsInstallFromPaths())
            if (from.startsWith(controller.fDestinationDirPath() + QStringLiteral("/Application/")))
                sources.append(from.mid(controller.fDestinationDirPath().size() + 1));
        return sources;
    };

    InstallerSetup withBundle = setup();
    withBundle.bundleFolder = bundle;
    InstallerController staged(_host, withBundle);
    staged.copyResourcesToHomeDirectory();
    const QString tree = staged.fDestinationDirPath() + QStringLiteral("/Application");
    EXPECT_EQ(testsupport::fileContents(tree + QStringLiteral("/HV Kestrove.app/Contents/Info.plist")), "<plist/>");
    EXPECT_EQ(testsupport::lstatOf(tree + QStringLiteral("/HV Kestrove.app/Contents/MacOS/HV Kestrove")).st_mode & 0111, 0111u);
    // Two checks, because exists() follows links: it would miss a copied link whose target is
    // absent, while isSymLink() would miss the target's contents copied as a plain file.
    EXPECT_FALSE(QFileInfo(tree + QStringLiteral("/HV Kestrove.app/Contents/Resources-link")).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(tree + QStringLiteral("/HV Kestrove.app/Contents/Resources-link")));
    EXPECT_EQ(testsupport::fileContents(tree + QStringLiteral("/brannock")), "#!/bin/sh\n");
    // Order counts here: the installed mark comes after the bundle and the tool, so that a
    // sequence cut short doesn't leave the mark without them.
    EXPECT_EQ(applicationPairs(staged), (QStringList{QStringLiteral("Application/HV Kestrove.app"), QStringLiteral("Application/brannock"),
                                                     InstallManifest::installedMarkPair().source}));

    InstallerController unstaged(_host, setup());
    unstaged.copyResourcesToHomeDirectory();
    EXPECT_TRUE(applicationPairs(unstaged).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(unstaged.fDestinationDirPath() + QStringLiteral("/Application")));
    // The default finds the bundle around its resources folder, and none around another folder.
    EXPECT_EQ(InstallerSetup::defaults(bundle + QStringLiteral("/Contents/Resources")).bundleFolder, bundle);
    // Neither resources folder exists on disk in this test, so the answer can't depend on the
    // folder being there, only on where its path lies.
    EXPECT_TRUE(InstallerSetup::defaults(_resources).bundleFolder.isEmpty());

    // The tool: the one the bundle carries beside its program (a first run starts from a bundle that
    // is not installed yet), else the installed one; a link there is not taken.
    const QString installedTool = Paths::at(Paths::Root::Programs, QStringLiteral("libexec/brannock"));
    // Nothing is installed under the test's root either. The installed path is the answer when the
    // bundle has no tool, whether or not a file is there.
    EXPECT_EQ(InstallerSetup::defaults(bundle + QStringLiteral("/Contents/Resources")).toolSource, installedTool);
    EXPECT_EQ(InstallerSetup::defaults(_resources).toolSource, installedTool);
    // The target is an existing program, so what rules this candidate out is that it is a link,
    // not that it is missing.
    ASSERT_EQ(::symlink("/bin/true", QFile::encodeName(bundle + QStringLiteral("/Contents/MacOS/brannock")).constData()), 0);
    EXPECT_EQ(InstallerSetup::defaults(bundle + QStringLiteral("/Contents/Resources")).toolSource, installedTool);
    // The link has to go before the file is written, since opening that name for writing would
    // follow it to /bin/true.
    ASSERT_TRUE(QFile::remove(bundle + QStringLiteral("/Contents/MacOS/brannock")));
    writeFile(QStringLiteral("build/HV Kestrove.app/Contents/MacOS/brannock"), "tool");
    EXPECT_EQ(InstallerSetup::defaults(bundle + QStringLiteral("/Contents/Resources")).toolSource, bundle + QStringLiteral("/Contents/MacOS/brannock"));
}

// One call meets five archives with a different obstacle each. The single answer is false for the
// lot, so the file checks below show what became of each archive.
TEST_F(InstallerControllerTest, ArchivesThatLeadOutsideTheFolderAreRefused)
{
    const QString folder = tempPath(QStringLiteral("stage"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // The harmless entry comes first, so a check made entry by entry during unpacking would leave
    // ok/file behind. The archive has to be judged as a whole before unzip runs.
    makeArchive(folder + QStringLiteral("/dotdot.zip"), {{QStringLiteral("ok/file"), "a"}, {QStringLiteral("../escaped"), "b"}});
    makeArchive(folder + QStringLiteral("/absolute.zip"), {{QStringLiteral("/tmp/kestrove-absolute-entry"), "c"}});
    makeArchive(folder + QStringLiteral("/linkout.zip"), {{QStringLiteral("tree/file"), "d"}}, {{QStringLiteral("tree/etc"), QStringLiteral("/etc")}});
    // The target counts from the link's own folder, stage/up: one ".." reaches stage, two the
    // test's directory, three its parent, which is outside. A relative target therefore has to be
    // resolved, not just tested for a leading slash.
    makeArchive(folder + QStringLiteral("/linkup.zip"), {{QStringLiteral("up/file"), "e"}}, {{QStringLiteral("up/parent"), QStringLiteral("../../..")}});
    // This entry stays inside the folder but has the staged tool's name, and "unzip -o" overwrites
    // without asking. The tool must keep its bytes, because it is what pkexec later starts as
    // root.
    makeArchive(folder + QStringLiteral("/tool.zip"), {{QStringLiteral("brannock"), "not the tool"}});
    ASSERT_TRUE(QFile::copy(_tool, folder + QStringLiteral("/brannock")));
    InstallerController controller(_host, setup());
    EXPECT_FALSE(controller.unzipFilesInPath(folder));
    EXPECT_FALSE(QFileInfo::exists(tempPath(QStringLiteral("escaped"))));
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/ok")));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/kestrove-absolute-entry")));
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/tree")));
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/up")));
    EXPECT_EQ(testsupport::fileContents(folder + QStringLiteral("/brannock")), "#!/bin/sh\n");
}

TEST_F(InstallerControllerTest, ArchivesAreChosenByTheEndOfTheirNameAndInnerLinksAreKept)
{
    const QString folder = tempPath(QStringLiteral("stage"));
    // The name ends in "zip" without a dot and still counts, while "other.zipx" contains ".zip"
    // but doesn't end in "zip" and is passed over.
    makeArchive(folder + QStringLiteral("/plainzip"), {{QStringLiteral("plain/file"), "p"}});
    makeArchive(folder + QStringLiteral("/other.zipx"), {{QStringLiteral("other/file"), "o"}});
    makeArchive(folder + QStringLiteral("/inner.zip"), {{QStringLiteral("inner/lib.so.1"), "l"}}, {{QStringLiteral("inner/lib.so"), QStringLiteral("lib.so.1")}});
    InstallerController controller(_host, setup());
    EXPECT_TRUE(controller.unzipFilesInPath(folder));
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/plain/file")));
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/other")));
    // symLinkTarget() answers an absolute path, so the relative target "lib.so.1" shows up here
    // joined to the link's folder.
    EXPECT_EQ(QFileInfo(folder + QStringLiteral("/inner/lib.so")).symLinkTarget(), folder + QStringLiteral("/inner/lib.so.1"));
}

TEST_F(InstallerControllerTest, AnUnzipThatCannotStartRaisesTheFatalAlert)
{
    const QString folder = tempPath(QStringLiteral("stage"));
    makeArchive(folder + QStringLiteral("/a.zip"), {{QStringLiteral("a/file"), "a"}});
    InstallerSetup s = setup();
    s.unzipPath = QStringLiteral("/nonexistent/unzip");
    InstallerController controller(_host, s);
    EXPECT_FALSE(controller.unzipFilesInPath(folder));
    EXPECT_EQ(_host.alerts, QStringList{QStringLiteral("UNZIP ERROR|IDS_FRONTPARLOR_WARN")});
}

TEST_F(InstallerControllerTest, MissingComponentsAndInstalledRules)
{
    InstallerController controller(_host, setup());
    const QStringList checked = InstallManifest::checkedPaths();
    // The controller looks at the disk on each call: the same object first reports the whole list,
    // then nothing, then two paths.
    EXPECT_EQ(controller.missingComponents(), checked);
    for (const QString &path : checked)
        writeFile(QDir(tempDir()).relativeFilePath(path), "x");
    // The uninstaller and the drive service's runtime folder are absent: still complete.
    EXPECT_TRUE(controller.missingComponents().isEmpty());
    ASSERT_TRUE(QFile::remove(InstallManifest::daemonUnit().file.path()));
    ASSERT_TRUE(QFile::remove(InstallManifest::driveServiceUnit().file.path()));
    // The daemon's unit was removed first but is reported second, so the answer follows the
    // manifest's order.
    EXPECT_EQ(controller.missingComponents(),
              (QStringList{InstallManifest::driveServiceUnit().file.path(), InstallManifest::daemonUnit().file.path()}));

    EXPECT_TRUE(controller.installedKEXTs().isEmpty());
    const QStringList rules{Paths::at(Paths::Root::UdevRules, QStringLiteral("HVUSBHPDriver.rules")),
                            Paths::at(Paths::Root::UdevRules, QStringLiteral("HV1394HPDriver.rules"))};
    // The second rule is written first, which shows that one driver alone is reported and that the
    // final order doesn't come from the order of creation.
    writeFile(QDir(tempDir()).relativeFilePath(rules[1]), "x");
    EXPECT_EQ(controller.installedKEXTs(), QStringList{rules[1]});
    writeFile(QDir(tempDir()).relativeFilePath(rules[0]), "x");
    EXPECT_EQ(controller.installedKEXTs(), rules);
}

// The helper's status must come back unchanged, negative or zero, and the flag must choose the
// command: true sends "load", false "unload", both with the daemon's label.
TEST_F(InstallerControllerTest, HelperRequestsLoadAndUnloadTheDaemonAndAnswerTheirStatus)
{
    InstallerController controller(_host, setup());
    _helperStatus = -60031;
    EXPECT_EQ(controller.handleRestartTolvaned(true), -60031);
    _helperStatus = 0;
    EXPECT_EQ(controller.handleRestartTolvaned(false), 0);
    EXPECT_EQ(_helperCalls, (QStringList{QStringLiteral("load com.Halvorn.HVKestroveD"), QStringLiteral("unload com.Halvorn.HVKestroveD")}));
}

// The real tool behind a fake pkexec: one start for a whole sequence.
class InstallerControllerToolTest : public InstallerControllerTest {
protected:
    void SetUp() override
    {
        InstallerControllerTest::SetUp();
        // Skipping in SetUp also keeps the test body from running, so the tests of this class need
        // no check of their own.
        if (::geteuid() != 0)
            GTEST_SKIP() << "the tool acts only as root";
        _bin = tempPath(QStringLiteral("bin"));
        helpertool::fakes::writeProgram(_bin, QStringLiteral("systemctl"), helpertool::fakes::kRecordingSystemctl);
        // QFile::copy doesn't overwrite, so the placeholder has to go before the built tool can
        // take its place.
        QFile::remove(_tool);
        ASSERT_TRUE(QFile::copy(testsupport::buildPath(QStringLiteral(KESTROVE_BRANNOCK_PATH)), _tool));
        makeArchive(_resources + QStringLiteral("/HVKestrove.zip"), {{QStringLiteral("HVKestrove/hvdmservice.service"), "[Unit]\n"}});
        makeArchive(_resources + QStringLiteral("/TolvaneLibrary.zip"), {{QStringLiteral("TolvaneLibrary/bin/HVKestroveD"), "daemon"}});
    }

    // pkexec as its exit status says: 0 runs the tool as pkexec would (root, PKEXEC_UID), 126 as
    // a dismissed password dialog, 127 as a caller not authorised. Each start is counted.
    void fakePkexec(int behaviour)
    {
        // `_bin` leads PATH so that the tool finds the recording systemctl before the system's,
        // and HVKESTROVE_ROOT keeps its file work under the test's root. exec replaces the shell,
        // so the tool inherits its input, output and exit status directly.
        const QString body = behaviour == 0 ? QStringLiteral("PKEXEC_UID=$(id -u) HVKESTROVE_ROOT='%1' PATH='%2':/usr/bin:/bin exec \"$@\"\n")
                                                  .arg(Paths::rootPrefix(), _bin)
                                            : QStringLiteral("exit %1\n").arg(behaviour);
        // The line is appended before the body runs, so a start that ends with 126 or 127 counts
        // too. The program keeps the same path on each call, so a controller built earlier meets
        // the new behaviour at its next start.
        _pkexec = helpertool::fakes::writeProgram(tempPath(QStringLiteral("pkexec")), QStringLiteral("pkexec"),
                                                  (QStringLiteral("#!/bin/sh\necho start >> '%1'\n").arg(tempPath(QStringLiteral("starts"))) + body).toUtf8());
    }

    int starts() const
    {
        QFile file(tempPath(QStringLiteral("starts")));
        // No file means the fake never ran, which counts as 0.
        return file.open(QIODevice::ReadOnly) ? int(file.readAll().count('\n')) : 0;
    }

    QString _bin;
};

TEST_F(InstallerControllerToolTest, ASequenceAsksOnceAndCopiesStartsAndStops)
{
    fakePkexec(0);
    InstallerController controller(_host, setup());
    controller.copyResourcesToHomeDirectory();
    controller.activate();
    // Index 1 is the second pair, the drive service's unit. That is why its installed path holds
    // "[Unit]\n" further down.
    controller.setFInstallIndex(1);
    EXPECT_EQ(controller.launchTask(InstallerController::CopyPair), 0);
    EXPECT_EQ(controller.launchTask(InstallerController::StartDriveService), 0);
    EXPECT_EQ(controller.launchTask(InstallerController::StopDaemon), 0);
    // A code outside the table is refused without ending the sequence: the next call still gets
    // its own refusal rather than kAuthorisationCancelled.
    EXPECT_EQ(controller.launchTask(2), brannock::kRequestRefused);
    // A path that is on neither removal list. Unlike the unknown code before it, this refusal
    // cancels the sequence, which the last check sees through the host's flag.
    controller.setFComponentToDelete(QStringLiteral("/etc/passwd"));
    EXPECT_EQ(controller.launchTask(InstallerController::DeleteComponent), brannock::kRequestRefused);
    EXPECT_EQ(starts(), 1);
    EXPECT_EQ(testsupport::fileContents(InstallManifest::driveServiceUnit().file.path()), "[Unit]\n");
    // The two refused requests must add no call of their own to this count.
    EXPECT_EQ(helpertool::fakes::recordedCalls(_bin).size(), 4);  // enable, daemon-reload, start, stop
    // A refused request is a negative answer: the sequence counts as cancelled.
    EXPECT_TRUE(_host.cancelled);
}

TEST_F(InstallerControllerToolTest, ADismissedPromptCancelsTheSequenceAndASecondAttemptAsksAgain)
{
    struct Row {
        int pkexecStatus;
        int answer;
    };
    for (const Row &row : {Row{126, brannock::kAuthorisationCancelled}, Row{127, brannock::kNotAuthorised}}) {
        SCOPED_TRACE(row.pkexecStatus);
        // Both rows share one temporary directory, so the count of the row before has to be
        // cleared. On the first row there is nothing to remove, which does no harm.
        QFile::remove(tempPath(QStringLiteral("starts")));
        fakePkexec(row.pkexecStatus);
        _host.cancelled = false;
        InstallerController controller(_host, setup());
        controller.copyResourcesToHomeDirectory();
        controller.activate();
        EXPECT_EQ(controller.launchTask(InstallerController::StopDriveService), row.answer);
        EXPECT_TRUE(_host.cancelled);
        EXPECT_TRUE(controller.fOSAuthorizationIsCancelled());
        // No later code of the same sequence starts anything.
        EXPECT_EQ(controller.launchTask(InstallerController::StopDaemon), brannock::kAuthorisationCancelled);
        EXPECT_EQ(starts(), 1);
        // The user starts over: the main controller clears its flag, the sequence activates.
        _host.cancelled = false;
        controller.activate();
        EXPECT_FALSE(controller.fOSAuthorizationIsCancelled());
        // Rewrites the program behind the path the controller already holds, so no new controller
        // is needed for the second attempt.
        fakePkexec(0);
        EXPECT_EQ(controller.launchTask(InstallerController::StopDaemon), 0);
        // One start from the refused attempt and one from this, so activate() by itself starts
        // nothing: the tool waits for the first code.
        EXPECT_EQ(starts(), 2);
    }
}

TEST_F(InstallerControllerToolTest, AnInstallCancelledMeanwhileStartsNothing)
{
    fakePkexec(0);
    InstallerController controller(_host, setup());
    controller.copyResourcesToHomeDirectory();
    controller.activate();
    // Set after activate(), as a cancel from the window would be while the worker runs. launchTask
    // has to read the host's flag on each call, before it starts pkexec, and then sets the
    // controller's own flag as well.
    _host.cancelled = true;
    EXPECT_EQ(controller.launchTask(InstallerController::StopDaemon), brannock::kAuthorisationCancelled);
    EXPECT_TRUE(controller.fOSAuthorizationIsCancelled());
    EXPECT_EQ(starts(), 0);
}

} // namespace
} // namespace installer
