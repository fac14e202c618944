// The first run's install sequence against real files under the test's root prefix: the build's
// two component archives staged and unpacked, the real privileged file tool behind a fake pkexec
// (root, as CI runs), a recording systemctl and udevadm, a recording helper request. What it
// leaves in place, what it starts, where a cancel stops it, and the parked catalogue and keychain.
#include "app/shell/startup/InstallSequence.h"
#include "app/shell/startup/tests/StartupTestApplication.h"
#include "helper-tool/tests/FakePrograms.h"
#include "installer/controller/InstallerController.h"
#include "installer/manifest/InstallManifest.h"
#include "platform/plist/PropertyList.h"
#include "testsupport/FileHelpers.h"
#include "testsupport/Paths.h"
#include "testsupport/TempDirTest.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QJsonArray>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using installer::InstallManifest;
using platform::Paths;

void writeBytes(const QString &path, const QByteArray &bytes)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
    file.write(bytes);
}

class RecordingWindow final : public hvapp::InstallSequenceWindow, public installer::InstallerHost {
public:
    void installBarIndeterminate() override { calls.append(QStringLiteral("indeterminate")); }
    void installCancelEnabled(bool enabled) override { calls.append(enabled ? QStringLiteral("cancel on") : QStringLiteral("cancel off")); }
    void installStartCountdown() override { calls.append(QStringLiteral("countdown")); }
    void installOpenDriveStatusItem(const QString &identifier) override { calls.append(QStringLiteral("open ") + identifier); }
    void installEnded(bool wasCancelled) override
    {
        calls.append(wasCancelled ? QStringLiteral("ended cancelled") : QStringLiteral("ended"));
        ended = true;
    }
    bool installCancelled() const override { return cancelled; }
    void setInstallCancelled(bool value) override { cancelled = value; }
    void showFatalAlert(const QString &message, const QString &informative) override { alerts.append(message + u'|' + informative); }

    std::atomic<bool> cancelled{false};
    bool ended = false;
    QStringList calls;
    QStringList alerts;
};

class InstallSequenceTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        if (startuptest::display().empty())
            GTEST_SKIP() << "no X server";
        if (::geteuid() != 0)
            GTEST_SKIP() << "the privileged file tool acts only as root";
        ASSERT_TRUE(QDir().mkpath(Paths::root(Paths::Root::Temp)));
        _bin = tempPath(QStringLiteral("bin"));
        helpertool::fakes::writeProgram(_bin, QStringLiteral("systemctl"), helpertool::fakes::kRecordingSystemctl);
        helpertool::fakes::writeProgram(_bin, QStringLiteral("udevadm"), helpertool::fakes::kRecordingSystemctl);
        const QString body = QStringLiteral("#!/bin/sh\necho start >> '%1'\nPKEXEC_UID=$(id -u) HVKESTROVE_ROOT='%2' PATH='%3':/usr/bin:/bin exec \"$@\"\n")
                                 .arg(tempPath(QStringLiteral("starts")), Paths::rootPrefix(), _bin);
        _pkexec = helpertool::fakes::writeProgram(tempPath(QStringLiteral("pkexec")), QStringLiteral("pkexec"), body.toUtf8());
    }

    void TearDown() override
    {
        qunsetenv("HVKESTROVE_PARKING_FAULT");
        TempDirTest::TearDown();
    }

    installer::InstallerSetup setup(const char *tool = KESTROVE_BRANNOCK_PATH)
    {
        installer::InstallerSetup s;
        s.toolSource = testsupport::buildPath(QString::fromLatin1(tool));
        s.resourcesFolder = testsupport::buildPath(QStringLiteral(HV_APP_BUNDLE_FOLDER)) + QStringLiteral("/Resources");
        s.bundleFolder = testsupport::buildPath(QStringLiteral(HV_APP_BUNDLE_FOLDER)) + QStringLiteral("/HV Kestrove.app");
        s.pkexecPath = _pkexec;
        s.helperRequest = [this](const QString &command, const QString &label) {
            _helperCalls.append(command + u' ' + label);
            return 0;
        };
        return s;
    }

    // Runs one sequence to its end (queued calls delivered on this, the main, thread).
    void runSequence(installer::InstallerController &controller, const std::function<void(int)> &beforePair = {})
    {
        _window.ended = false;
        QObject context;
        hvapp::InstallSequence sequence(controller, _window.cancelled, &context, _window, true);
        sequence.beforePair = beforePair;
        sequence.start();
        const QDeadlineTimer deadline(300000);
        while (!_window.ended && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        ASSERT_TRUE(_window.ended) << "the sequence did not end";
        EXPECT_FALSE(sequence.running());
    }

    int starts() const
    {
        QFile file(tempPath(QStringLiteral("starts")));
        return file.open(QIODevice::ReadOnly) ? int(file.readAll().count('\n')) : 0;
    }

    // The recorded calls of systemctl and udevadm as "program arg arg ...".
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

    // An earlier installation's catalogue and keychain, owner-only.
    void writeEarlierState()
    {
        for (const auto &[folder, name, text] : {std::tuple{InstallManifest::catalogueFolder().path(), "catalogue.db", "plans and files"},
                                                 std::tuple{InstallManifest::keychainFolder().path(), "plans.keychain", "passwords"}}) {
            ASSERT_TRUE(QDir().mkpath(folder));
            const QString file = folder + u'/' + QString::fromLatin1(name);
            writeBytes(file, text);
            ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0600), 0);
        }
    }

    void expectEarlierStateInPlace()
    {
        EXPECT_EQ(testsupport::fileContents(InstallManifest::catalogueFolder().path() + QStringLiteral("/catalogue.db")), "plans and files");
        EXPECT_EQ(testsupport::fileContents(InstallManifest::keychainFolder().path() + QStringLiteral("/plans.keychain")), "passwords");
        EXPECT_EQ(testsupport::lstatOf(InstallManifest::keychainFolder().path() + QStringLiteral("/plans.keychain")).st_mode & 07777, 0600u);
    }

    // Every item of pair i's staged tree is in place, root's, 0755 for folders and programs and
    // 0644 for other files.
    void expectPairInPlace(const installer::InstallerController &controller, int i, bool inPlace)
    {
        const QString from = controller.fBillOfMaterialsInstallFromPaths().at(i);
        const QString to = controller.fBillOfMaterialsInstallToPaths().at(i) + u'/' + from.section(u'/', -1);
        SCOPED_TRACE(to.toStdString());
        QStringList items{QString()};
        QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            items.append(it.next().mid(from.size()));
        if (!inPlace) {
            // Two pairs may share a folder ("bin"): none of this pair's files is there.
            for (const QString &item : items) {
                if (!QFileInfo(from + item).isDir())
                    EXPECT_FALSE(QFileInfo::exists(to + item)) << qPrintable(item);
            }
            return;
        }
        for (const QString &item : items) {
            struct stat staged = testsupport::lstatOf(from + item);
            struct stat installed {};
            ASSERT_EQ(::lstat(QFile::encodeName(to + item).constData(), &installed), 0) << qPrintable(item);
            EXPECT_EQ(installed.st_uid, 0u) << qPrintable(item);
            EXPECT_EQ(installed.st_gid, 0u) << qPrintable(item);
            const bool program = S_ISDIR(staged.st_mode) || (staged.st_mode & 0111);
            EXPECT_EQ(installed.st_mode & 07777, program ? 0755u : 0644u) << qPrintable(item);
            // The bundle's Info.plist is the installed mark's pair's by the end (checked there).
            const bool marked = to == InstallManifest::applicationBundle().path() && item == QStringLiteral("/Contents/Info.plist");
            if (S_ISREG(staged.st_mode) && !marked)
                EXPECT_EQ(installed.st_size, staged.st_size) << qPrintable(item);
        }
    }

    static QString autostartEntry() { return Paths::at(Paths::Root::Autostart, QStringLiteral("com.hvn.kestrovetraybeacon.desktop")); }
    static QString installedInfo() { return InstallManifest::applicationBundle().path() + QStringLiteral("/Contents/Info.plist"); }

    RecordingWindow _window;
    QString _bin;
    QString _pkexec;
    QStringList _helperCalls;
};

