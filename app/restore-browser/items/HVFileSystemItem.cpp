/*
 * Builds the retrieve tree lazily from the disk and carries the check-box selection through it. A
 * path is made by walking up the parents, and children are listed and filtered on the first
 * request, then kept. States travel two ways: a click updates the ancestors at once, while
 * descendants take theirs as traverse reaches them. The name filter is one text shared by the
 * whole process under a mutex; the tree itself has no lock.
 */
#include "app/restore-browser/items/HVFileSystemItem.h"

#include "uikit/FileIconArtwork.h"

#include <QApplication>
#include <QIcon>
#include <QMimeDatabase>
#include <QStyle>

#include <QDir>
#include <QFile>
#include <QTimeZone>

#include <algorithm>
#include <dirent.h>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace hvapp {

namespace {

std::mutex &filterMutex()
{
    static std::mutex mutex;
    return mutex;
}

QString &filterText()
{
    static QString text;
    return text;
}

QString joined(const QString &folder, const QString &name)
{
    if (folder.endsWith(u'/'))
        return folder + name;
    return folder + u'/' + name;
}

} // namespace

HVFileSystemItem::HVFileSystemItem(const QString &rootPath) : _relativePath(rootPath)
{
    readAttributes(true);
}

HVFileSystemItem::HVFileSystemItem(const QString &name, HVFileSystemItem *parent)
    : _relativePath(name), _parent(parent)
{
    readAttributes(false);
}

HVFileSystemItem::HVFileSystemItem(const QString &name, HVFileSystemItem *parent, unsigned char entryType)
    : _relativePath(name), _parent(parent)
{
    if (entryType == DT_UNKNOWN) {
        readAttributes(false);
        return;
    }
    // Other types, a pipe or socket for instance, end as neither link nor folder and so count as
    // leaves.
    _isLink = entryType == DT_LNK;
    _isFolder = entryType == DT_DIR;
}

std::vector<HVFileSystemItem::FolderEntry> HVFileSystemItem::folderEntries(const QString &path)
{
    std::vector<FolderEntry> entries;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return entries;
    // On success the stream owns the descriptor and closedir closes it; after a failure it is
    // still ours to close.
    DIR *folder = ::fdopendir(fd);
    if (!folder) {
        ::close(fd);
        return entries;
    }
    while (const dirent *entry = ::readdir(folder)) {
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        entries.push_back({QFile::decodeName(name), entry->d_type});
    }
    ::closedir(folder);
    return entries;
}

HVFileSystemItem::HVFileSystemItem(CopyTag, const HVFileSystemItem &source)
    : _relativePath(source._relativePath), _state(source._state), _isLink(source._isLink),
      _isFolder(source._isFolder), _creationDate(source._creationDate)
{
}

HVFileSystemItem::~HVFileSystemItem() = default;

// The constructors' call to fullPath() cannot reach a subclass's override, so a subclass with its
// own paths calls this once it is set up. The flags are cleared first because a failed read leaves
// them as they are.
void HVFileSystemItem::rereadAttributes()
{
    _isLink = false;
    _isFolder = false;
    readAttributes(false);
}

