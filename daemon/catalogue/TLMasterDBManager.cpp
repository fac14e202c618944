/*
 * Stores backup plans and per-user global settings in the master database and rebuilds them from
 * its rows. Each load or store takes _dbMutex, begins a transaction, does its work through private
 * helpers that expect the lock to be held, and commits. Helpers report trouble by raising; the
 * public method catches it, logs, rolls back and answers with a failure value or with what it has
 * read. Memory state that mirrors the database, such as _ownedIds and the settings cache, is
 * changed after the transaction, so that a failed store leaves it matching the rows.
 */
#include "daemon/catalogue/TLMasterDBManager.h"

#include "daemon/catalogue/TLDatabaseSupport.h"
#include "daemon/catalogue/TLGlobalSettings.h"
#include "engine/destinations/TLDeviceDictionary.h"
#include "engine/destinations/TLDevicesFactory.h"
#include "engine/destinations/TLGenericDevice.h"
#include "engine/model/base/TLException.h"
#include "engine/model/filters/TLBackupFilter.h"
#include "engine/model/filters/TLFiltersFactory.h"
#include "engine/model/plans/TLGlobalSettingsInfo.h"
#include "engine/model/support/NSCommonTolvaneLocations.h"
#include "platform/core/Identifiers.h"
#include "platform/core/Logger.h"
#include "platform/core/PathAlgebra.h"
#include "platform/plist/PropertyList.h"

#include <QFileInfo>

using catalogue::storage::Result;
using catalogue::storage::ResultSet;
using catalogue::storage::Status;
using catalogue::storage::TransactionMode;

namespace {

const QString kBackupPlansTable = QStringLiteral("BackupPlans");
const QString kGlobalSettingsTable = QStringLiteral("GlobalSettings");

// Columns an older "BackupPlans" may lack, added by the upgrade in this order.
const QStringList kUpgradeColumns = {QStringLiteral("Flags"), QStringLiteral("OtherInfo"),
                                     QStringLiteral("PasswordKeyDerivation")};

// A bit a record lacks (written before it existed) reads as false.
enum PlanFlags : quint32 {
    // The values are stored in the Flags column, so a bit has to keep its meaning once rows hold
    // it. A new flag takes the next unused bit, 0x10, and needs a line in both valuesForBackupPlan
    // and planWithRow.
    FlagNeedsFullScan = 0x1,
    FlagInconsistentBackup = 0x2,
    FlagPausedByRequest = 0x4,
    FlagStoredCountersHoldRebuiltFiles = 0x8,
};

// The value of a column of a "BackupPlans" row, under the name the storage layer gives it.
QVariant planValue(const catalogue::storage::ResultRow &row, const char *column)
{
    // Rows name their values by table and column, so "ID" is looked up as "BackupPlans.ID".
    return row.value(kBackupPlansTable + u'.' + QLatin1String(column));
}

// The XML property-list text of a value; nothing, with *error set, when it has no such form.
std::optional<QString> xmlText(const QVariant &value, QString *error)
{
    const QByteArray bytes = platform::plist::write(value, platform::plist::Format::Xml, error);
    // Empty bytes are the writer's failure signal; even an empty list or dictionary has XML text
    // of its own.
    if (bytes.isEmpty())
        return std::nullopt;
    return QString::fromUtf8(bytes);
}

// The dictionary forms of filters, in order; nothing, with *error set, for an empty slot.
std::optional<QVariantList> filterDictionaries(const TLBackupFilterList &filters, QString *error)
{
    QVariantList dictionaries;
    for (const std::shared_ptr<const TLBackupFilter> &filter : filters) {
        // An empty slot fails the whole list instead of being skipped, so a plan is not stored
        // with fewer filters than it has. The caller must pass a non-null error.
        if (!filter) {
            *error = QStringLiteral("the list holds an empty filter");
            return std::nullopt;
        }
        dictionaries.append(filter->toDictionary(false));
    }
    return dictionaries;
}

// The property list a stored value holds (text, or bytes from a layout that kept them so);
// an invalid QVariant, with *error set, when it holds none.
QVariant parsedValue(const QVariant &stored, QString *error)
{
    // Checked first so that a null column gets a reason of its own rather than a parser's
    // complaint about empty input.
    if (!stored.isValid()) {
        *error = QStringLiteral("the column holds no value");
        return QVariant();
    }
    // Bytes go to the parser as they are; anything else is taken as text and encoded as UTF-8, the
    // encoding xmlText decoded it from.
    const QByteArray bytes =
        stored.typeId() == QMetaType::QByteArray ? stored.toByteArray() : stored.toString().toUtf8();
    return platform::plist::read(bytes, error);
}

} // namespace

