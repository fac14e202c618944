#pragma once

#include <QByteArray>
#include <QList>

#include <cstdint>

namespace hvdm {

// What the service knows of each of the maker's products, found by USB product id. The ids are
// one build setting (KESTROVE_DRIVE_PRODUCT_IDS, with placeholder defaults) and are also written
// into the service's Info.plist.
struct DriveProduct {
    QByteArray row;              // "A1" ... "B4", "S1"/"S2" for the spin-down pair, empty when unknown
    QByteArray statusName;       // the name the status file gives the product
    std::uint32_t driveCount = 1;
    bool labelDisplay = false;
    bool temperatureSensor = false;
    bool frontButton = false;
    bool hexadecimalSerial = false;
    bool spinDown = false;
    bool arrivalMatched = false; // found when it arrives (rows A1-A3, B1-B3)
    std::uint16_t cdSwitchMinimumFirmware = 0; // the virtual-CD switch query is sent from this revision on

    // Whether the firmware allows the virtual-CD switch query.
    bool allowsCdSwitchQuery(std::uint16_t firmware) const { return firmware >= cdSwitchMinimumFirmware; }
};

class DriveProductTable {
public:
    // The product of a USB product id; the defaults ("Roamcase ", nothing set) for another id.
    static DriveProduct product(std::uint16_t productId);
    // The USB vendor id of the maker's drives.
    static std::uint16_t vendorId();
    // The product ids of the rows matched on arrival.
    static QList<std::uint16_t> arrivalProductIds();
    // The product id of a row ("B1"), 0 when the build has none.
    static std::uint16_t productIdOfRow(const QByteArray &row);
    // Serial numbers as the product's row has them: hexadecimal pairs decoded (the first 32
    // characters, two digits per character, at most 16), others copied (at most 16 characters).
    static QByteArray decodeSerial(const DriveProduct &product, const QByteArray &serial);
};

} // namespace hvdm
