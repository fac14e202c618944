// The tool's runner with real programs: which program it trusts, what the program gets, and the
// time limit. The programs are made by root here, as the tests run.
#include "helper-tool/TrustedProgramRunner.h"

#include "helper-tool/tests/FakePrograms.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/FileHelpers.h"
#include "testsupport/TempDirTest.h"

#include <QFile>
#include <QJsonArray>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

namespace helpertool {
namespace {

using namespace std::chrono_literals;

// Drives the runner inside the test process, without the tool around it. The recording systemctl
// in _bin is the program most tests let it find; some replace it with a script or spoil its mode
// or owner.
class TrustedProgramRunnerTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        // Files made here belong to whoever runs the tests, so without root the accepted cases
        // could not come about.
        if (::geteuid() != 0)
            GTEST_SKIP() << "the programs must be owned by root";
        _bin = tempPath(QStringLiteral("bin"));
        fakes::writeProgram(_bin, QStringLiteral("systemctl"), fakes::kRecordingSystemctl);
    }

    // The search path is handed over as given, including empty and relative entries. The default
    // limit of 60 seconds is far above what the short scripts need; the test of the time limit
    // passes its own.
    TrustedProgramRunner runner(const QString &searchPath, std::chrono::milliseconds limit = 60s) const
    {
        return TrustedProgramRunner(QStringLiteral("systemctl"), QFile::encodeName(searchPath), limit);
    }

    QString _bin;
};

// Turns a recorded JSON array into a string list, so that a failed comparison prints readable
// lists; a missing value counts as an empty one.
QStringList strings(const QJsonValue &array)
{
    QStringList list;
    for (const QJsonValue &value : array.toArray())
        list.append(value.toString());
    return list;
}

TEST_F(TrustedProgramRunnerTest, RunsTheProgramWithItsArgumentsAFixedEnvironmentAndNoOtherDescriptor)
{
    // A descriptor this process leaves open across exec, and a variable of its own.
    const int inherited = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(inherited, 0);
    // The copy made by dup2 has no close-on-exec flag, so descriptor 40 would reach the program
    // unless the runner closes it.
    ASSERT_EQ(::dup2(inherited, 40), 40);
    ::close(inherited);
    ::setenv("HVKESTROVE_INHERITED", "1", 1);

    // An empty and a relative entry before it are never searched.
    const CommandOutcome outcome = runner(QStringLiteral(":bin:") + _bin + QStringLiteral(":/usr/bin")).run(
        {QStringLiteral("start"), QStringLiteral("--"), QStringLiteral("a b;$(c)")});
    ::close(40);
    ::unsetenv("HVKESTROVE_INHERITED");

    EXPECT_EQ(outcome.kind, CommandOutcome::Kind::Exited);
    EXPECT_EQ(outcome.result(), 0);
    const QList<QJsonObject> calls = fakes::recordedCalls(_bin);
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].value(QStringLiteral("program")).toString(), _bin + QStringLiteral("/systemctl"));
    // The last argument arrives in one piece, with its space, semicolon and $(c) untouched: no
    // shell has split or expanded it.
    EXPECT_EQ(strings(calls[0].value(QStringLiteral("args"))),
              (QStringList{QStringLiteral("start"), QStringLiteral("--"), QStringLiteral("a b;$(c)")}));
    EXPECT_EQ(strings(calls[0].value(QStringLiteral("env"))),
              (QStringList{QStringLiteral("LANG=C"), QStringLiteral("PATH=/usr/sbin:/usr/bin:/sbin:/bin")}));
    EXPECT_EQ(calls[0].value(QStringLiteral("fds")).toArray(), QJsonArray());
}

