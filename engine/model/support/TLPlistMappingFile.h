#pragma once

#include <QString>
#include <QVariantMap>

// A small table kept as an XML property list named by its owner inside one of the engine's
// folders (the photo-library and photo-sharing mappings). The name must be a plain file name
// (not empty, not "." or "..", no "/" or NUL), so a table never reads or writes outside its
// folder. Pure functions; thread-safe as the file system is.
namespace TLPlistMappingFile {

bool isPlainFileName(const QString &name);
// The table in folder/name; empty when the file is missing, or unreadable (logged).
QVariantMap load(const QString &folder, const QString &name);
// Makes the folder when missing and replaces the file with the table in one step; a failure is
// logged, leaves the file as it was and answers false.
bool store(const QString &folder, const QString &name, const QVariantMap &table);
// Removes the file.
void clear(const QString &folder, const QString &name);

} // namespace TLPlistMappingFile