void HVFileSystemItem::readAttributes(bool withCreationDate)
{
    const QByteArray path = QFile::encodeName(fullPath());
    struct statx attributes {};
    const unsigned mask = STATX_TYPE | (withCreationDate ? STATX_BTIME : 0u);
    // An entry whose attributes cannot be read is neither a link nor a folder.
    if (::statx(AT_FDCWD, path.constData(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, mask, &attributes) != 0)
        return;
    _isLink = S_ISLNK(attributes.stx_mode);
    _isFolder = S_ISDIR(attributes.stx_mode);
    // The result mask tells whether the file system really gave a birth time; without it the date
    // stays empty. 5 s and 250000000 ns make 5250 ms.
    if (withCreationDate && (attributes.stx_mask & STATX_BTIME))
        _creationDate = QDateTime::fromMSecsSinceEpoch(qint64(attributes.stx_btime.tv_sec) * 1000 +
                                                           attributes.stx_btime.tv_nsec / 1000000,
                                                       Qt::UTC);
}

QString HVFileSystemItem::filter()
{
    std::lock_guard lock(filterMutex());
    return filterText();
}

void HVFileSystemItem::setFilter(const QString &filter)
{
    std::lock_guard lock(filterMutex());
    filterText() = filter;
}

bool HVFileSystemItem::hidesItem(const HVFileSystemItem &item) const
{
    const QString last = item.fullPath().section(u'/', -1);
    if (last.startsWith(QLatin1StringView(".Tolvane")))
        return true;
    // A link to a folder is not a folder here, so the filter applies to it as to a file.
    if (item.isFolder() && !item.isVersion())
        return false;
    // With the filter "rep", "Report.txt" stays and "notes.txt" is hidden; an empty filter hides
    // nothing.
    const QString upperFilter = filter().toUpper();
    return !upperFilter.isEmpty() && !last.toUpper().contains(upperFilter);
}

QImage HVFileSystemItem::iconImageOfSize(int size) const
{
    size = std::max(size, 1);
    const auto imageOf = [size](const QIcon &icon) { return icon.isNull() ? QImage() : icon.pixmap(size, size).toImage(); };
    QImage image;
    if (_isFolder) {
        image = imageOf(QIcon::fromTheme(QStringLiteral("folder")));
        // Widget styles belong to a QApplication, so without one the folder falls through to the
        // kit's image.
        if (image.isNull() && qobject_cast<QApplication *>(QCoreApplication::instance()))
            image = imageOf(QApplication::style()->standardIcon(QStyle::SP_DirIcon));
    } else {
        // By name alone: a backed-up file is outside input, and its contents are never sniffed.
        const QList<QMimeType> types = QMimeDatabase().mimeTypesForFileName(ownName());
        if (!types.isEmpty()) {
            image = imageOf(QIcon::fromTheme(types.first().iconName()));
            if (image.isNull())
                image = imageOf(QIcon::fromTheme(types.first().genericIconName()));
        }
    }
    if (image.isNull())
        image = hvui::defaultFileIconImage(size);
    else if (image.width() != size || image.height() != size)
        image = image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return _isLink ? hvui::iconWithLinkArrow(image, size) : image;
}

QString HVFileSystemItem::fullPath() const
{
    if (!_parent)
        return _relativePath;
    return joined(_parent->fullPath(), _relativePath);
}

QString HVFileSystemItem::fullPathRelativeToRoot() const
{
    if (!_parent)
        return QStringLiteral("/");
    return joined(_parent->fullPathRelativeToRoot(), ownName());
}

QString HVFileSystemItem::storedPathRelativeToRoot() const
{
    const QString top = root().fullPath();
    const QString full = fullPath();
    if (full == top)
        return QStringLiteral("/");
    // The slash is kept: "/mnt/a/b/c" below "/mnt/a" gives "/b/c". A root ending in "/" is cut one
    // character sooner, so "/b" below "/" stays "/b".
    return full.mid(top.endsWith(u'/') ? top.size() - 1 : top.size());
}

bool HVFileSystemItem::isVersion() const
{
    return false;
}

HVFileSystemItem::Children &HVFileSystemItem::loadedChildren()
{
    if (!_children) {
        // Made before loading, so a folder that is empty or unreadable is remembered as loaded and
        // not read again until prepareToReloadChildren(), which also frees the child items earlier
        // callers may still point to.
        _children.emplace();
        loadChildren(*_children);
    }
    return *_children;
}

const HVFileSystemItem::Children &HVFileSystemItem::children()
{
    return loadedChildren();
}

void HVFileSystemItem::loadChildren(Children &children)
{
    if (!_isFolder)
        return;
    // The directory's own order; an unreadable folder ends with no children.
    for (const FolderEntry &entry : folderEntries(fullPath())) {
        // The filter is applied as children load, so a later setFilter() shows only after a
        // reload.
        auto child = std::make_unique<HVFileSystemItem>(entry.name, this, entry.type);
        if (!hidesItem(*child))
            children.push_back(std::move(child));
    }
}

int HVFileSystemItem::numberOfChildren()
{
    if (!_isFolder)
        return 0;
    return int(loadedChildren().size());
}

HVFileSystemItem *HVFileSystemItem::childAtIndex(int index)
{
    Children &all = loadedChildren();
    if (index < 0 || size_t(index) >= all.size())
        return nullptr;
    return all[size_t(index)].get();
}

bool HVFileSystemItem::isLeaf()
{
    if (!_isFolder)
        return true;
    // A folder not yet loaded counts as expandable without touching the disk; only a load that
    // finds nothing makes it a leaf.
    return _children.has_value() && _children->empty();
}

void HVFileSystemItem::updateState(std::int8_t value)
{
    _state = value;
    // Goes from the nearest ancestor upwards, since each one reads the state its child has just
    // been given. Descendants are left alone.
    for (HVFileSystemItem *up = _parent; up; up = up->_parent)
        up->updateStateBasedOnSubitems();
}

void HVFileSystemItem::updateStateBasedOnSubitems()
{
    if (isLeaf() || !_children || _children->empty())
        return;
    bool anyOn = false;
    bool anyOff = false;
    for (const auto &child : *_children) {
        // One mixed child settles it; otherwise states 1 and 0 together give -1, and 1 and 1 give
        // 1.
        if (child->_state == -1) {
            _state = -1;
            return;
        }
        (child->_state == 1 ? anyOn : anyOff) = true;
    }
    _state = anyOn && anyOff ? -1 : anyOn ? 1 : 0;
}

void HVFileSystemItem::updateStateBasedOnParent()
{
    // Under a mixed parent the children may differ, so each keeps its own choice.
    if (_parent && _parent->_state != -1)
        _state = _parent->_state;
}

void HVFileSystemItem::arrangeChildrenByDate()
{
    if (!_children)
        return;
    std::stable_sort(_children->begin(), _children->end(), [](const auto &a, const auto &b) {
        if (!a->_creationDate || !b->_creationDate)
            return false;
        return *a->_creationDate < *b->_creationDate;
    });
}

void HVFileSystemItem::traverse(const std::vector<HVFileSystemItem *> &items, const TraverseVisitor &visitor)
{
    std::deque<HVFileSystemItem *> queue(items.begin(), items.end());
    while (!queue.empty()) {
        HVFileSystemItem *item = queue.front();
        queue.pop_front();
        Children &children = item->loadedChildren();
        // Children are queued before the item is visited, so the visitor must not reload or remove
        // them: the queue holds bare pointers.
        if (!children.empty() && item->_state != 0) {
            for (const auto &child : children) {
                child->updateStateBasedOnParent();
                queue.push_back(child.get());
            }
        }
        if (!visitor(*item))
            return;
    }
}

bool HVFileSystemItem::recursiveRemoveFoldersWithoutFilesUntilShouldTerminate(const std::atomic<bool> *stop)
{
    return holdsFileUntil(stop);
}

bool HVFileSystemItem::holdsFileUntil(const std::atomic<bool> *stop)
{
    // A stop midway can still end in true when an earlier child held a file, so the answer alone
    // does not tell that the walk was complete.
    if (stop && stop->load())
        return false;
    // A link is not a folder, so it counts as a file and keeps the folder it lies in.
    if (!_isFolder || isVersion())
        return true;
    Children &children = loadedChildren();
    bool any = false;
    // Each child is asked in order; those answering no (stopped ones included) are removed.
    std::erase_if(children, [&](const std::unique_ptr<HVFileSystemItem> &child) {
        // The child is asked before the results are combined, so every child's own subtree is
        // pruned even after a file was found.
        const bool holds = child->holdsFileUntil(stop);
        any = any || holds;
        return !holds;
    });
    return any;
}

std::unique_ptr<HVFileSystemItem> HVFileSystemItem::shallowCopy() const
{
    return std::unique_ptr<HVFileSystemItem>(new HVFileSystemItem(CopyTag{}, *this));
}

std::unique_ptr<HVFileSystemItem> HVFileSystemItem::mutableCopy() const
{
    // shallowCopy() is virtual, so a subclass can keep its own class in the copy. Its result has
    // no parent here, and each child copy is then pointed at its new owner.
    std::unique_ptr<HVFileSystemItem> copy = shallowCopy();
    if (_children) {
        copy->_children.emplace();
        copy->_children->reserve(_children->size());
        for (const auto &child : *_children) {
            std::unique_ptr<HVFileSystemItem> childCopy = child->mutableCopy();
            childCopy->_parent = copy.get();
            copy->_children->push_back(std::move(childCopy));
        }
    }
    return copy;
}

} // namespace hvapp
