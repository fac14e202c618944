// The retrieve file browser on backup trees laid out as the daemon writes them, next to the
// system's tools on the same folders, in alternating rounds of one run (medians printed, with
// ratios). Measured:
//  1. the name filter of a category of 100,000 files (--files=N) in nested folders (100 files a
//     folder, ten folders a parent), each file with its version metadata file beside it, one in a
//     hundred named to match: the text typed and Return pressed in the browser's field, until the
//     pruned tree is shown; next to `find <root> -iname '*<text>*'` (its output discarded);
//  2. the opening of one backed-up folder of 100,000 files in the browser's outline until its
//     first rows are painted, next to `LC_ALL=C ls -l` of it (its output discarded).
// The browser runs on Qt's offscreen platform. Before every timed run the file systems are
// flushed (sync, not timed).
//
// Usage: retrieve_filter_bench [--files=N] [--rounds=N] [--keep] [Google Benchmark options]
#include "app/restore-browser/HVOutlineBrowserController.h"
#include "app/restore-browser/items/HVTolvaneFSItem.h"
#include "bench/BenchSupport.h"
#include "engine/model/plans/TLBackupTreeNames.h"
#include "platform/core/Logger.h"
#include "platform/core/Paths.h"

#include <QApplication>
#include <QThread>

namespace {

int gFiles = 100000;
QString gRoot, gCategory, gListedParent, gListed;
const QString kText = QStringLiteral("holiday");
qint64 gMatched = 0;
qint64 gShownRows = 0;

using bench::Series;
Series gFilter, gFind, gOpen, gLs;

[[noreturn]] void die(const char *what)
{
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

std::string native(const QString &path) { return QFile::encodeName(path).toStdString(); }

double timeFlushed(std::vector<std::string> arguments)
{
    return bench::timeFlushed(std::move(arguments), bench::ToolOutput::Discard);
}

void writeBytes(int dirFd, const QString &name, const QByteArray &bytes)
{
    const int fd = ::openat(dirFd, QFile::encodeName(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes.constData(), size_t(bytes.size())) != bytes.size())
        die("cannot write a stored file");
    ::close(fd);
}

// A stored file as the daemon leaves it: its bytes and its metadata file beside it.
void storeFile(int dirFd, const QString &name)
{
    writeBytes(dirFd, name, QByteArray(name.size(), 'x'));
    writeBytes(dirFd, TLBackupTreeNames::kMetaContentFilePrefix + name + QStringLiteral(".plist"),
               QByteArrayLiteral("<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>\n"));
}

// Counts the files of the shown tree.
qint64 shownFiles(hvapp::HVFileSystemItem &item)
{
    qint64 files = 0;
    for (int i = 0; i < item.numberOfChildren(); ++i) {
        hvapp::HVFileSystemItem *child = item.childAtIndex(i);
        files += child->isFolder() ? shownFiles(*child) : 1;
    }
    return files;
}

hvapp::HVOutlineBrowserController *gBrowser = nullptr;

void BM_Filter(benchmark::State &state)
{
    for (auto _ : state) {
        hvapp::HVOutlineBrowserController &browser = *gBrowser;
        browser.searchSwitch()->doSegmentAction(0);
        browser.setRootItem(std::make_unique<hvapp::HVTolvaneFSItem>(gCategory));
        browser.searchSwitch()->doSegmentAction(1);
        browser.searchField()->setText(kText.toUpper());
        ::sync();
        const auto start = std::chrono::steady_clock::now();
        Q_EMIT browser.searchField()->returnPressed();
        while (browser.isFiltering()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::usleep(100);
        }
        browser.view()->repaint();
        gFilter.seconds.push_back(bench::secondsSince(start));
        gMatched = browser.rootItem() ? shownFiles(*browser.rootItem()) : 0;
        state.SetIterationTime(gFilter.seconds.back());
    }
}

void BM_Find(benchmark::State &state)
{
    for (auto _ : state) {
        gFind.seconds.push_back(timeFlushed({"find", native(gCategory), "-iname", native(u'*' + kText + u'*')}));
        state.SetIterationTime(gFind.seconds.back());
    }
}

void BM_Open(benchmark::State &state)
{
    for (auto _ : state) {
        hvapp::HVOutlineBrowserController &browser = *gBrowser;
        browser.searchSwitch()->doSegmentAction(0);
        browser.setRootItem(std::make_unique<hvapp::HVTolvaneFSItem>(gListedParent));
        browser.view()->repaint();
        QAbstractItemModel *model = browser.outlineView()->model();
        const QModelIndex folder = model->index(0, 0, model->index(0, 0));
        if (!folder.isValid())
            die("the listed folder has no row");
        ::sync();
        const auto start = std::chrono::steady_clock::now();
        browser.outlineView()->expand(folder);
        browser.outlineView()->viewport()->repaint();
        gOpen.seconds.push_back(bench::secondsSince(start));
        gShownRows = model->rowCount(folder);
        state.SetIterationTime(gOpen.seconds.back());
    }
}

void BM_Ls(benchmark::State &state)
{
    for (auto _ : state) {
        ::setenv("LC_ALL", "C", 1);
        gLs.seconds.push_back(timeFlushed({"ls", "-l", native(gListed)}));
        state.SetIterationTime(gLs.seconds.back());
    }
}

void printLine(const char *label, const Series &series, const Series *against = nullptr, const char *name = nullptr)
{
    bench::printRatioLine(48, label, series, against, name);
}

} // namespace

int main(int argc, char **argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    const bench::RoundOptions options = bench::initialize(argc, argv, 5, [](const char *argument) {
        return bench::filesOption(argument, &gFiles, 1000);
    });
    const QByteArray scratch = bench::makeScratchFolder("retrieve-filter-bench");
    gRoot = QFile::decodeName(scratch);
    platform::Paths::setRootPrefix(gRoot + QStringLiteral("/root"));
    platform::Logger::instance().setStandardErrorEnabled(false);
    gCategory = gRoot + QStringLiteral("/category");
    gListedParent = gRoot + QStringLiteral("/opened");
    gListed = gListedParent + QStringLiteral("/folder");
    std::fprintf(stderr, "Laying out %d files twice under %s\n", gFiles, scratch.constData());
    qint64 expected = 0;
    for (int parent = 0, made = 0; made < gFiles; ++parent) {
        for (int child = 0; child < 10 && made < gFiles; ++child) {
            const int dirFd = bench::openNewFolder(gCategory + QStringLiteral("/year %1/album %2").arg(parent).arg(child));
            for (int f = 0; f < 100 && made < gFiles; ++f, ++made) {
                const bool match = made % 100 == 37;
                expected += match;
                storeFile(dirFd, match ? QStringLiteral("Holiday %1.jpg").arg(made) : QStringLiteral("photo %1.jpg").arg(made));
            }
            ::close(dirFd);
        }
    }
    {
        const int dirFd = bench::openNewFolder(gListed);
        for (int i = 0; i < gFiles; ++i)
            storeFile(dirFd, QStringLiteral("document %1.txt").arg(i, 6, 10, QLatin1Char('0')));
        ::close(dirFd);
    }
    hvapp::HVOutlineBrowserController browser;
    gBrowser = &browser;
    browser.view()->resize(980, 460);
    browser.view()->show();
    // A warm-up of each side (the folders in the page cache), then alternating rounds.
    {
        timeFlushed({"find", native(gCategory), "-iname", native(u'*' + kText + u'*')});
        timeFlushed({"ls", "-l", native(gListed)});
    }
    for (int round = 1; round <= options.rounds; ++round) {
        bench::registerRound("Filter", round, BM_Filter);
        bench::registerRound("Find", round, BM_Find);
    }
    for (int round = 1; round <= options.rounds; ++round) {
        bench::registerRound("Open", round, BM_Open);
        bench::registerRound("LsL", round, BM_Ls);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!gFilter.seconds.empty() && gMatched != expected)
        die("the filter did not show every matching file");
    if (!gOpen.seconds.empty() && gShownRows != gFiles)
        die("the opened folder did not show one row per file");
    gBrowser = nullptr;
    bench::leaveScratchFolder(options, scratch);
    double load[3] = {};
    const int loads = ::getloadavg(load, 3);
    std::printf("\nRetrieve browser filter and folder opening (medians of %d rounds; load %.2f %.2f %.2f on %ld processors)\n",
                options.rounds, loads > 0 ? load[0] : -1.0, loads > 1 ? load[1] : -1.0, loads > 2 ? load[2] : -1.0,
                ::sysconf(_SC_NPROCESSORS_ONLN));
    printLine("1. name filter of the category, shown", gFilter, &gFind, "find -iname");
    printLine("   find -iname of that category", gFind);
    printLine("2. a folder of the files opened, rows painted", gOpen, &gLs, "ls -l");
    printLine("   LC_ALL=C ls -l of that folder", gLs);
    return 0;
}
