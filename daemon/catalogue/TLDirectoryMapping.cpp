/*
 * Keeps an in-memory tree of folders that can be searched by a 64-bit id, and turns an id back
 * into a path by walking parent links. The ways of adding a folder all end in one routine that
 * expects the caller to hold the lock; it checks ids against names and paths before it makes and
 * links a node. Loading works in two steps: nodes first enter a map unlinked, then a second pass
 * connects them to their parents. A store walks the cached map under the same lock and, on
 * success, moves its entries to the persistent map.
 */
#include "daemon/catalogue/TLDirectoryMapping.h"

#include "daemon/catalogue/TLDirectoryMappingDBManager.h"
#include "daemon/catalogue/TLDirectoryNode.h"
#include "platform/core/TLFormat.h"
#include "engine/model/files/crc64.h"
#include "platform/core/Logger.h"
#include "platform/core/PathAlgebra.h"

#include <QByteArray>

namespace {

// The parent path and the last component of a standardised absolute path other than "/".
struct PathSplit {
    QStringView parent;
    QStringView name;
};

// True when node is candidate or one of candidate's ancestors: linking candidate as node's parent would
// close a loop of parent links (damaged rows), and every path look-up below it would never end.
bool isAncestorOrSelf(const TLDirectoryNode *node, const TLDirectoryNode *candidate)
{
    // This ends only if candidate's own chain has no loop. That holds because the linking pass
    // makes this check before each link it sets.
    for (const TLDirectoryNode *up = candidate; up; up = up->parent()) {
        if (up == node)
            return true;
    }
    return false;
}

std::optional<PathSplit> splitPath(QStringView path)
{
    // "/a/b" gives "/a" and "b"; "/a" has its slash at 0 and gives "/" and "a", not an empty
    // parent. The views point into the caller's string, which must outlive them.
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0 || path == u"/")
        return std::nullopt;
    return PathSplit{slash == 0 ? QStringView(u"/") : path.left(slash), path.mid(slash + 1)};
}

} // namespace

TLDirectoryMapping::TLDirectoryMapping() : TLDirectoryMapping(std::make_unique<TLDirectoryMappingDBManager>()) {}

TLDirectoryMapping::TLDirectoryMapping(std::unique_ptr<TLDirectoryMappingDBManager> manager)
    : _directoryMappingDBManager(std::move(manager))
{
    // The root goes into the persistent map, so the store's walk, which reads only the cached map,
    // never answers it. With its id taken from the start, each first-level folder finds a parent.
    auto root = TLDirectoryNode::directoryNode();
    root->setDirectoryName(QStringLiteral("/"));
    root->setDirectoryId(rootDirectoryId());
    // "/" without its last component is "/": the root is its own parent by the id rule.
    root->setParentId(rootDirectoryId());
    _rootNode = root.get();
    _persistentMapping.emplace(_rootNode->directoryId(), _rootNode);
    _nodes.push_back(std::move(root));
    if (_directoryMappingDBManager)
        _directoryMappingDBManager->open();
}

TLDirectoryMapping::~TLDirectoryMapping() = default;

TLDirectoryMapping &TLDirectoryMapping::sharedInstance()
{
    // The constructor runs under this lock and opens the database, so a second thread calling
    // meanwhile waits and then gets the finished tree.
    static std::mutex classLock;
    static TLDirectoryMapping *instance = nullptr; // guarded by classLock; never freed
    std::lock_guard lock(classLock);
    if (!instance)
        instance = new TLDirectoryMapping();
    return *instance;
}

quint64 TLDirectoryMapping::directoryIdForPath(QStringView path)
{
    // The bytes are hashed as they stand, so "/a" and "/a/" are different input. Callers that want
    // the id of a folder in the tree must pass the standardised path.
    return crc_64(path.toUtf8().constData());
}

quint64 TLDirectoryMapping::rootDirectoryId()
{
    static const quint64 rootId = crc_64("/");
    return rootId;
}

bool TLDirectoryMapping::load()
{
    return _directoryMappingDBManager && _directoryMappingDBManager->loadDirectoryMapping(*this);
}