TEST_F(InstallSequenceTest, AFirstRunPutsEveryRowInPlaceStartsTheServicesAndKeepsTheCatalogue)
{
    writeEarlierState();
    // An earlier daemon program, replaced.
    writeBytes(InstallManifest::daemonUnit().program.path(), "old daemon");
    // An earlier drive-status item running from its installed place (a copy of sleep), and its
    // earlier login item.
    QString tray;
    for (const installer::ProgramRow &row : InstallManifest::programRows()) {
        if (row.flag == 'h')
            tray = row.executable.path();
    }
    ASSERT_TRUE(QDir().mkpath(QFileInfo(tray).path()));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), tray));
    QProcess earlierTray;
    earlierTray.start(tray, {QStringLiteral("600")});
    ASSERT_TRUE(earlierTray.waitForStarted());
    writeBytes(autostartEntry(), "[Desktop Entry]\nExec=earlier\n");
    installer::InstallerController controller(_window, setup());
    runSequence(controller);

    EXPECT_EQ(_window.calls.first(), QStringLiteral("indeterminate"));
    EXPECT_EQ(_window.calls.last(), QStringLiteral("ended"));
    EXPECT_TRUE(_window.calls.contains(QStringLiteral("countdown")));
    EXPECT_LT(_window.calls.indexOf(QStringLiteral("cancel off")), _window.calls.indexOf(QStringLiteral("cancel on")));
    EXPECT_TRUE(_window.alerts.isEmpty());
    ASSERT_FALSE(controller.fBillOfMaterialsInstallFromPaths().isEmpty());
    for (int i = 0; i < controller.fBillOfMaterialsInstallFromPaths().size(); ++i)
        expectPairInPlace(controller, i, true);
    EXPECT_NE(testsupport::fileContents(InstallManifest::daemonUnit().program.path()), "old daemon");
    expectEarlierStateInPlace();
    EXPECT_FALSE(QFileInfo::exists(InstallManifest::parkingFolder().path()));
    for (const InstallManifest::RulesRow &row : InstallManifest::rulesRows())
        EXPECT_TRUE(QFileInfo::exists(row.installed().path())) << qPrintable(row.rulesName);

    const QStringList calls = toolCalls();
    for (const char *expected : {"systemctl enable -- hvdmservice.service", "systemctl enable -- hvkestroved.service",
                                 "udevadm control --reload"})
        EXPECT_TRUE(calls.contains(QString::fromLatin1(expected))) << expected << "\n" << qPrintable(calls.join(u'\n'));
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const QString &c) { return c.startsWith(QStringLiteral("systemctl start")) && c.contains(QStringLiteral("hvdmservice.service")); }))
        << qPrintable(calls.join(u'\n'));
    // The daemon unloaded, then loaded by the helper tool.
    EXPECT_EQ(_helperCalls, (QStringList{QStringLiteral("unload com.Halvorn.HVKestroveD"), QStringLiteral("load com.Halvorn.HVKestroveD")}));
    // One password prompt for the whole of the tool's work.
    EXPECT_EQ(starts(), 1);

    // The application's bundle, its tool, the drive-status item's bundle, its autostart and desktop
    // entries and the application's desktop entry are among the pairs checked in place above; the
    // installation check finds nothing missing.
    for (const QString &source : {QStringLiteral("Application/HV Kestrove.app"), QStringLiteral("Application/brannock"),
                                  QStringLiteral("HVKestrove/Traybeacon.app"), QStringLiteral("HVKestrove/com.hvn.kestrovetraybeacon.desktop"),
                                  QStringLiteral("HVKestrove/applications/com.hvn.kestrovetraybeacon.desktop"),
                                  QStringLiteral("HVKestrove/applications/com.hvn.kestrove.desktop"),
                                  QStringLiteral("HVKestrove/HV Kestrove Uninstaller.app"),
                                  QStringLiteral("HVKestrove/applications/com.hvn.kestroveuninstaller.desktop")}) {
        const QStringList &from = controller.fBillOfMaterialsInstallFromPaths();
        EXPECT_TRUE(std::any_of(from.begin(), from.end(), [&](const QString &path) { return path.endsWith(u'/' + source); })) << qPrintable(source);
    }
    EXPECT_TRUE(controller.missingComponents().isEmpty()) << qPrintable(controller.missingComponents().join(u'\n'));
    // The uninstaller (17) beside the application, root's, and its desktop entry naming it there.
    EXPECT_EQ(testsupport::lstatOf(InstallManifest::uninstallerBundle().path() + QStringLiteral("/Contents/MacOS/HVKestroveUninstaller")).st_mode
                  & 07777, 0755u);
    EXPECT_TRUE(testsupport::fileContents(InstallManifest::uninstallerDesktopEntry().path())
                    .contains("Exec=\"/opt/hvkestrove/HV Kestrove Uninstaller.app/Contents/MacOS/HVKestroveUninstaller\"\n"));
    EXPECT_EQ(testsupport::lstatOf(tray).st_mode & 07777, 0755u);
    // The earlier item was ended (10), its login item replaced by the staged one (3, 14).
    EXPECT_TRUE(earlierTray.state() == QProcess::NotRunning || earlierTray.waitForFinished(10000));
    EXPECT_EQ(earlierTray.exitStatus(), QProcess::CrashExit);
    EXPECT_TRUE(testsupport::fileContents(autostartEntry()).contains("Exec=/opt/hvkestrove/Traybeacon.app/Contents/MacOS/HVKestroveTraybeacon\n"));
    // The new item opened by its bundle identifier after the services started (21).
    EXPECT_GT(_window.calls.indexOf(QStringLiteral("open com.hvn.kestrovetraybeacon")), _window.calls.indexOf(QStringLiteral("cancel on")));
    // The installed mark, over the bundle's own Info.plist, its other keys kept (26).
    const QVariantMap info = platform::plist::readDictionaryFile(installedInfo());
    EXPECT_EQ(info.value(QStringLiteral("ihavebeeninstalled")).toString(), QStringLiteral("YES"));
    EXPECT_EQ(info.value(QStringLiteral("CFBundleIdentifier")).toString(), QStringLiteral("com.hvkestrove.HVKestrove"));
    const struct stat mark = testsupport::lstatOf(installedInfo());
    EXPECT_EQ(mark.st_uid, 0u);
    EXPECT_EQ(mark.st_mode & 07777, 0644u);
    // The staged bundle's own Info.plist is unmarked: the mark went in as its own copy.
    EXPECT_FALSE(platform::plist::readDictionaryFile(controller.fDestinationDirPath() + QStringLiteral("/Application/HV Kestrove.app/Contents/Info.plist"))
                     .contains(QStringLiteral("ihavebeeninstalled")));
}

