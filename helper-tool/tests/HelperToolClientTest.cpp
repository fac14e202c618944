// The client call with a fake pkexec: the answers pkexec's own statuses map to, and a round trip
// through the real tool, which the fake starts the way pkexec does (a cleaned environment).
#include "helper-tool/HelperToolClient.h"

#include "helper-tool/HelperResult.h"
#include "helper-tool/tests/FakePrograms.h"
#include "testsupport/FileHelpers.h"
#include "testsupport/Paths.h"
#include "testsupport/TempDirTest.h"

#include <QJsonArray>

#include <cerrno>
#include <unistd.h>

namespace helpertool {
namespace {


// Gives each test a folder for its fake pkexec. The folder does not exist until fakePkexec()
// writes the script into it.
class HelperToolClientTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        _fakes = tempPath(QStringLiteral("fakes"));
    }

    // A pkexec that first notes its arguments in "<fakes>/pkexec-args", then runs `rest`.
    HelperChannel fakePkexec(const QByteArray &rest) const
    {
        // The argument count comes first, then one argument to a line: a single argument /x/tool
        // is noted as "1" and "/x/tool". The folder stands in single quotes, so its path must not
        // contain one.
        const QByteArray script = "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + QFile::encodeName(_fakes) + "/pkexec-args'\n" + rest;
        return {fakes::writeProgram(_fakes, QStringLiteral("pkexec"), script), testsupport::buildPath(QStringLiteral(KESTROVE_HELPER_TOOL_PATH))};
    }

    // The script notes its arguments before anything else, so the file exists as soon as the fake
    // has run at all.
    bool pkexecStarted() const { return QFile::exists(_fakes + QStringLiteral("/pkexec-args")); }

    QString _fakes;
};

// Covers what the client makes of an exit status and an output together.
TEST_F(HelperToolClientTest, PkexecStatusesAndBadAnswersMapToTheirErrors)
{
    struct Row {
        const char *name;
        QByteArray script;
        int result;
    };
    // pkexec itself exits with 126 for a dismissed dialog and 127 for a missing authorisation.
    // Otherwise status and answer must agree, as main() exits 0 only for result 0: a Result of 4
    // counts with exit 1 but not with exit 0. Only the first script reads its input; the others
    // leave the request unread, which must not upset the client.
    const std::vector<Row> rows{
        {"dialog dismissed", "cat > /dev/null\nexit 126\n", kAuthorizationCanceled},
        {"not authorised", "exit 127\n", kAuthorizationDenied},
        {"no answer", "exit 0\n", kHelperToolNoAnswer},
        {"garbage", "echo garbage\nexit 1\n", kHelperToolNoAnswer},
        {"answer without its key", "echo '<plist><dict><key>Error</key><integer>0</integer></dict></plist>'\nexit 0\n",
         kHelperToolNoAnswer},
        {"success with a failing exit", "echo '<plist><dict><key>Result</key><integer>0</integer></dict></plist>'\nexit 3\n",
         kHelperToolNoAnswer},
        {"failure with exit 0", "echo '<plist><dict><key>Result</key><integer>4</integer></dict></plist>'\nexit 0\n",
         kHelperToolNoAnswer},
        {"the tool's answer", "echo '<plist><dict><key>Result</key><integer>4</integer></dict></plist>'\nexit 1\n", 4},
        {"killed", "kill -9 $$\n", kHelperToolNoAnswer},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Script and argument file are both overwritten, so no row sees what the one before it
        // left.
        const HelperChannel channel = fakePkexec(row.script);
        EXPECT_EQ(runHelperRequest(QStringLiteral("load"), fakes::kDaemonLabel, channel), row.result);
        // pkexec gets the tool's path and nothing else.
        EXPECT_EQ(testsupport::fileContents(_fakes + QStringLiteral("/pkexec-args")),
                  "1\n" + QFile::encodeName(channel.toolPath) + '\n');
    }

    // The folder "no" was never made, so there is nothing to start, which is a different error
    // from a pkexec that gives no answer.
    const HelperChannel missing{tempPath(QStringLiteral("no/pkexec")), testsupport::buildPath(QStringLiteral(KESTROVE_HELPER_TOOL_PATH))};
    EXPECT_EQ(runHelperRequest(QStringLiteral("load"), fakes::kDaemonLabel, missing), kHelperToolNotStarted);
}

