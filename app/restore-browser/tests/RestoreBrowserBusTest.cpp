// The backup tree items over a tree the real daemon wrote: a plan of root over a source folder,
// backed up, then edited in rounds so that the daemon keeps earlier versions beside the files.

#include "app/engine-client/BWCCat_Tolvane.h"
#include "app/engine-client/daemon/TLDaemonProxy.h"
#include "app/engine-client/tests/EngineClientFakes.h"
#include "app/restore-browser/tests/RetrieveTestSetUp.h"
#include "app/restore-browser/items/HVBackupLayout.h"
#include "app/restore-browser/HVOutlineBrowserController.h"
#include "app/restore-browser/items/HVTolvaneFSItem.h"
#include "daemon/tests/DaemonTreeTest.h"
#include "engine/model/files/NSCatFileManager.h"
#include "engine/model/filters/TLFilterHomeFolder.h"
#include "engine/model/notifications/TLDaemonNotificationsDispatcher.h"
#include "platform/core/NotificationCenter.h"
#include "platform/ui/MainBundle.h"
#include "platform/ui/UserDefaults.h"
#include "testsupport/FileHelpers.h"
#include "testsupport/ImageExpectations.h"
#include "testsupport/TempDirTest.h"
#include "testsupport/TreeComparison.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace Qt::StringLiterals;
using hvapp::HVFileSystemItem;
using hvapp::HVTolvaneFSItem;

class RestoreBrowserBusTest : public DaemonTreeTest {
protected:
    void SetUp() override
    {
        // The browser's controller builds its screen's widgets.
        testsupport::ensureWidgetApplication();
        DaemonTreeTest::SetUp();
        platform::ui::MainBundle::setFolder(testsupport::buildPath(QStringLiteral("app")));
        platform::ui::MainBundle::setPreferredLanguage(QStringLiteral("en"));
        HVFileSystemItem::setFilter(QString());
    }

    // Replaces a source file whole, with a modification time of its own.
    void edit(const QString &path, const QByteArray &bytes, qint64 seconds)
    {
        const QString staged = writeFile(u"edits/"_s + QFileInfo(path).fileName(), bytes);
        const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(staged).constData(), times, 0), 0);
        ASSERT_EQ(::rename(QFile::encodeName(staged).constData(), QFile::encodeName(path).constData()), 0);
    }

    testsupport::BackupTree::Options options;
};

HVFileSystemItem *childNamed(HVFileSystemItem &item, const QString &name)
{
    for (const auto &child : item.children())
        if (child->relativePath() == name)
            return child.get();
    return nullptr;
}

} // namespace