// Each row spoils one thing about the program, its folder or the search path, and expects a run
// that does not start, with the errno that tells why.
TEST_F(TrustedProgramRunnerTest, RunsNothingThatRootCannotTrust)
{
    // A second program that would pass, for the row where a refused one comes before it on the
    // path.
    const QString other = tempPath(QStringLiteral("other"));
    fakes::writeProgram(other, QStringLiteral("systemctl"), fakes::kRecordingSystemctl);
    const QByteArray program = QFile::encodeName(_bin + QStringLiteral("/systemctl"));
    const QByteArray folder = QFile::encodeName(_bin);

    struct Row {
        const char *name;
        std::function<void()> change;
        QString searchPath;
        int error;
    };
    // 0775 adds the group's write bit and 0757 that of all others, so the two are tried apart.
    // EPERM stands for a program that was found and refused, ENOENT for none found.
    const std::vector<Row> rows{
        {"group-writable program", [&] { ::chmod(program.constData(), 0775); }, _bin, EPERM},
        {"world-writable program", [&] { ::chmod(program.constData(), 0757); }, _bin, EPERM},
        {"program of another user", [&] { ASSERT_EQ(::chown(program.constData(), 65534, 65534), 0); }, _bin, EPERM},
        {"group-writable folder", [&] { ::chmod(folder.constData(), 0775); }, _bin, EPERM},
        {"folder of another user", [&] { ASSERT_EQ(::chown(folder.constData(), 65534, 0), 0); }, _bin, EPERM},
        // The first one found decides: a trusted one further on is not run in its place.
        {"refused before a trusted one", [&] { ::chmod(program.constData(), 0775); }, _bin + u':' + other, EPERM},
        {"not on the path", [] {}, tempPath(QStringLiteral("empty")) + QStringLiteral(":relative"), ENOENT},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        fakes::writeProgram(_bin, QStringLiteral("systemctl"), fakes::kRecordingSystemctl);
        // Puts the ownership back to root, because the rows that give the program or the folder to
        // another user would otherwise spoil the rows after them.
        ASSERT_EQ(::chown(program.constData(), 0, 0), 0);
        ASSERT_EQ(::chown(folder.constData(), 0, 0), 0);
        row.change();
        const CommandOutcome outcome = runner(row.searchPath).run({QStringLiteral("daemon-reload")});
        EXPECT_EQ(outcome.kind, CommandOutcome::Kind::NotStarted);
        EXPECT_EQ(outcome.result(), row.error);
        EXPECT_TRUE(fakes::recordedCalls(_bin).isEmpty());
        // Looks into both folders, so a fallback to the second program would show as well as a run
        // of the first.
        EXPECT_TRUE(fakes::recordedCalls(other).isEmpty());
    }
}

TEST_F(TrustedProgramRunnerTest, ALinkIsFollowedToTheProgramItNamesWhichMustBeTrusted)
{
    // A link in a folder anyone may write to, naming the trusted program: the program runs, under
    // its own path. Named the other way round (a trusted folder linking into an untrusted one), nothing runs.
    const QString open = tempPath(QStringLiteral("open"));
    ASSERT_TRUE(QDir().mkpath(open));
    // The mode is set explicitly because the umask takes bits away from a newly made folder.
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0777), 0);
    ASSERT_TRUE(QFile::link(_bin + QStringLiteral("/systemctl"), open + QStringLiteral("/systemctl")));
    EXPECT_EQ(runner(open).run({QStringLiteral("daemon-reload")}).result(), 0);
    const QList<QJsonObject> calls = fakes::recordedCalls(_bin);
    ASSERT_EQ(calls.size(), 1);
    // The recorded path is the target's in _bin, not that of the link in the open folder through
    // which it was found.
    EXPECT_EQ(calls[0].value(QStringLiteral("program")).toString(), _bin + QStringLiteral("/systemctl"));

    const QString trusted = tempPath(QStringLiteral("trusted"));
    ASSERT_TRUE(QDir().mkpath(trusted));
    // With this mode the folder holding the link gives no ground for a refusal, so the EPERM below
    // must come from where the link leads.
    ASSERT_EQ(::chmod(QFile::encodeName(trusted).constData(), 0755), 0);
    fakes::writeProgram(open, QStringLiteral("real-systemctl"), fakes::kRecordingSystemctl);
    // Set once more after writeProgram, so the folder is open to everyone whatever mode that call
    // left it with.
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0777), 0);
    ASSERT_TRUE(QFile::link(open + QStringLiteral("/real-systemctl"), trusted + QStringLiteral("/systemctl")));
    EXPECT_EQ(runner(trusted).run({QStringLiteral("daemon-reload")}).result(), EPERM);
    EXPECT_TRUE(fakes::recordedCalls(open).isEmpty());
}