// ---- Making and opening ----

TLMasterDBManager &TLMasterDBManager::sharedInstance()
{
    // Made once, thread-safely, and never destroyed: plan threads may still store at exit.
    static TLMasterDBManager *manager = new TLMasterDBManager(defaultPath(), TLGlobalSettings::sharedInstance());
    return *manager;
}

QString TLMasterDBManager::defaultPath()
{
    return platform::path::stringByAppendingPathComponent(NSCommonTolvaneLocations::tolvanePennantDBFolder(),
                                                          NSCommonTolvaneLocations::tolvanePennantMasterDBName());
}

TLMasterDBManager::TLMasterDBManager(const QString &path, TLGlobalSettings &settings)
    : _path(path), _settings(settings), _db(std::make_unique<Database>())
{
    // In the engine's database folder, which holds every plan's definition and catalogue.
    const QString folder = NSCommonTolvaneLocations::tolvanePennantDBFolder();
    // The folder is prepared only if the database file lies directly in it. A manager opened on a
    // path elsewhere, as a test may do, leaves the engine's folder alone.
    if (!folder.isEmpty() && QFileInfo(path).absolutePath() == QFileInfo(folder).absoluteFilePath())
        TLDatabaseSupport::ensureDatabaseFolder();
    const Status opened = _db->open(_path);
    if (!opened.ok()) {
        KLOG_ERROR(TLFormat::format(QStringLiteral("Cannot open the master database at path %@. Reason: %@"), _path,
                                    opened.toString()));
        // A failed open does not throw. The manager lives on without a connection: isOpen()
        // answers false, and connection() raises inside each later load or store, which then
        // reports failure.
        _db.reset();
    }
}

TLMasterDBManager::~TLMasterDBManager() = default;

void TLMasterDBManager::close()
{
    // Waits for a load or store in progress, since these hold the same mutex throughout.
    // Operations that start later find no connection and fail.
    std::lock_guard lock(_dbMutex);
    _db.reset();
}

bool TLMasterDBManager::isOpen() const
{
    std::lock_guard lock(_dbMutex);
    return _db && _db->isOpen();
}

// ---- Columns and row values ----

const QList<TLMasterDBManager::Column> &TLMasterDBManager::columnDefinitions()
{
    // The order here is the order of columns() and has to match the value list in
    // valuesForBackupPlan, because values are bound by position. A new column needs an entry here,
    // a value there and a read in planWithRow, and also an entry in kUpgradeColumns if existing
    // tables are to gain it.
    static const QList<Column> definitions = {
        {QStringLiteral("ID"), ColumnKind::Text},
        {QStringLiteral("Name"), ColumnKind::Text},
        {QStringLiteral("UID"), ColumnKind::Number},
        {QStringLiteral("GID"), ColumnKind::Number},
        {QStringLiteral("DestinationInfo"), ColumnKind::Text},
        {QStringLiteral("DeviceInfo"), ColumnKind::Text},
        {QStringLiteral("InclusionFilters"), ColumnKind::Text},
        {QStringLiteral("ExclusionFilters"), ColumnKind::Text},
        {QStringLiteral("CreationDate"), ColumnKind::Number},
        {QStringLiteral("NeedsReattach"), ColumnKind::Number},
        {QStringLiteral("Password"), ColumnKind::Bytes},
        {QStringLiteral("ProductVersion"), ColumnKind::Text},
        {QStringLiteral("ProductCompatibilityVersion"), ColumnKind::Number},
        {QStringLiteral("Flags"), ColumnKind::Number},
        {QStringLiteral("OtherInfo"), ColumnKind::Text},
        {QStringLiteral("PasswordKeyDerivation"), ColumnKind::Text},
    };
    return definitions;
}

