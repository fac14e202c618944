#pragma once

#include <QString>

namespace hvdm {

// Whether a USB interface in sysfs is the matched interface of one of the maker's drives: interface
// number 0 of configuration 1 of a device with the maker's vendor id and the product id of a row
// matched on arrival (A1-A3, B1-B3). Reads the attributes as sysfs gives them (hexadecimal ids).
bool isMatchedDriveInterface(const QString &interfaceFolder);

// Whether a disk's model is one of the maker's disks ("Roamcase…", "Deskvault…"; the enclosure
// unit "Deskvault Device" is none).
bool isDriveDiskModel(const QString &model);

} // namespace hvdm
