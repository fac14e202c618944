#pragma once

#include <QString>

// A folder path of a path filter, prepared for the place tests that run for every scanned
// item: whether an item's path lies at or under the folder, and whether the folder lies at or
// under an item's path (the item is one of its ancestors). Paths compare by components,
// ignoring case with full case folding and canonical equivalence, as TLPathUtils does; plain
// ASCII paths take a direct comparison, other paths are decided by their beginning in ASCII
// where it tells (another branch, or the folder's whole path), else go through TLPathUtils.
// Runs of "/" and a trailing "/" in the folder path do not change what it covers.
//
// A value type; const operations are safe from any number of threads.
class TLFilterPath {
public:
    TLFilterPath() = default;
    explicit TLFilterPath(const QString &path);

    // The path as given.
    const QString &path() const { return _path; }
    bool isEmpty() const { return _key.isEmpty(); }
    // Whether `path` (with its slashes fixed) lies at or under this folder; false when this
    // folder is empty. pathIsPlainAscii: the caller knows the path is ASCII without "//" runs.
    bool covers(const QString &path, bool pathIsPlainAscii) const;
    // Whether this folder lies at or under `path`; false when either is empty.
    bool liesUnder(const QString &path, bool pathIsPlainAscii) const;

private:
    QString _path;
    QString _key;      // _path with runs of "/" and a trailing "/" removed
    bool _isAscii = true;
};
