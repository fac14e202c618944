#pragma once

#include "daemon/catalogue/TLStoredBackupPlan.h"
#include "daemon/catalogue/storage/Column.h"
#include "daemon/catalogue/storage/Database.h"

#include <QLatin1StringView>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <memory>
#include <mutex>
#include <optional>

class TLGlobalSettings;
class TLGlobalSettingsInfo;

// Raised inside the manager's operations on a failure of its own (and caught there).
inline constexpr QLatin1StringView kTLMasterDBManagerException{"TLMasterDBManagerException"};

// The daemon's master database "MasterDB.db" in the engine's database folder: the definition of
// every backup plan and the per-user global settings, kept across daemon runs.
//
// Table "BackupPlans", one row per plan, columns in this order: "ID" (text), "Name" (text),
// "UID" and "GID" (numbers), "DestinationInfo" (text: XML property list of what the device
// reports, querySettings()), "DeviceInfo" (text: XML property list of the device dictionary),
// "InclusionFilters" and "ExclusionFilters" (text: XML property list, an array of each filter's
// dictionary form, in order), "CreationDate" (number: seconds since 1 January 2001 UTC, null for
// an unknown date), "NeedsReattach" (number 1 or 0), "Password" (bytes: the password verifier),
// "ProductVersion" (text, always empty), "ProductCompatibilityVersion" (number, always 0),
// "Flags" (number: 0x1 needs full scan, 0x2 inconsistent backup, 0x4 paused by request),
// "OtherInfo" (text: XML property list of the further plan state, or of an empty dictionary) and
// "PasswordKeyDerivation" (text: XML property list of the key-derivation record's dictionary
// form, or of an empty dictionary). Every value is bound, never written into statement text.
// Table "GlobalSettings": "Uid" (number) and "Autodelete" (number 1 or 0), one row per user.
//
// Credentials: before "DestinationInfo" and "DeviceInfo" are written, each dictionary goes
// through TLDeviceDictionary::storedForm(), which moves "password" and "flickrToken" into the
// engine's keychain; a row read back gets them again (TLDeviceDictionary::withCredentials())
// before its device is built. "Password" holds only the verifier the record carries; it is not
// read back (the daemon sets the verifier on its plans itself), while "PasswordKeyDerivation" is.
//
// Older layouts: a "BackupPlans" table lacking "Flags", "OtherInfo" or "PasswordKeyDerivation"
// gets the missing columns (in that order) at the first operation; its rows hold no value there
// and load with the three flags clear, no further state and no key derivation.
//
// Rows that cannot be loaded: a row whose values cannot be read (a property list that does not
// parse, a filter or device the process cannot build) is logged ("<reason>", then "Exception
// caught. Exception name:... reason:...") and skipped; the rows after it still load. A full
// rewrite (storeBackupPlans) replaces only the rows of plans this manager has loaded or stored
// and the rows of the plans it is given: every other row (one that could not be loaded, or
// every row when the load itself failed) stays, so a bad row never takes other plans with it and
// comes back once the process can read it.
//
// Errors: every operation is one transaction under the lock; a failure is logged at error level
// with its reason and as "Exception caught. ...", rolled back, and answered (false, or the plans
// and settings read before it); no exception leaves the manager. A file that cannot be opened
// leaves the manager without a database: loads answer nothing and stores and updates fail.
//
// Threads: one lock (_dbMutex) serialises every operation; start-up, client commands and the
// plans' threads call in. The settings cache has a lock of its own, taken inside this one.
//
// Files: the folder is created 0700 (and an existing one of ours is closed to others) and the
// file 0600: it names every plan's sources and destination.
class TLMasterDBManager {
public:
    using Column = catalogue::storage::Column;
    using ColumnKind = catalogue::storage::ColumnKind;
    using PlanMap = QMap<QString, TLStoredBackupPlan>;

    // The process's manager on defaultPath() with the shared settings cache: made on first use
    // (opening the file, created when absent) and never destroyed.
    static TLMasterDBManager &sharedInstance();
    // A manager on the database at path (created when absent, with its folders), filling and
    // storing settings. Opening failures are logged; see isOpen().
    explicit TLMasterDBManager(const QString &path, TLGlobalSettings &settings);
    ~TLMasterDBManager();
    TLMasterDBManager(const TLMasterDBManager &) = delete;
    TLMasterDBManager &operator=(const TLMasterDBManager &) = delete;

    // The database folder joined with "MasterDB.db".
    static QString defaultPath();
    const QString &path() const { return _path; }
    bool isOpen() const;
    // Closes the database, which merges its write-ahead log into the file. The manager is then
    // as one whose file could not be opened: loads answer nothing and stores fail.
    void close();

    // One record per row that could be read, under its identifier (a later row with the same
    // identifier replaces an earlier one). Creates or upgrades "BackupPlans" first. Answers what
    // was read before a failure of the whole operation.
    PlanMap loadBackupPlans();
    // Replaces the plans' rows with one row per record, in order, in one transaction (see the
    // class comment for the rows kept). Answers false, with nothing changed, when any row cannot
    // be written.
    bool storeBackupPlans(const QList<TLStoredBackupPlan> &plans);
    // Rewrites the row (every row) with the record's identifier. Answers false, with nothing
    // changed, when the statement fails, and when no row has that identifier.
    bool updateBackupPlan(const TLStoredBackupPlan &plan);

    // Empties the settings cache and fills it from "GlobalSettings"; a database without that
    // table changes nothing. On failure the cache is left as it was and the answer is false.
    bool loadGlobalSettings();
    // Replaces the content of "GlobalSettings" (created when missing) with one row per cached
    // settings object. Answers false, with nothing changed, on failure.
    bool storeGlobalSettings();

    // "BackupPlans": its columns and their kinds, in order.
    static const QList<Column> &columnDefinitions();
    static QStringList columns();
    static QList<ColumnKind> dataTypes();
    // The values of a plan's row in column order, credentials moved to the keychain on the way;
    // nothing (logged, with the reason in *reason) when a value cannot be written: a filter or
    // dictionary without property-list form, or a record without a device.
    static std::optional<QVariantList> valuesForBackupPlan(const TLStoredBackupPlan &plan, QString *reason = nullptr);
    // "GlobalSettings": "Uid" and "Autodelete", both numbers.
    static QStringList globalSettingsColumns();
    static QList<ColumnKind> globalSettingsDataTypes();
    static QVariantList valuesForGlobalSettings(const TLGlobalSettingsInfo &settings);

private:
    using Database = catalogue::storage::Database;
    using ResultRow = catalogue::storage::ResultRow;

    // Logs reason at error level and raises kTLMasterDBManagerException with it.
    [[noreturn]] static void raise(const QString &reason);
    // Inside the lock; raise on failure.
    Database &connection();
    void begin(bool write);
    void commit();
    void rollback();
    // Creates "BackupPlans" when missing and adds the columns an older layout lacks; once per
    // manager (again after a rollback, which may have undone it).
    void createBackupPlansTable();
    // A record from a row of "BackupPlans"; raises when a value cannot be read.
    static TLStoredBackupPlan planWithRow(const ResultRow &row);

    QString _path;
    TLGlobalSettings &_settings;
    std::unique_ptr<Database> _db; // guarded by _dbMutex; null when the file could not be opened
    // Identifiers whose rows a full rewrite may replace: those loaded, stored or updated here.
    QSet<QString> _ownedIds; // guarded by _dbMutex
    bool _planTableReady = false; // guarded by _dbMutex: "BackupPlans" has every column
    mutable std::mutex _dbMutex;
};
