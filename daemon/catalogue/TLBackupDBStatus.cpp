/*
 * Turns a caught exception into a failed status by rethrowing it and matching its type, and a
 * status into one line of text.
 */
#include "daemon/catalogue/TLBackupDBStatus.h"

#include "engine/model/base/TLException.h"

#include <typeinfo>

TLBackupDBStatus TLBackupDBStatus::fromException(std::exception_ptr exception)
{
    try {
        // A null pointer skips the rethrow and still yields a failed status.
        if (exception)
            std::rethrow_exception(exception);
    } catch (const TLException &e) {
        return TLBackupDBStatus(e.name(), e.reason());
    } catch (const std::exception &e) {
        return TLBackupDBStatus(QString::fromUtf8(typeid(e).name()), QString::fromUtf8(e.what()));
    } catch (...) {
    }
    return TLBackupDBStatus(QStringLiteral("unknown exception"), QString());
}

QString TLBackupDBStatus::toString() const
{
    if (ok())
        return QString();
    return _name + QStringLiteral(": ") + _reason;
}
