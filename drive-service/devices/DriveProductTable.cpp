/*
 * Resolves a USB product id in two steps: kDriveProductIds gives the row name, and kRows gives
 * that row's traits. The row name is the join between the tables, so it must be spelled alike in
 * both. product() goes from id to traits, arrivalProductIds() goes from traits back to ids, and
 * decodeSerial() relies on the serial format flag that product() filled in.
 */
#include "drive-service/devices/DriveProductTable.h"

#include "drive-service/devices/DriveProductIds.h"

namespace hvdm {

namespace {

struct RowTraits {
    const char *row;
    const char *statusName;
    bool frontButton;
    bool hexadecimalSerial;
    bool arrivalMatched;
    // Lowest firmware revision for the CD switch query; 0 lets every revision through.
    std::uint16_t cdSwitchMinimumFirmware;
};

constexpr RowTraits kRows[] = {
    {"A1", "Roamcase Corva", false, true, true, 0x1031},
    {"A2", "Roamcase Zenthe", false, true, true, 0x1031},
    {"A3", "Roamcase Lumara", false, true, true, 0x1005},
    {"A4", "Roamcase ", false, true, false, 0},
    {"A5", "Roamcase ", false, true, false, 0},
    {"B1", "Deskvault Corva", true, true, true, 0x1031},
    {"B2", "Deskvault Zenthe", true, true, true, 0x1031},
    {"B3", "Deskvault Lumara", true, true, true, 0x1005},
    {"B4", "Roamcase ", true, false, false, 0},
};

// Gives -1 for a character that is no hexadecimal digit, which decodeSerial takes as the end of
// the serial.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::uint16_t DriveProductTable::vendorId() { return kDriveVendorId; }

std::uint16_t DriveProductTable::productIdOfRow(const QByteArray &row)
{
    for (const DriveProductId &entry : kDriveProductIds)
        if (row == entry.row)
            return entry.id;
    return 0;
}

QList<std::uint16_t> DriveProductTable::arrivalProductIds()
{
    QList<std::uint16_t> ids;
    for (const RowTraits &traits : kRows)
        if (traits.arrivalMatched && productIdOfRow(traits.row) != 0)
            ids.append(productIdOfRow(traits.row));
    return ids;
}

DriveProduct DriveProductTable::product(std::uint16_t productId)
{
    DriveProduct product;
    product.statusName = "Roamcase ";
    for (const DriveProductId &entry : kDriveProductIds) {
        if (entry.id != productId)
            continue;
        product.row = entry.row;
        // The S rows have no entry in kRows. They return here with the default status name and
        // without display, sensor or button.
        if (product.row.startsWith('S')) {
            product.spinDown = true;
            return product;
        }
        for (const RowTraits &traits : kRows) {
            if (product.row != traits.row)
                continue;
            product.statusName = traits.statusName;
            product.frontButton = traits.frontButton;
            product.hexadecimalSerial = traits.hexadecimalSerial;
            product.arrivalMatched = traits.arrivalMatched;
            product.cdSwitchMinimumFirmware = traits.cdSwitchMinimumFirmware;
            // Set for each row found in kRows, so these two have no column there.
            product.labelDisplay = true;
            product.temperatureSensor = true;
        }
        return product;
    }
    return product;
}

QByteArray DriveProductTable::decodeSerial(const DriveProduct &product, const QByteArray &serial)
{
    if (!product.hexadecimalSerial)
        return serial.left(16);
    QByteArray decoded;
    const QByteArray digits = serial.left(32);
    // "4142" decodes to "AB". An odd last digit is dropped, and a bad pair ends the loop with the
    // characters decoded so far kept.
    for (qsizetype i = 0; i + 1 < digits.size(); i += 2) {
        const int high = hexDigit(digits[i]);
        const int low = hexDigit(digits[i + 1]);
        if (high < 0 || low < 0)
            break;
        decoded.append(char(high * 16 + low));
    }
    return decoded;
}

} // namespace hvdm
