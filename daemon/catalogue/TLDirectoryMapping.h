#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

class TLDirectoryMappingDBManager;
class TLDirectoryNode;

// The process-wide tree of every folder any plan has met, which maps directory ids (crc_64 of a
// folder's absolute path, the only way the catalogues name a folder) back to folders and paths.
// Each node is indexed by id in one of two maps: the persistent map (nodes that are in the
// mapping database, loaded from it or stored since) and the cached map (nodes added since the
// last store). An id is in at most one map; every node except the root is in one.
//
// A folder is added only when its parent is already known, so the tree grows parents first.
// Ids are compared with the folder's name and parent: a second folder whose path has the same
// crc_64 as a folder already present (or whose parent id is taken by another folder) is refused
// and logged rather than taken for the other one; its path then stays unknown.
//
// Ownership: the mapping owns every node it holds (also a node a later load replaced) and frees
// them when it is destroyed; the shared instance never is. Node pointers it answers stay valid
// as long as the mapping.
//
// Threads: every operation may be called from any thread. One lock (_mappingLock) guards both
// maps and the linking of nodes; a store holds it from beginIteration() to the end of its walk,
// so no folder can be added meanwhile. Lock order: the mapping lock before the mapping
// database's lock. The load takes the database lock only while it reads and hands the nodes to
// the tree after releasing it, so a load never holds both. The thread that runs a store walk
// must not call the other operations until the walk has ended.
class TLDirectoryMapping {
public:
    // A tree holding only the root, over the engine's "DirectoryMapping.db", opened here; nothing
    // is loaded yet.
    TLDirectoryMapping();
    // The same over a database manager of the caller's (opened here).
    explicit TLDirectoryMapping(std::unique_ptr<TLDirectoryMappingDBManager> manager);
    ~TLDirectoryMapping();
    TLDirectoryMapping(const TLDirectoryMapping &) = delete;
    TLDirectoryMapping &operator=(const TLDirectoryMapping &) = delete;

    // The daemon's tree, made on first use under a lock and never released.
    static TLDirectoryMapping &sharedInstance();

    // crc_64 of the UTF-8 bytes of path exactly as given: the directory id of a folder.
    static quint64 directoryIdForPath(QStringView path);
    // The id of "/".
    static quint64 rootDirectoryId();

    // Reads every stored node into the persistent map and links the tree. Answers false when the
    // database could not be read or some folders were left without a known parent (logged).
    bool load();
    // Writes the nodes added since the last store and makes them persistent. Answers false when
    // the store failed (logged); the new nodes then stay cached and the next store writes them.
    bool store();
    // Closes the database, which merges its write-ahead log into the file; later loads and
    // stores fail. The tree in memory stays.
    void close();

    TLDirectoryNode *rootNode() const { return _rootNode; }
    // The node, from the persistent map, then the cached map; null when unknown.
    TLDirectoryNode *directoryNodeForId(quint64 directoryId) const;
    // The folder's absolute path; a null QString when the id is unknown or its node does not
    // reach the root. Callers treat such items as having no known location.
    QString pathForDirectoryId(quint64 directoryId) const;
    // True when the id is in the persistent map.
    bool isPersistent(quint64 directoryId) const;

    // Standardises path and adds that one folder (not its ancestors) to the cached map. Answers
    // true when the folder is in the tree afterwards; false when the path is relative, its
    // parent is unknown, or its id (or its parent's) belongs to another folder (logged).
    bool addDirectoryWithPath(const QString &path);
    // Adds each path in list order under one hold of the lock; stops at the first path that is
    // not added and answers false.
    bool addDirectoriesWithPaths(const QStringList &paths);
    // Adds one folder by name and ids to the cached map (its parent must be known); an id already
    // present with another name or parent id is refused and logged.
    bool addDirectoryWithName(const QString &name, quint64 parentId, quint64 directoryId);
    // Adds every prefix of the standardised absolute path, from the first level down to the path
    // itself, under one hold of the lock. A relative path logs an error and adds nothing; a
    // prefix that cannot be added logs an error and stops. Answers true when all are present.
    bool addDirectoryAncestors(const QString &path);

    // The store's walk over the cached map. beginIteration() takes the mapping lock and keeps it
    // until endIteration() (the cached map left as it was) or endIterationMakePersistent()
    // (every cached node moved to the persistent map). fetchCachedDirectory() answers the next
    // cached node, null at the end. Walks are exclusive: a second one waits for the first. The
    // other three do nothing on a thread that is not running a walk.
    void beginIteration();
    TLDirectoryNode *fetchCachedDirectory();
    void endIteration();
    void endIterationMakePersistent();

    // Takes the nodes into the persistent (true) or cached (false) map by their ids, replacing
    // an entry with the same id, without linking them. A node with the root's id is dropped
    // (the root is never stored; a row with its id would hide the real root).
    void addDirectoryNodesToPool(std::vector<std::unique_ptr<TLDirectoryNode>> nodes, bool persistent);
    // Links every unlinked node of both maps to its parent. A node whose parent is unknown, or
    // whose parent chain leads back to itself, is skipped and the others are linked all the
    // same; the answer is false when any was skipped (logged with their number).
    bool collapseNodePool();

    // Debugging text: under "Persistent mapping" and "Cached mapping", each node's id, name and
    // parent's name.
    QString description() const;

private:
    using Map = std::unordered_map<quint64, TLDirectoryNode *>;

    TLDirectoryNode *findLocked(quint64 directoryId) const;
    // The one way a node is made and attached; path, when given, is the folder's standardised
    // path, against which an existing node with the same id or the parent node is checked.
    bool addDirectoryLocked(const QString &name, quint64 parentId, quint64 directoryId, bool persistent,
                            std::optional<QStringView> path);
    bool addDirectoryWithPathLocked(const QString &path);
    // Links the unlinked nodes of map; answers the number of nodes it had to skip.
    int collapseNodePoolForMapping(Map &map);
    // True when node stands for the folder at path (as far as its links reach).
    bool nodeHasPath(const TLDirectoryNode *node, QStringView path) const;
    // A text naming node for the log: its path, or its name when it does not reach the root.
    QString nodeText(const TLDirectoryNode *node) const;
    bool ownsWalk() const { return _walkOwner.load() == std::this_thread::get_id(); }

    TLDirectoryNode *_rootNode = nullptr;
    mutable std::mutex _mappingLock;
    Map _persistentMapping;                           // guarded by _mappingLock
    Map _cachedMapping;                               // guarded by _mappingLock
    std::optional<Map::iterator> _cachedMappingEnumerator; // guarded by _mappingLock
    std::unique_ptr<TLDirectoryMappingDBManager> _directoryMappingDBManager;
    std::vector<std::unique_ptr<TLDirectoryNode>> _nodes; // every node made or taken; guarded by _mappingLock
    std::atomic<std::thread::id> _walkOwner{};            // the thread running a store walk, if any
};