TEST_F(RestoreBrowserBusTest, TheTreeTheDaemonWroteShowsEveryFileUnderItsNameWithItsVersionsOldestFirst)
{
    const QStringList names{u"a.txt"_s, u".bashrc"_s, u"Makefile"_s, u"a."_s, u"archive.tar.gz"_s};
    QMap<QString, QList<QByteArray>> rounds;
    for (const QString &name : names) {
        rounds[name] << (u"first of "_s + name).toUtf8();
        writeFile(u"sources/Docs/notes/"_s + name, rounds[name].last());
    }
    writeFile(u"sources/Docs/plain.txt"_s, "never edited");
    // A source named like the engine's metadata file: stored under another name.
    writeFile(u"sources/Docs/.Tolvane x.plist"_s, "a user's file");
    ASSERT_EQ(::symlink("plain.txt", QFile::encodeName(sourceOf(u"Docs"_s) + u"/link"_s).constData()), 0);

    const TLBackupPlanInfo info = treePlan(u"Docs"_s, 2);
    addPlanAsRoot(info);
    testsupport::ComparisonResult result = waitUntilBackedUp(info, options);
    ASSERT_TRUE(result.matches()) << result.summary().toStdString();

    // Two rounds of edits, each backed up, make two earlier versions of every edited file.
    for (int round = 1; round <= 2; ++round) {
        for (const QString &name : names) {
            rounds[name] << (u"round %1 of "_s.arg(round) + name).toUtf8();
            edit(sourceOf(u"Docs"_s) + u"/notes/"_s + name, rounds[name].last(), 1700000000 + round * 3600);
        }
        result = waitUntilBackedUp(info, options);
        ASSERT_TRUE(result.matches()) << result.summary().toStdString();
    }

    // The plan folder holds each source below its absolute path.
    const QString stored = planFolderOf(info) + sourceOf(u"Docs"_s);
    ASSERT_TRUE(QFileInfo(stored).isDir()) << stored.toStdString();
    HVTolvaneFSItem root(stored);
    root.setStoredNames(hvapp::HVBackupLayout::storedNamesOfPlan(planFolderOf(info)), sourceOf(u"Docs"_s));
    QStringList shown;
    for (const auto &child : root.children())
        shown << child->description();
    EXPECT_EQ(shown, (QStringList{u".Tolvane x.plist"_s, u"link"_s, u"notes"_s, u"plain.txt"_s}));
    HVFileSystemItem *renamed = root.childAtIndex(0);
    EXPECT_NE(renamed->relativePath(), u".Tolvane x.plist"_s);
    EXPECT_EQ(testsupport::fileContents(renamed->fullPath()), QByteArray("a user's file"));
    EXPECT_EQ(renamed->fullPathRelativeToRoot(), u"/.Tolvane x.plist"_s);
    EXPECT_TRUE(childNamed(root, u"link"_s)->isLink());
    EXPECT_TRUE(childNamed(root, u"plain.txt"_s)->isLeaf());

    HVFileSystemItem *notes = childNamed(root, u"notes"_s);
    ASSERT_NE(notes, nullptr);
    QStringList noteNames;
    for (const auto &child : notes->children())
        noteNames << child->relativePath();
    QStringList expected = names;
    std::sort(expected.begin(), expected.end());
    // Only the files: the daemon's metadata files and every dated name are taken in.
    EXPECT_EQ(noteNames, expected) << QDir(notes->fullPath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(u" | "_s).toStdString();

    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        HVFileSystemItem *file = childNamed(*notes, name);
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(file->numberOfChildren(), 3);
        QStringList texts;
        QList<QByteArray> bytes;
        for (const auto &row : file->children()) {
            texts << row->description();
            bytes << testsupport::fileContents(row->fullPath());
        }
        EXPECT_EQ(texts, (QStringList{u"Version 1"_s, u"Version 2"_s, u"Current version"_s}));
        // Version 1 holds the first round's bytes, the current version the last.
        EXPECT_EQ(bytes, rounds.value(name));
    }
}

namespace {

using hvapp::BWCCat_Tolvane;
using hvapp::HVOutlineBrowserController;

// The first child of item whose own name is name.
HVFileSystemItem *childOwnNamed(HVFileSystemItem &item, const QString &name)
{
    for (const auto &child : item.children())
        if (child->ownName() == name)
            return child.get();
    return nullptr;
}

// The item at a relative path below root, by own names.
HVFileSystemItem *itemAt(HVFileSystemItem &root, const QString &relative)
{
    HVFileSystemItem *item = &root;
    for (const QString &name : relative.split(u'/', Qt::SkipEmptyParts)) {
        item = childOwnNamed(*item, name);
        if (!item)
            return nullptr;
    }
    return item;
}

// The engine client's own category plans on a real target folder, backing up generated trees in
// the test home's category folders, then retrieved as the browser does.
class RetrieveCategoryPlansBusTest : public DaemonTreeTest {
protected:
    void SetUp() override
    {
        // The browser's controller builds its screen's widgets.
        testsupport::ensureWidgetApplication();
        DaemonTreeTest::SetUp();
        if (HasFatalFailure())
            return;
        retrievetests::prepareApplicationSide(tempPath(u"UserDefaults.plist"_s));
        dispatcher = std::make_unique<TLDaemonNotificationsDispatcher>(TLDaemonNotificationsDispatcher::inlineExecutor());
        proxy = std::make_unique<TLDaemonProxy>(*connection, center, *dispatcher);
        BWCCat_Tolvane::useDaemonProxy(proxy.get());
        ASSERT_TRUE(BWCCat_Tolvane::sharedDaemonProxyConnection());

        target = tempPath(u"Target"_s);
        ASSERT_TRUE(QDir().mkpath(target));
        host.targetMount = NSCatFileManager::mountPathForFolder(target);
        host.drives = std::make_shared<hvapp::DeviceDictionary>();
        host.drives->insert(u"sdx"_s, {hvapp::DriveRecord::make({{u"deviceSerialNumber"_s, host.targetSerial},
                                                                 {u"volume"_s, host.targetName},
                                                                 {u"mountpoint"_s, host.targetMount}})});
        client = std::make_unique<BWCCat_Tolvane>(host, scheduler);
        client->setFMountPath(host.targetMount);
        client->setFPathPart1(target);
        home = TLFilterHomeFolder::currentUserHomeFolder();
        ASSERT_TRUE(home.startsWith(tempDir())) << home.toStdString();
    }

