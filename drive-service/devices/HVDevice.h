#pragma once

#include "drive-service/common/DeviceInfoBlock.h"
#include "drive-service/devices/DriveProductTable.h"
#include "drive-service/devices/CapacityDisplay.h"
#include "drive-service/devices/DriveTransport.h"
#include "drive-service/devices/DriveVolumes.h"

#include <QByteArray>

#include <cstdint>
#include <memory>
#include <mutex>

namespace hvdm {

// What discovery found of a drive before its command channel opened.
struct DeviceIdentity {
    QByteArray diskName = "Unknown";   // kernel name of the drive's disk ("sdb")
    QByteArray cdName = "Unknown";     // kernel name of its virtual CD ("sr1")
    QByteArray productName;
    QByteArray usbSerial;              // the USB device's serial as read, before decoding
    std::uint16_t productId = 0;
    std::uint16_t firmwareRevision = 0;
    std::uint32_t connectionType = kConnectionUsb;
    std::uint32_t nodeId = 0;          // from the bus and port path
    std::uint64_t capacity = 0;
};

// The pass-through command of an SCSI request: a command block, its direction and the buffer.
struct scsiData {
    std::uint8_t cdb[16] = {};
    std::uint32_t cdbLength = 0;
    DataDirection direction = DataDirection::None;
    std::uint8_t *buffer = nullptr;
    std::uint64_t transferCount = 0; // in: the buffer's length; out: the bytes moved
    std::uint32_t timeoutMs = 60000;
    std::uint8_t sense[18] = {};
    std::uint32_t taskStatus = 0;
};

// One attached drive of the maker and its vendor commands, run on its enclosure unit through one
// transport. Commands answer 0, the packed SCSI error of a failed command (see
// DriveOutcome::packedError), or -1 when the command could not run (no channel, a host or driver
// error). A failed read leaves the caller's output unchanged.
//
// Thread safety: every exchange on the transport and every change of the fields happens under
// the device's own mutex, taken by each public function; two threads never overlap on the drive.
class HVDevice {
public:
    // A device with its identity; transport may be null (no command channel: interface state 1).
    // mainNodeId is the process-local number that names the drive to clients, never 0.
    HVDevice(const DeviceIdentity &identity, std::unique_ptr<DriveTransport> transport, std::uint32_t mainNodeId);
    ~HVDevice();
    HVDevice(const HVDevice &) = delete;
    HVDevice &operator=(const HVDevice &) = delete;

    // Opens the channel's first exchanges: the spin-down page for the spin-down pair, the drive
    // configuration, the serial numbers and the RAID status. Answers 0, or 16 (EBUSY) without a
    // channel.
    int Initialize();

    // Whether name is the disk's kernel name, the virtual CD's, or the (non-empty) serial number.
    bool IsDevice(const QByteArray &name) const;
    bool MatchNodeID(std::uint32_t nodeId) const;
    std::uint32_t mainNodeId() const { return fMainNodeId; }
    std::uint32_t interfaceState() const;
    DriveProduct product() const;
    void GetDeviceDetails(DeviceInfoBlock &block) const;

    std::int32_t EncryptGetStatus(std::uint8_t status[32]);
    std::int32_t EncryptUnlock(std::uint8_t length, const std::uint8_t *key);
    std::int32_t EncryptArm(std::uint8_t length, const std::uint8_t *newKey);
    std::int32_t EncryptDisArm(std::uint8_t length, const std::uint8_t *currentKey);
    std::int32_t EncryptChangePassword(std::uint8_t length, const std::uint8_t *oldKey, const std::uint8_t *newKey);
    std::int32_t EncryptResetKey(std::uint32_t fillValue);
    std::int32_t GetHandyStoreCapacity(std::uint8_t capacity[12]);
    std::int32_t ReadHandyStore(std::uint32_t block, std::uint8_t data[512]);
    std::int32_t WriteHandyStore(std::uint32_t block, const std::uint8_t data[512]);
    std::int32_t DiagGetSmartStatus(std::uint16_t *status);
    std::int32_t DiagGetSmartData(std::uint8_t data[512]);
    std::int32_t DiagStartShortTest();
    std::int32_t DiagStartExtTest();
    std::int32_t DiagAbortTest();
    std::int32_t ConfigGetDriveSleepTimer(std::uint8_t *minutes);
    std::int32_t ConfigSetDriveSleepTimer(std::uint8_t minutes);
    std::int32_t getCDDeviceState(std::uint8_t *state);
    std::int32_t setCDDeviceState(std::uint8_t value);
    std::int32_t IsCDDisableSupported(std::uint8_t *supported);
    std::int32_t getDisplayMode(std::uint8_t *mode);
    std::int32_t setDisplayMode(std::uint8_t value);
    std::int32_t ConfigSetLabelDisplay(const std::uint8_t label[32]);
    // Runs a pass-through command as given; the caller has checked it is allowed. Answers the
    // transport's result (0 when it ran, -1 when it could not) with data's status, sense and
    // count filled.
    std::int32_t SendSCSICommand(scsiData &data);

