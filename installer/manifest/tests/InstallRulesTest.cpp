// The build's install rules and its two archives against the layout table: `cmake --install` of
// this build into the test's folder lays out every carried row where the table says, and each
// archive holds every carried install source of its side.
#include "installer/manifest/InstallManifest.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/FileHelpers.h"
#include "testsupport/Paths.h"
#include "testsupport/TempDirTest.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <sys/stat.h>

namespace installer {
namespace {

using platform::Paths;

QStringList archiveEntries(Side side)
{
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-Z1"),
                                          testsupport::buildPath(QStringLiteral("app/Resources/%1.zip").arg(InstallManifest::stagingTree(side)))});
    EXPECT_TRUE(unzip.waitForFinished(60000));
    EXPECT_EQ(unzip.exitCode(), 0) << unzip.readAllStandardError().constData();
    return QString::fromUtf8(unzip.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

class InstallRulesTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        testsupport::coreApplication();
    }

    void install(const QString &component) const
    {
        QProcess cmake;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DESTDIR"), Paths::rootPrefix());
        cmake.setProcessEnvironment(environment);
        cmake.start(QStringLiteral(KESTROVE_CMAKE_COMMAND),
                    {QStringLiteral("--install"), testsupport::buildPath(QString()), QStringLiteral("--component"), component});
        ASSERT_TRUE(cmake.waitForFinished(120000));
        ASSERT_EQ(cmake.exitCode(), 0) << cmake.readAllStandardError().constData();
    }
};

TEST_F(InstallRulesTest, EachArchiveHoldsEveryCarriedSourceOfItsSideAndNothingElse)
{
    for (const Side side : {Side::Maker, Side::Engine}) {
        const QStringList entries = archiveEntries(side);
        const QString top = InstallManifest::stagingTree(side);
        SCOPED_TRACE(qPrintable(top));
        for (const QString &entry : entries)
            EXPECT_TRUE(entry.startsWith(top + u'/')) << qPrintable(entry);
        for (const InstallPair &pair : InstallManifest::installPairs()) {
            if (pair.side != side)
                continue;
            const bool carried = entries.contains(pair.source) || entries.contains(pair.source + u'/');
            EXPECT_EQ(carried, pair.built) << qPrintable(pair.source);
        }
        // Every top item of the archive is a pair's source (or a rules file, which -i installs).
        for (const QString &entry : entries) {
            QString item = entry.section(u'/', 0, 1);
            if (item.endsWith(u'/'))
                item.chop(1);
            if (item.isEmpty() || item == top)
                continue;
            bool known = false;
            // A folder of the tree (the desktop entries') holds pair sources.
            for (const InstallPair &pair : InstallManifest::installPairs())
                known = known || pair.source == item || pair.source.startsWith(item + u'/');
            for (const InstallManifest::RulesRow &rules : InstallManifest::rulesRows())
                known = known || rules.stagedRelative() == item;
            EXPECT_TRUE(known) << qPrintable(entry);
        }
    }
    // The rules the tool's -i takes are in the maker's archive.
    const QStringList maker = archiveEntries(Side::Maker);
    for (const InstallManifest::RulesRow &rules : InstallManifest::rulesRows())
        EXPECT_TRUE(maker.contains(rules.stagedRelative()));
}