QStringList TLMasterDBManager::columns()
{
    QStringList names;
    for (const Column &column : columnDefinitions())
        names.append(column.name);
    return names;
}

QList<TLMasterDBManager::ColumnKind> TLMasterDBManager::dataTypes()
{
    QList<ColumnKind> kinds;
    for (const Column &column : columnDefinitions())
        kinds.append(column.kind);
    return kinds;
}

// Builds the sixteen values of a plan's row, in columns() order. The first part that cannot be
// serialised ends the work: the reason is logged, copied to *reason if that is not null, and
// nothing is returned, so a caller cannot write a partial row.
std::optional<QVariantList> TLMasterDBManager::valuesForBackupPlan(const TLStoredBackupPlan &plan, QString *reason)
{
    const auto fail = [reason](const char *format, const QString &why) -> std::optional<QVariantList> {
        const QString text = TLFormat::format(QString::fromUtf8(format), why);
        KLOG_ERROR(text);
        if (reason)
            *reason = text;
        return std::nullopt;
    };

    QString error;
    std::optional<QVariantList> filters = filterDictionaries(plan.inclusionFilters(), &error);
    // A null result covers both steps, a filter list with an empty slot and a list that does not
    // serialise; error holds the reason of whichever failed.
    const std::optional<QString> inclusion = filters ? xmlText(*filters, &error) : std::nullopt;
    if (!inclusion)
        return fail("Property list serialization of inclusion filters failed. Reason: %@", error);
    filters = filterDictionaries(plan.exclusionFilters(), &error);
    const std::optional<QString> exclusion = filters ? xmlText(*filters, &error) : std::nullopt;
    if (!exclusion)
        return fail("Property list serialization of exclusion filters failed. Reason: %@", error);

    // Has to come before querySettings() below, which is called through the device pointer.
    if (!plan.device())
        return fail("Property list serialization of device info failed. Reason: %@", QStringLiteral("the plan has no device"));
    // Both device dictionaries pass through storedForm here and through withCredentials in
    // planWithRow; the two conversions belong together, so change them as a pair.
    const std::optional<QString> destination = xmlText(TLDeviceDictionary::storedForm(plan.device()->querySettings()), &error);
    if (!destination)
        return fail("Property list serialization of device info failed. Reason: %@", error);
    const std::optional<QString> deviceInfo = xmlText(TLDeviceDictionary::storedForm(plan.deviceInfo()), &error);
    if (!deviceInfo)
        return fail("Property list serialization of device info failed. Reason: %@", error);

    // A plan that needs a full scan and was paused by request gets 0x1 | 0x4 = 5, from which
    // planWithRow sets the same two flags again.
    quint32 flags = 0;
    if (plan.needsFullScan())
        flags |= FlagNeedsFullScan;
    if (plan.isInconsistentBackup())
        flags |= FlagInconsistentBackup;
    if (plan.pausedByRequst())
        flags |= FlagPausedByRequest;
    if (plan.storedCountersHoldRebuiltFiles())
        flags |= FlagStoredCountersHoldRebuiltFiles;
    // A plan without other info is stored as an empty dictionary, not as null, so planWithRow
    // gives it an empty map when it is loaded again.
    const std::optional<QString> otherInfo = xmlText(plan.otherInfo().value_or(QVariantMap()), &error);
    if (!otherInfo)
        return fail("Property list serialization of otherInfo failed. Reason: %@", error);
    const std::optional<QString> derivation = xmlText(plan.passwordKeyDerivation().toDictionary(), &error);
    if (!derivation)
        return fail("Property list serialization of password key derivation failed. Reason: %@", error);

    const QDateTime &created = plan.creationDate();
    // Position decides the column, so keep this list in step with columnDefinitions(). An invalid
    // creation date becomes null and is read back as an invalid date. ProductVersion and
    // ProductCompatibilityVersion receive fixed values that planWithRow does not read.
    return QVariantList{
        plan.id(),
        plan.name(),
        QVariant(plan.uid()),
        QVariant(plan.gid()),
        *destination,
        *deviceInfo,
        *inclusion,
        *exclusion,
        created.isValid() ? QVariant(platform::secondsSinceReferenceDate(created)) : QVariant(),
        QVariant(plan.needsReattach() ? 1 : 0),
        QVariant(plan.hashedPassword()),
        QStringLiteral(""),
        QVariant(0),
        QVariant(flags),
        *otherInfo,
        *derivation,
    };
}

