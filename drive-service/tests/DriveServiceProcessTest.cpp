// The harness the service's process tests run it with (testsupport/DriveServiceProcess): a run or
// a control tool whose output holds a sanitizer report fails the test that ran it, and a clean one
// does not. Small scripts stand in for the programs, so the reports are certain.

#include "drive-service/server/tests/ServerTestSupport.h"

#include "testsupport/DriveServiceProcess.h"
#include "testsupport/Paths.h"

#include <QFile>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace hvdm::test;

namespace {

QString writeScript(const QString &path, const QByteArray &body)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n" + body);
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
    return path;
}

// The failures the statements added to the current test, taken away from it.
template <typename Statements>
std::vector<std::string> failuresOf(Statements statements)
{
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        statements();
    }
    std::vector<std::string> failures;
    for (int i = 0; i < results.size(); ++i)
        if (results.GetTestPartResult(i).failed())
            failures.push_back(results.GetTestPartResult(i).message());
    return failures;
}

} // namespace

TEST(DriveServiceProcessTest, ASanitizerReportOfTheServiceOrTheControlToolFailsTheTestAndCleanOutputDoesNot)
{
    SharedSocketFolder folder;
    const QString reporting = writeScript(folder.root() + QStringLiteral("/reporting"),
                                          "echo '==7==ERROR: AddressSanitizer: heap-use-after-free' >&2\n"
                                          "echo error broken\nexit 1\n");
    const QString leaking = writeScript(folder.root() + QStringLiteral("/leaking"),
                                        "echo '==7==ERROR: LeakSanitizer: detected memory leaks' >&2\nexit 0\n");
    const QString undefined = writeScript(folder.root() + QStringLiteral("/undefined"),
                                          "echo 'x.cpp:3:5: runtime error: signed integer overflow' >&2\nexit 0\n");
    const QString clean = writeScript(folder.root() + QStringLiteral("/clean"), "echo 'Serving simulated drives' >&2\necho ok\nexit 0\n");
    const QString root = folder.root() + QStringLiteral("/root");

    struct Case {
        const char *name;
        QString service;
        QString control;
        const char *failure; // what the one failure says, or none
    };
    const Case cases[] = {
        {"the service reports an error", reporting, clean, "The drive service's run 1 reported"},
        {"the service reports a leak as it ends", leaking, clean, "The drive service's run 1 reported"},
        {"the service reports undefined behaviour", undefined, clean, "The drive service's run 1 reported"},
        {"the control tool reports", clean, reporting, "HVDMSimControl detach hvsimdisk1 reported"},
        {"nothing reported", clean, clean, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bool started = true;
        testsupport::DriveServiceProcess::ControlAnswer answer;
        const std::vector<std::string> failures = failuresOf([&] {
            testsupport::DriveServiceProcess service(c.service, c.control, root);
            // The scripts end at once and never listen.
            started = service.start(10000);
            answer = service.control({QStringLiteral("detach"), QStringLiteral("hvsimdisk1")});
        });
        EXPECT_FALSE(started);
        EXPECT_EQ(answer.exitCode, c.control == clean ? 0 : 1);
        EXPECT_EQ(answer.ok(), c.control == clean);
        if (!c.failure) {
            EXPECT_TRUE(failures.empty()) << failures.front();
            continue;
        }
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_NE(failures.front().find(c.failure), std::string::npos) << failures.front();
    }
}
