/*
 * Turns the error record of a failed transfer into the two values of its table row and back again.
 * Writing strips the path from a copy, serialises the rest as XML and answers both in column
 * order; reading parses the XML and puts the path back from its own column. Either direction logs
 * and raises when the property list cannot be written or read.
 */
#include "daemon/catalogue/TLFailedTransfersTable.h"

#include "daemon/catalogue/TLBackupDBStatus.h"
#include "engine/model/base/TLException.h"
#include "platform/core/Logger.h"
#include "platform/plist/PropertyList.h"

const QStringList &TLFailedTransfersTable::columns()
{
    static const QStringList names = {pathColumnName(), errInfoColumnName()};
    return names;
}

const QList<TLFailedTransfersTable::ColumnKind> &TLFailedTransfersTable::dataTypes()
{
    static const QList<ColumnKind> kinds(2, ColumnKind::Text);
    return kinds;
}

QList<catalogue::storage::Column> TLFailedTransfersTable::columnDefinitions()
{
    return {{pathColumnName(), ColumnKind::Text}, {errInfoColumnName(), ColumnKind::Text}};
}

QVariantList TLFailedTransfersTable::valuesForRow(const TLErrorInfo &errInfo) const
{
    // The path has a column of its own: the stored record leaves it out.
    TLErrorInfo withoutPath = errInfo;
    withoutPath.setPath(QString());
    QString error;
    const QByteArray xml = platform::plist::write(withoutPath.toDictionary(false), platform::plist::Format::Xml, &error);
    // An empty result is the writer's failure signal, with the cause left in error.
    if (xml.isEmpty()) {
        const QString reason = TLFormat::format(QStringLiteral("Property list serialization failed. Reason: %@"), error);
        KLOG_ERROR(reason);
        TLException::raiseFormat(kTLFailedTransfersTableException, QStringLiteral("%@"), reason);
    }
    const QString path = errInfo.path();
    return {path.isEmpty() ? QVariant() : QVariant(path), QVariant(QString::fromUtf8(xml))};
}

TLErrorInfo TLFailedTransfersTable::errInfoWithRow(const catalogue::storage::ResultRow &row) const
{
    const QString prefix = _name + u'.';
    const QByteArray xml = row.value(prefix + errInfoColumnName()).toString().toUtf8();
    QString error;
    const QVariantMap dictionary = platform::plist::readDictionary(xml, &error);
    // Empty text fails even if the reader reports no error, so a row with a null ErrInfo raises.
    // Non-empty XML holding an empty dictionary passes and gives a record with only its path set.
    if (!error.isEmpty() || (dictionary.isEmpty() && xml.isEmpty())) {
        if (error.isEmpty())
            error = QStringLiteral("no property list");
        const QString reason = TLFormat::format(QStringLiteral("Property list deserialization failed. Reason: %@"), error);
        KLOG_ERROR(reason);
        TLException::raiseFormat(kTLFailedTransfersTableException, QStringLiteral("%@"), reason);
    }
    TLErrorInfo errInfo = TLErrorInfo::errorInfoWithDictionary(dictionary);
    // Comes after the conversion because the stored dictionary carries no path.
    errInfo.setPath(row.value(prefix + pathColumnName()).toString());
    return errInfo;
}
