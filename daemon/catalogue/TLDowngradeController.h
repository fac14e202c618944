#pragma once

#include <QLatin1StringView>
#include <QString>

// The daemon's first step at start-up, before it opens any database: makes sure that every
// database file in the engine's database folder has a layout this version can use, and
// otherwise moves all of them out of the way so that the daemon starts on new, empty databases
// (for example after an older version was installed over a newer one's data).
//
// The check (compatibleDBs) opens every file of the folder whose name ends in ".db" and does
// not begin with "."; a file that cannot be opened or read is skipped (logged). By name:
//  - "DirectoryMapping.db" must hold "DirectoryMapping" with "DirectoryIdLo", "DirectoryIdHi",
//    "DirectoryName", "ParentIdLo" and "ParentIdHi";
//  - "MasterDB.db" must hold "BackupPlans" with "ID", "Name", "UID", "GID", "DestinationInfo",
//    "InclusionFilters", "ExclusionFilters", "CreationDate", "NeedsReattach", "Password",
//    "ProductVersion" and "ProductCompatibilityVersion" ("Flags", "OtherInfo" and
//    "PasswordKeyDerivation" are added by the master database's upgrade);
//  - every other one is a plan catalogue and must hold "Statistics", "FailedTransfers", "Files",
//    "Directories", "DeletedFiles", "DeletedDirectories", "AuxFiles" and "AuxDirectories"; the
//    columns of its tables are not checked, since opening a catalogue adds every column its item
//    tables lack (TLBackupDBManager).
// Only names are compared (tables and columns without regard to ASCII letter case, as SQL
// does); more tables and columns are allowed, column kinds are not looked at.
//
// The move (moveDBsToPath) deletes nothing: what an earlier move left in the target folder goes
// first into a new subfolder of it named "earlier-<UTC time stamp>" (folders of that name from
// earlier moves stay where they are), then every entry of the database folder (any name, dot
// files and the databases' -wal and -shm files included) moves in under its own name. An entry
// whose name is still taken in the target stays where it is; nothing is ever replaced.
//
// No state; one object per start-up. Not for use while a database of the folder is open.
class TLDowngradeController {
public:
    // Prefix of the subfolders that keep the earlier contents of the target folder.
    static constexpr QLatin1StringView kEarlierContentsPrefix{"earlier-"};

    // True when every database file of the folder passes its check, or when there is none (or
    // no folder); false at the first one that fails (the others are not looked at).
    bool compatibleDBs() const;
    // Moves the database folder's entries into path, an existing folder. False when path is not
    // a folder (nothing moves), and when an entry, or an earlier content of the target, could not
    // be moved (the others still move); every failure is logged.
    bool moveDBsToPath(const QString &path) const;
};