// Shows how each way a run can end turns into one number: an exit status is passed on, a signal
// gives -1, and a failed start gives its errno.
TEST_F(TrustedProgramRunnerTest, OutcomesOfARun)
{
    struct Row {
        const char *name;
        QByteArray script;
        CommandOutcome::Kind kind;
        int result;
    };
    // The text file has no interpreter line, so exec answers ENOEXEC. The expected NotStarted also
    // shows that the runner does not hand such a file to a shell, as execvp would.
    const std::vector<Row> rows{
        {"exit status", "#!/bin/sh\nexit 5\n", CommandOutcome::Kind::Exited, 5},
        {"killed", "#!/bin/sh\nkill -9 $$\n", CommandOutcome::Kind::Signalled, -1},
        {"not a program", "plain text, no interpreter line\n", CommandOutcome::Kind::NotStarted, ENOEXEC},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        fakes::writeProgram(_bin, QStringLiteral("systemctl"), row.script);
        const CommandOutcome outcome = runner(_bin).run({QStringLiteral("daemon-reload")});
        EXPECT_EQ(outcome.kind, row.kind);
        EXPECT_EQ(outcome.result(), row.result);
    }
}

TEST_F(TrustedProgramRunnerTest, ARunPastItsTimeLimitIsKilledWithWhatItStarted)
{
    // The program starts a process of its own, then waits for ever.
    fakes::writeProgram(_bin, QStringLiteral("systemctl"),
                        "#!/bin/sh\n"
                        "here=$(dirname \"$0\")\n"
                        "sleep 600 &\n"
                        "echo $! > \"$here/child.tmp\" && mv \"$here/child.tmp\" \"$here/child\"\n"
                        "echo $$ > \"$here/self.tmp\" && mv \"$here/self.tmp\" \"$here/self\"\n"
                        "wait\n");
    // Both the script and its child would last 600 seconds, so the run can end within the test's
    // time only by the 3 second limit. The script has that long to write its two pid files.
    const CommandOutcome outcome = runner(_bin, 3s).run({QStringLiteral("stop"), QStringLiteral("--"), QStringLiteral("x")});
    EXPECT_EQ(outcome.kind, CommandOutcome::Kind::TimedOut);
    EXPECT_EQ(outcome.result(), ETIMEDOUT);
    // The script writes each pid under a .tmp name and then moves it, so a file found under its
    // final name holds the whole number.
    const QByteArray self = testsupport::fileContents(_bin + QStringLiteral("/self")).trimmed();
    const QByteArray child = testsupport::fileContents(_bin + QStringLiteral("/child")).trimmed();
    // An empty file would turn into pid 0 below, and the checks would then say nothing about the
    // processes meant.
    ASSERT_FALSE(self.isEmpty());
    ASSERT_FALSE(child.isEmpty());
    // The program itself must be gone by the time run returns, so this is checked once. The child
    // is polled for up to 10 seconds, since another process reaps it.
    EXPECT_TRUE(fakes::processEnded(self.toLongLong()));
    // The group's kill reaches the child too; whoever reaps it, it runs no more.
    EXPECT_TRUE(testsupport::spinUntil([&] { return fakes::processEnded(child.toLongLong()); }, 10000));
}

} // namespace
} // namespace helpertool