TEST_F(InstallRulesTest, InstallingBothSidesLaysOutTheTable)
{
    install(QStringLiteral("HVKestrove"));
    install(QStringLiteral("TolvaneLibrary"));
    // The application's rows (its bundle and its tool), which a first run stages from itself.
    install(QStringLiteral("Application"));
    for (const QString &path : InstallManifest::checkedPaths())
        EXPECT_TRUE(QFileInfo::exists(path)) << qPrintable(path);
    for (const InstallManifest::RulesRow &rules : InstallManifest::rulesRows())
        EXPECT_TRUE(QFileInfo::exists(rules.installed().path()));
    for (const InstallPair &pair : InstallManifest::installPairs()) {
        if (pair.built)
            EXPECT_TRUE(QFileInfo::exists(pair.destinationPath() + u'/' + pair.itemName())) << qPrintable(pair.source);
    }
    const QString daemon = InstallManifest::daemonUnit().program.path();
    EXPECT_EQ(testsupport::lstatOf(daemon).st_mode & 07777, 0755u);
    // Its run path is relative to itself: under this folder it loads this folder's frameworks.
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {daemon});
    ASSERT_TRUE(ldd.waitForFinished(60000));
    const QString libraries = QString::fromUtf8(ldd.readAllStandardOutput());
    const QRegularExpressionMatch kit = QRegularExpression(QStringLiteral("libTolvaneKit\\.so => (\\S+)")).match(libraries);
    ASSERT_TRUE(kit.hasMatch()) << qPrintable(libraries);
    EXPECT_EQ(QDir::cleanPath(kit.captured(1)), Paths::at(Paths::Root::Programs, QStringLiteral("Frameworks/libTolvaneKit.so")));
    EXPECT_FALSE(libraries.contains(testsupport::buildPath(QString()))) << qPrintable(libraries);

    // The agent's bundle finds its bundle files beside the program and every library in this
    // folder's frameworks; its autostart entry starts the program where an installation puts it.
    const QString agent = Paths::at(Paths::Root::Programs, QStringLiteral("TolvaneAgent.app/Contents"));
    EXPECT_EQ(testsupport::lstatOf(agent + QStringLiteral("/MacOS/TolvaneAgent")).st_mode & 07777, 0755u);
    EXPECT_TRUE(QFileInfo::exists(agent + QStringLiteral("/Info.plist")));
    EXPECT_TRUE(QFileInfo::exists(agent + QStringLiteral("/Resources/UserDefaults.plist")));
    QProcess agentLdd;
    agentLdd.start(QStringLiteral("ldd"), {agent + QStringLiteral("/MacOS/TolvaneAgent")});
    ASSERT_TRUE(agentLdd.waitForFinished(60000));
    const QString agentLibraries = QString::fromUtf8(agentLdd.readAllStandardOutput());
    const QRegularExpressionMatch uiKit = QRegularExpression(QStringLiteral("libTolvaneUIKit\\.so => (\\S+)")).match(agentLibraries);
    ASSERT_TRUE(uiKit.hasMatch()) << qPrintable(agentLibraries);
    EXPECT_EQ(QDir::cleanPath(uiKit.captured(1)), Paths::at(Paths::Root::Programs, QStringLiteral("Frameworks/libTolvaneUIKit.so")));
    EXPECT_FALSE(agentLibraries.contains(testsupport::buildPath(QString()))) << qPrintable(agentLibraries);
    // The drive-status item's program, the application's, the uninstaller's and the tool beside each
    // find every library of theirs in this folder's frameworks, none in the build.
    for (const QString &program : {QStringLiteral("Traybeacon.app/Contents/MacOS/HVKestroveTraybeacon"),
                                   QStringLiteral("HV Kestrove.app/Contents/MacOS/HV Kestrove"),
                                   QStringLiteral("HV Kestrove.app/Contents/MacOS/brannock"),
                                   QStringLiteral("HV Kestrove Uninstaller.app/Contents/MacOS/HVKestroveUninstaller"),
                                   QStringLiteral("HV Kestrove Uninstaller.app/Contents/MacOS/brannock"), QStringLiteral("libexec/brannock")}) {
        QProcess programLdd;
        programLdd.start(QStringLiteral("ldd"), {Paths::at(Paths::Root::Programs, program)});
        ASSERT_TRUE(programLdd.waitForFinished(60000));
        const QString found = QString::fromUtf8(programLdd.readAllStandardOutput());
        EXPECT_FALSE(found.contains(QStringLiteral("not found"))) << qPrintable(program) << "\n" << qPrintable(found);
        EXPECT_FALSE(found.contains(testsupport::buildPath(QString()))) << qPrintable(program) << "\n" << qPrintable(found);
    }
    QFile entry(Paths::at(Paths::Root::Autostart, QStringLiteral("com.hvn.kestrove.agent.desktop")));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    EXPECT_TRUE(entry.readAll().contains("\nExec=/opt/hvkestrove/TolvaneAgent.app/Contents/MacOS/TolvaneAgent\n"));
}

} // namespace
} // namespace installer
