/*
 * Reads, writes and removes a file's resource fork through one extended attribute, and names entry
 * IDs for display. A reader asks for the size first and passes it to readResourceFork, which
 * insists on exactly that many bytes, so a fork that changes its size between the two calls is
 * reported and not cut. Failed reads and writes raise, but a failed size query counts as no fork.
 */
#include "engine/destinations/appledouble/TLAppleDoubleUtils.h"

#include "engine/destinations/appledouble/TLAppleDoubleHeader.h"
#include "engine/model/base/TLException.h"
#include "platform/fs/CatalogInfo.h"
#include "platform/fs/ExtendedAttributes.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>

using platform::fs::ExtendedAttributes;

namespace TLAppleDoubleUtils {

quint32 resourceForkSize(const QString &path)
{
    // With no buffer and size 0 the call answers the value's size without copying it.
    const ssize_t size = ExtendedAttributes::get(AT_FDCWD, QFile::encodeName(path).constData(),
                                                 platform::fs::kResourceForkAttribute, nullptr, 0);
    return size > 0 ? quint32(size) : 0;
}

QByteArray readResourceFork(const QString &path, quint32 expectedSize)
{
    const QByteArray name = QFile::encodeName(path);
    // Exactly the expected size, with no spare room: a fork that has grown since fails with
    // ERANGE.
    QByteArray fork(qsizetype(expectedSize), '\0');
    const ssize_t got = ExtendedAttributes::get(AT_FDCWD, name.constData(), platform::fs::kResourceForkAttribute,
                                                fork.data(), size_t(fork.size()));
    // ERANGE (the fork is now larger) and ENODATA (it is gone) are size changes, not read errors;
    // they fall through to the mismatch below, where got is -1.
    if (got < 0 && errno != ERANGE && errno != ENODATA)
        TLException::raiseFormat(QString(kAppleDoubleExceptionName), QStringLiteral("Unable to read from resource fork for %@"), path);
    if (got != ssize_t(expectedSize))
        TLException::raiseFormat(QString(kAppleDoubleExceptionName),
                                 QStringLiteral("Number of bytes expected to be read doesn't match for %@"), path);
    return fork;
}

void writeResourceFork(const QString &path, const QByteArray &data)
{
    const QByteArray name = QFile::encodeName(path);
    int rc = 0;
    if (data.isEmpty()) {
        // The attribute is removed, not stored empty, so the file ends up without a fork.
        rc = ExtendedAttributes::remove(AT_FDCWD, name.constData(), platform::fs::kResourceForkAttribute);
        // Nothing to remove is the wanted state already, so removing twice succeeds.
        if (rc != 0 && errno == ENODATA)
            rc = 0;
    } else {
        // Data over the limit fails without a call, leaving the earlier fork in place. The flags
        // value 0 lets the call create the attribute or replace it.
        rc = data.size() > kMaxResourceForkSize
                 ? -1
                 : ExtendedAttributes::set(AT_FDCWD, name.constData(), platform::fs::kResourceForkAttribute,
                                           data.constData(), size_t(data.size()), 0);
    }
    if (rc != 0)
        TLException::raiseFormat(QString(kAppleDoubleExceptionName), QStringLiteral("Unable to write data to resource fork"));
}

// The text is for display and takes no part in decoding. ID 7 and the IDs not listed get the
// default text, which the tests compare letter for letter.
QString stringForEntryID(quint32 entryID)
{
    switch (entryID) {
    case 1: return QStringLiteral("Data fork entry");
    case 2: return QStringLiteral("Resource fork entry");
    case 3: return QStringLiteral("Real name entry");
    case 4: return QStringLiteral("File comment entry");
    case 5: return QStringLiteral("Black&White icon entry");
    case 6: return QStringLiteral("Color icon entry");
    case 8: return QStringLiteral("File dates entry");
    case 9: return QStringLiteral("Finder info entry");
    case 10: return QStringLiteral("Mac attributes entry");
    case 11: return QStringLiteral("ProDOS file info entry");
    case 12: return QStringLiteral("MS-DOS file info entry");
    case 13: return QStringLiteral("AFP short name entry");
    case 14: return QStringLiteral("AFP file info entry");
    case 15: return QStringLiteral("AFP dir ID entry");
    case kADEncipheredResourceForkEntry: return QStringLiteral("Enciphered resource fork entry");
    default: return QStringLiteral("Uknown entry");
    }
}

} // namespace TLAppleDoubleUtils
