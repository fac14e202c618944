#pragma once

namespace catalogue::storage {
class Database;
}

// What the daemon's database managers (plan catalogues, directory mapping, master database)
// share around their connections. Free functions; thread-safe as far as the database given is.
namespace TLDatabaseSupport {

// Makes the engine's database folder when it is missing, and closes it to others when it is
// ours: the databases in it list every user's file names and every plan's destination.
void ensureDatabaseFolder();

// Rolls back the transaction open on db, if any (db may be null); a failure is logged as
// "Unable to rollback transaction. Last DB error is ...".
void rollbackTransaction(catalogue::storage::Database *db);

} // namespace TLDatabaseSupport
