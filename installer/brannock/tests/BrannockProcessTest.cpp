// The real tool program, run as root (as the tests run) from a staging folder under the test's
// root prefix, with a recording systemctl and udevadm first on its PATH, one run serving a whole
// sequence of requests; and once as another user.
#include "helper-tool/HelperToolChannel.h"
#include "helper-tool/tests/FakePrograms.h"
#include "installer/brannock/BrannockChannel.h"
#include "installer/brannock/BrannockResult.h"
#include "installer/brannock/tests/BrannockFixture.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/Paths.h"

#include <QJsonArray>
#include <QProcess>
#include <QProcessEnvironment>

#include <grp.h>
#include <unistd.h>

namespace brannock {
namespace {

using installer::InstallManifest;
using platform::Paths;


// What one run of the tool left behind. results holds one number per answer, in the order of the
// requests, and exitCode stays -1 unless the process ended by itself.
struct ToolRun {
    int exitCode = -1;
    QList<int> results;
    QString errors;
};

// Turns one recorded call into a flat list, program first, so that a whole sequence of calls can
// be compared in a single check.
QStringList argumentsOf(const QJsonObject &call)
{
    // Only the last path part is kept, as the folder differs from run to run: a program recorded
    // as /x/bin/systemctl becomes systemctl.
    QStringList list{call.value(QStringLiteral("program")).toString().section(u'/', -1)};
    for (const QJsonValue &value : call.value(QStringLiteral("args")).toArray())
        list.append(value.toString());
    return list;
}

class BrannockProcessTest : public testing::LayoutTest {
protected:
    void SetUp() override
    {
        LayoutTest::SetUp();
        if (::geteuid() != 0)
            GTEST_SKIP() << "the tool acts only as root";
        testsupport::coreApplication();
        _bin = tempPath(QStringLiteral("bin"));
        helpertool::fakes::writeProgram(_bin, QStringLiteral("systemctl"), helpertool::fakes::kRecordingSystemctl);
        // Both names get the same recording script; argumentsOf tells their calls apart by the
        // program name.
        helpertool::fakes::writeProgram(_bin, QStringLiteral("udevadm"), helpertool::fakes::kRecordingSystemctl);
        // Staged as the controller stages it.
        _tool = staged(InstallManifest::toolName());
        // The tool takes the folder of its own executable as the staging folder, so the copy must
        // lie directly in _staging for staged sources to be accepted.
        ASSERT_TRUE(QFile::copy(testsupport::buildPath(QStringLiteral(KESTROVE_BRANNOCK_PATH)), _tool));
        ASSERT_EQ(::chmod(QFile::encodeName(_tool).constData(), 0755), 0);
    }

    // Starts the program, writes all requests at once, closes its input and collects the answers.
    // With asUid the program runs as that user; a non-empty pkexecUid or parkingFault sets the
    // matching variable, and an empty one leaves it unset.
    ToolRun runTool(const QList<QStringList> &requests, const QString &program, std::optional<uid_t> asUid = std::nullopt,
                    const QString &pkexecUid = QString(), const QString &parkingFault = QString()) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Removed first so that a value in the environment of whoever runs the tests cannot reach
        // the tool.
        environment.remove(QStringLiteral("HVKESTROVE_PARKING_FAULT"));
        if (!parkingFault.isEmpty())
            environment.insert(QStringLiteral("HVKESTROVE_PARKING_FAULT"), parkingFault);
        // The recording programs come first and so hide the system's own systemctl and udevadm;
        // the usual folders stay behind them for whatever else is looked up.
        environment.insert(QStringLiteral("PATH"), _bin + QStringLiteral(":/usr/sbin:/usr/bin:/sbin:/bin"));
        // Hands the test's root prefix to the child, so that the tool resolves the installed paths
        // to the same places as the test does.
        environment.insert(QString::fromLatin1(Paths::kRootPrefixVariable), Paths::rootPrefix());
        // Without this variable the tool falls back on its real uid, which is 0 here and matches
        // the owner of the staging folder.
        environment.remove(QStringLiteral("PKEXEC_UID"));
        if (!pkexecUid.isEmpty())
            environment.insert(QStringLiteral("PKEXEC_UID"), pkexecUid);
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setProgram(program);
        // Runs in the child between fork and exec, so the change of user does not touch the test
        // process.
        process.setChildProcessModifier([asUid] {
            if (asUid) {
                ::setgroups(0, nullptr);
                // The groups go first and the user last, because after setuid the child no longer
                // has the right to change its groups. On failure it must exit here, or the program
                // would start as root.
                if (::setgid(*asUid) != 0 || ::setuid(*asUid) != 0)
                    ::_exit(99);
            }
        });
        process.start();
        EXPECT_TRUE(process.waitForStarted());
        for (const QStringList &request : requests)
            process.write(frame(requestBytes(request)));
        // End of input tells the tool that no request follows; it would otherwise go on waiting
        // and the run would only end at the bound below.
        process.closeWriteChannel();
        EXPECT_TRUE(process.waitForFinished(120000));
        ToolRun run;
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        QByteArray output = process.readAllStandardOutput();
        // Each answer is a four-byte length, high byte first, followed by that many bytes. Fewer
        // than four bytes left over end the loop.
        while (output.size() >= 4) {
            const auto *bytes = reinterpret_cast<const unsigned char *>(output.constData());
            // Length bytes 0, 0, 1, 2 give 256 + 2 = 258. The first byte is widened before its
            // shift, so a high bit there cannot overflow an int.
            const qsizetype size = (qsizetype(bytes[0]) << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3];
            // An answer that cannot be read becomes -999999 and keeps its place in the list, so
            // the later results still line up with their requests.
            run.results.append(helpertool::resultFromResponse(output.mid(4, size)).value_or(-999999));
            output.remove(0, 4 + size);
        }
        run.errors = QString::fromUtf8(process.readAllStandardError());
        return run;
    }

