// The daemon program killed (SIGKILL) during a first backup and a round of edits, and started
// again over the same state each time: the catalogue stays whole, no current copy on the
// destination ever differs from its source, and the re-run ends with a backup that matches the
// sources and holds no version more than the edits made.
//
// Each kill comes at a state the plan reports (its walk under way, the walk over with files
// still pending, uploads under way, a verify's walk) or after a random time, in turn, so that
// every state a restart must resume from is met.
//
// KESTROVE_CRASH_KILLS sets the number of kills in each phase (default 4); KESTROVE_CRASH_FILES
// the number of files of the tree (default 2,000); KESTROVE_TREE_SEED repeats a run's tree,
// edits and kill points.

#include "daemon/tests/DaemonTreeTest.h"
#include "testsupport/FileHelpers.h"

#include <QFile>
#include <QHash>

#include <algorithm>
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

// Where a kill comes: when the plan reports a state, or after a random time.
enum class KillPoint { Walking, WalkDoneWithFilesPending, Uploading, Verifying, ByTime };

const char *nameOf(KillPoint point)
{
    switch (point) {
    case KillPoint::Walking: return "walking";
    case KillPoint::WalkDoneWithFilesPending: return "walk done with files pending";
    case KillPoint::Uploading: return "uploading";
    case KillPoint::Verifying: return "verifying";
    case KillPoint::ByTime: return "by time";
    }
    return "?";
}

bool isAt(KillPoint point, const TLBackupPlanProperties &properties)
{
    switch (point) {
    case KillPoint::Walking:
    case KillPoint::Verifying:
        return properties.scanState() != 0;
    case KillPoint::WalkDoneWithFilesPending:
        return properties.scanState() == 0 && properties.pendingFilesCount() > 0;
    case KillPoint::Uploading:
        return properties.backupState() == 1 && properties.storedFilesCount() > 0 && properties.pendingFilesCount() > 0;
    case KillPoint::ByTime:
        return true;
    }
    return false;
}

class HVKestroveDCrashTest : public DaemonTreeTest {
protected:
    static int fromEnvironment(const char *name, int otherwise)
    {
        const QByteArray set = qgetenv(name);
        return set.isEmpty() ? otherwise : set.toInt();
    }
    static int killsPerPhase() { return fromEnvironment("KESTROVE_CRASH_KILLS", 4); }

    // Kills the daemon at `point` (after a random time in [lowMs, highMs] for ByTime, else as
    // soon as the plan reports the state, polled every few milliseconds), checks what it left and
    // starts it again. False when the plan was up to date before the point came (a verify's
    // walk excepted, which comes once asked for): nothing was killed.
    bool killAndRestart(const TLBackupPlanInfo &info, std::mt19937_64 &random, KillPoint point, int lowMs, int highMs,
                        const char *phase)
    {
        QElapsedTimer waited;
        waited.start();
        QString seen;
        if (point == KillPoint::ByTime) {
            const int delay = std::uniform_int_distribution<int>(lowMs, highMs)(random);
            testsupport::spinUntil([] { return false; }, delay);
            seen = QStringLiteral("%1 ms").arg(delay);
        } else {
            // A random delay past the state's first sight spreads the kills over it: up to highMs
            // into a walk, up to lowMs into the others.
            // The walk's end counts only after the walk was seen: a plan that starts again with
            // files pending reports no scan for a moment before its walk begins.
            bool reached = false;
            bool sawWalk = false;
            while (!reached && waited.elapsed() < stateBoundMs) {
                const std::unique_ptr<TLBackupPlanProperties> properties = propertiesOf(info.id());
                sawWalk = sawWalk || (properties && properties->scanState() != 0);
                if (properties && isAt(point, *properties) && (point != KillPoint::WalkDoneWithFilesPending || sawWalk)) {
                    reached = true;
                    seen = properties->description();
                } else if (point != KillPoint::Verifying && isUpToDate(properties.get())) {
                    // (A verify asked for leaves the plan up to date until its walk begins.)
                    std::cout << phase << ": up to date before " << nameOf(point) << std::endl;
                    return false;
                } else {
                    testsupport::spinUntil([] { return false; }, 5);
                }
            }
            if (!reached) {
                ADD_FAILURE() << phase << ": the plan never reached " << nameOf(point);
                return false;
            }
            const int spread = point == KillPoint::Walking ? highMs : lowMs;
            testsupport::spinUntil([] { return false; }, std::uniform_int_distribution<int>(0, spread)(random));
        }
        daemon->kill9();
        ++kills;
        std::cout << phase << ": killed " << nameOf(point) << " after " << waited.elapsed() << " ms ("
                  << seen.left(300).toStdString() << ")" << std::endl;
        EXPECT_EQ(integrityOf(catalogueOf(info)), QStringLiteral("ok")) << phase;
        const QStringList differing = BackupTree(planFolderOf(info)).differingCurrentCopies(sourceOf(info.name()), beforeEdits);
        EXPECT_TRUE(differing.isEmpty()) << phase << ": " << differing.join(u'\n').toStdString();
        EXPECT_TRUE(daemon->start());
        EXPECT_TRUE(daemon->waitForStartupDone()) << daemon->logText().right(4000).toStdString();
        return true;
    }

