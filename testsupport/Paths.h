#pragma once

#include <QString>

namespace testsupport {

// Where a test finds the files of its source tree and of its build folder. The build hands tests
// paths relative to one of the two (macros such as KESTROVE_DAEMON_PATH), and these make them
// absolute: only Paths.cpp is compiled with the folders themselves, so that every other unit's
// command is the same in any clone and the compiler cache serves it across clones.

// Absolute path of a file under the source tree, e.g. sourcePath("platform/plist/tests/data/a.plist");
// the tree itself for an empty path.
QString sourcePath(const QString &relativeToSourceRoot);
// Absolute path of a file under the build folder, e.g. buildPath("daemon/HVKestroveD"); the folder
// itself for an empty path.
QString buildPath(const QString &relativeToBuildRoot);

} // namespace testsupport
