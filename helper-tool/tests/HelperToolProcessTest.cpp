// The real tool program, run as root (as the tests run) with a recording systemctl first on its
// PATH, the way pkexec would start it, and once as another user.
#include "helper-tool/HelperResult.h"
#include "helper-tool/HelperToolChannel.h"
#include "helper-tool/tests/FakePrograms.h"
#include "platform/plist/PropertyList.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/Paths.h"
#include "testsupport/TempDirTest.h"

#include <QJsonArray>
#include <QProcess>
#include <QProcessEnvironment>

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

namespace helpertool {
namespace {


// One run as the tests see it. exitCode stays at -1 when the process is ended by a signal, which
// keeps a crash apart from the 0 and 1 that the tests expect.
struct ToolRun {
    int exitCode = -1;
    // Empty when no result could be taken from the response; an empty optional equals no number,
    // so a missing answer fails a comparison just as a wrong one does.
    std::optional<int> result;
    QString errors;  // the tool's standard error
};

// A record without "args" gives an empty list here, since Qt turns an absent value into an empty
// array.
QStringList argumentsOf(const QJsonObject &call)
{
    QStringList list;
    for (const QJsonValue &value : call.value(QStringLiteral("args")).toArray())
        list.append(value.toString());
    return list;
}

// Each test has its own bin folder with a systemctl that records its calls. runTool starts the
// built tool against it, and fakes::recordedCalls then tells what the tool ran.
class HelperToolProcessTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        // The skip returns from SetUp and keeps the test body from running, so no test goes on
        // with an unset _bin.
        if (::geteuid() != 0)
            GTEST_SKIP() << "the tool runs systemctl only as root";
        testsupport::coreApplication();
        _bin = tempPath(QStringLiteral("bin"));
        fakes::writeProgram(_bin, QStringLiteral("systemctl"), fakes::kRecordingSystemctl);
    }

    // Runs the tool with the request on its standard input. Besides the PATH that finds the fake
    // systemctl, its environment holds a variable of the test's and it inherits descriptor 9: the
    // systemctl runs must see neither. asUid: run as that user instead of root.
    ToolRun runTool(const QByteArray &request, std::optional<uid_t> asUid = std::nullopt) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The fake's folder stands first, ahead of the folders where a real systemctl may be
        // found.
        environment.insert(QStringLiteral("PATH"), _bin + QStringLiteral(":/usr/sbin:/usr/bin:/sbin:/bin"));
        // The first test looks for this uid in the tool's log, as "request from uid 1000 through
        // pkexec".
        environment.insert(QStringLiteral("PKEXEC_UID"), QStringLiteral("1000"));
        environment.insert(QStringLiteral("HVKESTROVE_INHERITED"), QStringLiteral("1"));
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setProgram(testsupport::buildPath(QStringLiteral(KESTROVE_HELPER_TOOL_PATH)));
        // This runs in the child between fork and exec, so descriptor 9 is opened there and not in
        // the test process. dup2 leaves the copy without close-on-exec, so the tool does inherit
        // it.
        process.setChildProcessModifier([asUid] {
            const int fd = ::open("/dev/null", O_RDONLY);
            ::dup2(fd, 9);
            // The order matters: once setuid has given up root, the groups and the gid can no
            // longer be changed. Leaving with 99 makes a failed change show as an exit code no
            // test expects, instead of running the tool with the wrong identity.
            if (asUid) {
                ::setgroups(0, nullptr);
                if (::setgid(*asUid) != 0 || ::setuid(*asUid) != 0)
                    ::_exit(99);
            }
        });
        process.start();
        EXPECT_TRUE(process.waitForStarted());
        process.write(request);
        // Gives the tool the end of its input once the request is written; without it a tool that
        // reads to the end would wait until the limit below.
        process.closeWriteChannel();
        EXPECT_TRUE(process.waitForFinished(120000));
        ToolRun run;
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.result = resultFromResponse(process.readAllStandardOutput());
        run.errors = QString::fromUtf8(process.readAllStandardError());
        return run;
    }

    // The label goes into the property list unchanged, so a test can send one with quotes, line
    // breaks or a leading dash.
    static QByteArray requestBytes(const QString &command, const QString &label)
    {
        return platform::plist::write(QVariantMap{{QStringLiteral("CommandName"), command}, {QStringLiteral("DaemonPList"), label}});
    }

    QString _bin;
};