    void TearDown() override
    {
        client.reset();
        BWCCat_Tolvane::useDaemonProxy(nullptr);
        proxy.reset();
        DaemonTreeTest::TearDown();
    }

    // The category's own plan on the target, made and running.
    TLBackupPlanInfo categoryPlan(const QString &category)
    {
        client->createBackupPlan(category);
        const std::optional<TLBackupPlanInfo> plan = client->backupPlanInfoForMountPath(host.targetMount, category);
        EXPECT_TRUE(plan) << daemon->logText().right(6000).toStdString();
        if (!plan)
            return {};
        proxy->daemonProxy()->resume(plan->id());
        return *plan;
    }
    // Replaces a file whole, with a modification time of its own.
    void edit(const QString &path, const QByteArray &bytes, qint64 seconds)
    {
        const QString staged = writeFile(u"edits/"_s + QFileInfo(path).fileName(), bytes);
        const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(staged).constData(), times, 0), 0);
        ASSERT_EQ(::rename(QFile::encodeName(staged).constData(), QFile::encodeName(path).constData()), 0);
    }

    QString planFolderOfCategory(const TLBackupPlanInfo &plan) const { return target + u"/HV Arkfold/"_s + plan.name(); }

    // As waitUntilBackedUp, for a plan whose folder and source are given.
    testsupport::ComparisonResult waitUntilStored(const TLBackupPlanInfo &plan, const QString &source, int timeoutMs = 180000)
    {
        testsupport::ComparisonResult last;
        QElapsedTimer sinceVerify;
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < timeoutMs) {
            testsupport::spinUntil([] { return false; }, 250);
            if (!isUpToDate(plan.id()) || (sinceVerify.isValid() && sinceVerify.elapsed() < 3000))
                continue;
            last = testsupport::BackupTree(planFolderOfCategory(plan)).compare(source, options);
            if (last.matches() && isUpToDate(plan.id()))
                return last;
            const QString refused = daemonplans::callForReply(*connection, QStringLiteral("verifyBackupPlan_"), {plan.id()});
            EXPECT_TRUE(refused.isEmpty()) << refused.toStdString();
            sinceVerify.start();
        }
        last.differences << u"not stored in time"_s;
        return last;
    }

    // Runs a retrieve to its end, the main thread answering prompts meanwhile.
    void retrieve(HVOutlineBrowserController &controller, const QString &folder)
    {
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(controller.threadedRestoreTo(folder));
        ASSERT_TRUE(testsupport::spinUntil([&] { return !controller.isRestoreInProgress(); }, 120000));
        QCoreApplication::processEvents();
    }

    // The browser's tree of a category, the items at the given paths checked as a click would.
    std::unique_ptr<HVFileSystemItem> treeOf(const QString &category)
    {
        const QString root = hvapp::HVBackupLayout::categoryRoot(target, computer, user, category);
        auto item = std::make_unique<HVTolvaneFSItem>(root);
        item->setStoredNames(hvapp::HVBackupLayout::storedNamesOfPlan(root.left(root.size() - home.size())), home);
        return item;
    }

    platform::NotificationCenter center;
    std::unique_ptr<TLDaemonNotificationsDispatcher> dispatcher;
    std::unique_ptr<TLDaemonProxy> proxy;
    QString target;
    QString home;
    QString computer;
    QString user;
    enginetest::RecordingHost host;
    enginetest::HandScheduler scheduler;
    std::unique_ptr<BWCCat_Tolvane> client;
    testsupport::BackupTree::Options options;
};

} // namespace

