// The daemon program killed (SIGKILL) at random points of a first backup and of a round of
// edits, and started again over the same state each time: the catalogue stays whole, no current
// copy on the destination ever differs from its source, and the re-run ends with a backup that
// matches the sources and holds no version more than the edits made.
//
// KESTROVE_CRASH_KILLS sets the number of kills in each phase (default 2); KESTROVE_TREE_SEED
// repeats a run's tree, edits and kill points.

#include "daemon/tests/DaemonTreeTest.h"
#include "testsupport/FileHelpers.h"

#include <QFile>
#include <QHash>

#include <random>

namespace {

using testsupport::BackupTree;
using testsupport::TreeGenerator;

// What "PRAGMA integrity_check" answers on a catalogue file, opened as the daemon opens it.
QString integrityOf(const QString &catalogue)
{
    sqlite3 *db = nullptr;
    QString answer = QStringLiteral("cannot open");
    if (sqlite3_open_v2(QFile::encodeName(catalogue).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt *statement = nullptr;
        answer.clear();
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK)
            while (sqlite3_step(statement) == SQLITE_ROW)
                answer += QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
        else
            answer = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return answer;
}

class HVKestroveDCrashTest : public DaemonTreeTest {
protected:
    static int killsPerPhase()
    {
        const QByteArray set = qgetenv("KESTROVE_CRASH_KILLS");
        return set.isEmpty() ? 2 : set.toInt();
    }

    // Waits a random time, kills the daemon, checks what it left and starts it again.
    void killAndRestart(const TLBackupPlanInfo &info, std::mt19937_64 &random, int lowMs, int highMs, const char *phase)
    {
        const int delay = std::uniform_int_distribution<int>(lowMs, highMs)(random);
        testsupport::spinUntil([] { return false; }, delay);
        daemon->kill9();
        ++kills;
        std::cout << phase << ": killed after " << delay << " ms" << std::endl;
        EXPECT_EQ(integrityOf(catalogueOf(info)), QStringLiteral("ok")) << phase;
        const QStringList differing = BackupTree(planFolderOf(info)).differingCurrentCopies(sourceOf(info.name()), beforeEdits);
        EXPECT_TRUE(differing.isEmpty()) << phase << ": " << differing.join(u'\n').toStdString();
        ASSERT_TRUE(daemon->start());
        ASSERT_TRUE(daemon->waitForStartupDone()) << daemon->logText().right(4000).toStdString();
    }

    int kills = 0;
    QHash<QString, QByteArray> beforeEdits;  // the edited files' contents before the edit round
};

TEST_F(HVKestroveDCrashTest, KilledDuringTheFirstBackupAndAnEditRoundItEndsWithAWholeBackup)
{
    const quint64 seed = treeSeed();
    std::mt19937_64 random(seed);
    generator = std::make_unique<TreeGenerator>(seed);
    const TLBackupPlanInfo info = treePlan(QStringLiteral("Crash"));
    const QString root = sourceOf(info.name());
    testsupport::TreeShape shape;
    shape.folders = 40;
    shape.files = 600;
    const TreeGenerator::Made made = generator->generate(root, shape);
    ASSERT_TRUE(made.errors.isEmpty()) << made.errors.join(u", ").toStdString();

    addPlanAsRoot(info);
    for (int i = 0; i < killsPerPhase(); ++i) {
        killAndRestart(info, random, 500, 8000, "first backup");
        if (HasFatalFailure())
            return;
    }
    BackupTree::Options options;
    testsupport::ComparisonResult compared = waitUntilBackedUp(info, options, 90000);
    ASSERT_TRUE(compared.matches()) << compared.summary().toStdString() << "\n" << daemon->logText().right(4000).toStdString();
    EXPECT_EQ(compared.versions, compared.files) << "a version more than the files";
    // An upload killed between naming its finished copy and renaming it over the current one
    // leaves that temporary file; counted, not failed.
    int temporaries = compared.temporaries;

    // A round of edits, each file changed in size so that every one needs a new version.
    QStringList edited;
    for (const QString &file : made.files)
        if (!file.startsWith(QStringLiteral("special entries")) && edited.size() < 40)
            edited << root + u'/' + file;
    for (const QString &file : std::as_const(edited)) {
        beforeEdits.insert(file, testsupport::fileContents(file));
        ASSERT_TRUE(TreeGenerator::writeBytes(file, "edited\n", true));
    }
    ASSERT_TRUE(daemonplans::callForReply(*connection, QStringLiteral("verifyBackupPlan_"), {info.id()}).isEmpty());
    for (int i = 0; i < killsPerPhase(); ++i) {
        killAndRestart(info, random, 100, 2500, "edit round");
        if (HasFatalFailure())
            return;
        daemonplans::callForReply(*connection, QStringLiteral("verifyBackupPlan_"), {info.id()});
    }
    compared = waitUntilBackedUp(info, options, 90000);
    ASSERT_TRUE(compared.matches()) << compared.summary().toStdString() << "\n" << daemon->logText().right(4000).toStdString();
    temporaries = compared.temporaries;
    EXPECT_EQ(compared.versions, compared.files + edited.size()) << "versions other than one per edit";
    const BackupTree tree(planFolderOf(info));
    for (const QString &file : std::as_const(edited)) {
        EXPECT_EQ(BackupTree::versionsOf(tree.destinationOf(file)).size(), 2) << file.toStdString();
    }
    std::cout << kills << " kills survived, " << temporaries << " temporary files left" << std::endl;
}

} // namespace
