/*
 * Runs real retrieves on small trees in a temporary directory and checks the files written, the
 * counters, the failed list and the log. The fixture lays out a source tree and a target that
 * already holds clashing names, then a test starts the controller and turns the main event loop
 * until its thread is done. That loop matters, because overwrite prompts raised by the retrieve
 * are answered on the main thread. Filter, bundle folder, user defaults and logger are shared by
 * the whole process, so the fixture sets the first three again for each test and the log channel
 * is removed by scope.
 */
#include "app/restore-browser/HVOutlineBrowserController.h"
#include "app/restore-browser/items/HVBackupLayout.h"
#include "app/restore-browser/items/HVTolvaneFSItem.h"

#include "engine/model/filters/TLFilterHomeFolder.h"
#include "logkit/FRLogger.h"
#include "platform/plist/PropertyList.h"
#include "platform/ui/UserDefaults.h"

#include "platform/ui/MainBundle.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/FileHelpers.h"
#include "testsupport/ImageExpectations.h"
#include "testsupport/Paths.h"
#include "testsupport/TempDirTest.h"

#include <QCoreApplication>
#include <QDir>
#include <QThread>

#include <gtest/gtest.h>

#include <QDirIterator>

#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace hvapp;

namespace {

// The logkit's lines while it lives, with their levels.
class RecordedLog : public ferrow::FRLoggerChannel {
public:
    // Keeps the level as a prefix, so a line reads "0 thread finished" or, for a warning, "2
    // Unable to ...". The tests compare these whole strings.
    void logMessage(const QString &message, const QString &, std::uint32_t, const ferrow::LogOrigin &, const QString &,
                    std::int32_t level) override
    {
        std::lock_guard lock(_mutex);
        _lines << QString::number(level) + u' ' + message;
    }
    // Returns a copy made under the lock, so a test can search it while other threads go on
    // logging.
    QStringList lines() const
    {
        std::lock_guard lock(_mutex);
        return _lines;
    }

private:
    // Mutable because the const lines() has to lock it too.
    mutable std::mutex _mutex;
    QStringList _lines;
};

// Registers the channel for the length of a scope. The member log is initialised before the
// constructor's body runs, although it is declared last, so addChannel() gets a real channel, and
// the destructor removes that same one.
struct LogScope {
    LogScope() { ferrow::FRLogger::instance().addChannel(log); }
    ~LogScope() { ferrow::FRLogger::instance().removeChannel(log); }
    std::shared_ptr<RecordedLog> log = std::make_shared<RecordedLog>();
};

// Each test starts from a source tree/docs with three files and a target out/docs where two of the
// names exist as files and the third as a folder.
class HVOutlineBrowserControllerTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        // The base set-up goes first, since the steps below work with paths in its temporary
        // directory.
        TempDirTest::SetUp();
        testsupport::ensureWidgetApplication();
        platform::ui::MainBundle::setFolder(testsupport::buildPath(QStringLiteral("app")));
        // Set on the class rather than on an item, so a value from an earlier test would otherwise
        // carry over.
        HVFileSystemItem::setFilter(QString());
        // The contents tell who wrote a file: "stored one.txt" comes from the source, "kept one"
        // was in the target before.
        for (const char *name : {"one.txt", "two.txt", "three.txt"})
            writeFile(QStringLiteral("tree/docs/") + QLatin1StringView(name), QByteArray("stored ") + name);
        writeFile(QStringLiteral("out/docs/one.txt"), "kept one");
        writeFile(QStringLiteral("out/docs/two.txt"), "kept two");
        // A folder named like a source file: the retrieve can't replace it with a file and has to
        // report it as failed.
        ASSERT_TRUE(QDir().mkpath(tempPath(QStringLiteral("out/docs/three.txt"))));
        // Moves the settings store into the temporary directory, so the restore folder stored by a
        // test goes there.
        platform::ui::UserDefaults::standard().setStorePath(tempPath(QStringLiteral("UserDefaults.plist")));
    }

    // The shown tree: the test tree, checked.
    std::unique_ptr<HVFileSystemItem> checkedTree() const
    {
        auto root = std::make_unique<HVTolvaneFSItem>(tempPath(QStringLiteral("tree")));
        // State 1 is the checked mark; the restore test reads it back from the controller's root
        // after the retrieve.
        root->updateState(1);
        return root;
    }

    void waitForTheEnd(HVOutlineBrowserController &controller)
    {
        // Spinning instead of blocking is required: a prompt waits for the main thread's event
        // loop, so a plain wait here would leave the retrieve stuck on it.
        ASSERT_TRUE(testsupport::spinUntil([&] { return !controller.isRestoreInProgress(); }, 60000));
        // The queued calls of the thread's end.
        QCoreApplication::processEvents();
    }

    // Builds a new list for each call, because the items are held by unique_ptr and cannot be
    // copied from one retrieve to the next.
    std::vector<std::unique_ptr<HVFileSystemItem>> allOfTree() const
    {
        std::vector<std::unique_ptr<HVFileSystemItem>> items;
        items.push_back(std::make_unique<HVTolvaneFSItem>(tempPath(QStringLiteral("tree"))));
        items.back()->setState(1);
        return items;
    }

    // Runs a retrieve to its end, the main thread answering prompts meanwhile.
    void retrieve(HVOutlineBrowserController &controller)
    {
        // The first retrieve is still running at the second call: out/docs already has clashing
        // files, and their prompt cannot be answered until the event loop turns below.
        ASSERT_TRUE(controller.threadedRestoreTo(tempPath(QStringLiteral("out")), allOfTree()));
        // One retrieve at a time.
        EXPECT_FALSE(controller.threadedRestoreTo(tempPath(QStringLiteral("out")), allOfTree()));
        // A failed ASSERT in this helper leaves the helper alone; the calling test goes on with
        // its own checks.
        ASSERT_TRUE(testsupport::spinUntil([&] { return !controller.isRestoreInProgress(); }, 60000));
        EXPECT_TRUE(controller.sideDetailInAccomplishedState());
    }
};

} // namespace

