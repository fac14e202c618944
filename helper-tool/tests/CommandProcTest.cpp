// CommandProc and the tool's side of the channel, in-process, with an authority and a runner that
// record what they are asked.
#include "helper-tool/Authority.h"
#include "helper-tool/CommandProc.h"
#include "helper-tool/CommandRunner.h"
#include "helper-tool/HelperResult.h"
#include "helper-tool/HelperToolChannel.h"
#include "helper-tool/tests/FakePrograms.h"
#include "platform/plist/PropertyList.h"
#include "testsupport/CaptureLogSink.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <deque>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace helpertool {
namespace {

// The unit expected for fakes::kDaemonLabel. It is also sent as a label below, to show that
// callers cannot name the unit itself.
const QString kUnit = QStringLiteral("hvkestroved.service");

// Gives one fixed answer, 0 for granted by default, and counts the calls, so that a test can tell
// a refused request from one that was never put to the authority.
class FakeAuthority final : public Authority {
public:
    explicit FakeAuthority(int answer = 0) : _answer(answer) {}
    int authorize() override
    {
        ++asked;
        return _answer;
    }
    int asked = 0;

private:
    int _answer;
};

// Answers the queued outcomes in turn (exit 0 when none is left) and keeps every argument vector.
class RecordingRunner final : public CommandRunner {
public:
    explicit RecordingRunner(std::deque<CommandOutcome> outcomes = {}) : _outcomes(std::move(outcomes)) {}
    CommandOutcome run(const QStringList &arguments) override
    {
        runs.push_back(arguments);
        if (_outcomes.empty())
            return CommandOutcome::exited(0);
        // Copied out before pop_front() destroys the element.
        const CommandOutcome next = _outcomes.front();
        _outcomes.pop_front();
        return next;
    }
    std::vector<QStringList> runs;

private:
    std::deque<CommandOutcome> _outcomes;
};

// Takes QVariant, not QString, so that a row can put a number or raw data where a string belongs.
QVariantMap request(const QVariant &command, const QVariant &label)
{
    return {{QStringLiteral("CommandName"), command}, {QStringLiteral("DaemonPList"), label}};
}

QByteArray xml(const QVariant &value)
{
    return platform::plist::write(value);
}

// A descriptor reading `bytes` to their end, as the tool's standard input would.
int inputHolding(const QByteArray &bytes)
{
    // A memory file takes the whole request at once, with no writer on the other side and no pipe
    // capacity to fill, and a read past its last byte gives end of file. The caller closes it.
    const int fd = ::memfd_create("request", MFD_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())), bytes.size());
    // The write left the offset at the end; without this the reader would find an empty request.
    EXPECT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    return fd;
}

// The result comes back twice, as the return value and inside the written response. Both are kept
// so that a test notices when they disagree.
struct Served {
    int result;
    std::optional<int> answered;  // the response's result
};

// Takes one request through the whole channel. The output is rewound after serving, since it
// shares one offset between writing and reading, and is then decoded with the same helpers the
// channel offers.
Served serve(const QByteArray &bytes, Authority &authority, CommandRunner &runner)
{
    const int input = inputHolding(bytes);
    const int output = ::memfd_create("response", MFD_CLOEXEC);
    const int result = serveHelperRequest(input, output, authority, runner);
    ::lseek(output, 0, SEEK_SET);
    bool oversize = false;
    const QByteArray response = readBounded(output, kMaxMessageBytes, &oversize);
    ::close(input);
    ::close(output);
    return {result, resultFromResponse(response)};
}

