/*
 * Converts a drive's description between its struct and the protocol's fixed block. Encoding and
 * decoding each spell out the same offsets and widths, so a layout change must be made in both or
 * fields are read from the wrong place. Numbers keep the machine's byte order, text is padded with
 * zeros.
 */
#include "drive-service/common/DeviceInfoBlock.h"

#include "drive-service/common/ByteFields.h"

#include <cstring>

namespace hvdm {

namespace {

void putText(unsigned char *block, std::size_t offset, std::size_t width, const QByteArray &text)
{
    // At most width - 1 bytes are copied: a 300-byte name in a 256-byte field keeps 255. The
    // closing zero is not written here; it comes from the block being cleared beforehand.
    const std::size_t length = std::min<std::size_t>(std::size_t(text.size()), width - 1);
    std::memcpy(block + offset, text.constData(), length);
}

QByteArray takeText(const unsigned char *block, std::size_t offset, std::size_t width)
{
    const auto *start = reinterpret_cast<const char *>(block + offset);
    // The bound keeps a field without a zero byte from running into the next one.
    return QByteArray(start, qsizetype(::strnlen(start, width)));
}

} // namespace

void DeviceInfoBlock::encode(void *destination) const
{
    auto *block = static_cast<unsigned char *>(destination);
    // Must come first: it ends each text field and clears byte 827, which no field covers.
    std::memset(block, 0, kSize);
    putText(block, 0, 256, diskName);
    putText(block, 256, 256, cdName);
    putText(block, 512, 256, productName);
    putText(block, 768, 17, serialNumber);
    putText(block, 785, 21, firstPartSerial);
    putText(block, 806, 21, secondPartSerial);
    // The width written follows the member's type. Offset 828 is not a multiple of 8, hence the
    // bytewise copy.
    storeField(block, 828, capacity);
    std::memcpy(block + 836, raidStatus, 4);
    storeField(block, 840, connectionWord);
    storeField(block, 844, mainNodeId);
    storeField(block, 848, productId);
    storeField(block, 850, firmwareRevision);
}

DeviceInfoBlock DeviceInfoBlock::decode(const void *source)
{
    const auto *block = static_cast<const unsigned char *>(source);
    DeviceInfoBlock info;
    info.diskName = takeText(block, 0, 256);
    info.cdName = takeText(block, 256, 256);
    info.productName = takeText(block, 512, 256);
    info.serialNumber = takeText(block, 768, 17);
    info.firstPartSerial = takeText(block, 785, 21);
    info.secondPartSerial = takeText(block, 806, 21);
    info.capacity = loadField<std::uint64_t>(block, 828);
    std::memcpy(info.raidStatus, block + 836, 4);
    info.connectionWord = loadField<std::uint32_t>(block, 840);
    info.mainNodeId = loadField<std::uint32_t>(block, 844);
    info.productId = loadField<std::uint16_t>(block, 848);
    info.firmwareRevision = loadField<std::uint16_t>(block, 850);
    return info;
}

} // namespace hvdm
