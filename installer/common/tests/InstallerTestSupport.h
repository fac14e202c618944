/*
 * Each test builds a whole installation in its own temporary folder, acts on it, and then compares
 * what is on disk and what was recorded with what it expects. The fixture's set-up writes the fake
 * programs, installSuite() drives a real controller through its tasks, and the write and expect
 * helpers plant and check the user's state around the step under test. Three records show what
 * ran: one line per pkexec start, the calls of the two fake system programs, and the helper
 * requests. installSuite() empties them at its end, so a test counts only its own actions.
 */
#pragma once

// What the updater's and the uninstaller's tests share: an installation made with the real
// privileged file tool under the test's root prefix (the build's two archives staged and every
// install pair copied, as the first run does), behind a fake pkexec (root, as CI runs) with a
// recording systemctl and udevadm first on the tool's PATH, and a recording helper request.
#include "helper-tool/tests/FakePrograms.h"
#include "installer/common/AppSequence.h"
#include "installer/controller/InstallerController.h"
#include "installer/manifest/InstallManifest.h"
#include "platform/core/Paths.h"
#include "testsupport/FileHelpers.h"
#include "testsupport/Paths.h"
#include "testsupport/TempDirTest.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <gtest/gtest.h>

#include <cstdlib>
#include <tuple>

#include <sys/stat.h>
#include <unistd.h>

namespace installertest {

using installer::InstallManifest;
using platform::Paths;

// The assertions return from this helper alone, so after a failure the calling test runs on unless
// it checks HasFatalFailure(). Missing parent folders are made and an existing file is replaced.
inline void writeBytes(const QString &path, const QByteArray &bytes)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
    file.write(bytes);
}

