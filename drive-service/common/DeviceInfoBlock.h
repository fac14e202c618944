#pragma once

#include <QByteArray>

#include <cstdint>

namespace hvdm {

// One drive as the protocol describes it: 852 bytes, laid out by offset.
//
//   0 disk name (256)   256 virtual-CD name (256)   512 product name (256)   768 serial (17)
//   785 first part serial (21)   806 second part serial (21)   827 zero
//   828 capacity (u64)   836 RAID bytes (4)   840 connection word (u32)   844 main node id (u32)
//   848 product id (u16)   850 firmware revision (u16)
//
// Text fields hold UTF-8 cut to leave their last byte zero; unused bytes are zero.
struct DeviceInfoBlock {
    static constexpr std::uint32_t kSize = 852;

    QByteArray diskName;
    QByteArray cdName;
    QByteArray productName;
    QByteArray serialNumber;
    QByteArray firstPartSerial;
    QByteArray secondPartSerial;
    std::uint64_t capacity = 0;
    std::uint8_t raidStatus[4] = {0, 0, 0, 0};
    std::uint32_t connectionWord = 0;
    std::uint32_t mainNodeId = 0;
    std::uint16_t productId = 0;
    std::uint16_t firmwareRevision = 0;

    // Writes the 852 bytes at destination (which has room for them).
    void encode(void *destination) const;
    // Reads 852 bytes from source; text fields end at their first zero byte.
    static DeviceInfoBlock decode(const void *source);
};

// The connection word's types.
constexpr std::uint32_t kConnectionFireWire = 1;
constexpr std::uint32_t kConnectionUsb = 2;

} // namespace hvdm