TEST_F(RetrieveCategoryPlansBusTest, RetrieveAllGivesBackEverySourceAndAVersionExistingFilesFoldersAndLinksAsTheUserChose)
{
    options.versionLimit = 5;
    generator = std::make_unique<testsupport::TreeGenerator>(treeSeed());
    testsupport::TreeShape documentsShape;
    documentsShape.folders = 8;
    documentsShape.depth = 3;
    documentsShape.files = 60;
    const QString documents = home + u"/Documents"_s;
    const testsupport::TreeGenerator::Made made = generator->generate(documents + u"/tree"_s, documentsShape);
    ASSERT_TRUE(made.errors.isEmpty()) << made.errors.join(u", "_s).toStdString();
    testsupport::TreeShape picturesShape;
    picturesShape.folders = 3;
    picturesShape.files = 20;
    picturesShape.specialEntries = false;
    ASSERT_TRUE(generator->generate(home + u"/Pictures"_s, picturesShape).errors.isEmpty());

    const TLBackupPlanInfo documentsPlan = categoryPlan(u"Documents"_s);
    const TLBackupPlanInfo picturesPlan = categoryPlan(u"Pictures"_s);
    ASSERT_FALSE(documentsPlan.id().isEmpty());
    ASSERT_FALSE(picturesPlan.id().isEmpty());
    const QStringList nameParts = documentsPlan.name().split(u'/');
    ASSERT_EQ(nameParts.size(), 3);
    computer = nameParts.at(0);
    user = nameParts.at(1);
    testsupport::ComparisonResult stored = waitUntilStored(picturesPlan, home + u"/Pictures"_s);
    ASSERT_TRUE(stored.matches()) << stored.summary().toStdString();
    stored = waitUntilStored(documentsPlan, documents);
    ASSERT_TRUE(stored.matches()) << stored.summary().toStdString();

    // Three rounds of edits of a few plain files, each stored, make three earlier versions.
    QStringList edited;
    for (const QString &file : made.files)
        if (!file.startsWith(u"special entries"_s) && edited.size() < 3)
            edited << file;
    ASSERT_EQ(edited.size(), 3);
    QMap<QString, QList<QByteArray>> rounds;
    for (const QString &file : edited)
        rounds[file] << testsupport::fileContents(documents + u"/tree/"_s + file);
    for (int round = 1; round <= 3; ++round) {
        // Versions are named to the second.
        QThread::msleep(1100);
        for (const QString &file : edited) {
            rounds[file] << generator->contents(generator->between(40, 3000), quint64(round * 1000 + rounds.size()));
            edit(documents + u"/tree/"_s + file, rounds[file].last(), 1700000000 + round * 3600);
        }
        stored = waitUntilStored(documentsPlan, documents);
        ASSERT_TRUE(stored.matches()) << "round " << round << ": " << stored.summary().toStdString();
    }

    // Retrieve-all into an empty folder: both categories in one tree, equal to the sources.
    HVOutlineBrowserController controller;
    controller.setPathToBackup(target + u"/HV Arkfold/"_s + computer + u'/' + user);
    controller.setDisclosureState([] { return 0; });
    int asked = 0;
    controller.setOverwritePrompt([&](const QString &) {
        ++asked;
        return HVOutlineBrowserController::OverwriteAnswer{2, false};
    });
    const QString all = tempPath(u"retrieved all"_s);
    retrieve(controller, all);
    EXPECT_EQ(asked, 0) << "nothing was there";
    EXPECT_TRUE(controller.failedFiles().isEmpty()) << controller.failedFiles().first().value(u"error"_s).toString().toStdString();
    EXPECT_EQ(testsupport::folderEntries(all), (QStringList{u"Documents"_s, u"Pictures"_s}));
    EXPECT_EQ(testsupport::compareTrees(documents, all + u"/Documents"_s), QStringList());
    EXPECT_EQ(testsupport::compareTrees(home + u"/Pictures"_s, all + u"/Pictures"_s), QStringList());
    EXPECT_TRUE(QFileInfo::exists(all + u"/Documents/tree/special entries/"_s + QString(246, u'n') + u".txt"_s));
    EXPECT_TRUE(QFileInfo::exists(all + u"/Documents/tree/special entries/.Tolvane x.plist"_s));

    // Version 1 of an edited file, chosen alone, comes back under its own name with the first
    // bytes.
    const QString chosen = edited.first();
    {
        std::unique_ptr<HVFileSystemItem> tree = treeOf(u"Documents"_s);
        HVFileSystemItem *file = itemAt(*tree, u"Documents/tree/"_s + chosen);
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(file->numberOfChildren(), 4);
        EXPECT_EQ(file->childAtIndex(0)->description(), u"Version 1"_s);
        // The user ticks the file, then picks its oldest version.
        file->updateState(1);
        file->childAtIndex(0)->updateState(1);
        HVOutlineBrowserController one;
        one.setRootItem(std::move(tree));
        const QString folder = tempPath(u"retrieved version"_s);
        retrieve(one, folder);
        EXPECT_EQ(testsupport::fileContents(folder + u"/Documents/tree/"_s + chosen), rounds.value(chosen).first());
        EXPECT_EQ(one.counters().restoredFileCount, 1);
        EXPECT_EQ(testsupport::folderEntries(QFileInfo(folder + u"/Documents/tree/"_s + chosen).path()),
                  QStringList{QFileInfo(chosen).fileName()});
    }

    // An existing newer file survives skip and cancel byte for byte; overwrite replaces it.
    const QString existing = all + u"/Documents/tree/"_s + chosen;
    const QByteArray newer("edited after the retrieve, newer than the backup");
    edit(existing, newer, QDateTime::currentSecsSinceEpoch() + 3600);
    for (const int button : {3, 1, 2}) {
        SCOPED_TRACE(button);
        std::unique_ptr<HVFileSystemItem> tree = treeOf(u"Documents"_s);
        HVFileSystemItem *file = itemAt(*tree, u"Documents/tree/"_s + chosen);
        ASSERT_NE(file, nullptr);
        file->updateState(1);
        HVOutlineBrowserController again;
        again.setRootItem(std::move(tree));
        QStringList prompts;
        again.setOverwritePrompt([&](const QString &path) {
            prompts << path;
            return HVOutlineBrowserController::OverwriteAnswer{button, false};
        });
        retrieve(again, all);
        EXPECT_EQ(prompts, QStringList{existing});
        EXPECT_EQ(testsupport::fileContents(existing), button == 2 ? rounds.value(chosen).last() : newer);
        EXPECT_EQ(again.counters().restoredFileCount, 1);
    }
    EXPECT_EQ(testsupport::compareTrees(documents, all + u"/Documents"_s), QStringList());

    // A folder at a file's place fails; a link planted at a folder's place is never written
    // through; a user's file of the old temporary name stays. Everything else comes back again.
    const QString folderInTheWay = edited.at(1);
    ASSERT_TRUE(QFile::remove(all + u"/Documents/tree/"_s + folderInTheWay));
    ASSERT_TRUE(QDir().mkpath(all + u"/Documents/tree/"_s + folderInTheWay));
    // A top-level folder where the tree has one beside the folder in the way, else a deeper one
    // (the tree is random).
    QString planted;
    for (const bool topLevelOnly : {true, false})
        for (const QString &folder : made.folders)
            if ((!topLevelOnly || !folder.contains(u'/')) && !folder.startsWith(u"special entries"_s) && planted.isEmpty()
                && !folderInTheWay.startsWith(folder + u'/'))
                planted = folder;
    ASSERT_FALSE(planted.isEmpty()) << made.folders.join(u", "_s).toStdString();
    writeFile(u"elsewhere/keep.txt"_s, "outside the destination");
    ASSERT_TRUE(QDir(all + u"/Documents/tree/"_s + planted).removeRecursively());
    ASSERT_EQ(::symlink(QFile::encodeName(tempPath(u"elsewhere"_s)).constData(),
                        QFile::encodeName(all + u"/Documents/tree/"_s + planted).constData()), 0);
    const QString usersTemporary = all + u"/Documents/tree/.com.hvn.tmp"_s;
    ASSERT_TRUE(testsupport::TreeGenerator::writeBytes(usersTemporary, "the user's own file"));
    HVOutlineBrowserController third;
    third.setPathToBackup(controller.pathToBackup());
    third.setDisclosureState([] { return 0; });
    third.setOverwritePrompt([](const QString &) { return HVOutlineBrowserController::OverwriteAnswer{2, true}; });
    retrieve(third, all);
    const QList<QVariantMap> failed = third.failedFiles();
    QVariantMap inTheWay;
    for (const QVariantMap &failure : failed)
        if (failure.value(u"path"_s).toString() == u"/Documents/tree/"_s + folderInTheWay)
            inTheWay = failure;
    EXPECT_EQ(inTheWay.value(u"error"_s).toString(), u"Unable to overwrite a directory with a file"_s);
    EXPECT_FALSE(inTheWay.value(u"size"_s).toString().isEmpty());
    for (const QVariantMap &failure : failed)
        EXPECT_TRUE(failure == inTheWay || failure.value(u"path"_s).toString().startsWith(u"/Documents/tree/"_s + planted + u'/'))
            << failure.value(u"path"_s).toString().toStdString();
    EXPECT_EQ(testsupport::folderEntries(tempPath(u"elsewhere"_s)), QStringList{u"keep.txt"_s});
    EXPECT_EQ(testsupport::fileContents(tempPath(u"elsewhere/keep.txt"_s)), QByteArray("outside the destination"));
    EXPECT_EQ(testsupport::fileContents(usersTemporary), QByteArray("the user's own file"));
    QStringList differences = testsupport::compareTrees(documents, all + u"/Documents"_s);
    differences.sort();
    QStringList expectedDifferences{u"/tree/.com.hvn.tmp: not expected"_s,
                                    u"/tree/"_s + folderInTheWay + u": a folder where a file was expected"_s,
                                    u"/tree/"_s + planted + u": a link where a folder was expected"_s};
    expectedDifferences.sort();
    EXPECT_EQ(differences, expectedDifferences);
}