    QString _bin;
    QString _tool;
};

// Sends five requests to one process. The fourth is refused, and the fifth must still be carried
// out, so a refusal may not end the sequence or change the exit code.
TEST_F(BrannockProcessTest, OneRunServesASequence)
{
    put(staged(QStringLiteral("HVKestrove/hvdmservice.service")), "[Unit]\n");
    put(staged(QStringLiteral("HVKestrove/HVUSBHPDriver.rules")), "usb");
    put(staged(QStringLiteral("HVKestrove/HV1394HPDriver.rules")), "firewire");
    // The daemon as installed, and another program bearing its name.
    const QString daemon = InstallManifest::daemonUnit().program.path();
    const QString impostor = tempPath(QStringLiteral("elsewhere/HVKestroveD"));
    for (const QString &path : {daemon, impostor}) {
        ASSERT_TRUE(QDir().mkpath(path.left(path.lastIndexOf(u'/'))));
        // A copy of sleep gives each path a real executable of its own, so the two processes share
        // a file name but not a path.
        ASSERT_TRUE(QFile::copy(QStringLiteral("/usr/bin/sleep"), path));
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0755), 0);
    }
    QProcess daemonRun;
    QProcess impostorRun;
    daemonRun.start(daemon, {QStringLiteral("60")});
    impostorRun.start(impostor, {QStringLiteral("60")});
    ASSERT_TRUE(daemonRun.waitForStarted());
    ASSERT_TRUE(impostorRun.waitForStarted());

    const QString unitFile = InstallManifest::driveServiceUnit().file.path();
    const ToolRun run = runTool({{QStringLiteral("-c"), staged(QStringLiteral("HVKestrove/hvdmservice.service")), Paths::root(Paths::Root::Units)},
                                 {QStringLiteral("-d"), unitFile},
                                 {QStringLiteral("-i"), staged(QStringLiteral("HVKestrove/HVUSBHPDriver.rules")),
                                  staged(QStringLiteral("HVKestrove/HV1394HPDriver.rules"))},
                                 {QStringLiteral("-r"), QStringLiteral("/etc/passwd")},
                                 {QStringLiteral("-n"), QStringLiteral("kill")}},
                                _tool);
    EXPECT_EQ(run.exitCode, 0) << qPrintable(run.errors);
    // The refusal stands fourth, at the place of the /etc/passwd request; the 0 after it belongs
    // to the kill.
    EXPECT_EQ(run.results, (QList<int>{0, 0, 0, kRequestRefused, 0})) << qPrintable(run.errors);
    EXPECT_TRUE(run.errors.contains(QStringLiteral("request refused: \"/etc/passwd\" is on no removal list"))) << qPrintable(run.errors);
    EXPECT_EQ(testsupport::fileContents(unitFile), "[Unit]\n");
    EXPECT_EQ(testsupport::fileContents(Paths::at(Paths::Root::UdevRules, QStringLiteral("HVUSBHPDriver.rules"))), "usb");

    QList<QStringList> calls;
    for (const QJsonObject &call : helpertool::fakes::recordedCalls(_bin))
        calls.append(argumentsOf(call));
    // Copying the unit gives the enable, -d gives the reload and the start, and the two rules
    // together give one udevadm reload. The refused removal and the kill add no call.
    EXPECT_EQ(calls, (QList<QStringList>{{QStringLiteral("systemctl"), QStringLiteral("enable"), QStringLiteral("--"), QStringLiteral("hvdmservice.service")},
                                         {QStringLiteral("systemctl"), QStringLiteral("daemon-reload")},
                                         {QStringLiteral("systemctl"), QStringLiteral("start"), QStringLiteral("--"), QStringLiteral("hvdmservice.service")},
                                         {QStringLiteral("udevadm"), QStringLiteral("control"), QStringLiteral("--reload")}}));

    // The program sleeps for 60 seconds and the wait is 10, so an end within it is put down to the
    // kill.
    EXPECT_TRUE(daemonRun.waitForFinished(10000));
    EXPECT_EQ(impostorRun.state(), QProcess::Running);
    impostorRun.kill();
    impostorRun.waitForFinished();
}