bool TLDirectoryMapping::store()
{
    return _directoryMappingDBManager && _directoryMappingDBManager->storeDirectoryMapping(*this);
}

void TLDirectoryMapping::close()
{
    if (_directoryMappingDBManager)
        _directoryMappingDBManager->close();
}

// ---- Look-ups ----

TLDirectoryNode *TLDirectoryMapping::findLocked(quint64 directoryId) const
{
    // The caller must hold _mappingLock. The order of the two look-ups does not change the answer,
    // because an id is in at most one map.
    if (auto found = _persistentMapping.find(directoryId); found != _persistentMapping.end())
        return found->second;
    if (auto found = _cachedMapping.find(directoryId); found != _cachedMapping.end())
        return found->second;
    return nullptr;
}

TLDirectoryNode *TLDirectoryMapping::directoryNodeForId(quint64 directoryId) const
{
    std::lock_guard lock(_mappingLock);
    return findLocked(directoryId);
}

QString TLDirectoryMapping::pathForDirectoryId(quint64 directoryId) const
{
    // The lock is held only for the look-up and is free again before the walk. The node cannot
    // vanish in between, since nodes are freed only with the mapping.
    const TLDirectoryNode *node = directoryNodeForId(directoryId);
    // Parent links never change once set, so the walk up needs no lock.
    return node ? node->nodePath(_rootNode) : QString();
}

bool TLDirectoryMapping::isPersistent(quint64 directoryId) const
{
    std::lock_guard lock(_mappingLock);
    return _persistentMapping.count(directoryId) != 0;
}

bool TLDirectoryMapping::nodeHasPath(const TLDirectoryNode *node, QStringView path) const
{
    // Name and path are shortened together, one level per turn. For "/a/b" the node must be named
    // "b", its parent "a", and the next node up must be the root just when "/" is left. A chain
    // that is longer or shorter than the path therefore fails.
    for (;;) {
        if (node == _rootNode)
            return path == u"/";
        const std::optional<PathSplit> split = splitPath(path);
        if (!split || node->directoryName() != split->name)
            return false;
        const TLDirectoryNode *parent = node->parent();
        // A loaded node may not be linked yet. Equal parent ids are then accepted as a match,
        // which is weaker than comparing the names further up.
        if (!parent) // not linked: its parent id is all there is to compare
            return node->parentId() == directoryIdForPath(split->parent);
        node = parent;
        path = split->parent;
    }
}

QString TLDirectoryMapping::nodeText(const TLDirectoryNode *node) const
{
    const QString path = node->nodePath(_rootNode);
    return path.isNull() ? node->directoryName() : path;
}

// ---- Adding folders ----

bool TLDirectoryMapping::addDirectoryLocked(const QString &name, quint64 parentId, quint64 directoryId,
                                            bool persistent, std::optional<QStringView> path)
{
    // Adding the same folder twice succeeds without a change. Equal name and parent id do not
    // prove it is the same folder, because two parent paths can share a crc; with a path at hand
    // the whole chain is compared.
    if (const TLDirectoryNode *existing = findLocked(directoryId)) {
        if (existing->directoryName() == name && existing->parentId() == parentId &&
            (!path || nodeHasPath(existing, *path)))
            return true;
        KLOG_ERROR(TLFormat::format(
            QStringLiteral("Directory id %llu of \"%@\" is already the id of \"%@\": the folder is not added to "
                           "the directory mapping"),
            directoryId, path ? path->toString() : name, nodeText(existing)));
        return false;
    }

    // An unknown parent is refused without a log entry, so callers have to add folders from the
    // top down.
    TLDirectoryNode *parent = findLocked(parentId);
    if (!parent && directoryId != rootDirectoryId())
        return false;
    // The parent was found by its id alone and may be another folder with the same crc. Linking to
    // it would give the new folder a wrong path, so its chain is compared with the parent part of
    // the path.
    if (parent && path) {
        const std::optional<PathSplit> split = splitPath(*path);
        if (split && !nodeHasPath(parent, split->parent)) {
            KLOG_ERROR(TLFormat::format(
                QStringLiteral("Directory id %llu of \"%@\" is already the id of \"%@\": the folder \"%@\" is not "
                               "added to the directory mapping"),
                parentId, split->parent.toString(), nodeText(parent), path->toString()));
            return false;
        }
    }

    // The maps, the parent and the children hold plain pointers, while _nodes owns the object.
    // Moving the unique_ptr at the end leaves the object where it is, so pointers taken before
    // stay valid.
    auto node = TLDirectoryNode::directoryNode();
    node->setParentId(parentId);
    node->setDirectoryId(directoryId);
    node->setDirectoryName(name);
    if (parent) {
        node->setParent(parent);
        parent->addChild(node.get());
    }
    (persistent ? _persistentMapping : _cachedMapping).emplace(directoryId, node.get());
    _nodes.push_back(std::move(node));
    return true;
}