// Covers the accepted requests, in XML and in binary form, from the bytes on the input to the
// argument vectors the runner receives.
TEST(CommandProcTest, LoadAndUnloadRunTheirSystemctlCommandsOnceAuthorised)
{
    struct Row {
        const char *name;
        QByteArray bytes;
        std::vector<QStringList> runs;
    };
    // The order counts: systemd has to reread its unit files before the start. The "--" ends the
    // options, so that the unit cannot be taken for one.
    const std::vector<QStringList> loadRuns{{QStringLiteral("daemon-reload")}, {QStringLiteral("start"), QStringLiteral("--"), kUnit}};
    const std::vector<Row> rows{
        {"load", xml(request(QStringLiteral("load"), fakes::kDaemonLabel)), loadRuns},
        {"unload", xml(request(QStringLiteral("unload"), fakes::kDaemonLabel)), {{QStringLiteral("stop"), QStringLiteral("--"), kUnit}}},
        {"binary request", platform::plist::write(request(QStringLiteral("load"), fakes::kDaemonLabel), platform::plist::Format::Binary), loadRuns},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::CaptureLogSink log;
        FakeAuthority authority;
        // With nothing queued each run exits 0, so a load gets as far as its second command.
        RecordingRunner runner;
        const Served served = serve(row.bytes, authority, runner);
        EXPECT_EQ(served.result, 0);
        // An empty optional equals no number, so a response that cannot be decoded fails here too.
        EXPECT_EQ(served.answered, 0);
        EXPECT_EQ(authority.asked, 1);
        EXPECT_EQ(runner.runs, row.runs);
        EXPECT_TRUE(log.contains(QStringLiteral("launchd plist path: hvkestroved.service")));
    }
}

// Each bad request has to be turned down before the authority is asked, so that no user sees a
// password dialog for a request that could not be served.
TEST(CommandProcTest, MalformedRequestsAnswerInvalidWithoutAskingOrRunning)
{
    QByteArray atLimit = xml(request(QStringLiteral("load"), fakes::kDaemonLabel));
    // The padding goes right behind the XML declaration, where white space is allowed; in front of
    // it the document would not be well-formed. The 2 is the length of "?>".
    const qsizetype declarationEnd = atLimit.indexOf("?>") + 2;
    // A request of n bytes gets kMaxMessageBytes - n spaces and so ends up at exactly the limit.
    atLimit.insert(declarationEnd, QByteArray(kMaxMessageBytes - atLimit.size(), ' '));
    ASSERT_EQ(atLimit.size(), kMaxMessageBytes);
    QByteArray overLimit = atLimit;
    // One space more than the accepted request, so size alone sets the two apart.
    overLimit.insert(declarationEnd, ' ');

    // The request exactly at the size limit is taken: the limit is not off by one.
    {
        // This also proves that the padding itself does no harm, so the "over the size limit" row
        // below can only fail for its length.
        FakeAuthority authority;
        RecordingRunner runner;
        EXPECT_EQ(serve(atLimit, authority, runner).result, 0);
    }

    struct Row {
        const char *name;
        QByteArray bytes;
    };
    const QVariantMap load = request(QStringLiteral("load"), fakes::kDaemonLabel);
    QVariantMap extraKey = load;
    // Command and label are both valid here; the additional key alone must get the request
    // refused.
    extraKey.insert(QStringLiteral("Arguments"), QStringLiteral("--force"));
    const std::vector<Row> rows{
        {"no command", xml(QVariantMap{{QStringLiteral("DaemonPList"), fakes::kDaemonLabel}})},
        {"no label", xml(QVariantMap{{QStringLiteral("CommandName"), QStringLiteral("load")}})},
        {"empty dictionary", xml(QVariantMap{})},
        {"label a number", xml(request(QStringLiteral("load"), 42))},
        {"command a number", xml(request(1, fakes::kDaemonLabel))},
        {"label data", xml(request(QStringLiteral("load"), fakes::kDaemonLabel.toUtf8()))},
        {"label with /", xml(request(QStringLiteral("load"), QStringLiteral("com.Halvorn/HVKestroveD")))},
        {"label with ..", xml(request(QStringLiteral("load"), QStringLiteral("../com.Halvorn.HVKestroveD")))},
        {"empty label", xml(request(QStringLiteral("load"), QString()))},
        {"label not on the list", xml(request(QStringLiteral("load"), QStringLiteral("com.Halvorn.HVDMService")))},
        {"label in other case", xml(request(QStringLiteral("load"), QStringLiteral("com.halvorn.hvkestroved")))},
        {"the unit for a label", xml(request(QStringLiteral("load"), kUnit))},
        {"label with shell characters", xml(request(QStringLiteral("load"), QString(fakes::kDaemonLabel + QStringLiteral(";reboot"))))},
        {"other command", xml(request(QStringLiteral("restart"), fakes::kDaemonLabel))},
        {"command in other case", xml(request(QStringLiteral("Load"), fakes::kDaemonLabel))},
        {"systemctl's own verb", xml(request(QStringLiteral("start"), fakes::kDaemonLabel))},
        {"extra key", xml(extraKey)},
        {"array", xml(QVariantList{QStringLiteral("load"), fakes::kDaemonLabel})},
        {"string", xml(QStringLiteral("load"))},
        {"garbage", QByteArrayLiteral("load com.Halvorn.HVKestroveD\n")},
        {"binary garbage", QByteArray("bplist00\x01\x02\x03", 11)},
        {"truncated XML", xml(load).left(80)},
        {"nothing", QByteArray()},
        {"over the size limit", overLimit},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        FakeAuthority authority;
        RecordingRunner runner;
        const Served served = serve(row.bytes, authority, runner);
        // Even input that is not a property list gets a written response, with the same result as
        // the return value.
        EXPECT_EQ(served.result, kHelperRequestInvalid);
        EXPECT_EQ(served.answered, kHelperRequestInvalid);
        EXPECT_EQ(authority.asked, 0);
        EXPECT_TRUE(runner.runs.empty());
    }
}