namespace {

// A retrieve of one file in a child process of the test, so that it can be killed mid-copy.
class RetrieveKilledTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        HVFileSystemItem::setFilter(QString());
    }

    // Starts a child that retrieves every file of stored into out, overwriting.
    pid_t startRetrieve(const QString &stored, const QString &out)
    {
        const pid_t child = ::fork();
        if (child == 0) {
            struct Overwrite : hvapp::HVFileSystemItemRestoreHandler {
                bool shouldOverwritePath(const QString &) override { return true; }
            } handler;
            HVTolvaneFSItem root(stored);
            root.updateState(1);
            bool ok = true;
            HVFileSystemItem::traverse({&root}, [&](HVFileSystemItem &item) {
                ok = item.restoreIf(true, out, &handler).success && ok;
                return true;
            });
            ::_exit(ok ? 0 : 1);
        }
        return child;
    }

    // The allocated bytes of the file the child writes below folder (its temporary), -1 while it
    // has none open.
    static qint64 bytesBeingWritten(pid_t child, const QString &folder)
    {
        const QByteArray prefix = QFile::encodeName(folder) + '/';
        const QByteArray fds = "/proc/" + QByteArray::number(child) + "/fd";
        DIR *dir = ::opendir(fds.constData());
        if (!dir)
            return -1;
        qint64 bytes = -1;
        while (const struct dirent *entry = ::readdir(dir)) {
            const QByteArray fd = fds + '/' + entry->d_name;
            char target[4096];
            const ssize_t length = ::readlink(fd.constData(), target, sizeof target);
            struct stat status {};
            if (length > 0 && QByteArray(target, length).startsWith(prefix) && ::stat(fd.constData(), &status) == 0 &&
                S_ISREG(status.st_mode) && (status.st_mode & S_IWUSR) != 0 && status.st_size > 1024)
                bytes = qMax<qint64>(bytes, qint64(status.st_blocks) * 512);
        }
        ::closedir(dir);
        return bytes;
    }
};

} // namespace