bool TLDirectoryMapping::addDirectoryWithPathLocked(const QString &path)
{
    const QString standard = platform::path::stringByStandardizingPath(path);
    if (!standard.startsWith(u'/'))
        return false;
    const std::optional<PathSplit> split = splitPath(standard);
    if (!split) // "/": always present
        return true;
    // For "/a/b" this passes the name "b", the id of "/a" as parent and the id of "/a/b" itself.
    // The view of the path is used only during the call, while the local string still exists.
    return addDirectoryLocked(split->name.toString(), directoryIdForPath(split->parent),
                              directoryIdForPath(standard), false, QStringView(standard));
}

bool TLDirectoryMapping::addDirectoryWithPath(const QString &path)
{
    // The mutex is not recursive, so public methods lock once and then call only the Locked
    // variants.
    std::lock_guard lock(_mappingLock);
    return addDirectoryWithPathLocked(path);
}

bool TLDirectoryMapping::addDirectoriesWithPaths(const QStringList &paths)
{
    std::lock_guard lock(_mappingLock);
    // Parents must come before their children: "/a", "/a/b" works, while the reverse order fails
    // at once if "/a" is unknown. Folders added before a failure stay in the tree.
    for (const QString &path : paths) {
        if (!addDirectoryWithPathLocked(path))
            return false;
    }
    return true;
}

bool TLDirectoryMapping::addDirectoryWithName(const QString &name, quint64 parentId, quint64 directoryId)
{
    std::lock_guard lock(_mappingLock);
    return addDirectoryLocked(name, parentId, directoryId, false, std::nullopt);
}

bool TLDirectoryMapping::addDirectoryAncestors(const QString &path)
{
    const QString standard = platform::path::stringByStandardizingPath(path);
    if (!standard.startsWith(u'/')) {
        KLOG_ERROR(QStringLiteral("Attempted to add a relative path to the directory mapping"));
        return false;
    }
    std::lock_guard lock(_mappingLock);
    // Starting at 1 skips the leading slash. "/a/bc" has size 5: the slash at 2 gives "/a", then
    // none is found from 3, so the end at 5 gives "/a/bc", and from becomes 6. For "/" the loop
    // does not run and the answer is true.
    qsizetype from = 1;
    while (from < standard.size()) {
        qsizetype slash = standard.indexOf(u'/', from);
        if (slash < 0)
            slash = standard.size();
        if (!addDirectoryWithPathLocked(standard.left(slash))) {
            KLOG_ERROR(QStringLiteral("Cannot add directory to mapping"));
            return false;
        }
        from = slash + 1;
    }
    return true;
}

// ---- The store's walk ----

void TLDirectoryMapping::beginIteration()
{
    if (ownsWalk()) { // already walking on this thread: start over instead of locking twice
        _cachedMappingEnumerator = _cachedMapping.begin();
        return;
    }
    // The lock stays held after this method returns, so each walk has to be closed on this same
    // thread by one of the two end methods. Until then all other users of the lock wait.
    _mappingLock.lock();
    _walkOwner.store(std::this_thread::get_id());
    _cachedMappingEnumerator = _cachedMapping.begin();
}

TLDirectoryNode *TLDirectoryMapping::fetchCachedDirectory()
{
    // The owner is tested first, so another thread never touches the iterator, which only the
    // walking thread may use.
    if (!ownsWalk() || !_cachedMappingEnumerator || *_cachedMappingEnumerator == _cachedMapping.end())
        return nullptr;
    TLDirectoryNode *node = (*_cachedMappingEnumerator)->second;
    ++*_cachedMappingEnumerator;
    return node;
}

