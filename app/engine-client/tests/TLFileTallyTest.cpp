// The file tally on real trees: the presets' counts against find's, the tally's job rules, the
// batches of a large folder, stopping, and the permission rules for another user (a child run
// through setpriv).
#include "app/engine-client/BWCCat_Tolvane.h"
#include "app/engine-client/TLFileTally.h"
#include "engine/model/base/TLException.h"
#include "engine/model/filters/TLDirectoryFilter.h"
#include "engine/model/filters/TLFilterHomeFolder.h"
#include "platform/ui/UserDefaults.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/TempDirTest.h"
#include "testsupport/ThreadGate.h"
#include "testsupport/TreeGenerator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

using hvapp::BWCCat_Tolvane;
using hvapp::TLFileTally;
using hvapp::TLFileTallyJob;
using hvapp::TLTallyFilterList;

namespace {

// The user and group the child test runs as. The tree is made by root, so for this user the
// "others" bits of each mode decide.
constexpr uid_t kOtherUid = 4242;
constexpr gid_t kOtherGid = 4243;

// Waits (bounded for a busy machine) until the tally has no scanning job.
bool awaitTally(TLFileTally &tally)
{
    // A steady clock keeps the limit right if the system time is changed during the wait. On a
    // timeout the result is false, which callers assert on before they read any counter.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // This relies on isScanning() being true as soon as setInclusionsAndExclusions returns. If a
    // job became visible only later, the loop could end before the scan had begun.
    while (tally.isScanning()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The filter stays an inclusion by default; tests that want an exclusion call
// setIsInclusion(false) on theirs.
std::shared_ptr<TLBackupFilter> folderInclusion(const QString &folder, const QString &name)
{
    auto filter = std::make_shared<TLDirectoryFilter>(folder);
    filter->setName(name);
    return filter;
}

// find's files (everything but folders, FIFOs, sockets and devices) below the folders, the
// arguments after them narrowing the selection; their count and the sum of their sizes.
struct FindCount {
    qint64 files = 0;
    qint64 bytes = 0;
};
FindCount findCount(const QStringList &folders, const QStringList &tests = {})
{
    QStringList arguments;
    for (const QString &folder : folders) {
        // Folders that do not exist are dropped, since find would report an error for them.
        if (QFileInfo::exists(folder))
            arguments << folder;
    }
    // Without a starting path find would search the working directory, so an empty list gives zero
    // counts and find is not run.
    if (arguments.isEmpty())
        return {};
    // The parentheses are needed because -o binds more loosely than the implied "and": without
    // them the extra tests and -printf would apply to links only. A symbolic link is counted with
    // its own size, the length of its target path, so a link to "abc" adds 3 bytes.
    arguments << QStringLiteral("(") << QStringLiteral("-type") << QStringLiteral("f") << QStringLiteral("-o")
              << QStringLiteral("-type") << QStringLiteral("l") << QStringLiteral(")") << tests
              << QStringLiteral("-printf") << QStringLiteral("%s\\n");
    QProcess find;
    find.start(QStringLiteral("find"), arguments);
    EXPECT_TRUE(find.waitForFinished(60000));
    FindCount count;
    // Each file gives one line with its size. Output of "10\n20\n" splits into "10", "20" and an
    // empty piece after the last newline; skipping that piece leaves 2 files and 30 bytes.
    for (const QByteArray &line : find.readAllStandardOutput().split('\n')) {
        if (line.isEmpty())
            continue;
        ++count.files;
        count.bytes += line.toLongLong();
    }
    return count;
}

// Each test gets its own defaults store and freshly filled preset tables. Scans run on the tally's
// own jobs, so a test waits with awaitTally before it reads the counters of its filters.
class FileTallyTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        testsupport::coreApplication();
        // The store is moved into the temporary folder before the defaults are registered, so the
        // tests do not work on the user's real settings.
        platform::ui::UserDefaults::standard().setStorePath(tempPath(QStringLiteral("UserDefaults.plist")));
        BWCCat_Tolvane::registerUserDefaults();
        // The preset tables are shared by the whole process. They are emptied before they are
        // filled again, so no filter of an earlier test remains.
        BWCCat_Tolvane::sharedInclusions().clear();
        BWCCat_Tolvane::sharedExclusions().clear();
        BWCCat_Tolvane::fillStartupFilterTables();
        home = TLFilterHomeFolder::currentUserHomeFolder();
        ASSERT_FALSE(home.isEmpty());
        ASSERT_TRUE(QDir().mkpath(home));
    }

    // The six presets, as the tally's own copies (the counts land in them).
    TLTallyFilterList presets() const
    {
        TLTallyFilterList list;
        // The list follows the order of the category names. A category without a preset is passed
        // over, so the caller checks the number it got. copy() returns a raw pointer, which the
        // shared_ptr takes over.
        for (const QString &category : BWCCat_Tolvane::defaultCatNameArray()) {
            if (auto preset = BWCCat_Tolvane::sharedInclusions().value(category))
                list.append(std::shared_ptr<TLBackupFilter>(preset->copy()));
        }
        return list;
    }
    // The two file-category exclusions and the retrieve folder's.
    TLTallyFilterList exclusions() const
    {
        TLTallyFilterList list;
        for (const auto &filter : BWCCat_Tolvane::fileCategoryExclusions())
            list.append(std::shared_ptr<TLBackupFilter>(filter->copy()));
        auto retrieve = std::make_shared<TLDirectoryFilter>(home + QStringLiteral("/Retrieved Contents"));
        retrieve->setIsInclusion(false);
        retrieve->setName(QStringLiteral("blacklisted retrieve folder"));
        list.append(retrieve);
        return list;
    }
    // Names run f0000, f0001 and so on, and one test excludes f0000 by name. The total is count
    // times size: 5 files of 10 bytes give the 50 bytes expected later. A failed assertion leaves
    // only this helper; the test is marked as failed but goes on.
    void makeFiles(const QString &folder, int count, int size = 10)
    {
        ASSERT_TRUE(QDir().mkpath(folder));
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(testsupport::TreeGenerator::writeBytes(folder + QStringLiteral("/f%1").arg(i, 4, 10, QChar(u'0')),
                                                               QByteArray(size, 'x')));
    }

    QString home;
};

TEST_F(FileTallyTest, PresetCountsEqualFindsCountOfEachSelection)
{
    testsupport::TreeGenerator generator(69);
    testsupport::TreeShape shape;
    shape.folders = 12;
    shape.files = 120;
    shape.depth = 3;
    const QStringList generated{QStringLiteral("Documents"),  QStringLiteral("Music"),    QStringLiteral("Pictures"),
                                QStringLiteral("Movies"),     QStringLiteral("Videos"),   QStringLiteral("Library/Mail"),
                                QStringLiteral(".thunderbird"), QStringLiteral("Projects"), QStringLiteral("Retrieved Contents"),
                                QStringLiteral("Library/Caches")};
    // Projects belongs to no category folder and so falls to Other, while Retrieved Contents and
    // Library/Caches must not be counted by any preset.
    for (const QString &folder : generated) {
        // Special entries go into one category folder and into one folder that only Other covers,
        // so both ways of selecting files meet them.
        shape.specialEntries = folder == QLatin1StringView("Documents") || folder == QLatin1StringView("Projects");
        const auto made = generator.generate(home + u'/' + folder, shape);
        ASSERT_TRUE(made.errors.isEmpty()) << made.errors.join(u'\n').toStdString();
    }
    // A virtual machine's disk (excluded everywhere), a file in the home folder itself, and a
    // FIFO (never an item).
    ASSERT_TRUE(testsupport::TreeGenerator::writeBytes(home + QStringLiteral("/Documents/disk.vmdk"), QByteArray(300, 'v')));
    ASSERT_TRUE(testsupport::TreeGenerator::writeBytes(home + QStringLiteral("/notes.txt"), QByteArray(77, 'n')));
    ASSERT_EQ(::mkfifo(QFile::encodeName(home + QStringLiteral("/Projects/pipe")).constData(), 0644), 0);

    const TLTallyFilterList inclusions = presets();
    ASSERT_EQ(inclusions.size(), 6);
    TLFileTally tally;
    tally.setInclusionsAndExclusions(inclusions, exclusions());
    EXPECT_TRUE(tally.isScanning());
    ASSERT_TRUE(awaitTally(tally));

    // -iname ignores case, so a disk image is left out of find's count however its extension is
    // written.
    const QStringList notVm{QStringLiteral("!"), QStringLiteral("-iname"), QStringLiteral("*.vmdk")};
    auto in = [&](const QStringList &relative) {
        QStringList folders;
        for (const QString &r : relative)
            folders << home + u'/' + r;
        return folders;
    };
    // Other: the home folder less the category folders, the standard library folders and the
    // retrieve folder.
    QStringList otherTests = notVm;
    // In -path the star matches slashes too, so one pattern drops the whole tree below a folder.
    // The folder itself need not match, as only files and links are counted.
    for (const QString &r : {QStringLiteral("Documents"), QStringLiteral("Music"), QStringLiteral("Pictures"),
                             QStringLiteral("Movies"), QStringLiteral("Videos"), QStringLiteral("Library/Mail"),
                             QStringLiteral(".thunderbird"), QStringLiteral("Library/Caches"),
                             QStringLiteral("Retrieved Contents")})
        otherTests << QStringLiteral("!") << QStringLiteral("-path") << home + u'/' + r + QStringLiteral("/*");
    // The keys must equal the presets' names, because the loop below looks each filter up by name.
    // Movies and Mail each cover two folders, and their expected values are the sums over both.
    const QMap<QString, FindCount> expected{
        {QStringLiteral("Documents"), findCount(in({QStringLiteral("Documents")}), notVm)},
        {QStringLiteral("Music"), findCount(in({QStringLiteral("Music")}), notVm)},
        {QStringLiteral("Pictures"), findCount(in({QStringLiteral("Pictures")}), notVm)},
        {QStringLiteral("Movies"), findCount(in({QStringLiteral("Movies"), QStringLiteral("Videos")}), notVm)},
        {QStringLiteral("Mail"), findCount(in({QStringLiteral("Library/Mail"), QStringLiteral(".thunderbird")}), notVm)},
        {QStringLiteral("Other"), findCount({home}, otherTests)},
    };
    qint64 sumFiles = 0;
    for (const auto &filter : inclusions) {
        SCOPED_TRACE(filter->name().toStdString());
        ASSERT_TRUE(expected.contains(filter->name()));
        // Without this check a preset that selects nothing would pass, as 0 equals 0.
        EXPECT_GT(expected[filter->name()].files, 0);
        EXPECT_EQ(filter->fileTallyNoOfFiles(), expected[filter->name()].files);
        EXPECT_EQ(filter->fileTallyTotalSize(), expected[filter->name()].bytes);
        sumFiles += filter->fileTallyNoOfFiles();
    }
    // No file counts in two categories: the six add up to the union's count.
    QStringList unionTests = notVm;
    for (const QString &r : {QStringLiteral("Library/Caches"), QStringLiteral("Retrieved Contents")})
        unionTests << QStringLiteral("!") << QStringLiteral("-path") << home + u'/' + r + QStringLiteral("/*");
    // The union leaves out only what no preset may count. A file counted by two presets would
    // raise the sum but not this figure, and a file missed by all six would lower the sum.
    EXPECT_EQ(sumFiles, findCount({home}, unionTests).files);
}

TEST_F(FileTallyTest, NewExclusionsRestartEveryCounterAndCachedInclusionsStartNoJob)
{
    makeFiles(home + QStringLiteral("/Documents"), 5);
    makeFiles(home + QStringLiteral("/Music"), 3);
    auto documents = folderInclusion(home + QStringLiteral("/Documents"), QStringLiteral("Documents"));
    auto music = folderInclusion(home + QStringLiteral("/Music"), QStringLiteral("Music"));
    TLTallyFilterList excluded = exclusions();

    TLFileTally tally;
    // Every job records the counters its filters hold when it is made (after any reset).
    std::vector<std::pair<int, qint32>> atStart;
    // The observer keeps two numbers for each job: how many inclusions it covers and the count its
    // first inclusion holds at that moment. Index n of atStart therefore belongs to job n.
    tally.setJobObserver([&](TLFileTallyJob &job) {
        atStart.emplace_back(static_cast<int>(job.inclusions().size()), job.inclusions().front()->fileTallyNoOfFiles());
    });

    // An empty list starts no job.
    tally.setInclusionsAndExclusions({}, excluded);
    EXPECT_EQ(tally.jobCount(), 0);
    EXPECT_FALSE(tally.isScanning());

    tally.setInclusionsAndExclusions({documents}, excluded);
    ASSERT_EQ(tally.jobCount(), 1);
    ASSERT_TRUE(awaitTally(tally));
    EXPECT_EQ(documents->fileTallyNoOfFiles(), 5);
    EXPECT_EQ(documents->fileTallyTotalSize(), 50);

    // Equal exclusions (other objects, equal filters) and a cached inclusion (an equal copy):
    // nothing starts, nothing is reset.
    TLTallyFilterList equalExclusions;
    for (const auto &filter : excluded)
        equalExclusions.append(std::shared_ptr<TLBackupFilter>(filter->copy()));
    // The copy equals the original as a filter, but its counters are set to zero. The checks below
    // can so tell the two objects apart.
    auto documentsCopy = std::shared_ptr<TLBackupFilter>(documents->copy());
    documentsCopy->fileTallyReset();
    tally.setInclusionsAndExclusions({documentsCopy}, equalExclusions);
    EXPECT_EQ(tally.jobCount(), 1);
    EXPECT_EQ(documents->fileTallyNoOfFiles(), 5);
    // The lookup goes by equality but gives back the object that was cached first, here documents
    // with its 5 files, and not the copy passed in.
    EXPECT_EQ(tally.cachedInclusionForInclusion(documentsCopy.get()), documents);
    EXPECT_EQ(tally.inclusions().size(), 1);

    // A new inclusion with the same exclusions: one job for it alone.
    tally.setInclusionsAndExclusions({documents, music}, excluded);
    ASSERT_EQ(tally.jobCount(), 2);
    // Jobs are numbered from 0, so job(1) is the second one. It holds music alone, since documents
    // is already counted.
    EXPECT_EQ(tally.job(1)->inclusions().size(), 1);
    ASSERT_TRUE(awaitTally(tally));
    EXPECT_EQ(music->fileTallyNoOfFiles(), 3);
    EXPECT_EQ(documents->fileTallyNoOfFiles(), 5);

    // New exclusions: every counter restarts and one job covers every inclusion.
    auto noF0 = std::make_shared<TLDirectoryFilter>(home + QStringLiteral("/Documents/f0000"));
    noF0->setIsInclusion(false);
    TLTallyFilterList changed = excluded;
    changed.append(noF0);
    tally.setInclusionsAndExclusions({documents, music}, changed);
    ASSERT_EQ(tally.jobCount(), 3);
    ASSERT_TRUE(awaitTally(tally));
    ASSERT_EQ(atStart.size(), 3u);
    // Two inclusions show that the third job covers the cached ones again.
    EXPECT_EQ(atStart[2].first, 2);
    // The count must be back at 0 when the job is made. Had documents kept its 5, the new scan
    // would have added 4 and ended at 9.
    EXPECT_EQ(atStart[2].second, 0);
    EXPECT_EQ(documents->fileTallyNoOfFiles(), 4);
    EXPECT_EQ(music->fileTallyNoOfFiles(), 3);

    EXPECT_THROW(tally.cachedInclusionForInclusion(nullptr), TLException);
    EXPECT_THROW(tally.setInclusions({nullptr}), TLException);
}

// The inner folder lies within the outer one, so its files are reached by both inclusions. Each
// filter must count them once: 4 files for each, not 8 for the outer.
TEST_F(FileTallyTest, TwoInclusionsBothCountAFileAndAnExclusionKeepsItOutOfBoth)
{
    makeFiles(home + QStringLiteral("/Documents/inner"), 4, 100);
    makeFiles(home + QStringLiteral("/Documents/Retrieved"), 2, 1000);
    auto outer = folderInclusion(home + QStringLiteral("/Documents"), QStringLiteral("outer"));
    auto inner = folderInclusion(home + QStringLiteral("/Documents/inner"), QStringLiteral("inner"));
    auto excludedFolder = std::make_shared<TLDirectoryFilter>(home + QStringLiteral("/Documents/Retrieved"));
    excludedFolder->setIsInclusion(false);
    TLFileTally tally;
    tally.setInclusionsAndExclusions({outer, inner}, {excludedFolder});
    ASSERT_TRUE(awaitTally(tally));
    EXPECT_EQ(outer->fileTallyNoOfFiles(), 4);
    EXPECT_EQ(inner->fileTallyNoOfFiles(), 4);
    // 4 files of 100 bytes. Had the excluded folder been counted, its 2 files of 1000 bytes would
    // have made this 2400.
    EXPECT_EQ(outer->fileTallyTotalSize(), 400);
}

TEST_F(FileTallyTest, ALargeFolderIsReadInBatchesBeforeItsSubfolders)
{
    const QString big = home + QStringLiteral("/Documents");
    makeFiles(big, 700, 1);
    makeFiles(big + QStringLiteral("/sub1"), 3, 1);
    makeFiles(big + QStringLiteral("/sub2"), 3, 1);
    auto documents = folderInclusion(big, QStringLiteral("Documents"));

    // The observer runs on the job's thread, so the list needs a lock. Both are declared before
    // the tally, so they are destroyed after it and outlive any job that still calls the observer.
    std::mutex mutex;
    QList<std::pair<QString, int>> batches;
    TLFileTally tally;
    tally.setJobObserver([&](TLFileTallyJob &job) {
        job.setBatchObserver([&](const QString &folder, int entries) {
            std::lock_guard lock(mutex);
            batches.append({folder, entries});
        });
    });
    tally.setInclusionsAndExclusions({documents}, exclusions());
    ASSERT_TRUE(awaitTally(tally));
    // 700 files in the large folder and 3 in each of the two subfolders; folders are not counted.
    EXPECT_EQ(documents->fileTallyNoOfFiles(), 706);

    std::lock_guard lock(mutex);
    int bigEntries = 0;
    int bigBatches = 0;
    qsizetype lastBig = -1;
    // The list's size stands for "no subfolder seen yet". The else-if branch replaces it once
    // only, at the first batch that is not the large folder's.
    qsizetype firstSub = batches.size();
    for (qsizetype i = 0; i < batches.size(); ++i) {
        EXPECT_LE(batches[i].second, TLFileTallyJob::kFSItemsToFetch);
        if (batches[i].first == big) {
            bigEntries += batches[i].second;
            ++bigBatches;
            lastBig = i;
        } else if (firstSub == batches.size()) {
            firstSub = i;
        }
    }
    // A batch reports directory entries and not only files: 700 files and the 2 subfolders. An
    // entry lost or read twice between batches would change this sum.
    EXPECT_EQ(bigEntries, 702);
    EXPECT_GE(bigBatches, 3);
    // Every batch of the large folder comes before the first one of a subfolder, so a folder is
    // read to its end before the scan goes deeper.
    EXPECT_LT(lastBig, firstSub);
    // Shows that a subfolder's batch was seen at all. Without one, firstSub would still equal the
    // size and the order check above would pass with nothing to compare.
    EXPECT_LT(firstSub, batches.size());
}

TEST_F(FileTallyTest, StopInABatchCountsThatBatchAndEntersNoFurtherFolder)
{
    // Two roots: the first a folder of 700 files, the second never reached.
    makeFiles(home + QStringLiteral("/Documents"), 700, 2);
    makeFiles(home + QStringLiteral("/Music"), 5, 2);
    auto documents = folderInclusion(home + QStringLiteral("/Documents"), QStringLiteral("Documents"));
    auto music = folderInclusion(home + QStringLiteral("/Music"), QStringLiteral("Music"));

    // The gate holds the job inside its first batch while the test checks isScanning(). Like the
    // counter, it is declared before the tally because the job's thread uses it.
    testsupport::ThreadGate gate;
    std::atomic<int> batches{0};
    TLFileTally tally;
    tally.setJobObserver([&](TLFileTallyJob &job) {
        job.setBatchObserver([&job, &gate, &batches](const QString &, int) {
            // fetch_add returns the value before the addition, so only the first batch enters the
            // gate and stops the job. Later batches would merely raise the counter, which the test
            // reads afterwards.
            if (batches.fetch_add(1) == 0) {
                gate.enter();
                // stop() is called from the job's own thread, within the batch observer, so the
                // request arrives while a batch is in hand and before the next is read.
                job.stop();
            }
        });
    });
    tally.setInclusionsAndExclusions({documents, music}, exclusions());
    // start() has returned: the job holds its lock.
    EXPECT_TRUE(tally.isScanning());
    ASSERT_TRUE(gate.awaitEntered());
    EXPECT_TRUE(tally.isScanning());
    gate.open();
    ASSERT_TRUE(awaitTally(tally));
    EXPECT_EQ(batches.load(), 1);
    // The folder holds files only, so a full batch adds exactly kFSItemsToFetch to the count. A
    // lower figure would mean that the batch in hand was dropped on stopping.
    EXPECT_EQ(documents->fileTallyNoOfFiles(), TLFileTallyJob::kFSItemsToFetch);
    EXPECT_EQ(music->fileTallyNoOfFiles(), 0);
}

TEST_F(FileTallyTest, ReleasingATallyStopsAndWaitsForItsJobs)
{
    makeFiles(home + QStringLiteral("/Documents"), 400, 1);
    testsupport::ThreadGate gate;
    auto documents = folderInclusion(home + QStringLiteral("/Documents"), QStringLiteral("Documents"));
    // Declared outside the block because it has to outlive the tally: while the tally's destructor
    // waits for the job, this thread opens the gate that lets the job go on.
    std::thread opener;
    {
        TLFileTally tally;
        tally.setJobObserver([&](TLFileTallyJob &job) { job.setBatchObserver([&](const QString &, int) { gate.enter(); }); });
        tally.setInclusionsAndExclusions({documents}, {});
        // The job must be inside its first batch before the block ends, or the tally could be
        // released before anything was counted.
        ASSERT_TRUE(gate.awaitEntered());
        opener = std::thread([&] {
            // The pause lets the main thread reach the tally's destructor and ask the job to stop
            // while the gate is still shut. Opened earlier, the gate could let the job go on to a
            // second batch.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            gate.open();
        });
    }
    opener.join();
    // Only the batch in hand was counted.
    EXPECT_EQ(documents->fileTallyNoOfFiles(), TLFileTallyJob::kFSItemsToFetch);
}

// ---- permissions, for another user ----

// The child's half: run as kOtherUid through setpriv, it tallies the folder it is given.
TEST(FileTallyPermissionsChild, CountsWhatTheUserMayRead)
{
    // The variable works as a switch: only the parent test sets it, so in an ordinary run of the
    // program this half skips itself.
    const QString root = qEnvironmentVariable("KESTROVE_TALLY_CHILD_ROOT");
    if (root.isEmpty())
        GTEST_SKIP() << "run by FileTallyPermissions";
    // Confirms that the change of user took place. Run as root, the permission bits would not hold
    // the scan back and the count below would be wrong.
    ASSERT_EQ(::getuid(), kOtherUid);
    testsupport::coreApplication();
    auto inclusion = folderInclusion(root, QStringLiteral("root"));
    TLFileTally tally;
    tally.setInclusionsAndExclusions({inclusion}, {});
    ASSERT_TRUE(awaitTally(tally));
    // open/readable.txt only: not the folder without search, not the one without read, not the
    // unreadable file.
    EXPECT_EQ(inclusion->fileTallyNoOfFiles(), 1);
    // Each file in the tree has 9 bytes, so this is the size of one file; a size added for a file
    // that was not counted would show here.
    EXPECT_EQ(inclusion->fileTallyTotalSize(), 9);
}

TEST(FileTallyPermissions, FoldersWithoutSearchOrReadAndUnreadableFilesAreLeftOut)
{
    // Root is needed twice: to own the tree as somebody other than the child's user, and to let
    // setpriv change the user and group.
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        GTEST_SKIP() << "needs root and setpriv";
    testsupport::coreApplication();
    // A folder of its own under /tmp, which the other user can reach.
    QByteArray pattern = QDir::tempPath().toUtf8() + "/kestrove-tally-XXXXXX";
    // mkdtemp replaces the X's in the array itself, so the final path is read from pattern only
    // after this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const QString root = QString::fromUtf8(pattern);
    // mkdtemp makes the folder with mode 0700; without this the child could not even enter the
    // root.
    ASSERT_EQ(::chmod(pattern.constData(), 0755), 0);
    struct Case {
        const char *folder;
        mode_t folderMode;
        const char *file;
        mode_t fileMode;
    };
    // For others, 0644 on a folder allows listing its names but not reaching the files, and 0711
    // allows entering but not listing. Both files within are readable, so it is the folder that
    // keeps them out. In "open" the file's own mode decides.
    const Case cases[] = {
        {"open", 0755, "readable.txt", 0644},
        {"open", 0755, "unreadable.txt", 0600},
        {"nosearch", 0644, "inside.txt", 0644},
        {"noread", 0711, "inside.txt", 0644},
    };
    for (const Case &c : cases) {
        const QString folder = root + u'/' + QLatin1StringView(c.folder);
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString file = folder + u'/' + QLatin1StringView(c.file);
        ASSERT_TRUE(testsupport::TreeGenerator::writeBytes(file, QByteArray(9, 'p')));
        // chmod sets the exact mode, whatever the umask made of it when the file was written.
        ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), c.fileMode), 0);
    }
    // The folder modes come last, once every file is in place. "open" occurs twice in the table
    // and simply gets the same mode again.
    for (const Case &c : cases)
        ASSERT_EQ(::chmod(QFile::encodeName(root + u'/' + QLatin1StringView(c.folder)).constData(), c.folderMode), 0);

    QProcess child;
    // Starts from the parent's environment, so the child keeps what it needs to run and gets one
    // variable more.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KESTROVE_TALLY_CHILD_ROOT"), root);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Runs this same test program again as the other user. The filter picks the child's test
    // alone, so the child does not start this test in its turn.
    child.start(QStringLiteral("setpriv"),
                {QStringLiteral("--reuid=%1").arg(kOtherUid), QStringLiteral("--regid=%1").arg(kOtherGid),
                 QStringLiteral("--clear-groups"), QCoreApplication::applicationFilePath(),
                 QStringLiteral("--gtest_filter=FileTallyPermissionsChild.*")});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // The exit code alone is not enough: a run in which the test is skipped, or in which the
    // filter matches nothing, also ends with 0. The line with one passed test proves that the
    // checks were made.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();

    // Gives the owner back the right to list and enter each folder before the tree is removed.
    for (const Case &c : cases)
        ::chmod(QFile::encodeName(root + u'/' + QLatin1StringView(c.folder)).constData(), 0755);
    QDir(root).removeRecursively();
}

} // namespace
