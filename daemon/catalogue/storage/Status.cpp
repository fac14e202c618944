/*
 * Tests for lock failures by primary code, so that extended codes such as SQLITE_BUSY_SNAPSHOT
 * count too, and formats failures as text.
 */
#include "daemon/catalogue/storage/Status.h"

#include <sqlite3.h>

namespace catalogue::storage {

bool Status::isBusy() const
{
    return primaryCode() == SQLITE_BUSY || primaryCode() == SQLITE_LOCKED;
}

QString Status::toString() const
{
    if (ok())
        return QString();
    return _message + QStringLiteral(" (code ") + QString::number(_code) + u')';
}

} // namespace catalogue::storage