    int kills = 0;
    int stateBoundMs = 120000; // how long a state may take to come on a busy machine
    QHash<QString, QByteArray> beforeEdits;  // the edited files' contents before the edit round
};

// Killed as soon as the walk of a first backup is over with files still pending, the restarted
// daemon goes on with the uploads: no walk is due any more, so nothing but the catalogue's
// pending rows tells it that work is left.
TEST_F(HVKestroveDCrashTest, KilledOnceTheFirstWalkEndedWithFilesPendingTheUploadsResume)
{
    const quint64 seed = treeSeed();
    std::mt19937_64 random(seed);
    generator = std::make_unique<TreeGenerator>(seed);
    const TLBackupPlanInfo info = treePlan(QStringLiteral("WalkDone"));
    testsupport::TreeShape shape;
    shape.folders = 60;
    shape.files = 6000;
    shape.specialEntries = false;
    const TreeGenerator::Made made = generator->generate(sourceOf(info.name()), shape);
    ASSERT_TRUE(made.errors.isEmpty()) << made.errors.join(u", ").toStdString();

    addPlanAsRoot(info);
    ASSERT_TRUE(killAndRestart(info, random, KillPoint::WalkDoneWithFilesPending, 0, 0, "first backup"));
    if (HasFatalFailure())
        return;
    BackupTree::Options options;
    const testsupport::ComparisonResult compared = waitUntilBackedUp(info, options, 120000);
    ASSERT_TRUE(compared.matches()) << compared.summary().toStdString() << "\n" << daemon->logText().right(4000).toStdString();
    EXPECT_EQ(compared.versions, compared.files) << "a version more than the files";
}

TEST_F(HVKestroveDCrashTest, KilledDuringTheFirstBackupAndAnEditRoundItEndsWithAWholeBackup)
{
    const quint64 seed = treeSeed();
    std::mt19937_64 random(seed);
    generator = std::make_unique<TreeGenerator>(seed);
    const TLBackupPlanInfo info = treePlan(QStringLiteral("Crash"));
    const QString root = sourceOf(info.name());
    testsupport::TreeShape shape;
    shape.files = fromEnvironment("KESTROVE_CRASH_FILES", 2000);
    shape.folders = std::max(40, shape.files / 100);
    const TreeGenerator::Made made = generator->generate(root, shape);
    ASSERT_TRUE(made.errors.isEmpty()) << made.errors.join(u", ").toStdString();

    // How long the backup, or a state of it, may take on a busy machine, with a large tree.
    const int bound = std::max(90000, shape.files * 10);
    stateBoundMs = std::max(stateBoundMs, bound);
    addPlanAsRoot(info);
    // A third of the kills (at least one) during the walk, which a restart begins again; then one
    // once it is over with files pending, then uploads and random times in turn. A point the plan
    // is past already (an up-to-date plan) ends the phase.
    const int planned = killsPerPhase();
    const int walking = std::max(1, planned / 3);
    for (int i = 0; i < planned; ++i) {
        const KillPoint point = i < walking    ? KillPoint::Walking
                                : i == walking ? KillPoint::WalkDoneWithFilesPending
                                : (i - walking) % 2 ? KillPoint::Uploading
                                                    : KillPoint::ByTime;
        if (!killAndRestart(info, random, point, 200, 8000, "first backup") || HasFailure())
            break;
    }
    if (HasFailure())
        return;
    BackupTree::Options options;
    testsupport::ComparisonResult compared = waitUntilBackedUp(info, options, bound);
    ASSERT_TRUE(compared.matches()) << compared.summary().toStdString() << "\n" << daemon->logText().right(4000).toStdString();
    EXPECT_EQ(compared.versions, compared.files) << "a version more than the files";
    // An upload killed between naming its finished copy and renaming it over the current one
    // leaves that temporary file; counted, not failed.
    int temporaries = compared.temporaries;

    // A round of edits, each file changed in size so that every one needs a new version; one file
    // in 50 of a large tree, so that its uploads last long enough to be killed.
    QStringList edited;
    const int edits = std::max(40, shape.files / 50);
    for (const QString &file : made.files)
        if (!file.startsWith(QStringLiteral("special entries")) && edited.size() < edits)
            edited << root + u'/' + file;
    for (const QString &file : std::as_const(edited)) {
        beforeEdits.insert(file, testsupport::fileContents(file));
        ASSERT_TRUE(TreeGenerator::writeBytes(file, "edited\n", true));
    }
    ASSERT_TRUE(daemonplans::callForReply(*connection, QStringLiteral("verifyBackupPlan_"), {info.id()}).isEmpty());
    // Each restart is followed by a verify, so a verify's walk comes again; the uploads of the
    // edits may be over before their point comes, and that point is then passed over.
    const KillPoint editRound[] = {KillPoint::Verifying, KillPoint::Uploading, KillPoint::ByTime};
    for (int i = 0; i < killsPerPhase(); ++i) {
        killAndRestart(info, random, editRound[i % 3], 100, 2500, "edit round");
        if (HasFailure())
            break;
        daemonplans::callForReply(*connection, QStringLiteral("verifyBackupPlan_"), {info.id()});
    }
    if (HasFailure())
        return;
    compared = waitUntilBackedUp(info, options, bound);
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