// lstat does not follow links, so a symbolic link whose target is gone still counts as present. A
// failure of lstat for another reason, such as a parent that is not a folder, reads as absent.
inline bool exists(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Stands in for the application around a controller. The flag is atomic so that one thread may set
// it while another reads it; alerts are kept as "message|informative" for a test to compare
// instead of being shown.
class Host final : public installer::InstallerHost {
public:
    bool installCancelled() const override { return cancelled; }
    void setInstallCancelled(bool value) override { cancelled = value; }
    void showFatalAlert(const QString &message, const QString &informative) override { alerts.append(message + u'|' + informative); }
    std::atomic<bool> cancelled{false};
    QStringList alerts;
};

class InstalledSuiteTest : public testsupport::TempDirTest {
protected:
    // A skip or a failed assertion here leaves only this function. A derived SetUp() gets control
    // back and must test IsSkipped() before it builds anything further.
    void SetUp() override
    {
        TempDirTest::SetUp();
        if (::geteuid() != 0)
            GTEST_SKIP() << "the privileged file tool acts only as root";
        ASSERT_TRUE(QDir().mkpath(Paths::root(Paths::Root::Temp)));
        _bin = tempPath(QStringLiteral("bin"));
        helpertool::fakes::writeProgram(_bin, QStringLiteral("systemctl"), helpertool::fakes::kRecordingSystemctl);
        helpertool::fakes::writeProgram(_bin, QStringLiteral("udevadm"), helpertool::fakes::kRecordingSystemctl);
        // Comes after _bin is set, because the script has that folder written into its PATH line.
        _pkexec = writePkexec(0);
    }

    void TearDown() override
    {
        // The environment belongs to the whole process, so a fault set by one test would otherwise
        // reach the tests after it.
        qunsetenv("HVKESTROVE_PARKING_FAULT");
        TempDirTest::TearDown();
    }

    // A pkexec that runs the tool as root under the prefix; with a status, one that ends so
    // without running anything (126: the password was not given).
    QString writePkexec(int status)
    {
        // Both scripts add their line before anything else, so a refused start is counted too. The
        // running one uses exec, which makes the tool's exit status the status of pkexec itself,
        // and puts _bin ahead of /usr/bin so that the recorders are found before the system's own
        // programs.
        const QString body = status != 0
            ? QStringLiteral("#!/bin/sh\necho start >> '%1'\nexit %2\n").arg(tempPath(QStringLiteral("starts"))).arg(status)
            : QStringLiteral("#!/bin/sh\necho start >> '%1'\nPKEXEC_UID=$(id -u) HVKESTROVE_ROOT='%2' PATH='%3':/usr/bin:/bin exec \"$@\"\n")
                  .arg(tempPath(QStringLiteral("starts")), Paths::rootPrefix(), _bin);
        // Each status has a folder of its own, for example pkexec-126/pkexec beside pkexec/pkexec,
        // so making a refusing one leaves the one from SetUp() usable.
        return helpertool::fakes::writeProgram(tempPath(status ? QStringLiteral("pkexec-%1").arg(status) : QStringLiteral("pkexec")),
                                               QStringLiteral("pkexec"), body.toUtf8());
    }

    installer::InstallerSetup setup(const char *tool = KESTROVE_BRANNOCK_PATH)
    {
        installer::InstallerSetup s;
        s.toolSource = testsupport::buildPath(QString::fromLatin1(tool));
        s.resourcesFolder = testsupport::buildPath(QStringLiteral(HV_APP_RESOURCES_FOLDER));
        // The application's bundle the updater carries: the build's.
        s.bundleFolder = testsupport::buildPath(QStringLiteral(HV_APP_BUNDLE_FOLDER));
        s.pkexecPath = _pkexec;
        // The lambda holds the fixture's this pointer, so a setup must not be used after its test
        // has ended. It answers 0 to every request.
        s.helperRequest = [this](const QString &command, const QString &label) {
            helperCalls.append(command + u' ' + label);
            return 0;
        };
        return s;
    }

    // The suite installed as the first run installs it: every built pair copied by the real tool,
    // the two programs made root's.
    void installSuite()
    {
        Host host;
        installer::InstallerController controller(host, setup());
        controller.copyResourcesToHomeDirectory();
        controller.activate();
        ASSERT_FALSE(controller.fBillOfMaterialsInstallFromPaths().isEmpty());
        // The installed mark is one of the pairs but is written separately, after the others are
        // copied. A negative index means there is none, and then the loop skips nothing.
        const qsizetype mark = controller.installedMarkIndex();
        for (int i = 0; i < controller.fBillOfMaterialsInstallFromPaths().size(); ++i) {
            if (i == mark)
                continue;
            // launchTask() is told only the kind of task, so the pair is chosen through this index
            // before each call.
            controller.setFInstallIndex(i);
            ASSERT_EQ(controller.launchTask(installer::InstallerController::CopyPair), 0) << i;
        }
        if (mark >= 0)
            ASSERT_TRUE(controller.writeInstalledMark(QStringLiteral("YES")));
        // The ownership tasks follow the copying because the programs they act on have to be in
        // place first.
        ASSERT_EQ(controller.launchTask(installer::InstallerController::OwnDriveService), 0);
        ASSERT_EQ(controller.launchTask(installer::InstallerController::OwnDaemon), 0);
        ASSERT_EQ(controller.launchTask(installer::InstallerController::InstallDrivers), 0);
        QDir(controller.fDestinationDirPath()).removeRecursively();
        // With the records gone, starts() is 0 again and toolCalls() begins empty, whatever the
        // installation itself ran.
        QFile::remove(tempPath(QStringLiteral("starts")));
        QFile::remove(_bin + QStringLiteral("/calls"));
        helperCalls.clear();
    }

    // The catalogue and the keychain of the installation, owner-only files.
    void writeState()
    {
        for (const auto &[folder, name, text] : {std::tuple{InstallManifest::catalogueFolder().path(), "catalogue.db", "plans and files"},
                                                 std::tuple{InstallManifest::keychainFolder().path(), "plans.keychain", "passwords"}}) {
            ASSERT_TRUE(QDir().mkpath(folder));
            const QString file = folder + u'/' + QString::fromLatin1(name);
            writeBytes(file, text);
            // The mode is set explicitly because a newly created file gets its mode from the
            // process's umask.
            ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0600), 0);
        }
    }

    // The texts must stay the same as those in writeState(). The mode is checked only when the
    // file exists, since a missing one has already failed the content check; the mask 07777 drops
    // the file type and keeps the permission and special bits.
    void expectStateInPlace()
    {
        EXPECT_EQ(testsupport::fileContents(InstallManifest::catalogueFolder().path() + QStringLiteral("/catalogue.db")), "plans and files");
        EXPECT_EQ(testsupport::fileContents(InstallManifest::keychainFolder().path() + QStringLiteral("/plans.keychain")), "passwords");
        if (exists(InstallManifest::keychainFolder().path() + QStringLiteral("/plans.keychain")))
            EXPECT_EQ(testsupport::lstatOf(InstallManifest::keychainFolder().path() + QStringLiteral("/plans.keychain")).st_mode & 07777, 0600u);
    }

    // The "~" entries, written as the user would have them.
    void writeUserItems()
    {
        // The entries are taken by position: the first and third are written as files, the second
        // is a folder that gets a log. A new order in userItems() has to be followed here.
        const QStringList items = installer::AppSequence::userItems();
        writeBytes(items.at(0), "<plist/>");
        writeBytes(items.at(1) + QStringLiteral("/Logs/app.log"), "log");
        writeBytes(items.at(2), "1234\n");
    }

    // Every item of a built pair's archive tree is in place under its destination.
    QStringList missingPairItems()
    {
        // Unpacks the archives again into one scratch folder and walks each built pair there,
        // looking for the same relative path at the destination. Only presence is compared, not
        // content, and extra items at the destination go unnoticed.
        QStringList missing;
        const QString stage = tempPath(QStringLiteral("unpacked"));
        QDir().mkpath(stage);
        for (const QString &archive : InstallManifest::archiveNames()) {
            const QString path = testsupport::buildPath(QStringLiteral(HV_APP_RESOURCES_FOLDER)) + u'/' + archive;
            const int status = std::system(qPrintable(QStringLiteral("unzip -q -o '%1' -d '%2'").arg(path, stage)));
            EXPECT_EQ(status, 0);
        }
        for (const installer::InstallPair &pair : InstallManifest::installPairs()) {
            if (!pair.built)
                continue;
            const QString from = stage + u'/' + pair.source;
            const QString to = pair.destinationPath() + u'/' + pair.itemName();
            if (!exists(to))
                missing.append(to);
            // The System filter makes Qt list broken symbolic links as well. For a pair that is a
            // single file the walk yields nothing, and the check above covers it.
            QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                // Cutting off the source path leaves the part below it: with source /s/App, the
                // entry /s/App/Contents/x becomes /Contents/x and is looked for under the
                // destination.
                const QString item = it.next().mid(from.size());
                if (!exists(to + item))
                    missing.append(to + item);
            }
        }
        QDir(stage).removeRecursively();
        return missing;
    }

    // What is left of both removal lists; the uninstaller's own rows apart.
    static QStringList leftOfTheLists()
    {
        QStringList left;
        for (const QString &path : InstallManifest::makerRemovalPaths() + InstallManifest::engineRemovalPaths()) {
            // A path named in both lists is reported once.
            if (exists(path) && !left.contains(path))
                left.append(path);
        }
        return left;
    }

    // Counts the lines the fake pkexec scripts wrote, refusing ones included. No file means that
    // none was started, hence 0.
    int starts() const
    {
        QFile file(tempPath(QStringLiteral("starts")));
        return file.open(QIODevice::ReadOnly) ? int(file.readAll().count('\n')) : 0;
    }

    // Gives each call as one line with the program's folder removed: /t/bin/udevadm with the
    // arguments a and b reads "udevadm a b". An argument that contains a space cannot be told from
    // two arguments.
    QStringList toolCalls() const
    {
        QStringList lines;
        for (const QJsonObject &call : helpertool::fakes::recordedCalls(_bin)) {
            QString line = call.value(QStringLiteral("program")).toString().section(u'/', -1);
            for (const QJsonValue &arg : call.value(QStringLiteral("args")).toArray())
                line += u' ' + arg.toString();
            lines.append(line);
        }
        return lines;
    }

    QString _bin;
    // Read by setup() at the time of the call, so a test that wants a refusal assigns
    // writePkexec(126) first.
    QString _pkexec;
    QStringList helperCalls;
};

} // namespace installertest