// Answer 3 skips the file, and true applies that to later clashes in the same retrieve. Two files
// clash, so one prompt shows that the choice was reused.
TEST_F(HVOutlineBrowserControllerTest, SkipWithUseThisChoiceAsksOnceAndTheFailedListNamesTheFolderInTheWay)
{
    HVOutlineBrowserController controller;
    QStringList asked;
    // Taken before the retrieve starts, to compare with the thread on which the prompt runs.
    const Qt::HANDLE mainThread = QThread::currentThreadId();
    bool onMainThread = true;
    controller.setOverwritePrompt([&](const QString &path) {
        asked << path;
        // Once false it stays false, so a single call on another thread is enough to fail the
        // check.
        onMainThread = onMainThread && QThread::currentThreadId() == mainThread;
        return HVOutlineBrowserController::OverwriteAnswer{3, true};
    });
    retrieve(controller);
    EXPECT_EQ(asked.size(), 1);
    EXPECT_TRUE(onMainThread);
    EXPECT_EQ(testsupport::fileContents(tempPath(QStringLiteral("out/docs/one.txt"))), QByteArray("kept one"));
    EXPECT_EQ(testsupport::fileContents(tempPath(QStringLiteral("out/docs/two.txt"))), QByteArray("kept two"));
    const HVOutlineBrowserController::Counters counters = controller.counters();
    EXPECT_EQ(counters.talliedFileCountMax, 2); // the folder in the way is not counted
    // Skipped files count as restored: both kept their contents, yet the count reaches the tallied
    // 2.
    EXPECT_EQ(counters.restoredFileCount, 2);
    EXPECT_EQ(counters.failedFileCount, 1);
    const QList<QVariantMap> failed = controller.failedFiles();
    ASSERT_EQ(failed.size(), 1);
    // The path is given from the root of the retrieved tree with a leading slash, not as the path
    // in the target.
    EXPECT_EQ(failed.first().value(QStringLiteral("path")).toString(), QStringLiteral("/docs/three.txt"));
    EXPECT_EQ(failed.first().value(QStringLiteral("error")).toString(), QStringLiteral("Unable to overwrite a directory with a file"));
    EXPECT_FALSE(failed.first().value(QStringLiteral("size")).toString().isEmpty());

    // The next retrieve asks again; overwrite replaces both.
    controller.setOverwritePrompt([&](const QString &path) {
        // The same list goes on collecting, so its size covers both retrieves.
        asked << path;
        return HVOutlineBrowserController::OverwriteAnswer{2, false};
    });
    retrieve(controller);
    // One prompt from the first retrieve plus two from this one: the earlier reuse of a choice has
    // ended, and false makes both files ask.
    EXPECT_EQ(asked.size(), 3);
    EXPECT_EQ(testsupport::fileContents(tempPath(QStringLiteral("out/docs/one.txt"))), QByteArray("stored one.txt"));
    EXPECT_EQ(testsupport::fileContents(tempPath(QStringLiteral("out/docs/two.txt"))), QByteArray("stored two.txt"));
}

