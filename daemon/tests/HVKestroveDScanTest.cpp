// The daemon program scanning a plan's sources: the first full scan of a plan a client adds puts
// every file and folder of its tree into the plan's catalogue, and a verify of an unchanged tree
// finds nothing the scans had missed.

#include "daemon/tests/DaemonPlansTest.h"
#include "engine/model/base/TLCoder.h"
#include "engine/model/commands/TLDaemonCommandsClient.h"
#include "engine/model/plans/TLBackupPlanProperties.h"
#include "engine/model/support/NSCommonTolvaneLocations.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// The names of the catalogue's rows in `table`, sorted; empty while the file cannot be read.
QStringList catalogueNames(const QString &path, const char *table)
{
    const QByteArray sql = QByteArray("SELECT Name FROM ") + table;
    return catalogueTexts(path, sql.constData());
}

class HVKestroveDScanTest : public DaemonPlansTest {
protected:
    // The plan's scan state as the daemon answers it; -1 when it cannot be read.
    int scanStateOf(const QString &planId) const
    {
        TLDaemonCommandsClient client(*connection);
        const TLDaemonCommandsClient::CallResult result = client.callMember(QStringLiteral("backupPlanPropertiesForId_"), {planId});
        if (result.isError())
            return -1;
        const std::unique_ptr<TLBackupPlanProperties> properties = TLCoder::decodeAs<TLBackupPlanProperties>(result.value());
        return properties ? int(properties->scanState()) : -1;
    }
};

TEST_F(HVKestroveDScanTest, AnAddedPlansFirstFullScanCataloguesItsTree)
{
    const TLBackupPlanInfo info = newFolderPlan(QStringLiteral("Docs")); // sources/Docs/notes.txt
    writeFile(QStringLiteral("sources/Docs/letters/one.txt"), "one\n");
    writeFile(QStringLiteral("sources/Docs/letters/old/two.txt"), "two\n");
    writeFile(QStringLiteral("sources/Docs/pictures/three.bin"), QByteArray(4096, 'x'));
    ASSERT_TRUE(QDir().mkpath(tempPath(QStringLiteral("sources/Docs/empty"))));
    addPlanAsRoot(info);

    const QString catalogue = NSCommonTolvaneLocations::tolvanePennantDBFolder() + u'/' + info.id() + QStringLiteral(".db");
    const QStringList files{QStringLiteral("notes.txt"), QStringLiteral("one.txt"), QStringLiteral("three.bin"),
                            QStringLiteral("two.txt")};
    EXPECT_TRUE(testsupport::spinUntil([&] { return catalogueNames(catalogue, "Files") == files; }, 60000))
        << catalogueNames(catalogue, "Files").join(u", ").toStdString() << "\n" << daemon->logText().toStdString();
    // The files of new folders enter the catalogue as the walk stages them; the folders with the
    // comparison at its end.
    EXPECT_TRUE(testsupport::spinUntil([&] { return catalogueNames(catalogue, "Directories").contains(QStringLiteral("empty")); }, 60000))
        << catalogueNames(catalogue, "Directories").join(u", ").toStdString();
    EXPECT_TRUE(testsupport::spinUntil([&] { return scanStateOf(info.id()) == 0; }, 60000));
}

TEST_F(HVKestroveDScanTest, AVerifyOfAnUnchangedTreeFindsNothingTheScansMissed)
{
    // A tree of folders only. Once a plan's transfer thread has run, scans (a verify's among them)
    // wait until its first upload of everything has gone through, and a file of the tree would
    // hold that upload open until it is copied.
    const TLBackupPlanInfo info = newFolderPlan(QStringLiteral("Albums"));
    ASSERT_TRUE(QFile::remove(tempPath(QStringLiteral("sources/Albums/notes.txt"))));
    ASSERT_TRUE(QDir().mkpath(tempPath(QStringLiteral("sources/Albums/2025/summer"))));
    ASSERT_TRUE(QDir().mkpath(tempPath(QStringLiteral("sources/Albums/empty"))));
    addPlanAsRoot(info);

    const QString catalogue = NSCommonTolvaneLocations::tolvanePennantDBFolder() + u'/' + info.id() + QStringLiteral(".db");
    EXPECT_TRUE(testsupport::spinUntil([&] { return catalogueNames(catalogue, "Directories").contains(QStringLiteral("summer")); }, 60000))
        << daemon->logText().toStdString();
    EXPECT_TRUE(testsupport::spinUntil([&] { return scanStateOf(info.id()) == 0; }, 60000));

    // A verify asked while the full scan still finishes (its state already back to idle) does
    // nothing, so the client asks again until one has run; a verify asked during another does
    // nothing either.
    const QString verified = QStringLiteral("Verify for backup plan \"Albums\" is complete. All changes had been detected by the file watcher");
    EXPECT_TRUE(testsupport::spinUntil(
        [&] {
            if (daemon->logText().contains(verified))
                return true;
            const QString refused = daemonplans::callForReply(*connection, QStringLiteral("verifyBackupPlan_"), {info.id()});
            EXPECT_TRUE(refused.isEmpty()) << refused.toStdString();
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            return false;
        },
        60000))
        << daemon->logText().toStdString();
    EXPECT_FALSE(daemon->logText().contains(QStringLiteral("Found changes not detected by the file watcher")));
    EXPECT_TRUE(catalogueNames(catalogue, "Directories").contains(QStringLiteral("empty")));
}

} // namespace
