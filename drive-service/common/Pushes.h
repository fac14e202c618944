#pragma once

#include "drive-service/common/DeviceInfoBlock.h"

#include <QByteArray>

#include <cstdint>

// The packets the service sends on its own, on the client's push connection. All carry id 0 and
// both header arguments 0.
namespace hvdm::push {

// DNEW or UDSK: 880 bytes, bytes 24-27 zero, the block at 28.
QByteArray driveInfo(std::uint32_t type, const DeviceInfoBlock &block);
// DRMV naming a drive by its disk's kernel name: the name at 28 and a zero byte. A three-letter
// name ("sdb") would make the packet 32 bytes, the size of the node-id form, so such a packet
// carries one more zero byte (33 bytes): a client tells the two forms apart by size alone.
QByteArray driveRemovedByName(const QByteArray &diskName);
// DRMV naming a drive by its main node id: 32 bytes, the id at 28.
QByteArray driveRemovedByNode(std::uint32_t mainNodeId);
// STAT: the value at 24, the state at 28; 32 bytes.
QByteArray status(std::uint32_t state, std::uint32_t value);

} // namespace hvdm::push
