// Items per second that the directory iterator lists from one backed-up folder of 100,000 files
// (batches of 2000, as the restore service asks for them), in a catalogue that also holds rows
// of other folders and rows not yet at the destination. A person browsing the folder waits for
// the first batch; the whole listing is what a full directory view costs.
#include "daemon/catalogue/TLBackupDBDirectoryIterator.h"
#include "daemon/catalogue/TLBackupDBManager.h"
#include "daemon/catalogue/TLDirectoryMapping.h"
#include "platform/core/Paths.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

constexpr int kFiles = 100000;
constexpr quint32 kBatch = 2000;

QString folder()
{
    return QStringLiteral("/Users/someone/Pictures/Imports");
}

TLFileItem file(const QString &name, quint64 parentId, quint32 flags, int i)
{
    TLFileItem item;
    item.setParentId(parentId);
    item.setName(name);
    item.setPOSIXPermissions(0100644);
    item.setOwnerUID(501);
    item.setOwnerGID(20);
    item.setBackupFlags(flags);
    item.setLastModifiedDate(7.5e8 + i + 0.5);
    item.setSize(static_cast<quint64>(i) * 37);
    item.setFileType(0x4A504547);
    item.setCreatorCode(0x3F3F3F3F);
    return item;
}

// One catalogue for the whole run: the folder's files interleaved in row order with files of
// a sibling folder, plus a tenth of the folder still pending (not listed).
struct Catalogue {
    Catalogue()
    {
        platform::Paths::setRootPrefix(dir.path());
        TLBackupPlanProperties properties;
        manager.open(dir.filePath(QStringLiteral("plan.db")), properties, false);
        const quint64 listed = TLDirectoryMapping::directoryIdForPath(folder());
        const quint64 sibling = TLDirectoryMapping::directoryIdForPath(QString(folder() + QStringLiteral("-old")));
        std::vector<TLFileItem> items;
        items.reserve(kFiles + kFiles / 2);
        for (int i = 0; i < kFiles; ++i) {
            items.push_back(file(QStringLiteral("IMG_%1.JPG").arg(i, 6, 10, QLatin1Char('0')), listed, 0x8, i));
            if (i % 4 == 0)
                items.push_back(file(QStringLiteral("other-%1.JPG").arg(i), sibling, 0x8, i));
            if (i % 10 == 0)
                items.push_back(file(QStringLiteral("pending-%1.JPG").arg(i), listed, 0x2, i));
        }
        ok = manager.insertFSItems(items, manager.filesTable()).ok();
    }
    ~Catalogue() { platform::Paths::setRootPrefix(QString()); }

    QTemporaryDir dir;
    TLBackupDBManager manager;
    bool ok = false;
};

Catalogue &catalogue()
{
    static Catalogue made;
    return made;
}

void BM_DirectoryIteratorListFolder(benchmark::State &state)
{
    Catalogue &c = catalogue();
    if (!c.ok) {
        state.SkipWithError("catalogue could not be filled");
        return;
    }
    std::size_t listed = 0;
    for (auto _ : state) {
        TLBackupDBDirectoryIterator iterator(folder(), 0xF, c.manager);
        iterator.setFetchLimit(kBatch);
        listed = 0;
        while (iterator.hasMoreFiles()) {
            TLFSItemList batch = iterator.nextFileBatch();
            listed += batch.size();
            benchmark::DoNotOptimize(batch.data());
        }
        while (iterator.hasMoreDirectories())
            listed += iterator.nextDirectoryBatch().size();
    }
    if (listed != kFiles)
        state.SkipWithError("wrong number of items listed");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFiles);
}
BENCHMARK(BM_DirectoryIteratorListFolder)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// What a person browsing waits for before the first rows show: the first batch of each side.
void BM_DirectoryIteratorFirstBatch(benchmark::State &state)
{
    Catalogue &c = catalogue();
    if (!c.ok) {
        state.SkipWithError("catalogue could not be filled");
        return;
    }
    for (auto _ : state) {
        TLBackupDBDirectoryIterator iterator(folder(), 0xF, c.manager);
        iterator.setFetchLimit(kBatch);
        TLFSItemList files = iterator.nextFileBatch();
        TLFSItemList folders = iterator.nextDirectoryBatch();
        if (files.size() != kBatch)
            state.SkipWithError("short first batch");
        benchmark::DoNotOptimize(files.data());
        benchmark::DoNotOptimize(folders.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBatch);
}
BENCHMARK(BM_DirectoryIteratorFirstBatch)->Unit(benchmark::kMillisecond);

} // namespace
