/*
 * Gives each thread the destination folder it asks for and keeps it until that thread asks for
 * another, so repeated requests skip the lookup. A miss drops the thread's old folder, finds the
 * new one without holding the lock, then stores it under the lock. With owners kept, the lookup
 * calls back for the owner and mode of each matching source folder.
 */
#include "daemon/backup/transfers/TLUploadFolders.h"

#include "engine/destinations/TLDeviceFolder.h"

#include <QFile>

#include <algorithm>

#include <sys/stat.h>

TLUploadFolders::TLUploadFolders()
    : TLUploadFolders(QStringList(), false)
{
}

TLUploadFolders::TLUploadFolders(const QStringList &sourceRoots, bool keepsOwners)
    : _sourceRoots(sourceRoots), _keepsOwners(keepsOwners)
{
}

std::optional<TLFolderOwners::Owner> TLUploadFolders::ownerOfSourceFolder(const QString &sourceFolder, qsizetype components,
                                                                          const QStringList &sourceRoots)
{
    // The first `components` components, "/"-rooted.
    qsizetype end = 0;
    // With "/data/work/docs" and 2 components, end goes to 5, then 10, which leaves "/data/work";
    // asking for 3 finds no further slash and takes the whole path.
    for (qsizetype seen = 0; seen < components; ++seen) {
        end = sourceFolder.indexOf(u'/', end + 1);
        if (end < 0) {
            end = sourceFolder.size();
            break;
        }
    }
    const QStringView folder = QStringView(sourceFolder).left(end);
    const bool isSource = std::any_of(sourceRoots.cbegin(), sourceRoots.cend(), [&](const QString &root) {
        const QStringView trimmed = root.endsWith(u'/') && root.size() > 1 ? QStringView(root).chopped(1) : QStringView(root);
        // The slash test keeps root "/data/work" from covering "/data/workshop". Equality is
        // tested first, so at() has a character to read; root "/" already ends in its slash and
        // skips the test.
        return folder == trimmed || (folder.startsWith(trimmed) && (trimmed == u"/" || folder.at(trimmed.size()) == u'/'));
    });
    if (!isSource)
        return std::nullopt;
    struct stat st;
    // lstat does not follow a link, so a link in the folder's place gives nullopt rather than its
    // target's owner.
    if (::lstat(QFile::encodeName(folder.toString()).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    return TLFolderOwners::Owner{st.st_uid, st.st_gid, mode_t(st.st_mode & 07777)};
}
TLUploadFolders::~TLUploadFolders() = default;

TLDeviceFolder *TLUploadFolders::folderAtPath(TLDeviceFileManagement &fileManager, const QString &path,
                                              const QString &sourceFolder)
{
    const std::thread::id thread = std::this_thread::get_id();
    std::unique_ptr<TLDeviceFolder> previous;
    {
        std::lock_guard lock(_mutex);
        for (Kept &kept : _kept) {
            if (kept.thread != thread)
                continue;
            if (kept.folder && kept.fileManager == &fileManager && kept.path == path)
                return kept.folder.get();
            // The entry stays with a null folder, so it cannot match if the lookup below throws.
            previous = std::move(kept.folder); // let go before the next is found
            break;
        }
    }
    previous.reset();
    // Found outside the lock: another thread's lookup (or the making of its folder) goes on meanwhile.
    // A mapped path has as many components as its source path: the n-th folder of one holds the
    // n-th of the other.
    const auto componentCount = [](const QString &text) { return text.split(u'/', Qt::SkipEmptyParts).size(); };
    std::unique_ptr<TLDeviceFolder> found;
    if (_keepsOwners && !sourceFolder.isEmpty() && componentCount(path) == componentCount(sourceFolder)) {
        TLFolderOwners owners;
        owners.of = [&](qsizetype components) { return ownerOfSourceFolder(sourceFolder, components, _sourceRoots); };
        found = fileManager.folderAtPathWithOwners(path, owners);
    } else {
        found = fileManager.folderAtPath(path, TLFolderLookup::CreateMissing);
    }
    TLDeviceFolder *answer = found.get();
    std::lock_guard lock(_mutex);
    // Searched again because another thread may have grown the vector meanwhile, which invalidates
    // references into it.
    auto kept = std::find_if(_kept.begin(), _kept.end(), [&](const Kept &entry) { return entry.thread == thread; });
    if (kept == _kept.end())
        kept = _kept.insert(_kept.end(), Kept{thread, nullptr, QString(), nullptr});
    kept->fileManager = &fileManager;
    kept->path = path;
    kept->folder = std::move(found);
    return answer;
}