QStringList TLMasterDBManager::globalSettingsColumns()
{
    // storeGlobalSettings pairs these names by index with globalSettingsDataTypes() and with the
    // values of valuesForGlobalSettings(), so the three lists must keep the same order and length.
    return {QString(GLOBALSETTINGSINFO_UID), QString(GLOBALSETTINGSINFO_AUTODELETE)};
}

QList<TLMasterDBManager::ColumnKind> TLMasterDBManager::globalSettingsDataTypes()
{
    return {ColumnKind::Number, ColumnKind::Number};
}

QVariantList TLMasterDBManager::valuesForGlobalSettings(const TLGlobalSettingsInfo &settings)
{
    return {QVariant(settings.uid()), QVariant(settings.autodelete() ? 1 : 0)};
}

// ---- Transactions ----

void TLMasterDBManager::raise(const QString &reason)
{
    // Logs, then throws. Callers count on control not coming back: connection() dereferences _db
    // right after its check, and planWithRow does the same with the key derivation record.
    KLOG_ERROR(reason);
    TLException::raiseFormat(kTLMasterDBManagerException, QStringLiteral("%@"), reason);
}

TLMasterDBManager::Database &TLMasterDBManager::connection()
{
    // Checked on each use because the open may have failed or close() may have run since. The
    // caller holds _dbMutex, which keeps the connection alive while the reference is in use.
    if (!_db || !_db->isOpen())
        raise(TLFormat::format(QStringLiteral("The master database at path %@ is not open"), _path));
    return *_db;
}

void TLMasterDBManager::begin(bool write)
{
    // Immediate for writes: another connection's write lock refuses the begin, not a later write.
    const Status status = connection().begin(write ? TransactionMode::Immediate : TransactionMode::Deferred);
    if (!status.ok())
        raise(TLFormat::format(QStringLiteral("Begin transaction failed. Reason: %@"), status.toString()));
}

void TLMasterDBManager::commit()
{
    const Status status = connection().commit();
    // A failed commit raises like any other step, so the caller's catch block rolls the
    // transaction back and memory state is not updated.
    if (!status.ok())
        raise(TLFormat::format(QStringLiteral("Commit transaction failed. Reason: %@"), status.toString()));
}

void TLMasterDBManager::rollback()
{
    // A table made or upgraded inside the transaction is undone with it.
    _planTableReady = false;
    TLDatabaseSupport::rollbackTransaction(_db.get());
}

// Makes the plans table, or adds the columns an older one lacks, once per manager. It has to run
// inside the caller's write transaction: a later failure then undoes the table change, and
// rollback() clears _planTableReady so that the next operation checks again.
void TLMasterDBManager::createBackupPlansTable()
{
    if (_planTableReady)
        return;
    Database &db = connection();
    // Logs and throws under the given exception name, so creating and upgrading can be told apart.
    // As it does not return, the code after each check may read the result's value.
    const auto failure = [](QLatin1StringView name, const char *format, const Status &status) {
        const QString reason = TLFormat::format(QString::fromUtf8(format), kBackupPlansTable, status.toString());
        KLOG_ERROR(reason);
        TLException::raiseFormat(QString(name), QStringLiteral("%@"), reason);
    };
    constexpr const char *kCreateFailure = "Cannot create table \"%@\" in master db. Last DB error is \"%@\"";
    constexpr const char *kUpdateFailure = "Cannot update table \"%@\" in master db. Last DB error is \"%@\"";

    const Result<bool> exists = db.hasTable(kBackupPlansTable);
    if (!exists.ok())
        failure(kTLUnableToCreateTableException, kCreateFailure, exists.status());
    if (!exists.value()) {
        const Status created = db.createTable(kBackupPlansTable, columnDefinitions());
        if (!created.ok())
            failure(kTLUnableToCreateTableException, kCreateFailure, created);
        _planTableReady = true;
        return;
    }

    const Result<QList<Column>> present = db.columns(kBackupPlansTable);
    if (!present.ok())
        failure(kTLUnableToUpdateTableException, kUpdateFailure, present.status());
    QStringList names;
    for (const Column &column : present.value())
        names.append(column.name);
    for (const Column &column : columnDefinitions()) {
        // Only the columns of kUpgradeColumns are added; another missing column is left as it is.
        // Names compare without case, as SQL does, so a table that has "flags" is not given
        // "Flags", which the database would refuse as a duplicate.
        if (!kUpgradeColumns.contains(column.name) || names.contains(column.name, Qt::CaseInsensitive))
            continue;
        // Rows written before hold no value in the new column.
        const Status added = db.addColumn(kBackupPlansTable, column);
        if (!added.ok())
            failure(kTLUnableToUpdateTableException, kUpdateFailure, added);
    }
    _planTableReady = true;
}

