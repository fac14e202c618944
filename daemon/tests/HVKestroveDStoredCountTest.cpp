// The daemon program started again over a catalogue whose Statistics row no longer matches its
// files (the row written by hand while the daemon was stopped with the plan paused, as a row lost
// or written before a crash leaves it): once resumed, a verify that finds nothing to transfer
// takes the catalogue's count of the files stored, and the plan says it is up to date again.

#include "daemon/tests/DaemonTreeTest.h"

#include <sqlite3.h>

namespace {

// Sets the stored files count of the catalogue's Statistics row; false when it cannot be written.
bool writeStoredCount(const QString &catalogue, quint32 count)
{
    sqlite3 *db = nullptr;
    bool written = false;
    if (sqlite3_open_v2(QFile::encodeName(catalogue).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        const QByteArray sql = "UPDATE Statistics SET StoredFilesCount = " + QByteArray::number(count);
        written = sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK && sqlite3_changes(db) == 1;
    }
    sqlite3_close(db);
    return written;
}

class HVKestroveDStoredCountTest : public DaemonTreeTest {};

TEST_F(HVKestroveDStoredCountTest, AStaleStoredCountIsTakenFromTheCatalogueByTheNextVerify)
{
    const TLBackupPlanInfo info = newFolderPlan(QStringLiteral("Counted"));
    writeFile(QStringLiteral("sources/Counted/first.txt"), "first\n");
    writeFile(QStringLiteral("sources/Counted/folder/second.txt"), "second\n");
    constexpr quint32 kFiles = 3;
    addPlanAsRoot(info);
    const auto storedAndUpToDate = [&] {
        const std::unique_ptr<TLBackupPlanProperties> properties = propertiesOf(info.id());
        return isUpToDate(properties.get()) && properties->storedFilesCount() == kFiles;
    };
    // How long a backup of a few files may take on a busy machine.
    constexpr int kBoundMs = 120000;
    ASSERT_TRUE(testsupport::spinUntil(storedAndUpToDate, kBoundMs)) << daemon->logText().right(4000).toStdString();

    // A lost row reads 0, which keeps the plan from being up to date; a count above the
    // catalogue's (files since gone from it) would stay shown.
    const struct {
        const char *name;
        quint32 written;
    } cases[] = {{"lost row", 0}, {"count above the catalogue's", kFiles + 1000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Paused, the plan starts no transfer run whose end would mend the count: only the
        // verify's walk is left to.
        ASSERT_TRUE(daemonplans::callForReply(*connection, QStringLiteral("pause_"), {info.id()}).isEmpty());
        ASSERT_EQ(daemon->stop(), 0) << daemon->standardErrorText().right(4000).toStdString();
        ASSERT_TRUE(writeStoredCount(catalogueOf(info), c.written));
        ASSERT_TRUE(daemon->start());
        ASSERT_TRUE(daemon->waitForStartupDone()) << daemon->logText().right(4000).toStdString();
        const std::unique_ptr<TLBackupPlanProperties> started = propertiesOf(info.id());
        ASSERT_TRUE(started);
        EXPECT_EQ(started->storedFilesCount(), c.written) << "the daemon did not start from the row written";

        for (const char *member : {"resume_", "verifyBackupPlan_"}) {
            const QString refused = daemonplans::callForReply(*connection, QString::fromLatin1(member), {info.id()});
            ASSERT_TRUE(refused.isEmpty()) << member << ": " << refused.toStdString();
        }
        const bool mended = testsupport::spinUntil(storedAndUpToDate, kBoundMs);
        const std::unique_ptr<TLBackupPlanProperties> last = propertiesOf(info.id());
        EXPECT_TRUE(mended) << "last seen: " << (last ? last->description().toStdString() : std::string("no properties")) << "\n"
                            << daemon->logText().right(4000).toStdString();
    }
}

} // namespace
