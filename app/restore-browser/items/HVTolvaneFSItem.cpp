/*
 * Builds the rows of a backup tree from its folders: it leaves out the engine's own entries, gives
 * items back their source names and gathers dated copies under the file they belong to.
 * loadChildren() drives this, reading and sorting a folder's names, passing the stored names down
 * to each child and letting lookAheadInMutableArray() take versions out of the same list before
 * the loop reaches them. Version rows then act as a radio group whose last member is the current
 * version, an order the state code depends on.
 */
#include "app/restore-browser/items/HVTolvaneFSItem.h"

#include "engine/model/plans/TLBackupTreeNames.h"
#include "logkit/FRStringAdditions.h"
#include "platform/ui/MainBundle.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <dirent.h>
#include <sys/stat.h>

namespace hvapp {

namespace {

QString localized(const QString &key)
{
    const QString text = platform::ui::MainBundle::localizedString(key);
    return text.isEmpty() ? key : text;
}

QString lastComponent(const QString &path)
{
    return path.section(u'/', -1);
}

// lstat() doesn't follow links, so a link to a regular file is not one here.
bool isRegularFile(const QString &path)
{
    struct stat attributes {};
    return ::lstat(QFile::encodeName(path).constData(), &attributes) == 0 && S_ISREG(attributes.st_mode);
}

} // namespace

const QString HVTolvaneFSItem::kVersionStampPattern =
    QStringLiteral("^([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2});([0-9]{2});([0-9]{2})\\z");

// Has to run before the children are loaded, since each child copies the names and the path only
// while its folder is read.
void HVTolvaneFSItem::setStoredNames(std::shared_ptr<const StoredNames> names, const QString &rootPathInPlan)
{
    _storedNames = std::move(names);
    _pathInPlan = rootPathInPlan;
    _ownName = QString();
}

void HVTolvaneFSItem::inheritStoredNames(const HVTolvaneFSItem &parent)
{
    if (!parent._storedNames)
        return;
    _storedNames = parent._storedNames;
    // The key is built from stored names, not source names: below "/Studio" the entry "a" becomes
    // "/Studio/a", and a parent path ending in a slash gets no second one.
    _pathInPlan = (parent._pathInPlan.endsWith(u'/') ? parent._pathInPlan : parent._pathInPlan + u'/') + relativePath();
    const auto own = _storedNames->constFind(_pathInPlan);
    if (own != _storedNames->cend())
        _ownName = *own;
}

bool HVTolvaneFSItem::hidesItem(const HVFileSystemItem &item) const
{
    // A root has no parent, and only the last component of its full path is tested.
    const QString stored = item.parent() ? item.relativePath() : lastComponent(item.fullPath());
    // A name the plan's mappings give back is a source item's, whatever it is stored under.
    const bool mapped = item.ownName() != item.relativePath() && !item.isVersion();
    if (!mapped && (stored.startsWith(QLatin1StringView(".Tolvane")) || TLBackupTreeNames::isEngineName(stored)))
        return true;
    // Folders ignore the filter, so matching files below them can still be reached.
    if (item.isFolder() && !item.isVersion())
        return false;
    const QString upperFilter = filter().toUpper();
    // Both sides are upper-cased, so case doesn't matter. A mapped item is matched by the name it
    // shows, not by the one it is stored under.
    return !upperFilter.isEmpty() && !(mapped ? item.ownName() : stored).toUpper().contains(upperFilter);
}

QString HVTolvaneFSItem::description() const
{
    return _description.isNull() ? ownName() : _description;
}

bool HVTolvaneFSItem::isLeaf()
{
    if (isFolder())
        return false;
    return !hasChildrenArray() || loadedChildren().empty();
}

int HVTolvaneFSItem::numberOfChildren()
{
    if (isFolder() || hasChildrenArray())
        return int(loadedChildren().size());
    return 0;
}

void HVTolvaneFSItem::loadChildren(Children &children)
{
    if (!isFolder())
        return; // a file's versions were added while its folder was read
    // The listing's types spare an attribute read per entry: only the rows' kinds are needed here.
    QStringList names;
    // Keyed by name, because sorting the names would break a list matched by index.
    QHash<QString, unsigned char> types;
    for (HVFileSystemItem::FolderEntry &entry : folderEntries(fullPath())) {
        // The name is copied as a key before the next line moves it away.
        types.insert(entry.name, entry.type);
        names.append(std::move(entry.name));
    }
    // The look-ahead only scans forward and stops at the first name without the file's base, so it
    // depends on this order.
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) { return a.compare(b) < 0; });
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (names.at(i).isNull())
            continue; // a version taken in by its file
        // The engine's own files are hidden by their names alone: not even their attributes
        // are read.
        if (isEngineEntryName(names.at(i)))
            continue;
        auto child = std::make_unique<HVTolvaneFSItem>(names.at(i), this, types.value(names.at(i), DT_UNKNOWN));
        // Has to come before hidesItem(), which compares the child's source name with its stored
        // one.
        child->inheritStoredNames(*this);
        if (hidesItem(*child))
            continue;
        if (!child->isFolder())
            lookAheadInMutableArray(names, i, *child);
        children.push_back(std::move(child));
    }
}

