#pragma once

#include "daemon/catalogue/TLBackupDBManager.h"
#include "daemon/catalogue/storage/Database.h"
#include "engine/model/files/TLDirectoryItem.h"
#include "engine/model/files/TLFileItem.h"
#include "testsupport/TempDirTest.h"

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

// A fresh catalogue in the test's own database folder, opened by a manager.
class CatalogueTest : public testsupport::TempDirTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Opens the manager on the catalogue file; fails the test when opening reports a failure.
    void openCatalogue(bool updateProperties = true);
    // Items of a table, in row order, straight from the file.
    QStringList rowNames(const QString &table);
    // The backup flag word of the only row with that name.
    qint64 flagsOf(const QString &table, const QString &name);

    QString path;
    std::unique_ptr<TLBackupDBManager> manager;
    TLBackupPlanProperties properties;
    std::unique_ptr<RawConnection> raw;
};

} // namespace cataloguetest
