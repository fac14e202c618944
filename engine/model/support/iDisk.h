#pragma once

#include <QString>

// String-class extension naming this application to the online-disk service; a namespace of
// free functions. Nothing reads them yet. Thread-safe.
namespace iDisk {

QString tolvaneiDiskApplicationID();    // "Tlvn"
QString tolvaneiDiskApplicationName();  // "Tolvane Backup"

} // namespace iDisk
