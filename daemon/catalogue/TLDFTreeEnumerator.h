#pragma once

#include "daemon/catalogue/TLMutableUnsignedLongNumber.h"

#include <QList>

#include <memory>
#include <vector>

class TLDirectoryNode;

// A pre-order walk of a subtree of the directory-identifier tree: the start node first, then
// each child's subtree in the order the children were attached. The walk never leaves the
// start node's subtree.
//
// It keeps one counter per level from the start node down to the current node's parent (the
// index of the child being visited) and reads each children list through the node's locked
// accessors, so a child appended on another thread meanwhile is safe: it is visited when the
// walk has not yet passed its place. The nodes must outlive the walk. One walk is used by one
// thread at a time.
class TLDFTreeEnumerator {
public:
    explicit TLDFTreeEnumerator(TLDirectoryNode *rootNode);
    // A walk of nothing when rootNode is null.
    static std::unique_ptr<TLDFTreeEnumerator> treeEnumeratorWithRootNode(TLDirectoryNode *rootNode)
    {
        return std::make_unique<TLDFTreeEnumerator>(rootNode);
    }

    // The next node, or null at the end (and every time after).
    TLDirectoryNode *nextObject();
    // The nodes not yet answered, in walk order; the walk is over afterwards.
    QList<TLDirectoryNode *> allObjects();

private:
    // Moves to the child at the top counter's index and pushes a counter for its children.
    void descend();

    TLDirectoryNode *_rootNode;
    TLDirectoryNode *_currentNode;
    std::vector<TLMutableUnsignedLongNumber> _stack;
};