// Answer 1 cancels. One prompt for two clashing files shows that the retrieve stopped there and
// did not go on to the second clash.
TEST_F(HVOutlineBrowserControllerTest, CancelInThePromptLeavesTheFileAndStops)
{
    HVOutlineBrowserController controller;
    int asked = 0;
    controller.setOverwritePrompt([&](const QString &) {
        ++asked;
        return HVOutlineBrowserController::OverwriteAnswer{1, false};
    });
    retrieve(controller);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(testsupport::fileContents(tempPath(QStringLiteral("out/docs/one.txt"))), QByteArray("kept one"));
    EXPECT_EQ(testsupport::fileContents(tempPath(QStringLiteral("out/docs/two.txt"))), QByteArray("kept two"));
    // The count is 1 although neither clashing file was replaced, so it does not mean that one
    // file was copied.
    EXPECT_EQ(controller.counters().restoredFileCount, 1);
}

// The retrieve needs an answer from the main thread, which destroys the controller instead.
// Destruction has to end the waiting retrieve; otherwise the test would hang or the file would
// change.
TEST_F(HVOutlineBrowserControllerTest, AControllerGoingAwayDuringAPromptEndsTheRetrieve)
{
    auto controller = std::make_unique<HVOutlineBrowserController>();
    bool prompted = false;
    controller->setOverwritePrompt([&](const QString &) {
        prompted = true;
        // Overwrite is the answer on purpose: had the prompt run, one.txt could no longer read
        // "kept one".
        return HVOutlineBrowserController::OverwriteAnswer{2, false};
    });
    ASSERT_TRUE(controller->threadedRestoreTo(tempPath(QStringLiteral("out")), allOfTree()));
    // The prompt is never run: no event loop turns before the controller goes.
    controller.reset();
    // Delivers whatever was still queued for the main thread, to show that a late prompt does not
    // reach the callback after the controller is gone.
    QCoreApplication::processEvents();
    EXPECT_FALSE(prompted);
    EXPECT_EQ(testsupport::fileContents(tempPath(QStringLiteral("out/docs/one.txt"))), QByteArray("kept one"));
}

