#pragma once

#include <QString>

namespace traybeacon {

// The drive-unlock application's program on a mounted CD: "<mount point>/Latchwise.app/Contents/
// MacOS/<CFBundleExecutable>", the executable named by the bundle's Info.plist as a plain name.
// Every component is opened from the mount point one at a time without following a link, and the
// program must be a regular executable file on the mount point's own file system. Answers the
// program's path, or an empty string with *why set (for the log). Thread-safe.
QString unlockProgram(const QString &mountPoint, QString *why);

} // namespace traybeacon