// ---- Plans ----

TLStoredBackupPlan TLMasterDBManager::planWithRow(const ResultRow &row)
{
    // Rebuilds one plan from its row and raises as soon as a required part cannot be restored.
    // loadBackupPlans catches that for each row, so one unreadable plan does not stop the others.
    TLStoredBackupPlan plan;
    plan.setId(planValue(row, "ID").toString());
    plan.setName(planValue(row, "Name").toString());
    // Read as a signed 64-bit number and then narrowed, so identifiers above 2147483647 survive:
    // 4294967294 stays as it is, and a stored -2 becomes the same number.
    plan.setUID(static_cast<quint32>(planValue(row, "UID").toLongLong()));
    plan.setGID(static_cast<quint32>(planValue(row, "GID").toLongLong()));

    // Reads a column that must hold a dictionary. An invalid value means that nothing could be
    // parsed and error says why; a valid value of another type gets its own message.
    const auto dictionary = [&row](const char *column, const char *failure) {
        QString error;
        const QVariant value = parsedValue(planValue(row, column), &error);
        if (value.typeId() != QMetaType::QVariantMap)
            raise(TLFormat::format(QString::fromUtf8(failure),
                                   value.isValid() ? QStringLiteral("the property list is not a dictionary") : error));
        return value.toMap();
    };
    // Reads a column that must hold an array of filter dictionaries; an empty array gives an empty
    // list. A single element that cannot be made into a filter fails the plan, since a shortened
    // list would select different items and the next store would write it back over the full one.
    const auto filters = [&row](const char *column, const char *failure, const char *kind) {
        QString error;
        const QVariant value = parsedValue(planValue(row, column), &error);
        if (value.typeId() != QMetaType::QVariantList)
            raise(TLFormat::format(QString::fromUtf8(failure),
                                   value.isValid() ? QStringLiteral("the property list is not an array") : error));
        TLBackupFilterList list;
        for (const QVariant &element : value.toList()) {
            std::unique_ptr<TLBackupFilter> filter;
            if (element.typeId() == QMetaType::QVariantMap)
                filter = TLFiltersFactory::sharedInstance().instanceFromDictionary(element.toMap());
            if (!filter) {
                raise(TLFormat::format(QStringLiteral("Cannot create an %s filter of class %@"), kind,
                                       element.toMap().value(TLBackupFilter_ClassId)));
            }
            list.push_back(std::shared_ptr<const TLBackupFilter>(std::move(filter)));
        }
        return list;
    };

    // The credentials come back before the device is built from the dictionary.
    const QVariantMap destination = TLDeviceDictionary::withCredentials(
        dictionary("DestinationInfo", "Property list deserialization of destination info failed. Reason: %@"));
    std::unique_ptr<TLGenericDevice> device = TLDevicesFactory::sharedInstance().instanceFromDictionary(destination);
    if (!device) {
        // A plan cannot run, nor be written back, without its destination: its row is kept for a
        // process that knows the device class.
        raise(TLFormat::format(QStringLiteral("Cannot create the device of backup plan %@ from its destination info"),
                               plan.id()));
    }
    device->attachSettings(destination);
    plan.setDevice(std::shared_ptr<TLGenericDevice>(std::move(device)));
    plan.setDeviceInfo(TLDeviceDictionary::withCredentials(
        dictionary("DeviceInfo", "Property list deserialization of deviceInfo failed. Reason: %@")));

    plan.setInclusionFilters(
        filters("InclusionFilters", "Property list deserialization of inclusion filters failed. Reason: %@", "inclusion"));
    plan.setExclusionFilters(
        filters("ExclusionFilters", "Property list deserialization of exclusion filters failed. Reason: %@", "exclusion"));

    const QVariant created = planValue(row, "CreationDate");
    // A null date stays an invalid QDateTime; converting it as a number would turn it into the
    // reference date, 2001-01-01.
    plan.setCreationDate(created.isValid() ? platform::dateFromSecondsSinceReferenceDate(created.toDouble()) : QDateTime());
    plan.setNeedsReattach(planValue(row, "NeedsReattach").toLongLong() != 0);

    const QVariant flags = planValue(row, "Flags");
    // A row from before the Flags column was added holds null here, which is neither type, so the
    // plan keeps its default flags.
    if (flags.typeId() == QMetaType::LongLong || flags.typeId() == QMetaType::Double) {
        const auto bits = static_cast<quint32>(flags.toLongLong());
        plan.setNeedsFullScan(bits & FlagNeedsFullScan);
        plan.setIsInconsistentBackup(bits & FlagInconsistentBackup);
        plan.setPausedByRequest(bits & FlagPausedByRequest);
        plan.setStoredCountersHoldRebuiltFiles(bits & FlagStoredCountersHoldRebuiltFiles);
    }
    // Null leaves the plan's other info untouched, whereas text that is not a dictionary raises
    // and fails the row.
    if (planValue(row, "OtherInfo").typeId() == QMetaType::QString)
        plan.setOtherInfo(dictionary("OtherInfo", "Property list deserialization of otherInfo failed. Reason: %@"));

    // A plan with a password cannot derive its key again without the record: a record that does
    // not read back fails the row rather than passing the plan on as one without a password.
    if (planValue(row, "PasswordKeyDerivation").isValid()) {
        constexpr const char *kFailure = "Property list deserialization of password key derivation failed. Reason: %@";
        const QVariantMap form = dictionary("PasswordKeyDerivation", kFailure);
        // An empty dictionary means that the plan has no key derivation record, so the plan keeps
        // its default; only a non-empty one has to be valid.
        if (!form.isEmpty()) {
            const std::optional<TLPasswordKeyDerivation> derivation = TLPasswordKeyDerivation::fromDictionary(form);
            if (!derivation)
                raise(TLFormat::format(QString::fromUtf8(kFailure), QStringLiteral("not a valid key derivation record")));
            plan.setPasswordKeyDerivation(*derivation);
        }
    }
    return plan;
}