TEST_F(RetrieveKilledTest, AChildKilledWhileRetrievingAGibibyteOverAnOlderFileLeavesThatFileWhole)
{
    // A 1 GiB stored file, a tenth of it data (a MiB every 10 MiB), the rest holes: quick to make,
    // and the copy still writes every data block.
    const qint64 size = qint64(1) << 30;
    const QString stored = tempPath(u"stored"_s);
    ASSERT_TRUE(QDir().mkpath(stored));
    const QString big = stored + u"/big.bin"_s;
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray chunk(1 << 20, '\0');
        for (int i = 0; i < chunk.size(); ++i)
            chunk[i] = char((i * 7 + 3) & 0xff);
        for (qint64 at = 0; at < size; at += 10 << 20) {
            ASSERT_TRUE(file.seek(at));
            chunk[0] = char(at >> 20);
            ASSERT_EQ(file.write(chunk), chunk.size());
        }
        ASSERT_TRUE(file.resize(size));
    }
    const QString out = tempPath(u"out"_s);
    const QByteArray older("an older copy, which stays whole until the new one is");
    writeFile(u"out/big.bin"_s, older);

    const pid_t child = startRetrieve(stored, out);
    ASSERT_GT(child, 0);
    // Killed once a quarter of the data is written into its temporary.
    qint64 written = -1;
    int status = 0;
    const bool caught = testsupport::spinUntil([&] {
        written = bytesBeingWritten(child, out);
        return written >= size / 40 || ::waitpid(child, &status, WNOHANG) == child;
    }, 120000, 0);
    ASSERT_TRUE(caught);
    ASSERT_GE(written, size / 40) << "the copy ended before it was seen";
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(testsupport::fileContents(out + u"/big.bin"_s), older);
    EXPECT_EQ(testsupport::folderEntries(out), QStringList{u"big.bin"_s}) << "no temporary left behind";

    // Let run, the new file is there whole.
    const pid_t second = startRetrieve(stored, out);
    ASSERT_EQ(::waitpid(second, &status, 0), second);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(testsupport::compareTrees(stored, out), QStringList());
}
