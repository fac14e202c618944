/*
 * Hands out two constant strings, each built from a literal.
 */
#include "engine/model/support/iDisk.h"

namespace iDisk {

QString tolvaneiDiskApplicationID() { return QStringLiteral("Tlvn"); }
QString tolvaneiDiskApplicationName() { return QStringLiteral("Tolvane Backup"); }

} // namespace iDisk
