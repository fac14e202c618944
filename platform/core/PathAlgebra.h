#pragma once

#include <QString>
#include <QStringList>

// Path algebra on strings with the results of the Cocoa path methods the stored formats were
// defined with. Every later identifier (directory ids, destination paths) is computed over
// these results, so this is the one place that owns them. Pure functions, thread-safe; none
// of them touches the disk (stringByExpandingTildeInPath reads the paths table and the user
// database).
//
// "Fixing slashes" below means: runs of "/" become one "/", and a trailing "/" is removed
// unless the whole path is "/". Every function that answers a path fixes slashes in it,
// except pathWithComponents, which only concatenates.
namespace platform::path {

// "/tmp/scratch" -> ("/", "tmp", "scratch"); "tmp/" -> ("tmp", "/"); "/" and "//" -> ("/");
// "" -> (). Empty components (from "//" runs) are dropped; a leading or trailing separator
// becomes a "/" component of its own.
QStringList pathComponents(const QString &path);

// "/tmp/scratch.tiff" -> "scratch.tiff"; "/tmp/" -> "tmp"; "/" -> "/"; "" -> "".
QString lastPathComponent(const QString &path);

// "/tmp/lock/" -> "/tmp"; "/tmp" -> "/"; "/" -> "/"; "scratch.tiff" -> "".
QString stringByDeletingLastPathComponent(const QString &path);

// "/tmp" + "a" and "/tmp/" + "a" -> "/tmp/a"; "" + "a" -> "a"; "/tmp/" + "" -> "/tmp".
QString stringByAppendingPathComponent(const QString &path, const QString &component);

// The text after the last "." of the last component: "/tmp/x.tiff" -> "tiff", "x." -> "",
// ".bashrc" -> "" (a leading dot starts a hidden name, not an extension), ".." -> "".
QString pathExtension(const QString &path);

// Removes the extension and its "." ("x.tiff" -> "x", "x." -> "x", "x..tiff" -> "x.");
// a path without one is answered with its slashes fixed.
QString stringByDeletingPathExtension(const QString &path);

// "/tmp/x.old" + "tiff" -> "/tmp/x.old.tiff"; "/tmp/" + "tiff" -> "/tmp.tiff". Answers a null
// QString when there is no name to extend (the path is "" or "/") or the extension holds a
// "/" (it would name another file than an extension of this one).
QString stringByAppendingPathExtension(const QString &path, const QString &extension);

// Expands an initial tilde, removes "." components and empty ones, fixes slashes, and in
// absolute paths only resolves ".." against the text before it ("/a/b/.." -> "/a",
// "/.." -> "/"); relative paths keep their "..". Purely textual: symbolic links are not
// consulted and no "/private" prefix is removed (on Linux it names nothing special).
QString stringByStandardizingPath(const QString &path);

// "~" and "~/x" expand to Paths::root(Paths::Root::Home) (so a test root prefix moves them);
// "~user/x" to that user's home from the user database. A tilde that cannot be expanded
// (unknown user) leaves the path as it is; every answer has its slashes fixed.
QString stringByExpandingTildeInPath(const QString &path);

// Concatenates with one "/" between each pair of components, where a "/" component (the
// root, or the trailing-slash marker that pathComponents produces) stands for the separator
// itself: ("/", "tmp", "/") -> "/tmp/", ("/", "tmp", "") -> "/tmp/". Nothing else is cleaned
// up: ("a", "", "b") -> "a//b". Inverse of pathComponents for paths without "//" runs.
QString pathWithComponents(const QStringList &components);

// True when the path starts with "/" or with a tilde expression ("~", "~/x", "~user/x").
bool isAbsolutePath(const QString &path);

// Runs of "/" become one and a trailing "/" goes, unless the path is "/" itself.
QString withSlashesFixed(const QString &path);

} // namespace platform::path
