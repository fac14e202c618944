/*
 * Prepares the database folder with owner-only access and ends a transaction left open, logging
 * failures instead of raising them.
 */
#include "daemon/catalogue/TLDatabaseSupport.h"

#include "daemon/catalogue/storage/Database.h"
#include "platform/core/TLFormat.h"
#include "engine/model/support/NSCommonTolvaneLocations.h"
#include "platform/core/Logger.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace TLDatabaseSupport {

void ensureDatabaseFolder()
{
    const QString folder = NSCommonTolvaneLocations::tolvanePennantDBFolder();
    if (folder.isEmpty())
        return;
    const QByteArray native = QFile::encodeName(folder);
    struct stat info {};
    // lstat does not follow a symbolic link, so a link in the folder's place fails the directory
    // test below and its target's mode is left alone.
    if (::lstat(native.constData(), &info) != 0) {
        // The mode is set afterwards because mkpath's result depends on the umask.
        if (!QDir().mkpath(folder))
            KLOG_WARN(TLFormat::format(QStringLiteral("Cannot create the database folder %@"), folder));
        ::chmod(native.constData(), 0700);
        return;
    }
    // Mode 0755 has bits in 077 and is tightened; 0700 is not touched.
    if (S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) != 0)
        ::chmod(native.constData(), 0700);
}

void rollbackTransaction(catalogue::storage::Database *db)
{
    if (!db || !db->inTransaction())
        return;
    const catalogue::storage::Status status = db->rollback();
    if (!status.ok())
        KLOG_ERROR(TLFormat::format(QStringLiteral("Unable to rollback transaction. Last DB error is %@"), status.toString()));
}

} // namespace TLDatabaseSupport