TEST_F(HVOutlineBrowserControllerTest, RestoreGoesToTheFlowsFolderElseTheSettingElseTheDefaultMadeWhenMissing)
{
    const QString home = TLFilterHomeFolder::currentUserHomeFolder();
    // The home folder has to exist, because the restore folder is made one level deep and would
    // fail under a missing parent.
    ASSERT_TRUE(QDir().mkpath(home));
    // Stops the test before it writes anything unless the home folder lies inside the temporary
    // directory.
    ASSERT_TRUE(home.startsWith(tempDir())) << home.toStdString();
    // An empty restorePath or setting means that the case does not set it, as opposed to setting
    // an empty value.
    struct Case {
        const char *restorePath;
        const char *setting;
        QString expected;
    };
    // The order matters: a stored setting lasts into the following cases, so the default has to be
    // tried before one is stored. The last case has both and shows that the flow's own folder
    // wins.
    const Case cases[] = {
        {"", "", home + QStringLiteral("/Kestrove Restore")},
        {"", "~/From the setting", home + QStringLiteral("/From the setting")},
        {"flow", "~/From the setting", tempPath(QStringLiteral("flow"))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        // A new controller per case, so a restore path set in one does not reach another.
        HVOutlineBrowserController controller;
        controller.setRootItem(checkedTree());
        if (*c.restorePath)
            controller.setRestorePath(tempPath(QLatin1StringView(c.restorePath)));
        if (*c.setting)
            ASSERT_TRUE(platform::ui::UserDefaults::standard().setValue(QStringLiteral("KestroveRestoreFolderSettingKey"),
                                                                        QString::fromUtf8(c.setting)));
        // The folder must be missing beforehand, so that finding files in it later proves
        // restore() made it.
        ASSERT_FALSE(QFileInfo::exists(c.expected));
        controller.restore();
        waitForTheEnd(controller);
        EXPECT_EQ(testsupport::fileContents(c.expected + QStringLiteral("/docs/two.txt")), QByteArray("stored two.txt"));
        // The target was just created, so nothing clashes and all three source files are copied
        // without a prompt.
        EXPECT_EQ(controller.counters().restoredFileCount, 3);
        // The shown tree is not the one retrieved: its check marks stay, nothing was read into it
        // beyond what it had.
        EXPECT_EQ(controller.rootItem()->state(), 1);
    }
}

TEST_F(HVOutlineBrowserControllerTest, AFolderThatCannotBeMadeOrARetrieveRunningStartsNothingAndSaysWhy)
{
    // Declared before the controller and therefore destroyed after it, so lines logged while the
    // controller goes away still have their channel.
    LogScope scope;
    HVOutlineBrowserController controller;
    controller.setRootItem(checkedTree());
    // Made one level only: a missing parent means no folder.
    controller.setRestorePath(tempPath(QStringLiteral("missing/parent")));
    controller.restore();
    // restore() returns nothing, so a refused start is seen from the progress flag, the missing
    // folder and the log line.
    EXPECT_FALSE(controller.isRestoreInProgress());
    EXPECT_FALSE(QFileInfo::exists(tempPath(QStringLiteral("missing"))));
    EXPECT_TRUE(scope.log->lines().contains(QStringLiteral("0 Unable to create restore directory"))) << scope.log->lines().join(u'\n').toStdString();

    // A start while one runs: the second is refused with a warning, the first goes on.
    controller.setRestorePath(tempPath(QStringLiteral("out")));
    // Starting the second restore from inside the prompt guarantees that the first one is running,
    // since it is waiting for this very answer.
    int asked = 0;
    controller.setOverwritePrompt([&](const QString &) {
        // The counter limits the second start to the first prompt.
        if (asked++ == 0)
            controller.restore();
        // Overwrite for the remaining clashes too, so asked stays at 1; a second retrieve that
        // really started would have asked again.
        return HVOutlineBrowserController::OverwriteAnswer{2, true};
    });
    controller.restore();
    waitForTheEnd(controller);
    EXPECT_EQ(asked, 1);
    const QStringList lines = scope.log->lines();
    EXPECT_TRUE(lines.contains(QStringLiteral("2 Unable to spawn restore thread because one already runs"))) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("0 thread started for path: ") + tempPath(QStringLiteral("out"))));
    // Backups are released again before the thread reports its end.
    EXPECT_LT(lines.indexOf(QStringLiteral("0 unpausing backups")), lines.indexOf(QStringLiteral("0 thread finished")));
    EXPECT_EQ(testsupport::fileContents(tempPath(QStringLiteral("out/docs/one.txt"))), QByteArray("stored one.txt"));
}

