/*
 * Steps from a path to its name and its parent through the path helpers, making a new node for the
 * parent, and gives qualifiers an item's node and type code.
 */
#include "engine/model/presets/TLQuickPickNode.h"

#include "engine/model/filters/TLBackupFilterItem.h"
#include "platform/core/PathAlgebra.h"

QString TLQuickPickNode::name() const
{
    return platform::path::lastPathComponent(_path);
}

TLQuickPickNode TLQuickPickNode::parent() const
{
    return TLQuickPickNode(platform::path::stringByDeletingLastPathComponent(_path));
}

TLQuickPickNode TLBackupFilterItemQuickPicks::node(const TLBackupFilterItem &item)
{
    return TLQuickPickNode(item.fullPath());
}

quint32 TLBackupFilterItemQuickPicks::typeCode(const TLBackupFilterItem &item)
{
    return item.fileType();
}
