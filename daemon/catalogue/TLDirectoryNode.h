#pragma once

#include <QString>

#include <atomic>
#include <memory>
#include <vector>

class TLDFTreeEnumerator;

// One folder of the directory-identifier tree: its directory id (crc_64 of its absolute path),
// its parent's id, its last path component ("/" for the root) and the links to its parent and
// children.
//
// Ownership: a node owns neither its parent nor its children; every node of the tree is owned
// by the TLDirectoryMapping that made it and lives as long as that object (for the shared
// mapping, until the process ends). Nodes made by hand must outlive every node linked to them.
//
// Threads: the id, parent id and name are set before a node is shared and not changed after.
// The children lists of all nodes are guarded by one lock of their own, so a child appended on
// one thread is safe against a walk or a look-up on another; the parent link is atomic and,
// in the tree, set once.
class TLDirectoryNode {
public:
    TLDirectoryNode() = default;
    TLDirectoryNode(const TLDirectoryNode &) = delete;
    TLDirectoryNode &operator=(const TLDirectoryNode &) = delete;

    static std::unique_ptr<TLDirectoryNode> directoryNode() { return std::make_unique<TLDirectoryNode>(); }

    quint64 directoryId() const { return _directoryId; }
    void setDirectoryId(quint64 directoryId) { _directoryId = directoryId; }
    quint64 parentId() const { return _parentId; }
    void setParentId(quint64 parentId) { _parentId = parentId; }
    const QString &directoryName() const { return _directoryName; }
    // Also sets the prefixed name.
    void setDirectoryName(const QString &directoryName);
    // "/" followed by the name, or empty for the root ("/"): what the node adds to a path.
    const QString &prefixedDirectoryName() const { return _prefixedDirectoryName; }

    // Null for the root and for a node not (yet) linked.
    TLDirectoryNode *parent() const { return _parent.load(std::memory_order_acquire); }
    void setParent(TLDirectoryNode *parent) { _parent.store(parent, std::memory_order_release); }

    int childrenCount() const;
    // Null when index is out of range.
    TLDirectoryNode *childAtIndex(int index) const;
    // Appends (children keep the order they were attached in). Does not set the child's parent.
    void addChild(TLDirectoryNode *child);
    // Removes every occurrence of child; does not change the child's parent.
    void removeChild(TLDirectoryNode *child);
    // Nothing when index is out of range.
    void removeChildAtIndex(int index);
    // Removes this node from its parent's children and clears its parent link.
    void removeNodeFromTree();

    // The absolute path: the prefixed names from the top down to this node, "/" for the root
    // itself. A null QString when the walk up the parent links ends at a node other than root.
    QString nodePath(const TLDirectoryNode *root) const;

    // A pre-order walk of this node's subtree, this node first. This node must outlive it.
    std::unique_ptr<TLDFTreeEnumerator> depthFirstSearchEnumerator();

    // Debugging text: the subtree in depth-first order, each node's name, id and parent's name.
    QString description();

private:
    quint64 _directoryId = 0;
    quint64 _parentId = 0;
    QString _directoryName;
    QString _prefixedDirectoryName;
    std::atomic<TLDirectoryNode *> _parent{nullptr};
    std::vector<TLDirectoryNode *> _children; // guarded by the children lock (TLDirectoryNode.cpp)
};