TLMasterDBManager::PlanMap TLMasterDBManager::loadBackupPlans()
{
    PlanMap plans;
    std::lock_guard lock(_dbMutex);
    try {
        // Loading takes a write transaction because the next call may create or upgrade the table.
        begin(true);
        createBackupPlansTable();
        const Status read = connection().queryEach(
            QStringLiteral("SELECT * FROM %1 ORDER BY ROWID").arg(kBackupPlansTable), {}, [&plans](const ResultRow &row) {
                // The inner catch keeps a failure within its row: it is logged, the row stays in
                // the table, and returning true goes on to the next one.
                try {
                    TLStoredBackupPlan plan = planWithRow(row);
                    plans.insert(plan.id(), std::move(plan));
                } catch (...) {
                    TL_LOG_CAUGHT();
                    KLOG_WARN(TLFormat::format(QStringLiteral("Backup plan %@ of the master db not loaded; its row is kept"),
                                               planValue(row, "ID")));
                }
                return true;
            });
        if (!read.ok())
            raise(TLFormat::format(QStringLiteral("Selection in backup plans table of master db failed. Reason: %@"),
                                   read.toString()));
        commit();
    } catch (...) {
        TL_LOG_CAUGHT();
        rollback();
    }
    // Only plans that were read become owned. The identifier of a row that failed to load is not
    // added, so storeBackupPlans does not delete that row unless it is given a plan with the same
    // identifier. This also runs after a failed transaction, for the plans read up to then.
    for (auto it = plans.cbegin(); it != plans.cend(); ++it)
        _ownedIds.insert(it.key());
    return plans;
}

