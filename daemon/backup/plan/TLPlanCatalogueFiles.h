#pragma once

#include <QString>

// The files of one plan's catalogue in the database folder: "<id>.db" and SQLite's side files
// "<id>.db-wal" and "<id>.db-shm". Every call works relative to a descriptor of the folder, opened
// one component at a time without following links, and never follows a link at the files' names:
// a symbolic link planted there is removed, its target left alone. The identifier is one path
// component (checked by the caller).
//
// Stateless; thread-safe.
namespace TLPlanCatalogueFiles {

// "<folder>/<id>.db".
QString path(const QString &folder, const QString &id);
// Removes symbolic links standing at the three names (a missing folder is not an error).
// Answers false, logged, when one cannot be removed.
bool removeLinks(const QString &folder, const QString &id);
// Removes the three entries, whatever they are (a link is removed, not followed). Answers false,
// logged, when one exists and cannot be removed.
bool remove(const QString &folder, const QString &id);

} // namespace TLPlanCatalogueFiles
