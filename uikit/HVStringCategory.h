#pragma once

#include <QString>
#include <QVariantMap>

namespace hvui {

// Four small string conversions the application uses on paths and texts.
namespace HVStringCategory {

// The path with every space written as backslash-space, as older callers passed paths on a command
// line. This is no shell quoting (quotes, dollars and the like stay as they are); the suite runs
// its tools with argument vectors and never through a shell.
QString pathSuitableForTool(const QString &path);
// The path (a leading "~" expanded) cut after the end of the first ".app"; unchanged without one.
QString pathToApplication(const QString &path);
// Every two-character sequence backslash, n replaced by a line break.
QString fixLocalizedString(const QString &text);
// A disk node's name split into its whole disk and its partition numbers: "bsdname" and one
// "slice%02d" entry per number. "/dev/disk2s1" gives disk2 and slice01 "1"; Linux names split at
// their partition number: "sdb1" gives sdb and "1", "nvme0n1p2" nvme0n1 and "2", "mmcblk0p1"
// mmcblk0 and "1"; a whole disk ("sdb", "disk3", "nvme0n1") gives only "bsdname". A "disk" name
// splits only after its disk number ("hvsimdisk1s1" gives hvsimdisk1 and "1"); a name of no known
// form is a whole disk.
QVariantMap decomposedBSDNodeName(const QString &name);

} // namespace HVStringCategory

} // namespace hvui