// Makes the owned rows match the given list in one transaction: old rows are deleted, then each
// plan is inserted anew. An empty list therefore removes the owned plans. If any step fails, the
// rollback brings back the former rows and the answer is false.
bool TLMasterDBManager::storeBackupPlans(const QList<TLStoredBackupPlan> &plans)
{
    std::lock_guard lock(_dbMutex);
    try {
        begin(true);
        createBackupPlansTable();
        Database &db = connection();
        // With plans 1 and 2 owned and plans 2 and 3 given, rows 1, 2 and 3 are deleted, then 2
        // and 3 inserted. A row 4 that could not be loaded is in neither set and stays.
        QSet<QString> replaced = _ownedIds;
        for (const TLStoredBackupPlan &plan : plans)
            replaced.insert(plan.id());
        for (const QString &id : replaced) {
            const Result<qint64> deleted =
                db.execute(QStringLiteral("DELETE FROM %1 WHERE ID = ?1").arg(kBackupPlansTable), {id});
            if (!deleted.ok())
                raise(TLFormat::format(QStringLiteral("Deletion in backup plans table of master db failed. Reason: %@"),
                                       deleted.status().toString()));
        }
        const QStringList names = columns();
        for (const TLStoredBackupPlan &plan : plans) {
            QString reason;
            // A plan that cannot be serialised and an insert that fails both end at the raise
            // below, so one bad plan undoes the whole store.
            if (const std::optional<QVariantList> values = valuesForBackupPlan(plan, &reason)) {
                const Result<qint64> inserted = db.insert(kBackupPlansTable, names, *values);
                if (inserted.ok())
                    continue;
                reason = inserted.status().toString();
            }
            raise(TLFormat::format(QStringLiteral("Insertion in backup plans table of master db failed. Reason: %@"), reason));
        }
        commit();
        // Follows the commit, so that a failed store keeps the earlier identifiers, whose rows the
        // rollback has restored.
        _ownedIds.clear();
        for (const TLStoredBackupPlan &plan : plans)
            _ownedIds.insert(plan.id());
        return true;
    } catch (...) {
        TL_LOG_CAUGHT();
        rollback();
        return false;
    }
}

bool TLMasterDBManager::updateBackupPlan(const TLStoredBackupPlan &plan)
{
    // One statement with every column bound, the identifier last.
    static const QString statement = [] {
        QStringList assignments;
        const QStringList names = columns();
        for (qsizetype i = 0; i < names.size(); ++i)
            assignments.append(QStringLiteral("%1 = ?%2").arg(names.at(i)).arg(i + 1));
        // The names take parameters ?1 to ?16 and the WHERE clause takes ?17. The text is the same
        // for every plan, so it is built once, on the first call.
        return QStringLiteral("UPDATE %1 SET %2 WHERE ID = ?%3")
            .arg(kBackupPlansTable, assignments.join(QStringLiteral(", ")))
            .arg(names.size() + 1);
    }();

    std::lock_guard lock(_dbMutex);
    try {
        begin(true);
        createBackupPlansTable();
        QString reason;
        std::optional<QVariantList> values = valuesForBackupPlan(plan, &reason);
        if (!values)
            raise(TLFormat::format(QStringLiteral("Update of backup plan %@ in master db failed. Reason: %@"), plan.id(),
                                   reason));
        // Bound a second time, as the seventeenth value: ID is among the assigned columns as well
        // as in the WHERE clause.
        values->append(plan.id());
        const Result<qint64> updated = connection().execute(statement, *values);
        if (!updated.ok())
            raise(TLFormat::format(QStringLiteral("Update of backup plan %@ in master db failed. Reason: %@"), plan.id(),
                                   updated.status().toString()));
        // SQL counts an UPDATE that matches no row as a success. Without this check a plan that
        // was not stored before would be reported as saved.
        if (updated.value() == 0)
            raise(TLFormat::format(QStringLiteral("Update of backup plan %@ in master db failed. Reason: %@"), plan.id(),
                                   QStringLiteral("no row has its identifier")));
        commit();
        // From here on storeBackupPlans replaces or removes this row, even if the plan was not
        // among those loaded.
        _ownedIds.insert(plan.id());
        return true;
    } catch (...) {
        TL_LOG_CAUGHT();
        rollback();
        return false;
    }
}