void TLDirectoryMapping::endIteration()
{
    if (!ownsWalk())
        return;
    // The owner is cleared before the unlock. Done afterwards, it could wipe out the id that the
    // next walk has just set, and that walk could never release the lock.
    _cachedMappingEnumerator.reset();
    _walkOwner.store(std::thread::id());
    _mappingLock.unlock();
}

void TLDirectoryMapping::endIterationMakePersistent()
{
    if (!ownsWalk())
        return;
    // This runs while the walk still holds the lock, so no reader sees an id missing from both
    // maps. The enumerator may not be used after the merge; endIteration() drops it.
    _persistentMapping.merge(_cachedMapping);
    // Ids are in at most one map, so merge moved everything; anything left would be a duplicate.
    _cachedMapping.clear();
    endIteration();
}

// ---- Loading ----

void TLDirectoryMapping::addDirectoryNodesToPool(std::vector<std::unique_ptr<TLDirectoryNode>> nodes,
                                                 bool persistent)
{
    std::lock_guard lock(_mappingLock);
    Map &target = persistent ? _persistentMapping : _cachedMapping;
    Map &other = persistent ? _cachedMapping : _persistentMapping;
    int dropped = 0;
    for (std::unique_ptr<TLDirectoryNode> &node : nodes) {
        if (!node)
            continue;
        const quint64 directoryId = node->directoryId();
        if (directoryId == rootDirectoryId()) {
            ++dropped;
            continue;
        }
        // Erasing from the other map keeps each id in at most one. When two nodes in the list
        // share an id the later one wins, and the replaced node stays owned by _nodes.
        other.erase(directoryId);
        target.insert_or_assign(directoryId, node.get());
        _nodes.push_back(std::move(node));
    }
    if (dropped > 0)
        KLOG_WARN(TLFormat::format(QStringLiteral("Ignored %d directory mapping entries with the root's id"), dropped));
}

int TLDirectoryMapping::collapseNodePoolForMapping(Map &map)
{
    int skipped = 0;
    for (auto &[directoryId, node] : map) {
        // Nodes that have a parent are passed over, so a repeated call adds no child twice and
        // tries again only those left unlinked.
        if (node == _rootNode || node->parent())
            continue;
        TLDirectoryNode *parent = findLocked(node->parentId());
        // If A names B as parent and B names A, the node met first is linked. For the second, the
        // chain from its parent leads back to itself, so it is skipped and counted once.
        if (!parent || isAncestorOrSelf(node, parent)) {
            ++skipped;
            continue;
        }
        node->setParent(parent);
        parent->addChild(node);
    }
    return skipped;
}

bool TLDirectoryMapping::collapseNodePool()
{
    std::lock_guard lock(_mappingLock);
    // The order of nodes and maps does not matter: a parent needs only to be known, not linked,
    // and it is looked up in both maps.
    const int skipped = collapseNodePoolForMapping(_persistentMapping) + collapseNodePoolForMapping(_cachedMapping);
    if (skipped > 0) {
        KLOG_ERROR(TLFormat::format(
            QStringLiteral("Linking the directory mapping left %d folders without a known parent: their paths are "
                           "unknown"),
            skipped));
    }
    return skipped == 0;
}

QString TLDirectoryMapping::description() const
{
    std::lock_guard lock(_mappingLock);
    // The order of the lines within each section is unspecified, because the maps are unordered.
    auto list = [](const Map &map) {
        QString text;
        for (const auto &[directoryId, node] : map) {
            const TLDirectoryNode *parent = node->parent();
            text += TLFormat::format(QStringLiteral("  %llu %@ parent:%@\n"), directoryId, node->directoryName(),
                                     parent ? parent->directoryName() : QStringLiteral("(none)"));
        }
        return text;
    };
    return QStringLiteral("Persistent mapping\n") + list(_persistentMapping) + QStringLiteral("Cached mapping\n") +
           list(_cachedMapping);
}