// Calls CommandProc directly, without the channel. The authority's error must come back unchanged,
// so that a caller can tell a denial from a dismissed dialog.
TEST(CommandProcTest, RefusedAuthorityAnswersItsErrorAndRunsNothing)
{
    for (const int refusal : {kAuthorizationDenied, kAuthorizationCanceled}) {
        SCOPED_TRACE(refusal);
        FakeAuthority authority(refusal);
        RecordingRunner runner;
        EXPECT_EQ(CommandProc(request(QStringLiteral("load"), fakes::kDaemonLabel), authority, runner), refusal);
        EXPECT_EQ(authority.asked, 1);
        EXPECT_TRUE(runner.runs.empty());
    }
}

// Checks how each way a run can end becomes a result, and that the first failure stops the
// request.
TEST(CommandProcTest, AFailedRunAnswersItsOutcomeAndEndsTheRequest)
{
    struct Row {
        const char *name;
        QString command;
        // Answers for the runs in order. In "start fails" the reload takes the 0 and the start
        // takes the 3, which becomes the result after 2 runs.
        std::deque<CommandOutcome> outcomes;
        int result;
        // Shows where the request stopped. If a failed reload were passed over, the start would
        // find the queue empty, exit 0, and leave 2 runs and a result of 0 instead of 1 run and 5.
        qsizetype runs;
        QString logged;
    };
    const std::vector<Row> rows{
        {"reload fails", QStringLiteral("load"), {CommandOutcome::exited(5)}, 5, 1, QStringLiteral("systemctl daemon-reload exited with status 5")},
        {"start fails", QStringLiteral("load"), {CommandOutcome::exited(0), CommandOutcome::exited(3)}, 3, 2,
         QStringLiteral("systemctl start -- hvkestroved.service exited with status 3")},
        {"stop fails", QStringLiteral("unload"), {CommandOutcome::exited(1)}, 1, 1, QStringLiteral("exited with status 1")},
        {"killed", QStringLiteral("load"), {CommandOutcome::signalled(SIGKILL)}, -1, 1, QStringLiteral("was killed by signal 9")},
        {"not found", QStringLiteral("load"), {CommandOutcome::notStarted(ENOENT)}, ENOENT, 1, QStringLiteral("could not be started")},
        {"timed out", QStringLiteral("unload"), {CommandOutcome::timedOut()}, ETIMEDOUT, 1, QStringLiteral("time limit")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::CaptureLogSink log;
        FakeAuthority authority;
        RecordingRunner runner(row.outcomes);
        EXPECT_EQ(CommandProc(request(row.command, fakes::kDaemonLabel), authority, runner), row.result);
        // size() is unsigned; the cast keeps the comparison between signed values.
        EXPECT_EQ(qsizetype(runner.runs.size()), row.runs);
        // On a failure the logged errors are printed, to show which text came instead.
        EXPECT_TRUE(log.contains(row.logged)) << qPrintable(log.texts(platform::LogLevel::Error).join(u'\n'));
    }
}

} // namespace
} // namespace helpertool
