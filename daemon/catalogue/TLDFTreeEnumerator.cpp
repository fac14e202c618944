#include "daemon/catalogue/TLDFTreeEnumerator.h"

#include "daemon/catalogue/TLDirectoryNode.h"

TLDFTreeEnumerator::TLDFTreeEnumerator(TLDirectoryNode *rootNode) : _rootNode(rootNode), _currentNode(rootNode)
{
    if (_rootNode)
        _stack.push_back(TLMutableUnsignedLongNumber::number());
}

void TLDFTreeEnumerator::descend()
{
    TLDirectoryNode *child = _currentNode->childAtIndex(static_cast<int>(_stack.back().value()));
    if (!child) {
        // A child removed under the walk: nothing is left below this level.
        _stack.clear();
        _currentNode = nullptr;
        return;
    }
    _currentNode = child;
    _stack.push_back(TLMutableUnsignedLongNumber::number());
}

TLDirectoryNode *TLDFTreeEnumerator::nextObject()
{
    if (_stack.empty() || !_currentNode)
        return nullptr;
    TLDirectoryNode *answer = _currentNode;

    if (_currentNode->childrenCount() > 0) {
        descend();
        return answer;
    }
    // A leaf: climb while the level just finished was its parent's last child.
    for (;;) {
        _stack.pop_back();
        if (_stack.empty()) {
            _currentNode = nullptr;
            return answer;
        }
        _currentNode = _currentNode->parent();
        if (!_currentNode) {
            // Unlinked under the walk: end it rather than leave the subtree.
            _stack.clear();
            return answer;
        }
        const quint32 index = _stack.back().value();
        if (static_cast<qint64>(index) + 1 < _currentNode->childrenCount())
            break;
    }
    _stack.back().inc();
    descend();
    return answer;
}

QList<TLDirectoryNode *> TLDFTreeEnumerator::allObjects()
{
    QList<TLDirectoryNode *> nodes;
    while (TLDirectoryNode *node = nextObject())
        nodes.append(node);
    return nodes;
}