TEST_F(HVOutlineBrowserControllerTest, RetrieveAllTakesEveryCategoryFolderOfTheBackupIntoOneTree)
{
    // A backup of this account: Pictures and Documents planned; Music's backed-up home is a link
    // to a folder elsewhere; the rest missing.
    const struct passwd *account = ::getpwuid(::geteuid());
    // getpwuid() returns null when the account has no entry, and the name is read on the next
    // line.
    ASSERT_NE(account, nullptr);
    const QString user = QFile::decodeName(account->pw_name);
    const QString home = HVBackupLayout::homeFolderOfUser(user);
    // Both ways of finding the home folder must agree, because its full path is repeated inside
    // the category folders built below.
    ASSERT_EQ(home, TLFilterHomeFolder::currentUserHomeFolder());
    const QString backup = tempPath(QStringLiteral("Target/HV Arkfold/box/")) + user;
    // The explicit QString makes the lambda return a finished string, whatever type the
    // concatenation itself has.
    const auto plan = [&](const QString &category) { return QString(backup + u'/' + category); };
    // writeFile() takes a path relative to the temporary directory, so its prefix and the slash
    // are cut off: with /t/x, the path /t/x/Target/... becomes Target/... . The absolute home path
    // is then appended, giving .../Pictures, the home path and /Pictures/p.jpg.
    writeFile(plan(QStringLiteral("Pictures")).mid(tempDir().size() + 1) + home + QStringLiteral("/Pictures/p.jpg"), "picture");
    writeFile(plan(QStringLiteral("Documents")).mid(tempDir().size() + 1) + home + QStringLiteral("/Documents/d.txt"), "document");
    writeFile(plan(QStringLiteral("Documents")).mid(tempDir().size() + 1) + home + QStringLiteral("/Documents/long~1.txt"), "long");
    // An older, dated version of a file, which must not appear in the result.
    writeFile(plan(QStringLiteral("Documents")).mid(tempDir().size() + 1) + home + QStringLiteral("/Documents/d@2009-03-01T10;00;00.txt"), "old");
    // The plan's settings map the real name, as key, to the stored name, as value. The file stored
    // as long~1.txt therefore has to come back as "a long name.txt".
    ASSERT_TRUE(platform::plist::writeFile(plan(QStringLiteral("Documents")) + QStringLiteral("/.TolvaneBackupPlanSettings.plist"),
                                           QVariantMap{{QStringLiteral("RenamingMappings"),
                                                        QVariantMap{{QString(home + QStringLiteral("/Documents/a long name.txt")),
                                                                     QString(home + QStringLiteral("/Documents/long~1.txt"))}}}}));
    writeFile(QStringLiteral("elsewhere/Music/m.mp3"), "not this backup's");
    // The link takes the place of the home folder itself, so just the folders above it are made.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(plan(QStringLiteral("Music")) + home).path()));
    // Following the link would reach elsewhere/Music/m.mp3, a file outside the backup, so Music
    // must yield no root.
    ASSERT_EQ(::symlink(QFile::encodeName(tempPath(QStringLiteral("elsewhere"))).constData(),
                        QFile::encodeName(plan(QStringLiteral("Music")) + home).constData()), 0);

    // Pictures and Documents remain, in that order; Music is dropped for its link and the other
    // categories because they are missing.
    const std::vector<std::unique_ptr<HVFileSystemItem>> roots = HVBackupLayout::retrieveAllRoots(backup);
    ASSERT_EQ(roots.size(), 2u);
    EXPECT_EQ(roots.at(0)->relativePath(), plan(QStringLiteral("Pictures")) + home);
    EXPECT_EQ(roots.at(1)->relativePath(), plan(QStringLiteral("Documents")) + home);
    // Paths that do not have the form of a user's folder in a backup, including ones with a ".."
    // step, give an empty list rather than roots somewhere else.
    for (const char *bad : {"", "/", "Target/box/u", "Target/HV Arkfold/box/..", "Target/HV Arkfold/../u"})
        EXPECT_TRUE(HVBackupLayout::retrieveAllRoots(tempPath(QString::fromLatin1(bad))).empty()) << bad;

    HVOutlineBrowserController controller;
    // The backup path supplies what is retrieved here. The checked tree is set as well, to prove
    // that its files stay out of the result.
    controller.setPathToBackup(backup);
    controller.setRootItem(checkedTree());
    controller.setDisclosureState([] { return 0; });
    ASSERT_TRUE(QDir().mkpath(tempPath(QStringLiteral("all"))));
    // No item list is passed, unlike in retrieve(), so the controller chooses the source itself:
    // with a disclosure state of 0, the category folders of the backup.
    ASSERT_TRUE(controller.threadedRestoreTo(tempPath(QStringLiteral("all"))));
    waitForTheEnd(controller);
    // Only the current version of every file, under its own name; nothing of the shown tree.
    EXPECT_EQ(testsupport::fileContents(tempPath(QStringLiteral("all/Pictures/p.jpg"))), QByteArray("picture"));
    EXPECT_EQ(testsupport::fileContents(tempPath(QStringLiteral("all/Documents/d.txt"))), QByteArray("document"));
    EXPECT_EQ(testsupport::fileContents(tempPath(QStringLiteral("all/Documents/a long name.txt"))), QByteArray("long"));
    // Lists the whole target, hidden entries included, because reading the expected files alone
    // would not reveal an extra one such as the dated version or m.mp3.
    QStringList everything;
    QDirIterator it(tempPath(QStringLiteral("all")), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        everything << it.next().mid(tempPath(QStringLiteral("all")).size());
    // The iterator promises no order, so the list is sorted before it is compared.
    everything.sort();
    EXPECT_EQ(everything, (QStringList{QStringLiteral("/Documents"), QStringLiteral("/Documents/a long name.txt"),
                                       QStringLiteral("/Documents/d.txt"), QStringLiteral("/Pictures"),
                                       QStringLiteral("/Pictures/p.jpg")}));
    EXPECT_EQ(controller.counters().restoredFileCount, 3);

    // No category folder at all: a retrieve that starts, ends and copies nothing.
    controller.setPathToBackup(tempPath(QStringLiteral("Target/HV Arkfold/box/nobody-here")));
    ASSERT_TRUE(controller.threadedRestoreTo(tempPath(QStringLiteral("all"))));
    waitForTheEnd(controller);
    EXPECT_TRUE(controller.sideDetailInAccomplishedState());
    // The same controller counted three files a moment ago, so 0 also shows that a new retrieve
    // starts its counters afresh.
    EXPECT_EQ(controller.counters().talliedFileCountMax, 0);
}
