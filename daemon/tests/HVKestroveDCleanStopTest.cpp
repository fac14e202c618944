// The daemon program stopped cleanly (SIGTERM) after a first backup: each plan's catalogue is
// merged into its database file (no write-ahead log left with pages in it), so a copy of the
// ".db" file alone holds the plan's rows, and the stop logs no error: the threads it ends are
// not failing.

#include "daemon/tests/DaemonTreeTest.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sqlite3.h>

namespace {

using testsupport::TreeGenerator;

// The rows of the Files table of the database at path, opened alone (no -wal beside it); -1
// when it cannot be read.
qint64 fileRowsOf(const QString &path)
{
    sqlite3 *db = nullptr;
    qint64 rows = -1;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM Files", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            rows = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return rows;
}

// The error lines of the log from the stop's first step on (the run before may log errors of
// its own: the test installs no file watcher, and the destination's name probe fails by design).
QStringList errorLinesOfStop(const QString &log)
{
    static const QRegularExpression errorLine(QStringLiteral("^\\S+ \\S+ \\[\\d+:\\d+\\] ERROR "));
    QStringList found;
    bool stopping = false;
    for (const QString &line : log.split(u'\n')) {
        stopping = stopping || line.contains(QStringLiteral(" - Stopping: "));
        if (stopping && errorLine.match(line).hasMatch())
            found.append(line);
    }
    return found;
}

class HVKestroveDCleanStopTest : public DaemonTreeTest {};

TEST_F(HVKestroveDCleanStopTest, AStopMergesTheCatalogueIntoItsFileAndLogsNoError)
{
    generator = std::make_unique<TreeGenerator>(treeSeed());
    const TLBackupPlanInfo info = treePlan(QStringLiteral("CleanStop"));
    testsupport::TreeShape shape;
    shape.folders = 4;
    shape.files = 40;
    shape.specialEntries = false;
    const TreeGenerator::Made made = generator->generate(sourceOf(info.name()), shape);
    ASSERT_TRUE(made.errors.isEmpty()) << made.errors.join(u", ").toStdString();
    addPlanAsRoot(info);
    const testsupport::ComparisonResult compared = waitUntilBackedUp(info, {});
    ASSERT_TRUE(compared.matches()) << compared.summary().toStdString() << "\n" << daemon->logText().right(4000).toStdString();

    ASSERT_EQ(daemon->stop(), 0) << daemon->standardErrorText().right(4000).toStdString();

    // The plan's catalogue and the daemon's shared databases.
    const QString catalogue = catalogueOf(info);
    const QString folder = NSCommonTolvaneLocations::tolvanePennantDBFolder() + u'/';
    for (const QString &database : QStringList{catalogue, folder + NSCommonTolvaneLocations::tolvanePennantMasterDBName(),
                                    folder + NSCommonTolvaneLocations::tolvanePennantDirectoryMappingDBName()}) {
        const QFileInfo wal(database + QStringLiteral("-wal"));
        EXPECT_TRUE(!wal.exists() || wal.size() == 0) << wal.size() << " bytes left in " << wal.filePath().toStdString();
    }
    // A copy of the database file alone, as a backup of the daemon's state folder takes it.
    const QString copy = tempPath(QStringLiteral("catalogue-copy.db"));
    ASSERT_TRUE(QFile::copy(catalogue, copy)) << catalogue.toStdString();
    EXPECT_GE(fileRowsOf(copy), qint64(made.files.size())) << made.files.size() << " files backed up";

    const QString log = daemon->logText();
    ASSERT_TRUE(log.contains(QStringLiteral(" - Stopped\n"))) << log.right(4000).toStdString();
    const QStringList errors = errorLinesOfStop(log);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
}

} // namespace
