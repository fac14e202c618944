/*
 * Vets plan settings that come from a destination and merges device dictionaries. read() takes the
 * file through the size limit, the property-list parser and check(), and builds the plan info only
 * from a dictionary that passed; the first failure ends it through one lambda that logs and
 * reports the reason. check() looks only at keys that are present, so a missing key passes, and it
 * hands the larger values to helpers that answer an empty string for a pass. foundDeviceInfo()
 * stands apart and works on its two arguments without touching the destination.
 */
#include "daemon/backup/plan/TLDestinationPlanSettings.h"

#include "daemon/backup/plan/TLDestinationNameMapping.h"
#include "engine/destinations/TLDeviceDictionary.h"
#include "engine/destinations/TLDeviceFileManagement.h"
#include "engine/model/base/TLException.h"
#include "platform/core/TLPropertyListDescription.h"
#include "engine/model/security/TLPasswordKeyDerivation.h"
#include "engine/model/support/NSCommonTolvaneLocations.h"
#include "platform/core/Logger.h"
#include "platform/core/PathAlgebra.h"
#include "platform/plist/PropertyList.h"

#include <exception>

namespace {

// Goes by the stored type, not by whether the value converts: a QVariant holding 255.0, true or
// "255" would convert to an integer but is refused.
bool isNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

// "MaxFilenameLength" is written as the unsigned 32-bit pattern of a signed length.
QString checkMaxFilenameLength(const QVariant &value)
{
    if (!isNumber(value))
        return QStringLiteral("\"MaxFilenameLength\" is not a number");
    qint64 length = 0;
    // Unsigned 64-bit values are tested before any signed conversion. Through toLongLong,
    // 18446744073709551615 would turn into -1 and pass as a permitted length.
    if (value.typeId() == QMetaType::ULongLong) {
        const qulonglong raw = value.toULongLong();
        if (raw > 0xFFFFFFFFull)
            return QStringLiteral("\"MaxFilenameLength\" is out of range");
        // The cast brings the sign back: 4294967295 becomes -1 and 4294967294 becomes -2, while
        // 255 stays 255.
        length = qint32(quint32(raw));
    } else {
        const qlonglong raw = value.toLongLong();
        if (raw > qlonglong(0xFFFFFFFFll) || raw < qlonglong(std::numeric_limits<qint32>::min()))
            return QStringLiteral("\"MaxFilenameLength\" is out of range");
        // A signed variant may hold either form, so 4294967294 is folded to -2 and a plain -2 is
        // kept. The range test above ensures that the value fits in 32 bits one way or the other.
        length = raw > std::numeric_limits<qint32>::max() ? qint32(quint32(raw)) : qint32(raw);
    }
    // Zero is refused, and so are 1025 and negative values below -2; the pattern 4294967293, for
    // example, folds to -3 and fails here.
    if (length == -2 || length == -1 || (length >= 1 && length <= TLDestinationPlanSettings::kMaxFilenameLengthLimit))
        return QString();
    return QStringLiteral("\"MaxFilenameLength\" is out of range");
}

QString checkRenamingMappings(const QVariant &value)
{
    if (value.typeId() != QMetaType::QVariantMap)
        return QStringLiteral("\"RenamingMappings\" is not a dictionary");
    // The rule a plan applies to the mappings it reads back, on a scratch mapping that lists no
    // source folder: one entry it would drop refuses the file.
    TLDestinationNameMapping scratch([](const QString &) { return QStringList(); });
    if (scratch.setRenamingMappings(value.toMap()) != 0)
        return QStringLiteral("\"RenamingMappings\" holds an entry that cannot be taken");
    return QString();
}

QString checkSnapshots(const QVariant &value)
{
    if (value.typeId() != QMetaType::QVariantList)
        return QStringLiteral("\"Snapshots\" is not an array");
    // The type is tested before the value because toDateTime would also convert a date written as
    // a string. An empty array passes.
    for (const QVariant &date : value.toList())
        if (date.typeId() != QMetaType::QDateTime || !date.toDateTime().isValid())
            return QStringLiteral("\"Snapshots\" holds something other than a date");
    return QString();
}

} // namespace