bool HVTolvaneFSItem::isEngineEntryName(const QString &name) const
{
    if (!name.startsWith(QLatin1StringView(".Tolvane")) && !TLBackupTreeNames::isEngineName(name))
        return false;
    // A name the plan's mappings give back is a source item's, whatever it is stored under.
    if (_storedNames) {
        const QString path = (_pathInPlan.endsWith(u'/') ? _pathInPlan : _pathInPlan + u'/') + name;
        const auto own = _storedNames->constFind(path);
        // A mapping to the very same name doesn't count, so such an entry is still hidden.
        if (own != _storedNames->cend() && *own != name)
            return false;
    }
    return true;
}

// For a file with two dated copies, both names become null in the list and the file gets the rows
// "Version 1", "Version 2" and "Current version".
void HVTolvaneFSItem::lookAheadInMutableArray(QStringList &names, qsizetype index, HVTolvaneFSItem &file)
{
    const QString name = file.relativePath();
    const QString base = TLBackupTreeNames::versionBaseOf(name);
    const QString folder = file.fullPath().section(u'/', 0, -2);
    const qsizetype count = names.size();
    // Null names were taken by an earlier file. They must not end the run, or versions behind them
    // would be missed.
    for (qsizetype j = index + 1; j < count && (names.at(j).isNull() || names.at(j).startsWith(base)); ++j) {
        const QString candidate = names.at(j);
        if (candidate.isNull())
            continue;
        const QString stamp = TLBackupTreeNames::versionStampOf(candidate, name);
        if (stamp.isNull() || !ferrow::isMatchedByRegex(stamp, kVersionStampPattern))
            continue;
        // Anything but a regular file keeps its name in the list and is read as an entry of its
        // own.
        if (!isRegularFile(folder + u'/' + candidate))
            continue;
        names[j] = QString();
        file.addVersion(std::make_unique<HVTolvaneVersionItem>(candidate, &file));
    }
    // Without an earlier version there is no "Current version" row either, and the file stays a
    // leaf.
    if (!file.hasChildrenArray() || file.loadedChildren().empty())
        return;
    // Sorted before numbering, so the numbers follow the dates. The current version is added
    // afterwards to stay last, where updateStateBasedOnParent() looks for it.
    file.arrangeChildrenByDate();
    int k = 1;
    for (const auto &version : file.loadedChildren())
        static_cast<HVTolvaneVersionItem &>(*version).setDescription(
            QStringLiteral("%1 %2").arg(localized(QStringLiteral("Version"))).arg(k++));
    auto current = std::make_unique<HVTolvaneVersionItem>(name, &file);
    current->setDescription(localized(QStringLiteral("Current version")));
    file.addVersion(std::move(current));
}

void HVTolvaneFSItem::addVersion(std::unique_ptr<HVTolvaneVersionItem> version)
{
    loadedChildren().push_back(std::move(version));
}

std::unique_ptr<HVFileSystemItem> HVTolvaneFSItem::shallowCopy() const
{
    return std::unique_ptr<HVFileSystemItem>(new HVTolvaneFSItem(CopyTag{}, *this));
}

HVTolvaneVersionItem::HVTolvaneVersionItem(const QString &name, HVTolvaneFSItem *file) : HVFileSystemItem(name, file)
{
    // Called from this body because virtual calls made while the base constructor runs don't reach
    // this class's fullPath().
    rereadAttributes();
}

bool HVTolvaneVersionItem::isVersion() const
{
    return true;
}

QString HVTolvaneVersionItem::description() const
{
    return _description.isNull() ? HVFileSystemItem::description() : _description;
}

QString HVTolvaneVersionItem::fullPath() const
{
    return ajustPath(HVFileSystemItem::fullPath());
}

QString HVTolvaneVersionItem::fullPathRelativeToRoot() const
{
    return ajustPath(HVFileSystemItem::fullPathRelativeToRoot());
}

void HVTolvaneVersionItem::updateState(std::int8_t value)
{
    if (value != 1 || state() != 0)
        return;
    setState(1);
    if (!parent())
        return;
    // Uses setState() and not updateState(), so the siblings change without starting radio
    // handling of their own.
    for (const auto &sibling : parent()->children())
        if (sibling.get() != this)
            sibling->setState(0);
}

void HVTolvaneVersionItem::updateStateBasedOnParent()
{
    HVFileSystemItem *file = parent();
    if (!file)
        return;
    if (file->state() == 0) {
        setState(0);
        return;
    }
    if (file->state() != 1)
        return;
    const auto &siblings = file->children();
    // Only the last row, the current version, may switch itself on; the others leave the choice as
    // it is.
    if (siblings.empty() || siblings.back().get() != this)
        return;
    // The loop includes this row, so one that is already on also ends here.
    for (const auto &sibling : siblings)
        if (sibling->state() != 0)
            return;
    setState(1);
}

std::unique_ptr<HVFileSystemItem> HVTolvaneVersionItem::shallowCopy() const
{
    return std::unique_ptr<HVFileSystemItem>(new HVTolvaneVersionItem(CopyTag{}, *this));
}

QString ajustPath(const QString &path)
{
    // For "/a/f/v" last is 4 and before is 2, so "/a" and "/v" are joined to "/a/v". A path with
    // fewer than two slashes comes back unchanged in a build without assertions.
    const qsizetype last = path.lastIndexOf(u'/');
    Q_ASSERT(last > 0);
    const qsizetype before = path.lastIndexOf(u'/', last - 1);
    if (last <= 0 || before < 0)
        return path;
    return path.left(before) + path.mid(last);
}

} // namespace hvapp
