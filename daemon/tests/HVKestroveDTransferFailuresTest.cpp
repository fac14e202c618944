// The daemon program with a file it cannot back up: a path longer than the destination takes
// fails without retry, the plan's owner hears of it on the bus, the failure is in the plan's
// catalogue and in its answer to a client; once the file is deleted from the sources, the
// failure goes.

#include "daemon/tests/DaemonPlansTest.h"
#include "engine/model/base/TLCoder.h"
#include "engine/model/base/TLErrorInfo.h"
#include "engine/model/commands/TLDaemonCommandsClient.h"
#include "engine/model/support/NSCommonTolvaneLocations.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>


namespace {

// The paths of the catalogue's FailedTransfers rows, one entry per row, sorted.
QStringList failedTransferRows(const QString &catalogue)
{
    return catalogueTexts(catalogue, "SELECT Path FROM FailedTransfers");
}

class HVKestroveDTransferFailuresTest : public DaemonPlansTest {};

TEST_F(HVKestroveDTransferFailuresTest, AFileWithAPathTooLongFailsWithoutRetryUntilItIsDeleted)
{
    const TLBackupPlanInfo info = newFolderPlan(QStringLiteral("Deep")); // sources/Deep/notes.txt
    QString folder = QStringLiteral("sources/Deep");
    while (tempPath(folder).size() < 1100)
        folder += u'/' + QString(200, u'f');
    const QString far = writeFile(folder + QStringLiteral("/far.txt"), "too far to store\n");
    addPlanAsRoot(info);

    const QString refused = QStringLiteral("backupFailedNoRetryNotification:");
    ASSERT_TRUE(testsupport::spinUntil([&] { return !log->of(refused, info.id()).isEmpty(); }, 60000))
        << "heard:\n" << log->summary().toStdString() << "\n" << daemon->logText().toStdString();
    const QString catalogue = NSCommonTolvaneLocations::tolvanePennantDBFolder() + u'/' + info.id() + QStringLiteral(".db");
    ASSERT_TRUE(testsupport::spinUntil([&] { return failedTransferRows(catalogue) == QStringList{far}; }, 20000))
        << failedTransferRows(catalogue).join(u", ").toStdString();
    const QMap<QString, QString> failures = failuresOf(info.id());
    EXPECT_EQ(failures.keys(), QStringList{far});
    EXPECT_EQ(failures.value(far), QStringLiteral("Unable to upload file - will not be backed up (path too long)"));
    EXPECT_EQ(log->of(refused, info.id()).size(), 1);

    // The file that fits went; the refused one does not hold the plan's scans: a verify runs, and
    // finds the file gone.
    ASSERT_TRUE(QFile::remove(far));
    EXPECT_TRUE(testsupport::spinUntil(
        [&] {
            if (failedTransferRows(catalogue).isEmpty())
                return true;
            const QString answer = daemonplans::callForReply(*connection, QStringLiteral("verifyBackupPlan_"), {info.id()});
            EXPECT_TRUE(answer.isEmpty()) << answer.toStdString();
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            return false;
        },
        60000))
        << daemon->logText().toStdString();
    EXPECT_TRUE(failuresOf(info.id()).isEmpty());
}

} // namespace
