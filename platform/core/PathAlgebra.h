#pragma once

#include <QString>
#include <QStringList>

// Path algebra on strings with the results of the Cocoa path methods the stored formats were
// defined with. Every later identifier (directory ids, destination paths) is computed over
// these results, so this is the one place that owns them. Pure functions, thread-safe.
namespace platform::path {

QStringList pathComponents(const QString &path);
QString lastPathComponent(const QString &path);
QString stringByDeletingLastPathComponent(const QString &path);
QString stringByAppendingPathComponent(const QString &path, const QString &component);
QString pathExtension(const QString &path);
QString stringByDeletingPathExtension(const QString &path);
QString stringByAppendingPathExtension(const QString &path, const QString &extension);
QString stringByStandardizingPath(const QString &path);
QString stringByExpandingTildeInPath(const QString &path);
QString pathWithComponents(const QStringList &components);
bool isAbsolutePath(const QString &path);

} // namespace platform::path
