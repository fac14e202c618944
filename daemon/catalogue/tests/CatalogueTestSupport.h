#pragma once

#include "daemon/catalogue/TLBackupDBManager.h"
#include "daemon/catalogue/storage/Database.h"
#include "engine/model/TLDirectoryItem.h"
#include "engine/model/TLFileItem.h"

#include <QString>
#include <QStringList>

#include <sqlite3.h>

#include <memory>

namespace cataloguetest {

inline QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// A file item with every stored field set from seed, so rows tell items apart.
TLFileItem fileItem(const QString &name, quint64 parentId, quint32 backupFlags = 0, quint32 seed = 1);
TLDirectoryItem directoryItem(const QString &name, quint64 parentId, quint64 directoryId, quint32 backupFlags = 0);

// Every stored field of two items is equal.
void expectSameFile(const TLFileItem &expected, const TLFSItem *actual);
void expectSameDirectory(const TLDirectoryItem &expected, const TLFSItem *actual);

// The names of a list of items, in order ("<null>" for a missing one).
QStringList namesOf(const TLFSItemList &items);

// A second connection to a catalogue file through plain SQLite, for what the manager must not
// be able to do itself (older layouts, locks, triggers). Closed on destruction.
class RawConnection {
public:
    explicit RawConnection(const QString &path);
    ~RawConnection();
    RawConnection(const RawConnection &) = delete;
    RawConnection &operator=(const RawConnection &) = delete;

    // Runs statements; fails the test on error.
    void exec(const QString &sql);
    // The single integer a query answers.
    qint64 integer(const QString &sql);
    // The text values of a query's first column.
    QStringList texts(const QString &sql);
    sqlite3 *handle() const { return _db; }

private:
    sqlite3 *_db = nullptr;
};

} // namespace cataloguetest
