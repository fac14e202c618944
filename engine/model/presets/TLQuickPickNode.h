#pragma once

#include <QString>

// One path, walked upwards by a qualifier: name() is its last component and parent() the node
// of the path without it ("/" is its own parent). A value type; thread-safe to read.
class TLQuickPickNode {
public:
    TLQuickPickNode() = default;
    explicit TLQuickPickNode(const QString &path) : _path(path) {}
    static TLQuickPickNode quickPickNodeWithPath(const QString &path) { return TLQuickPickNode(path); }

    const QString &path() const { return _path; }
    QString name() const;
    TLQuickPickNode parent() const;

private:
    QString _path;
};

class TLBackupFilterItem;

// What a qualifier reaches on a judged item besides its own properties.
namespace TLBackupFilterItemQuickPicks {

// The node of the item's full path.
TLQuickPickNode node(const TLBackupFilterItem &item);
// The item's file type code.
quint32 typeCode(const TLBackupFilterItem &item);

} // namespace TLBackupFilterItemQuickPicks