// The client has to refuse these requests by itself, before a dialog could appear.
TEST_F(HelperToolClientTest, AMalformedRequestNeverStartsPkexec)
{
    // A working fake, so that a wrongly started pkexec would leave its argument file behind.
    const HelperChannel channel = fakePkexec("exit 0\n");
    struct Row {
        QString command;
        QString label;
    };
    const std::vector<Row> rows{
        {QStringLiteral("restart"), fakes::kDaemonLabel},
        {QString(), fakes::kDaemonLabel},
        {QStringLiteral("load"), QString()},
        {QStringLiteral("load"), QStringLiteral("com.Halvorn/HVKestroveD")},
        {QStringLiteral("unload"), QStringLiteral("..")},
        {QStringLiteral("unload"), QStringLiteral("com.Halvorn.HVDMService")},
        {QStringLiteral("load"), fakes::kDaemonLabel + QStringLiteral(" && reboot")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(qPrintable(row.command + u' ' + row.label));
        EXPECT_EQ(runHelperRequest(row.command, row.label, channel), kHelperRequestInvalid);
        // Nothing removes the file between rows, so after one wrong start the later rows fail as
        // well; the first trace is the one to look at.
        EXPECT_FALSE(pkexecStarted());
    }
}

TEST_F(HelperToolClientTest, ARequestTravelsThroughPkexecToTheToolAndBack)
{
    // The runner accepts only a program that root owns, and the fake systemctl belongs to whoever
    // runs the test.
    if (::geteuid() != 0)
        GTEST_SKIP() << "the tool runs systemctl only as root";
    const QString bin = tempPath(QStringLiteral("bin"));
    fakes::writeProgram(bin, QStringLiteral("systemctl"), fakes::kRecordingSystemctl);
    // As pkexec does: a new environment with a PATH of its own and the caller's uid, then the tool.
    // The sanitizers' settings go along so that the tool reports as the tests expect.
    const QByteArray exec = "exec env -i PATH='" + QFile::encodeName(bin) + ":/usr/sbin:/usr/bin:/sbin:/bin' PKEXEC_UID=1000 "
                            "ASAN_OPTIONS=\"$ASAN_OPTIONS\" UBSAN_OPTIONS=\"$UBSAN_OPTIONS\" LSAN_OPTIONS=\"$LSAN_OPTIONS\" "
                            "TSAN_OPTIONS=\"$TSAN_OPTIONS\" \"$@\"\n";
    // "$@" is the tool's path. Through both execs the tool takes the shell's place, so its exit
    // status reaches the client as pkexec's. The fake's folder leads the PATH, and the runner
    // takes the first systemctl it finds.
    const HelperChannel channel = fakePkexec(exec);

    EXPECT_EQ(runHelperRequest(QStringLiteral("load"), fakes::kDaemonLabel, channel), 0);
    EXPECT_EQ(runHelperRequest(QStringLiteral("unload"), fakes::kDaemonLabel, channel), 0);
    // Until now there was no status file, and the fake exited 0.
    fakes::setRecordedExitStatus(bin, 5);
    // The 5 travels in the response, while the tool itself exits 1.
    EXPECT_EQ(runHelperRequest(QStringLiteral("unload"), fakes::kDaemonLabel, channel), 5);

    QList<QJsonArray> arguments;
    for (const QJsonObject &call : fakes::recordedCalls(bin))
        arguments.append(call.value(QStringLiteral("args")).toArray());
    const QJsonArray stop{QStringLiteral("stop"), QStringLiteral("--"), QStringLiteral("hvkestroved.service")};
    // Four calls for three requests: the load makes two and each unload one. The failed stop is
    // there too, because the fake records a call before it exits.
    EXPECT_EQ(arguments, (QList<QJsonArray>{QJsonArray{QStringLiteral("daemon-reload")},
                                            QJsonArray{QStringLiteral("start"), QStringLiteral("--"), QStringLiteral("hvkestroved.service")},
                                            stop, stop}));
}

} // namespace
} // namespace helpertool