// Covers the whole way of a good request: the response, the log, and the exact systemctl runs in
// their order, with their arguments, environment and descriptors.
TEST_F(HelperToolProcessTest, LoadAndUnloadRunSystemctlWithExactArgumentsAndNothingInherited)
{
    struct Row {
        const char *command;
        QList<QStringList> runs;
    };
    const QString unit = QStringLiteral("hvkestroved.service");
    // Loading takes two runs, the reload before the start, and unloading takes one. The "--" ends
    // the options, so what follows is read as a unit name.
    const std::vector<Row> rows{
        {"load", {{QStringLiteral("daemon-reload")}, {QStringLiteral("start"), QStringLiteral("--"), unit}}},
        {"unload", {{QStringLiteral("stop"), QStringLiteral("--"), unit}}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.command);
        // The record grows from run to run: left in place, the two calls of "load" would make
        // "unload" count three instead of one.
        QFile::remove(_bin + QStringLiteral("/calls"));
        // systemctl writes on its standard output, which must not spoil the response.
        const ToolRun run = runTool(requestBytes(QString::fromLatin1(row.command), fakes::kDaemonLabel));
        EXPECT_EQ(run.exitCode, 0) << qPrintable(run.errors);
        EXPECT_EQ(run.result, 0);
        EXPECT_TRUE(run.errors.contains(QStringLiteral("launchd plist path: hvkestroved.service")));
        EXPECT_TRUE(run.errors.contains(QStringLiteral("request from uid 1000 through pkexec")));
        const QList<QJsonObject> calls = fakes::recordedCalls(_bin);
        // Has to stop the test on a mismatch, because the loop indexes row.runs by the number of
        // calls.
        ASSERT_EQ(calls.size(), row.runs.size());
        for (qsizetype i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].value(QStringLiteral("program")).toString(), _bin + QStringLiteral("/systemctl"));
            EXPECT_EQ(argumentsOf(calls[i]), row.runs[i]);
            // The whole environment is compared, so PKEXEC_UID, the test's own variable and the
            // PATH with the fake's folder must all be gone.
            EXPECT_EQ(calls[i].value(QStringLiteral("env")).toArray(),
                      (QJsonArray{QStringLiteral("LANG=C"), QStringLiteral("PATH=/usr/sbin:/usr/bin:/sbin:/bin")}));
            EXPECT_EQ(calls[i].value(QStringLiteral("fds")).toArray(), QJsonArray());
        }
    }
}

// The status travels in the response, while the tool's own exit code says no more than that the
// request failed: 5 in the one, 1 in the other.
TEST_F(HelperToolProcessTest, TheExitStatusOfSystemctlIsTheResult)
{
    fakes::setRecordedExitStatus(_bin, 5);
    const ToolRun run = runTool(requestBytes(QStringLiteral("load"), fakes::kDaemonLabel));
    EXPECT_EQ(run.result, 5);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.errors.contains(QStringLiteral("systemctl daemon-reload exited with status 5"))) << qPrintable(run.errors);
    // The unit is not started after the reload failed.
    EXPECT_EQ(fakes::recordedCalls(_bin).size(), 1);
}

TEST_F(HelperToolProcessTest, AGroupWritableSystemctlIsRefused)
{
    // The owner is still root, so the group's write bit is what sets this program apart from the
    // one that runs in the other tests.
    ASSERT_EQ(::chmod(QFile::encodeName(_bin + QStringLiteral("/systemctl")).constData(), 0775), 0);
    const ToolRun run = runTool(requestBytes(QStringLiteral("load"), fakes::kDaemonLabel));
    EXPECT_EQ(run.result, EPERM);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.errors.contains(QStringLiteral("is writable by others than root"))) << qPrintable(run.errors);
    EXPECT_TRUE(fakes::recordedCalls(_bin).isEmpty());
}

TEST_F(HelperToolProcessTest, LabelsWithShellCharactersRunNothing)
{
    const QString marker = tempPath(QStringLiteral("marker"));
    // The first five would create the marker file if a shell ever read them. The last holds no
    // shell character but starts with a dash, which systemctl could take for an option.
    const QStringList labels{fakes::kDaemonLabel + QStringLiteral("; touch ") + marker, QStringLiteral("$(touch ") + marker + u')',
                             u'`' + QStringLiteral("touch ") + marker + u'`', fakes::kDaemonLabel + QStringLiteral(" | touch ") + marker,
                             fakes::kDaemonLabel + QStringLiteral("\ntouch ") + marker, QStringLiteral("-h")};
    for (const QString &label : labels) {
        SCOPED_TRACE(qPrintable(label));
        const ToolRun run = runTool(requestBytes(QStringLiteral("load"), label));
        EXPECT_EQ(run.result, kHelperRequestInvalid);
        EXPECT_EQ(run.exitCode, 1);
    }
    EXPECT_TRUE(fakes::recordedCalls(_bin).isEmpty());
    EXPECT_FALSE(QFile::exists(marker));
}

// The refusal still comes back as a proper response. Exit code 1 also shows that the tool itself
// ran, since a failed change of user would give 99.
TEST_F(HelperToolProcessTest, AToolThatIsNotRootIsDenied)
{
    // What a copy of the tool started by a user without pkexec does: no root, no systemctl.
    const ToolRun run = runTool(requestBytes(QStringLiteral("load"), fakes::kDaemonLabel), uid_t(65534));
    EXPECT_EQ(run.result, kAuthorizationDenied);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(fakes::recordedCalls(_bin).isEmpty());
}

} // namespace
} // namespace helpertool
