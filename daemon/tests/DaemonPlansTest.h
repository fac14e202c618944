#pragma once

#include "daemon/tests/DaemonBusTest.h"
#include "daemon/tests/DaemonPlanForms.h"
#include "engine/model/base/TLErrorInfo.h"
#include "platform/core/Identifiers.h"
#include "testsupport/CoreApplication.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

#include <sqlite3.h>
#include <sys/types.h>

// The texts of the first column of a query's rows on a catalogue file the daemon writes, sorted;
// empty while the file cannot be read.
inline QStringList catalogueTexts(const QString &path, const char *sql)
{
    QStringList texts;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return texts;
    }
    sqlite3_busy_timeout(db, 1000);
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK)
        while (sqlite3_step(statement) == SQLITE_ROW)
            texts << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
    sqlite3_finalize(statement);
    sqlite3_close(db);
    texts.sort();
    return texts;
}

// The fixture of the daemon program's tests with backup plans: DaemonBusTest with the daemon
// started, a log of its notifications on the test's connection (which has called it, so it hears
// them), and plans made and added as root.
class DaemonPlansTest : public DaemonBusTest {
protected:
    void SetUp() override
    {
        DaemonBusTest::SetUp();
        if (HasFatalFailure())
            return;
        log = std::make_unique<daemonplans::DaemonNotificationLog>(*connection);
        ASSERT_TRUE(log->isSubscribed());
        beforeDaemonStarts();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(daemon->start());
        ASSERT_TRUE(daemon->waitForStartupDone()) << daemon->logText().toStdString();
        ASSERT_EQ(daemonplans::callForReply(*connection, QStringLiteral("isInitializationDone"), {}), QString());
    }

    void TearDown() override
    {
        log.reset();
        DaemonBusTest::TearDown();
    }

    // What a test prepares in the daemon's root before it starts.
    virtual void beforeDaemonStarts() {}

    // A plan of `uid` (its gid the same number) named `name`, backing up a new source folder with
    // one small file into a new destination folder on the internal disk, both in the test's folder.
    TLBackupPlanInfo newFolderPlan(const QString &name, uid_t uid = 0) const
    {
        const QString source = tempPath(QStringLiteral("sources/") + name);
        writeFile(QStringLiteral("sources/") + name + QStringLiteral("/notes.txt"), "a few words to back up\n");
        const QString destination = tempPath(QStringLiteral("destinations/") + name);
        EXPECT_TRUE(QDir().mkpath(destination));
        return daemonplans::folderPlanInfo(QStringLiteral("Kestrove_%1_%2").arg(name, platform::randomDigits(6)), name, uid,
                                           uid, source, destination);
    }

    // Root adds the plan; waits until the log hears it added, and expects it added with success.
    // callTimeoutMs bounds the call itself.
    void addPlanAsRoot(const TLBackupPlanInfo &info, int callTimeoutMs = 30000) const
    {
        const QString refused = daemonplans::callForReply(*connection, QStringLiteral("addBackupPlan_"),
                                                          {daemonplans::planForm(info)}, callTimeoutMs);
        ASSERT_TRUE(refused.isEmpty()) << refused.toStdString() << "\n" << daemon->logText().toStdString();
        const QString added = QStringLiteral("addBackupPlanNotification:succeeded:");
        ASSERT_TRUE(testsupport::spinUntil([&] { return !log->of(added, info.id()).isEmpty(); }, 60000))
            << "heard:\n" << log->summary().toStdString() << "\n" << daemon->logText().toStdString();
        EXPECT_EQ(log->of(added, info.id()).first().value(QStringLiteral("param2")), QVariant(true)) << info.id().toStdString();
    }

    // The plan's failures as the daemon answers a client: path to message.
    QMap<QString, QString> failuresOf(const QString &planId) const
    {
        TLDaemonCommandsClient client(*connection);
        const TLDaemonCommandsClient::CallResult result = client.callMember(QStringLiteral("queryFailedTransfers_"), {planId});
        QMap<QString, QString> failures;
        if (result.isError())
            return failures;
        const QVariantMap byPath = result.value().toMap();
        for (auto it = byPath.cbegin(); it != byPath.cend(); ++it)
            if (const std::unique_ptr<TLErrorInfo> error = TLCoder::decodeAs<TLErrorInfo>(it.value()))
                failures.insert(it.key(), error->message());
        return failures;
    }

    std::unique_ptr<daemonplans::DaemonNotificationLog> log;
};