TEST_F(InstallSequenceTest, ACancelWhileThePairsCopyStopsBeforeTheNextPairAndASecondAttemptPutsTheCatalogueBack)
{
    writeEarlierState();
    installer::InstallerController controller(_window, setup());
    runSequence(controller, [this](int index) {
        if (index == 2)
            _window.cancelled = true;
    });
    EXPECT_EQ(_window.calls.last(), QStringLiteral("ended cancelled"));
    // The cancel button is enabled again, the countdown started after the first pair.
    EXPECT_TRUE(_window.calls.contains(QStringLiteral("cancel on")));
    expectPairInPlace(controller, 0, true);
    expectPairInPlace(controller, 1, true);
    for (int i = 2; i < controller.fBillOfMaterialsInstallFromPaths().size(); ++i)
        expectPairInPlace(controller, i, false);
    const QStringList calls = toolCalls();
    EXPECT_FALSE(std::any_of(calls.begin(), calls.end(), [](const QString &c) { return c.startsWith(QStringLiteral("systemctl start")); }))
        << qPrintable(calls.join(u'\n'));
    EXPECT_FALSE(_helperCalls.contains(QStringLiteral("load com.Halvorn.HVKestroveD")));
    EXPECT_FALSE(QFileInfo::exists(InstallManifest::rulesRows().first().installed().path()));
    // Neither the drive-status item opened nor the installed mark written.
    EXPECT_FALSE(_window.calls.contains(QStringLiteral("open com.hvn.kestrovetraybeacon")));
    EXPECT_FALSE(QFileInfo::exists(installedInfo()));
    // The catalogue and keychain are parked, not lost.
    EXPECT_TRUE(QFileInfo::exists(InstallManifest::parkingFolder().path() + QStringLiteral("/DB/catalogue.db")));

    // The user starts over: the flag cleared, a new sequence asks again and completes.
    _window.cancelled = false;
    _window.calls.clear();
    runSequence(controller);
    EXPECT_EQ(_window.calls.last(), QStringLiteral("ended"));
    EXPECT_EQ(starts(), 2);
    for (int i = 0; i < controller.fBillOfMaterialsInstallFromPaths().size(); ++i)
        expectPairInPlace(controller, i, true);
    expectEarlierStateInPlace();
    EXPECT_FALSE(QFileInfo::exists(InstallManifest::parkingFolder().path()));
    EXPECT_EQ(platform::plist::readDictionaryFile(installedInfo()).value(QStringLiteral("ihavebeeninstalled")).toString(), QStringLiteral("YES"));
}

TEST_F(InstallSequenceTest, AParkThatDoesNotVerifyEndsCancelledWithNothingRemoved)
{
    writeEarlierState();
    const QString unit = InstallManifest::driveServiceUnit().file.path();
    writeBytes(unit, "[Unit]\nDescription=earlier\n");
    writeBytes(autostartEntry(), "earlier login item");
    qputenv("HVKESTROVE_PARKING_FAULT", "catalogue.db");
    installer::InstallerController controller(_window, setup(KESTROVE_BRANNOCK_FAULT_HOOK_PATH));
    runSequence(controller);
    EXPECT_EQ(_window.calls.last(), QStringLiteral("ended cancelled"));
    EXPECT_EQ(testsupport::fileContents(unit), "[Unit]\nDescription=earlier\n");
    EXPECT_EQ(testsupport::fileContents(autostartEntry()), "earlier login item");
    expectEarlierStateInPlace();
    EXPECT_FALSE(QFileInfo::exists(InstallManifest::parkingFolder().path() + QStringLiteral("/DB")));
    EXPECT_TRUE(toolCalls().isEmpty()) << qPrintable(toolCalls().join(u'\n'));
    EXPECT_TRUE(_helperCalls.isEmpty());
}

} // namespace
