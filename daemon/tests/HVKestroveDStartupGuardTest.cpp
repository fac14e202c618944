// The daemon program's start-up guard as a client meets it: from the moment the daemon owns its
// bus name until it has loaded its stored state, commands that need that state answer NotReady.

#include "daemon/catalogue/TLDirectoryMapping.h"
#include "daemon/catalogue/TLDirectoryMappingDBManager.h"
#include "engine/model/commands/TLDaemonCommands.h"
#include "engine/model/commands/TLDaemonCommandsClient.h"

#include "daemon/tests/DaemonBusTest.h"
#include "testsupport/CoreApplication.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The daemon reads its folder tree in pages of TLDirectoryMappingDBManager::kPageSize rows and
// sleeps a second after each full page. A tree of kGuardFullPages full pages (and a few rows
// more) keeps the daemon in its start-up for at least that many seconds whatever the machine's
// speed, while one command's round trip takes a few milliseconds.
constexpr int kGuardFullPages = 4;
constexpr int kGuardYears = 100;
constexpr int kGuardAlbumsPerYear = kGuardFullPages * TLDirectoryMappingDBManager::kPageSize / kGuardYears;
const QString kGuardPhotos = QStringLiteral("/home/ann/Photos");
const QString kGuardDone = QStringLiteral("initializationDoneNotification");
const QString kGuardNotReady = QString(TLDaemonCommands::kNotReadyError);

// Stores the folders under kGuardPhotos in the test root's "DirectoryMapping.db" through the
// catalogue's own classes (without the daemon's pause between pages). Answers the number of rows
// stored, -1 on failure.
qint64 storeLargeFolderTree()
{
    TLDirectoryMapping mapping(std::make_unique<TLDirectoryMappingDBManager>(TLDirectoryMappingDBManager::defaultPath(),
                                                                             TLDirectoryMappingDBManager::PagePause()));
    if (!mapping.addDirectoryAncestors(kGuardPhotos))
        return -1;
    QStringList folders;
    folders.reserve(kGuardYears * (kGuardAlbumsPerYear + 1));
    for (int year = 0; year < kGuardYears; ++year) {
        const QString yearFolder = kGuardPhotos + QStringLiteral("/%1").arg(1925 + year);
        folders << yearFolder;
        for (int album = 0; album < kGuardAlbumsPerYear; ++album)
            folders << yearFolder + QStringLiteral("/Album %1").arg(album, 3, 10, QLatin1Char('0'));
    }
    if (!mapping.addDirectoriesWithPaths(folders) || !mapping.store())
        return -1;
    // "/home", "/home/ann" and the photos folder itself, then every year and album.
    return 3 + folders.size();
}

// One answer the daemon gave, in the order the calls were made.
struct GuardAnswer {
    QString member;
    TLDaemonCommandsClient::CallResult result;
};

class HVKestroveDStartupGuardTest : public DaemonBusTest {};

