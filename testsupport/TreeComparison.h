#pragma once

#include <QString>
#include <QStringList>

namespace testsupport {

// What to compare of two trees besides their names and kinds.
struct TreeComparisonOptions {
    bool fileModes = true;         // a regular file's permission bits, set-id bits left out
    bool fileTimes = true;         // a regular file's modification time, to the nanosecond
    bool userAttributes = true;    // a regular file's "user." extended attributes, names and values
    bool folderModes = false;      // a folder's permission bits
};

// Compares the tree at `actual` with the tree at `expected`, neither followed through a link:
// the same names at every level; a folder is a folder, a symbolic link a link with the same
// target, a regular file a regular file with the same bytes and, as the options ask, mode,
// modification time and user extended attributes. Owners are not compared. One line per
// difference, each naming the relative path; empty when the trees are equal. Anything but
// folders, links and regular files is reported as a difference.
QStringList compareTrees(const QString &expected, const QString &actual, const TreeComparisonOptions &options = {});

} // namespace testsupport
