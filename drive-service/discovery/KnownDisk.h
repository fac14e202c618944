#pragma once

#include <QByteArray>
#include <QMap>

#include <cstdint>

namespace hvdm {

// One whole disk of an accepted drive, from its first sighting until it goes.
struct KnownDisk {
    QByteArray diskName;                  // kernel name of the whole disk ("sdb")
    QByteArray deviceName;                // its model as the disk reports it ("Deskvault Corva")
    QMap<QByteArray, int> partitions;     // each partition (or the whole disk when it has none) -> the
                                          // mount id of its file system, 0 while not mounted
    std::uint32_t mainNodeId = 0;         // the drive it belongs to
    std::uint64_t capacity = 0;           // bytes
};

} // namespace hvdm
