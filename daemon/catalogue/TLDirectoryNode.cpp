/*
 * Keeps the parent and child links of folder nodes and builds absolute paths from them. The two
 * directions are independent: addChild() and removeChild() touch the children list, setParent()
 * the upward link, so linking a node takes both calls. Paths come from climbing the parent links
 * without the lock, while each read or edit of a children list takes the one mutex.
 */
#include "daemon/catalogue/TLDirectoryNode.h"

#include "daemon/catalogue/TLDFTreeEnumerator.h"
#include "platform/core/TLFormat.h"

#include <QStringList>

#include <algorithm>
#include <mutex>

namespace {

// One lock for the children lists of every node: appends are rare after the start-up load and
// each hold is a few instructions, so one lock costs nothing measurable and keeps nodes small.
// A leaf lock: nothing else is taken while it is held.
std::mutex &childrenLock()
{
    static std::mutex lock;
    return lock;
}

} // namespace

void TLDirectoryNode::setDirectoryName(const QString &directoryName)
{
    _directoryName = directoryName;
    // The root adds nothing, so the root, "usr" and "lib" join to "/usr/lib" with no extra slash
    // in front.
    if (directoryName == u"/")
        _prefixedDirectoryName = QStringLiteral("");
    else
        _prefixedDirectoryName = QString(u'/') + directoryName;
}

int TLDirectoryNode::childrenCount() const
{
    std::lock_guard lock(childrenLock());
    return static_cast<int>(_children.size());
}

TLDirectoryNode *TLDirectoryNode::childAtIndex(int index) const
{
    std::lock_guard lock(childrenLock());
    // Tested under the same lock as the read, since a count taken earlier from childrenCount() may
    // be out of date by now.
    if (index < 0 || static_cast<std::size_t>(index) >= _children.size())
        return nullptr;
    return _children[static_cast<std::size_t>(index)];
}

void TLDirectoryNode::addChild(TLDirectoryNode *child)
{
    std::lock_guard lock(childrenLock());
    _children.push_back(child);
}

void TLDirectoryNode::removeChild(TLDirectoryNode *child)
{
    std::lock_guard lock(childrenLock());
    _children.erase(std::remove(_children.begin(), _children.end(), child), _children.end());
}

// Drops the pointer only: the child is not deleted and its parent link is left as it was.
void TLDirectoryNode::removeChildAtIndex(int index)
{
    std::lock_guard lock(childrenLock());
    if (index >= 0 && static_cast<std::size_t>(index) < _children.size())
        _children.erase(_children.begin() + index);
}

void TLDirectoryNode::removeNodeFromTree()
{
    if (TLDirectoryNode *parentNode = parent()) {
        // removeChild() takes the lock itself and the mutex is not recursive, so this must not run
        // with it held. Until the next line the node is out of the list but still has its parent
        // link.
        parentNode->removeChild(this);
        setParent(nullptr);
    }
}

QString TLDirectoryNode::nodePath(const TLDirectoryNode *root) const
{
    // Collect the names bottom-up, then join them top-down in one allocation.
    QStringList names;
    const TLDirectoryNode *node = this;
    const TLDirectoryNode *last = this;
    qsizetype length = 0;
    while (node) {
        names.append(node->_prefixedDirectoryName);
        length += node->_prefixedDirectoryName.size();
        last = node;
        node = node->parent();
    }
    // A detached subtree ends its climb below root and gives the null string, which callers can
    // tell from the "/" returned for the root.
    if (last != root)
        return QString();
    if (length == 0)
        return QStringLiteral("/");
    QString path;
    path.reserve(length);
    for (qsizetype i = names.size() - 1; i >= 0; --i)
        path += names.at(i);
    return path;
}

std::unique_ptr<TLDFTreeEnumerator> TLDirectoryNode::depthFirstSearchEnumerator()
{
    return TLDFTreeEnumerator::treeEnumeratorWithRootNode(this);
}

QString TLDirectoryNode::description()
{
    QString text = QStringLiteral("Table nodes in depth first order\n");
    const std::unique_ptr<TLDFTreeEnumerator> walk = depthFirstSearchEnumerator();
    while (TLDirectoryNode *node = walk->nextObject()) {
        // Taken from the link and not from the stored parent id, so an unlinked node prints
        // "(none)" even when its parent id is set.
        const TLDirectoryNode *parentNode = node->parent();
        text += TLFormat::format(QStringLiteral("%@ id:%llu parent:%@\n"), node->directoryName(), node->directoryId(),
                                 parentNode ? parentNode->directoryName() : QStringLiteral("(none)"));
    }
    return text;
}
