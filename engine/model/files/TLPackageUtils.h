#pragma once

#include <QString>
#include <QStringList>

// What counts as a package: a folder that the user sees and handles as one document or one
// program (an application, a plug-in, a rich-text document with attachments). Filters that
// judge a file by the package that holds it (the file-category filter, and any later filter
// with the same rule) ask here, so the list of package extensions lives in this one place.
//
// A folder is a package when its extension (lower-cased) is one of packageExtensions(), or
// when it holds "Contents/Info.plist" (the layout every bundle has, whatever its name). A
// folder that merely has a dot in its name ("Book 1.5", "project.v2", "linux-6.1") is not a
// package: treating it as one would judge every document inside it by the folder's made-up
// extension and silently leave it out of a backup.
//
// A class of static functions; thread-safe. packagePathForPath() reads the file system (one
// access() per dotted folder name that is not a listed extension) and keeps the answer for
// the last folder asked in a thread-local slot, since a scan asks for the files of one folder
// in a row.
class TLPackageUtils {
public:
    // The package extensions, lower-case, sorted.
    static const QStringList &packageExtensions();
    // Whether `extension` (any case, no dot) is a package extension.
    static bool isPackageExtension(const QString &extension);
    // Whether the folder at `path` is a package (its extension is listed, or it holds
    // Contents/Info.plist).
    static bool isPackage(const QString &path);
    // The path up to and including the first component, from the root, that is a package; a
    // null string when none is (or for "/" and an empty path).
    static QString packagePathForPath(const QString &path);
};