// The order decides which reason is reported when several values are bad: with a wrong length and
// a wrong snapshot list, only the length is named. Filters are not looked at here; read() finds a
// bad one when it builds the plan info, so a dictionary can pass this check and still be refused
// there.
QString TLDestinationPlanSettings::check(const QVariantMap &settings)
{
    if (const auto it = settings.constFind(PERSISTENTBACKUPPLANINFO_MAXFILENAMELENGTH); it != settings.cend())
        if (const QString why = checkMaxFilenameLength(*it); !why.isEmpty())
            return why;
    if (const auto it = settings.constFind(PERSISTENTBACKUPPLANINFO_INVALIDFILENAMECHARACTERS); it != settings.cend()) {
        if (it->typeId() != QMetaType::QString)
            return QStringLiteral("\"InvalidFilenameCharacters\" is not a string");
        // size() counts UTF-16 units, so a character outside the basic plane uses up two of the
        // 64.
        if (it->toString().size() > kMaxInvalidCharacters)
            return QStringLiteral("\"InvalidFilenameCharacters\" is longer than %1 characters").arg(kMaxInvalidCharacters);
    }
    if (const auto it = settings.constFind(PERSISTENTBACKUPPLANINFO_SNAPSHOTS); it != settings.cend())
        if (const QString why = checkSnapshots(*it); !why.isEmpty())
            return why;
    // The type is tested first, since toMap on a value that is no map could hand fromDictionary an
    // empty map to judge in its place.
    if (const auto it = settings.constFind(TLPASSWORD_KEYDERIVATION); it != settings.cend())
        if (it->typeId() != QMetaType::QVariantMap || !TLPasswordKeyDerivation::fromDictionary(it->toMap()))
            return QStringLiteral("\"PasswordKeyDerivation\" is not a key derivation");
    if (const auto it = settings.constFind(PERSISTENTBACKUPPLANINFO_RENAMINGMAPPINGS); it != settings.cend())
        if (const QString why = checkRenamingMappings(*it); !why.isEmpty())
            return why;
    // Only the type is checked, not the entries; foundDeviceInfo picks out the few keys that may
    // be taken from such a dictionary.
    if (const auto it = settings.constFind(PERSISTENTBACKUPPLANINFO_DEVICEINFO); it != settings.cend())
        if (it->typeId() != QMetaType::QVariantMap)
            return QStringLiteral("\"DeviceInfo\" is not a dictionary");
    return QString();
}

std::optional<TLPersistentBackupPlanInfo> TLDestinationPlanSettings::read(const TLDeviceFileManagement &fileManager,
                                                                         const QString &folder, QString *reason)
{
    const QString path =
        platform::path::stringByAppendingPathComponent(folder, NSCommonTolvaneLocations::tolvanePennantSettingsFileName());
    // Answers nullopt itself, so that each failing step can log, fill *reason and leave in a
    // single return statement.
    const auto refuse = [&](const QString &why) -> std::optional<TLPersistentBackupPlanInfo> {
        KLOG_ERROR(QStringLiteral("The backup plan settings file %1 on the destination is refused: %2")
                       .arg(TLPropertyListDescription::text(path), why));
        if (reason)
            *reason = why;
        return std::nullopt;
    };
    try {
        if (!fileManager.existsFile(path))
            return refuse(QStringLiteral("there is no settings file"));
        const quint64 size = fileManager.fileSize(path);
        // The marker for an unknown size is handled before the comparison, so that it is never
        // taken for a real number of bytes.
        if (size == TLDeviceFileManagement::kUnknownFileSize)
            return refuse(QStringLiteral("its size cannot be read"));
        // Tested before the content is fetched, so that a huge file is not loaded into memory. The
        // limit itself is allowed: 16777216 bytes pass, 16777217 do not.
        if (size > quint64(kMaxFileBytes))
            return refuse(QStringLiteral("it is larger than %1 bytes").arg(kMaxFileBytes));
        const std::optional<QByteArray> content = fileManager.contentOfFile(path);
        if (!content)
            return refuse(QStringLiteral("it cannot be read"));
        // Measured again on the bytes received, because the file can change or grow between the
        // size query and the read.
        if (content->size() > kMaxFileBytes)
            return refuse(QStringLiteral("it is larger than %1 bytes").arg(kMaxFileBytes));
        QString error;
        const QVariant root = platform::plist::read(*content, &error);
        if (!root.isValid())
            return refuse(QStringLiteral("it is not a property list (%1)").arg(error));
        if (root.typeId() != QMetaType::QVariantMap)
            return refuse(QStringLiteral("its root is not a dictionary"));
        const QVariantMap dictionary = root.toMap();
        if (const QString why = check(dictionary); !why.isEmpty())
            return refuse(why);
        // Built inside the try block because rebuilding the filters can raise; that turns into a
        // refusal like the others.
        return TLPersistentBackupPlanInfo(dictionary);
    } catch (const TLException &e) {
        return refuse(QStringLiteral("a filter cannot be rebuilt (%1)").arg(e.reason()));
    } catch (const std::exception &e) {
        return refuse(QString::fromUtf8(e.what()));
    }
}

QVariantMap TLDestinationPlanSettings::foundDeviceInfo(const QVariantMap &queried, const QVariantMap &fromFile)
{
    QVariantMap device = queried;
    // The queried dictionary can carry the credentials used for the query; they are dropped before
    // anything is merged.
    for (const QString &key : TLDeviceDictionary::credentialKeys())
        device.remove(key);
    // For these four keys the file alone decides. One that the file lacks is removed, not left at
    // the queried value: if `queried` has 10 for TLDeviceNumberOfVersions and the file has no such
    // key, the result has none either. Nothing else is copied from the file.
    for (const QLatin1StringView key : {TLDeviceInstanceId, TLDeviceKeepUpVersions, TLDeviceNumberOfVersions, TLDeviceIsSecure}) {
        if (fromFile.contains(key))
            device.insert(key, fromFile.value(key));
        else
            device.remove(key);
    }
    return device;
}