TEST_F(HVKestroveDStartupGuardTest, WhileTheFolderTreeLoadsGuardedCommandsAnswerNotReady)
{
    const qint64 rows = storeLargeFolderTree();
    ASSERT_GT(rows, qint64(kGuardFullPages) * TLDirectoryMappingDBManager::kPageSize);

    TLDaemonCommandsClient client(*connection);
    ASSERT_FALSE(client.isDaemonPresent());
    ASSERT_TRUE(daemon->start());
    // The bus tells the client when the name gets an owner; the daemon takes it before its load.
    ASSERT_TRUE(testsupport::spinUntil([&] { return client.isDaemonPresent(); }, 30000))
        << daemon->standardErrorText().toStdString();

    // Ask, in turn, until the daemon says its start-up is done. Whatever the daemon's pace, each
    // answer is recorded with its place in the sequence; the assertions below hold for any
    // interleaving of the calls with the daemon's start-up.
    const QVariantList planArgument{QStringLiteral("Kestrove_Documents_A1")};
    QList<GuardAnswer> answers;
    const QDeadlineTimer deadline(120000);
    // The end of start-up may be heard just after a turn's isInitializationDone still answered
    // false: the turns go on until the end has been heard and the daemon has said it is done.
    auto saidDone = [&] {
        return !answers.isEmpty() && answers.last().member == QStringLiteral("isInitializationDone") &&
               !answers.last().result.isError() && answers.last().result.value().toBool();
    };
    while (!daemon->notificationsSinceStart().contains(kGuardDone) || !saidDone()) {
        ASSERT_FALSE(deadline.hasExpired()) << "no end of start-up heard; " << answers.size() << " answers";
        ASSERT_TRUE(daemon->isRunning()) << daemon->standardErrorText().toStdString();
        for (const QString &member : {QStringLiteral("registeredBackupPlans"), QStringLiteral("backupPlanInfoForId_"),
                                      QStringLiteral("isInitializationDone")}) {
            const QVariantList arguments = member == QStringLiteral("backupPlanInfoForId_") ? planArgument : QVariantList();
            answers.append({member, client.callMember(member, arguments)});
            ASSERT_FALSE(answers.last().result.isTransportError())
                << member.toStdString() << ": " << answers.last().result.errorName().toStdString();
        }
        // Lets the daemon's notifications reach the test's subscription.
        QCoreApplication::processEvents();
    }

    // isInitializationDone answers false, then true from some answer on. A guarded answer before
    // its last false is NotReady, one after its first true is not; the guarded calls between
    // those two (of one turn) may see either, but once one is served no later one is NotReady.
    qsizetype lastNotDone = -1;
    qsizetype firstDone = -1;
    for (qsizetype i = 0; i < answers.size(); ++i) {
        const GuardAnswer &answer = answers.at(i);
        if (answer.member != QStringLiteral("isInitializationDone"))
            continue;
        ASSERT_FALSE(answer.result.isError()) << answer.result.errorName().toStdString();
        if (!answer.result.value().toBool()) {
            EXPECT_LT(firstDone, 0) << "answer " << i << ": not done again after done";
            lastNotDone = i;
        } else if (firstDone < 0) {
            firstDone = i;
        }
    }
    ASSERT_GE(firstDone, 0) << "isInitializationDone never answered true";
    int notReady = 0;
    bool served = false;
    for (qsizetype i = 0; i < answers.size(); ++i) {
        const GuardAnswer &answer = answers.at(i);
        if (answer.member == QStringLiteral("isInitializationDone"))
            continue;
        SCOPED_TRACE(QStringLiteral("answer %1 of %2: %3").arg(i).arg(answers.size()).arg(answer.member).toStdString());
        const bool isNotReady = answer.result.errorName() == kGuardNotReady;
        if (i < lastNotDone) {
            EXPECT_TRUE(isNotReady) << answer.result.errorName().toStdString();
        }
        if (i > firstDone) {
            EXPECT_FALSE(isNotReady);
        }
        EXPECT_FALSE(served && isNotReady) << "NotReady after a guarded command was served";
        served = served || !isNotReady;
        notReady += isNotReady ? 1 : 0;
    }
    EXPECT_GT(notReady, 0) << "no call arrived during the start-up: the folder tree is too small to hold it";
    EXPECT_GE(lastNotDone, 0);

    // Once the daemon is heard saying it is done, the guard lets every command through.
    const TLDaemonCommandsClient::CallResult plans = client.callMember(QStringLiteral("registeredBackupPlans"), {});
    EXPECT_FALSE(plans.isTransportError()) << plans.errorName().toStdString();
    EXPECT_NE(plans.errorName(), kGuardNotReady);
    const TLDaemonCommandsClient::CallResult info = client.callMember(QStringLiteral("backupPlanInfoForId_"), planArgument);
    EXPECT_EQ(info.errorName(), QString(TLDaemonCommands::kUnknownBackupPlanError));
    const TLDaemonCommandsClient::CallResult done = client.callMember(QStringLiteral("isInitializationDone"), {});
    EXPECT_EQ(done.value(), QVariant(true));

    // The daemon read the whole tree: the test held it by the tree's size, not by failing its load.
    EXPECT_TRUE(daemon->logText().contains(QStringLiteral("Number of records %1").arg(rows)))
        << daemon->logText().toStdString();
    EXPECT_EQ(daemon->stop(), 0);
}

} // namespace