    // Enclosure operations of the polling and erase machinery.
    std::int32_t CheckDeviceButtonStatus();
    std::int32_t CheckTemperatureCondition();
    std::uint32_t GetRAIDStatus();
    std::int32_t SendRAIDCommand(std::uint8_t mode);
    std::int32_t SendPowerOffCommand();
    std::int32_t GetAllSerialNumbers();
    // A whole disk of the drive was found: its kernel name and capacity in bytes are taken and the
    // serial numbers read again.
    void UpdateKnownDevice(const QByteArray &diskName, std::uint64_t capacity);
    // The node id discovery gave the drive (its bus and ports).
    std::uint32_t nodeId() const;

    // Sums the drive's mounted volumes among `volumes` (sysfs decides which belong to its disk) and
    // shows the figures on the drive: the capacity display, composed and sent only when it changed
    // (when at least one volume counted), or the LED gauge of products without one. Answers 0 or
    // the packed error of a failed read of the display page.
    std::int32_t GetCurrentFreeSpace(const QList<DriveVolume> &volumes, const QString &sysfsRoot);

    // State the polling reads and changes.
    std::uint8_t temperatureCondition() const;
    std::int32_t percentUsed() const;
    bool noticeShown() const;
    void setNoticeShown();
    // The press was acted on: the button is idle again.
    void clearButtonState();

private:
    enum class FailureRule { StatusOrSense, StatusOnly };
    std::int32_t command(const char *operation, std::initializer_list<std::uint8_t> cdb, DataDirection direction,
                         std::uint8_t *data, std::uint32_t length, FailureRule rule = FailureRule::StatusOrSense);
    bool sesExchange(std::uint8_t operation, std::uint8_t byte1, std::uint8_t page, std::uint8_t *buffer,
                     std::uint8_t length);
    std::int32_t encryptPasswordPage(const char *operation, std::uint8_t flags, std::uint8_t length,
                                     const std::uint8_t *keyAt8, const std::uint8_t *keyAt40);
    std::int32_t smartCommand();
    std::int32_t rewriteModePage(const char *operation, std::uint8_t page, std::uint8_t length,
                                 void (*change)(std::uint8_t *bytes, unsigned argument), unsigned argument);
    std::int32_t readAllSerialNumbersLocked();
    std::int32_t performDriveConfigurationLocked();
    std::int32_t setPercentDiskUsedLocked();

    mutable std::mutex fMutex;
    // Guarded by fMutex:
    std::unique_ptr<DriveTransport> fTransport;
    DeviceIdentity fIdentity;
    DriveProduct fProduct;
    QByteArray fSerialNumber;
    QByteArray fPartSerial1;
    QByteArray fPartSerial2;
    std::uint32_t fInterfaceState = 1;
    std::uint8_t fRAIDStatus[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    std::int32_t fButtonState = 0;
    std::uint8_t fTemperatureCondition = 0;
    std::int32_t fPercentUsed = 0;
    std::int32_t fPercentFree = 100;
    std::uint64_t fVolumeBytesTotal = 0;
    std::uint64_t fVolumeBytesFree = 0;
    std::uint64_t fVolumeCount = 0;
    std::int32_t fGaugeSegmentCount = 0;
    std::uint32_t fGaugeValue = 0;
    capacity::DisplayPage fLastDisplayPage{};
    bool fNoticeShown = false;
    const std::uint32_t fMainNodeId;
};

} // namespace hvdm