// Started as uid 65534, the tool still reads and answers each request, but with kNotAuthorised.
// The removal is one that root would be granted, so the library's survival rests on the user check
// alone.
TEST_F(BrannockProcessTest, AToolThatIsNotRootDoesNothing)
{
    const QString frameworks = Paths::at(Paths::Root::Programs, QStringLiteral("Frameworks"));
    put(frameworks + QStringLiteral("/libTolvaneKit.so"), "lib");
    // The build's program, which another user may run (the staged copy's folder is root's own).
    const ToolRun run = runTool({{QStringLiteral("-r"), frameworks}, {QStringLiteral("-m"), QStringLiteral("kill")}},
                                testsupport::buildPath(QStringLiteral(KESTROVE_BRANNOCK_PATH)), uid_t(65534));
    EXPECT_EQ(run.results, (QList<int>{kNotAuthorised, kNotAuthorised})) << qPrintable(run.errors);
    EXPECT_TRUE(QFile::exists(frameworks + QStringLiteral("/libTolvaneKit.so")));
}

TEST_F(BrannockProcessTest, AStagingFolderOfAnotherUserIsRefused)
{
    // pkexec names the invoking user; the staging folder (root's here) must be that user's.
    put(staged(QStringLiteral("HVKestrove/hvdmservice.service")), "[Unit]\n");
    // The request itself is a valid one, and the tool runs as root; only PKEXEC_UID differs from
    // the run that succeeds. callerUid reads it as 1000 while the folder belongs to uid 0.
    const ToolRun run = runTool({{QStringLiteral("-c"), staged(QStringLiteral("HVKestrove/hvdmservice.service")), Paths::root(Paths::Root::Units)}},
                                _tool, std::nullopt, QStringLiteral("1000"));
    EXPECT_EQ(run.results, QList<int>{kRequestRefused});
    EXPECT_TRUE(run.errors.contains(QStringLiteral("not to the caller (uid 1000)"))) << qPrintable(run.errors);
    EXPECT_FALSE(QFile::exists(InstallManifest::driveServiceUnit().file.path()));
}

// Runs the same parking request with two builds of the tool, one of which spoils the copy before
// it is compared.
TEST_F(BrannockProcessTest, ParkingCatchesAChangedCopy)
{
    const QString catalogue = InstallManifest::catalogueFolder().path();
    const QString parking = InstallManifest::parkingFolder().path();
    put(catalogue + QStringLiteral("/MasterDB.db"), "master");
    // The tests' build of the tool changes the parked copy before comparing it.
    const QString faulty = staged(QStringLiteral("brannock-with-fault-hook"));
    // This build is staged under a name of its own, beside the normal tool, because it too finds
    // the staging folder from where its executable lies.
    ASSERT_TRUE(QFile::copy(testsupport::buildPath(QStringLiteral(KESTROVE_BRANNOCK_FAULT_HOOK_PATH)), faulty));
    const QList<QStringList> requests{{QStringLiteral("-c"), catalogue, parking}, {QStringLiteral("-r"), parking}};
    const ToolRun bad = runTool(requests, faulty, std::nullopt, QString(), QStringLiteral("MasterDB.db"));
    // The hook appends to the copy, so master becomes masterchanged and the comparison answers
    // EIO. The parking folder may then be removed, as the catalogue is still in place, and this
    // clears the way for the good run.
    EXPECT_EQ(bad.results, (QList<int>{EIO, 0})) << qPrintable(bad.errors);
    EXPECT_TRUE(bad.errors.contains(QStringLiteral("differs from its original"))) << qPrintable(bad.errors);
    EXPECT_EQ(testsupport::fileContents(catalogue + QStringLiteral("/MasterDB.db")), "master");

    // The installed tool's build has no such hook: the same requests park and verify.
    const ToolRun good = runTool({{QStringLiteral("-c"), catalogue, parking}}, _tool, std::nullopt, QString(), QStringLiteral("MasterDB.db"));
    // The fault variable is set for this run as well, so the build is the only thing that differs.
    EXPECT_EQ(good.results, QList<int>{0}) << qPrintable(good.errors);
    // The catalogue is parked under its own folder name, DB, inside the parking folder.
    EXPECT_EQ(testsupport::fileContents(parking + QStringLiteral("/DB/MasterDB.db")), "master");
}

} // namespace
} // namespace brannock