// ---- Global settings ----

bool TLMasterDBManager::loadGlobalSettings()
{
    std::lock_guard lock(_dbMutex);
    try {
        // Only reads, so a deferred transaction is enough; a missing table is accepted below
        // rather than created.
        begin(false);
        Database &db = connection();
        const Result<bool> exists = db.hasTable(kGlobalSettingsTable);
        if (!exists.ok())
            raise(TLFormat::format(QStringLiteral("Selection in global settings table of master db failed. Reason: %@"),
                                   exists.status().toString()));
        // Rows are collected here first and reach the cache after the commit, so a failed read
        // leaves the cached settings as they were.
        QList<TLGlobalSettingsInfo> read;
        if (exists.value()) {
            const Result<ResultSet> rows = db.query(QStringLiteral("SELECT * FROM %1 ORDER BY ROWID").arg(kGlobalSettingsTable));
            if (!rows.ok())
                raise(TLFormat::format(QStringLiteral("Selection in global settings table of master db failed. Reason: %@"),
                                       rows.status().toString()));
            const QString uid = kGlobalSettingsTable + u'.' + GLOBALSETTINGSINFO_UID;
            const QString autodelete = kGlobalSettingsTable + u'.' + GLOBALSETTINGSINFO_AUTODELETE;
            for (const ResultRow &row : rows.value()) {
                TLGlobalSettingsInfo settings = TLGlobalSettingsInfo::globalSettingsInfo();
                settings.setUid(static_cast<quint32>(row.integer(uid)));
                settings.setAutodelete(row.integer(autodelete) != 0);
                read.append(settings);
            }
        }
        commit();
        // Without a table the cache is left alone and the load still succeeds; a table without
        // rows empties the cache. The cache takes its own lock for each call while _dbMutex is
        // held, which cannot deadlock because TLGlobalSettings takes no other lock inside its own.
        if (exists.value()) {
            _settings.clear();
            for (const TLGlobalSettingsInfo &settings : read)
                _settings.setUserSettings(settings);
        }
        return true;
    } catch (...) {
        TL_LOG_CAUGHT();
        rollback();
        return false;
    }
}

// Replaces the stored global settings with the whole content of the cache. Clearing and refilling
// share one transaction, so a failed insert brings the earlier rows back.
bool TLMasterDBManager::storeGlobalSettings()
{
    std::lock_guard lock(_dbMutex);
    try {
        begin(true);
        Database &db = connection();
        const Result<bool> exists = db.hasTable(kGlobalSettingsTable);
        // Carries the outcome of both the lookup and, if the table is missing, its creation, so
        // that one check below covers the two.
        Status status = exists.status();
        if (exists.ok() && !exists.value()) {
            QList<Column> definitions;
            const QStringList names = globalSettingsColumns();
            const QList<ColumnKind> kinds = globalSettingsDataTypes();
            for (qsizetype i = 0; i < names.size(); ++i)
                definitions.append(Column{names.at(i), kinds.at(i)});
            status = db.createTable(kGlobalSettingsTable, definitions);
        }
        if (!status.ok())
            raise(TLFormat::format(QStringLiteral("Cannot create table %@ in master db. Reason: %@"), kGlobalSettingsTable,
                                   status.toString()));
        const Status cleared = db.deleteAllRows(kGlobalSettingsTable);
        if (!cleared.ok())
            raise(TLFormat::format(QStringLiteral("Cannot delete rows of global settings table of master db. Reason: %@"),
                                   cleared.toString()));
        const QStringList names = globalSettingsColumns();
        // Works on a copy, so the cache stays free for other threads during the inserts; a change
        // made after this point is written by the next store.
        const QMap<QString, TLGlobalSettingsInfo> all = _settings.allSettings();
        for (const TLGlobalSettingsInfo &settings : all) {
            const Result<qint64> inserted = db.insert(kGlobalSettingsTable, names, valuesForGlobalSettings(settings));
            if (!inserted.ok())
                raise(TLFormat::format(QStringLiteral("Cannot insert row in global settings table of master db. Reason: %@"),
                                       inserted.status().toString()));
        }
        commit();
        return true;
    } catch (...) {
        TL_LOG_CAUGHT();
        rollback();
        return false;
    }
}
