#pragma once

#include <QHash>
#include <QString>

namespace platform::fs {

// udev's links of file-system labels (SystemRoots::labelLinksFolder): each link's name is a label
// with udev's "\xNN" escapes, its target the device. Answers device name (the target's last
// component, as "sdb1") to label; a link whose name or target cannot be read is left out.
QHash<QString, QString> readLabelLinks(const QString &folder);

// One link's name with its "\xNN" escapes decoded as UTF-8 bytes; a backslash not followed by
// "x" and two hexadecimal digits stays as it is.
QString decodeLabelLinkName(const QString &linkName);

} // namespace platform::fs
