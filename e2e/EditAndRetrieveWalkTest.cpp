// Edits and a retrieve, as a person meets them: the installed suite with the maker's simulated
// drive, a home backed up from the main window's Backup screen, then a file edited, one removed
// and one added; the backup catches up; the Retrieve screen brings an earlier version back.

#include "e2e/DriveWalkTest.h"
#include "testsupport/BackupComparison.h"
#include "testsupport/CoreApplication.h"

#include <QElapsedTimer>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>

namespace e2e {
namespace {

using Element = AccessibleTree::Element;

class EditAndRetrieveWalkTest : public DriveWalkTest {
protected:
    EditAndRetrieveWalkTest() : DriveWalkTest(true) {}

    // A file written with its modification time, as an editor saves it (a new file renamed over).
    static void write(const QString &path, const QByteArray &bytes, qint64 seconds, mode_t mode = 0644)
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        const QByteArray staged = QFile::encodeName(path + QStringLiteral(".saving"));
        QFile file(QString::fromLocal8Bit(staged));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
        file.close();
        ASSERT_EQ(::chmod(staged.constData(), mode), 0);
        const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, staged.constData(), times, 0), 0);
        ASSERT_EQ(::rename(staged.constData(), QFile::encodeName(path).constData()), 0);
    }
    static QByteArray contents(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

// Backed up from the Backup screen's Run; a file edited, one removed, one added: the plans catch
// up, on the drive and in the daemon's state. On the Retrieve screen a new retrieve folder is typed
// and confirmed; the edited file's Version 1 comes back with its bytes, mode and time; retrieved
// again over a newer file of the person's, the question comes and Skip leaves that file whole.
TEST_F(EditAndRetrieveWalkTest, AnEditedFilesEarlierVersionComesBackAndAFileInTheWayIsAskedAbout)
{
    const QString documents = suite.home() + QStringLiteral("/Documents");
    write(documents + QStringLiteral("/notes.txt"), "first draft\n", 1600000000, 0640);
    write(documents + QStringLiteral("/Letters/to ann.txt"), "Dear Ann,\n", 1600000100);
    write(documents + QStringLiteral("/Letters/old.txt"), "to be thrown away\n", 1600000200);
    // Beside them, a generated folder with the special entries.
    ASSERT_NO_FATAL_FAILURE(seedHome({QStringLiteral("Documents/Archive")}, 87));

    std::unique_ptr<ProgramRun> program;
    std::optional<AccessibleTree> shownTree;
    ASSERT_NO_FATAL_FAILURE(openMainWindow(program, shownTree));
    AccessibleTree &tree = *shownTree;

    // The Backup screen: the home counted, then Run backs it up to the drive.
    // The window ignores a tab's click while a page still fades in: a person whose click did
    // nothing clicks again.
    ASSERT_TRUE(clickUntil(tree, QStringLiteral("Backup"), [&] { return tree.waitFor(QStringLiteral("Run"), 0).has_value(); }, 3000, 60000))
        << tree.describe().toStdString();
    ASSERT_TRUE(testsupport::spinUntil([&] { return !tree.waitFor(QStringLiteral("Finding files…"), 0); }, 120000, 500)) << tree.describe().toStdString();
    EXPECT_TRUE(screen->save(QStringLiteral("edit-walk-backup")));
    ASSERT_NO_FATAL_FAILURE(click(tree, QStringLiteral("Run")));
    // A click that lands while the screen's page still fades in is ignored (on a busy machine the
    // fade outlasts the tally): a person who sees nothing start clicks Run again.
    QElapsedTimer sinceRun;
    sinceRun.start();
    ASSERT_TRUE(testsupport::spinUntil([&] {
        if (!planStates().isEmpty())
            return true;
        if (sinceRun.elapsed() > 15000) {
            click(tree, QStringLiteral("Run"));
            sinceRun.restart();
        }
        return false;
    }, 120000, 500)) << suite.daemon().logText().right(3000).toStdString();
    const auto stored = [&] {
        const QString folder = planFolder(QStringLiteral("Documents"));
        if (folder.isEmpty())
            return false;
        const testsupport::ComparisonResult result = testsupport::BackupTree(folder).compare(documents, {});
        return result.matches() && result.files > 0;
    };
    ASSERT_TRUE(testsupport::spinUntil(stored, 240000, 1000)) << suite.daemon().logText().right(3000).toStdString();
    ASSERT_TRUE(testsupport::spinUntil([&] { return plansUpToDate(); }, 120000, 500)) << suite.daemon().logText().right(3000).toStdString();
    EXPECT_TRUE(tree.waitFor(QStringLiteral("Your files are backed up."))) << tree.describe().toStdString() << program->output().right(6000).toStdString();
    EXPECT_TRUE(screen->save(QStringLiteral("edit-walk-backed-up")));

    // Versions are named to the second: the edits come in a later one.
    const qint64 backedUpAt = QDateTime::currentSecsSinceEpoch();
    ASSERT_TRUE(testsupport::spinUntil([&] { return QDateTime::currentSecsSinceEpoch() > backedUpAt; }, 5000, 50));
    const QString notes = documents + QStringLiteral("/notes.txt");
    // Saved with a new mode, which the stored copy and its version record take.
    write(notes, "second draft, longer\n", 1600003600, 0600);
    ASSERT_TRUE(QFile::remove(documents + QStringLiteral("/Letters/old.txt")));
    write(documents + QStringLiteral("/Letters/to carl.txt"), "Dear Carl,\n", 1600000300);
    // The backup catches up: the drive holds the edited and the added file, and the daemon's plans
    // are up to date again.
    // The removed file's backup stays, with its versions; the edited one has two.
    const testsupport::BackupTree backup(planFolder(QStringLiteral("Documents")));
    testsupport::BackupTree::Options kept;
    kept.keptDeleted << documents + QStringLiteral("/Letters/old.txt");
    testsupport::ComparisonResult compared;
    const auto caughtUp = [&] {
        compared = backup.compare(documents, kept);
        return compared.matches() && compared.files > 0 && plansUpToDate();
    };
    ASSERT_TRUE(testsupport::spinUntil(caughtUp, 180000, 500))
        << compared.summary().toStdString() << planStates().join(u'\n').toStdString() << suite.daemon().logText().right(1500).toStdString();
    EXPECT_EQ(testsupport::BackupTree::versionsOf(backup.destinationOf(notes)).size(), 2);
    // The window says so again.
    EXPECT_TRUE(tree.waitFor(QStringLiteral("Your files are backed up."))) << tree.describe().toStdString() << program->output().right(6000).toStdString();
    EXPECT_TRUE(screen->save(QStringLiteral("edit-walk-caught-up")));

    ASSERT_NO_FATAL_FAILURE(click(tree, QStringLiteral("Retrieve")));
    ASSERT_TRUE(tree.waitFor(QStringLiteral("Where should retrieved files go?"), 30000)) << tree.describe().toStdString();
    EXPECT_TRUE(screen->save(QStringLiteral("edit-walk-retrieve")));

    // The retrieve folder chosen by its radio button, "~/Retrieved" typed in its field, applied.
    const std::optional<Element> retrieveFolder = tree.waitFor([](const Element &e) { return e.text.startsWith(QLatin1String("Retrieve folder\n")); });
    ASSERT_TRUE(retrieveFolder) << tree.describe().toStdString();
    const auto besideOf = [&](const Element &of, const char *role) {
        return tree.first([&](const Element &e) {
            return e.roleName == QLatin1String(role) && e.extents.right() < of.extents.left() && std::abs(e.extents.center().y() - of.extents.center().y()) < of.extents.height();
        });
    };
    const std::optional<Element> radio = besideOf(*retrieveFolder, "radio button");
    ASSERT_TRUE(radio) << tree.describe().toStdString();
    screen->click(radio->extents.center());
    const std::optional<Element> browse = tree.waitFor(QStringLiteral("Browse…"));
    ASSERT_TRUE(browse) << tree.describe().toStdString();
    const std::optional<Element> field = besideOf(*browse, "text");
    ASSERT_TRUE(field) << tree.describe().toStdString();
    // The folder must exist: the person makes a new one first.
    ASSERT_TRUE(QDir().mkpath(suite.home() + QStringLiteral("/Retrieved")));
    screen->click(field->extents.center());
    screen->key("a", true);
    screen->type(QStringLiteral("~/Retrieved"));
    ASSERT_TRUE(tree.waitFor([&](const Element &e) { return e.text == QLatin1String("~/Retrieved"); }, 10000)) << tree.describe().toStdString();
    ASSERT_NO_FATAL_FAILURE(click(tree, QStringLiteral("Apply")));
    std::optional<XScreen::Window> dialog;
    ASSERT_TRUE(testsupport::spinUntil([&] {
        for (const XScreen::Window &w : screen->windowsOf(program->pid()))
            if (w.frame.width() < 1000)
                dialog = w;
        return dialog.has_value();
    }, 30000, 100)) << tree.describe().toStdString();
    EXPECT_TRUE(screen->save(QStringLiteral("edit-walk-retrieve-folder-asked")));
    const std::optional<Element> goOn = tree.first([&](const Element &e) { return e.name == QLatin1String("Continue") && dialog->frame.contains(e.extents); });
    ASSERT_TRUE(goOn) << tree.describe().toStdString();
    screen->click(goOn->extents.center());
    EXPECT_TRUE(tree.waitFor([](const Element &e) { return e.text.startsWith(QLatin1String("Files will be retrieved to:\n")) && e.text.endsWith(QLatin1String("/Retrieved")); }, 20000))
        << tree.describe().toStdString();

    // The files: the edited file with its earlier version.
    ASSERT_NO_FATAL_FAILURE(click(tree, QStringLiteral("Select Files")));
    ASSERT_TRUE(tree.waitFor(QStringLiteral("Start Retrieving"), 30000)) << tree.describe().toStdString();
    EXPECT_TRUE(screen->save(QStringLiteral("edit-walk-retrieve-files")));
    ASSERT_NO_FATAL_FAILURE(click(tree, QStringLiteral("Documents")));
    const auto item = [&](const QString &name) {
        return tree.waitFor([&](const Element &e) { return e.roleName == QLatin1String("tree item") && e.name == name; }, 30000);
    };
    // A row's disclosure triangle lies left of its item, its box at the item's start.
    const auto open = [&](const QString &name) {
        const std::optional<Element> row = item(name);
        EXPECT_TRUE(row) << name.toStdString() << '\n' << tree.describe().toStdString();
        if (row)
            screen->click(QPoint(row->extents.left() - 10, row->extents.center().y()));
    };
    const auto tick = [&](const QString &name) {
        const std::optional<Element> row = item(name);
        EXPECT_TRUE(row) << name.toStdString() << '\n' << tree.describe().toStdString();
        if (row)
            screen->click(QPoint(row->extents.left() + 9, row->extents.center().y()));
    };
    ASSERT_NO_FATAL_FAILURE(open(QStringLiteral("Documents")));
    ASSERT_NO_FATAL_FAILURE(open(QStringLiteral("notes.txt")));
    ASSERT_TRUE(item(QStringLiteral("Version 1"))) << "the edited file has its earlier version\n" << tree.describe().toStdString();
    ASSERT_NO_FATAL_FAILURE(tick(QStringLiteral("notes.txt")));
    ASSERT_NO_FATAL_FAILURE(tick(QStringLiteral("Version 1")));
    EXPECT_TRUE(screen->save(QStringLiteral("edit-walk-retrieve-version")));
    ASSERT_NO_FATAL_FAILURE(click(tree, QStringLiteral("Start Retrieving")));
    ASSERT_TRUE(tree.waitFor(QStringLiteral("Retrieve accomplished."), 120000)) << tree.describe().toStdString();
    EXPECT_TRUE(screen->save(QStringLiteral("edit-walk-retrieved")));
    // The earlier version's bytes, mode and time, under the file's own name.
    const QString retrieved = suite.home() + QStringLiteral("/Retrieved/Documents/notes.txt");
    EXPECT_EQ(contents(retrieved), QByteArray("first draft\n"));
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(retrieved).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(status.st_mtime, 1600000000);

    // A newer file of the person's in the way: the retrieve asks first, and Skip leaves it whole.
    write(retrieved, "my own newer notes\n", 1700000000, 0600);
    ASSERT_NO_FATAL_FAILURE(click(tree, QStringLiteral("Start Retrieving")));
    const std::optional<Element> skip = tree.waitFor(QStringLiteral("Skip"), 60000);
    ASSERT_TRUE(skip) << tree.describe().toStdString();
    EXPECT_TRUE(tree.waitFor(QStringLiteral("Overwrite"), 0)) << tree.describe().toStdString();
    EXPECT_TRUE(screen->save(QStringLiteral("edit-walk-retrieve-asked")));
    screen->click(skip->extents.center());
    ASSERT_TRUE(testsupport::spinUntil([&] { return !tree.waitFor(QStringLiteral("Skip"), 0); }, 30000, 200)) << tree.describe().toStdString();
    ASSERT_TRUE(tree.waitFor(QStringLiteral("Retrieve accomplished."), 120000)) << tree.describe().toStdString();
    EXPECT_TRUE(screen->save(QStringLiteral("edit-walk-skipped")));
    EXPECT_EQ(contents(retrieved), QByteArray("my own newer notes\n"));
    ASSERT_EQ(::stat(QFile::encodeName(retrieved).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(status.st_mtime, 1700000000);
    EXPECT_EQ(QDir(suite.home() + QStringLiteral("/Retrieved/Documents")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("notes.txt")})
        << "nothing else came back";

    // The walk's memory, just before the person quits the application.
    printPeakMemory("the application after the edit-and-retrieve walk", *program);
    for (const XScreen::Window &window : screen->windowsOf(program->pid()))
        if (window.frame.width() >= 1000)
            screen->close(window.id);
    ASSERT_TRUE(program->waitForExit()) << program->output().toStdString();
    EXPECT_EQ(program->exitCode(), 0) << program->output().toStdString();
}

} // namespace
} // namespace e2e
