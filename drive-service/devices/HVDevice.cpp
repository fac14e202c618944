/*
 * Runs the commands of one drive: encryption, its small block store, self-tests, settings, the
 * display, and the polled button, temperature and RAID states. Outward methods take fMutex and
 * then use command(), which reports an error word, or sesExchange(), which has a short time-out
 * and reports only whether the drive answered. Those two, smartCommand, rewriteModePage and the
 * methods ending in Locked expect the mutex to be held already. Initialize sets the interface
 * state to 2, which button polls, serial reads and display updates require; SendPowerOffCommand
 * sets it to 0.
 */
#include "drive-service/devices/HVDevice.h"

#include "drive-service/common/ByteFields.h"
#include "platform/core/Logger.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace hvdm {

namespace {

constexpr std::uint32_t kCommandTimeoutMs = 60000;
// Enclosure exchanges keep the polling thread from waiting long on a drive.
constexpr std::uint32_t kSesTimeoutMs = 1000;
constexpr std::uint8_t kSecurityTag = 0x45;

constexpr std::uint8_t kReceiveDiagnostic = 0x1C;
constexpr std::uint8_t kSendDiagnostic = 0x1D;
constexpr std::uint8_t kInquiry = 0x12;

QByteArray hexOf(const std::uint8_t *bytes, std::uint32_t length)
{
    return QByteArray(reinterpret_cast<const char *>(bytes), length).toHex(' ');
}

// A text field of a page: up to its first zero byte; the part serials also lose their leading spaces.
QByteArray pageField(const std::uint8_t *bytes, std::size_t length, bool trimLeadingSpaces)
{
    // strnlen stops at the field's end too, so text that fills the whole field needs no zero byte.
    QByteArray field(reinterpret_cast<const char *>(bytes), qsizetype(::strnlen(reinterpret_cast<const char *>(bytes), length)));
    while (trimLeadingSpaces && field.startsWith(' '))
        field.remove(0, 1);
    return field;
}

// Edits a page as rewriteModePage read it: four header bytes, then the mode page from byte 4. The
// timer counts tenths of a second, so 10 minutes become 6000, stored high byte first as 00 00 17
// 70.
void changeSleepTimer(std::uint8_t *page, unsigned minutes)
{
    // The header came from the read and means something else in a write. Zeros also state that no
    // block descriptor comes before the page.
    std::memset(page, 0, 4);
    // Keeps bit 6 as read, sets the page code 0x1A and clears the top bit, which is reserved when
    // a page is written.
    page[4] = std::uint8_t((page[4] & 0x40) | 0x1A);
    page[5] = 0x0A;
    if (minutes > 0) {
        page[7] |= 0x01;
        storeBig32(page + 12, std::uint32_t(minutes) * 600);
        page[12] = 0;
    } else {
        // Switching off clears only the enable bit; the timer bytes stay as the drive gave them.
        page[7] &= std::uint8_t(~0x01);
    }
}

// The bit runs against the value: 1 clears bit 1 of byte 8 and any other value sets it.
// getCDDeviceState returns the bit as it stands, so a stored 1 reads back as 0.
void changeCdState(std::uint8_t *page, unsigned value)
{
    std::memset(page, 0, 4);
    page[4] &= std::uint8_t(~0x80);
    if (value == 1)
        page[8] &= std::uint8_t(~0x02);
    else
        page[8] |= 0x02;
}

void changeDisplayMode(std::uint8_t *page, unsigned value)
{
    std::memset(page, 0, 4);
    page[4] &= std::uint8_t(~0x80);
    // Only the lowest bit of the value counts; the other bits of the byte keep what the drive had.
    page[14] = std::uint8_t((page[14] & ~0x01) | (value & 0x01));
}

// Sets one bit in the same page 0x21 that holds the display mode. The unnamed argument is there to
// fit the function type rewriteModePage takes.
void changeDriveConfiguration(std::uint8_t *page, unsigned)
{
    std::memset(page, 0, 4);
    page[4] &= std::uint8_t(~0x80);
    page[9] |= 0x01;
}

} // namespace

// Sends nothing to the drive; Initialize does that. Members are initialised in the order of their
// declaration, and decodeSerial reads fProduct, so fProduct must be declared before fSerialNumber.
HVDevice::HVDevice(const DeviceIdentity &identity, std::unique_ptr<DriveTransport> transport, std::uint32_t mainNodeId)
    : fTransport(std::move(transport)),
      fIdentity(identity),
      fProduct(DriveProductTable::product(identity.productId)),
      fSerialNumber(DriveProductTable::decodeSerial(fProduct, identity.usbSerial)),
      fMainNodeId(mainNodeId)
{
}

HVDevice::~HVDevice() = default;

// Brings the drive into use. Without a transport it returns EBUSY and leaves the state alone.
// After that the outcome of each exchange is not passed on, so 0 means that the steps were gone
// through, not that the drive accepted them.
int HVDevice::Initialize()
{
    std::lock_guard lock(fMutex);
    if (!fTransport)
        return EBUSY;
    // Set before the serial numbers are read, since readAllSerialNumbersLocked refuses in any
    // other state.
    fInterfaceState = 2;
    if (fProduct.spinDown) {
        // Bytes 2 and 3 give the length of what follows, here one byte.
        std::uint8_t page[5] = {0x80, 0x00, 0x00, 0x01, 0x08};
        sesExchange(kSendDiagnostic, 0x10, 0, page, sizeof page);
    }
    performDriveConfigurationLocked();
    readAllSerialNumbersLocked();
    if (fProduct.driveCount == 1) {
        std::memset(fRAIDStatus, 0, 4);
    } else {
        std::uint8_t page[8] = {};
        // The four status bytes follow the page's four-byte header. They are copied only if the
        // exchange ran, so otherwise the earlier ones stay.
        if (sesExchange(kReceiveDiagnostic, 0x01, 0x82, page, sizeof page))
            std::memcpy(fRAIDStatus, page + 4, 4);
    }
    return 0;
}

bool HVDevice::IsDevice(const QByteArray &name) const
{
    std::lock_guard lock(fMutex);
    // The serial may be empty, and must not then match an empty name.
    return name == fIdentity.diskName || name == fIdentity.cdName || (!fSerialNumber.isEmpty() && name == fSerialNumber);
}

bool HVDevice::MatchNodeID(std::uint32_t nodeId) const
{
    std::lock_guard lock(fMutex);
    return fIdentity.nodeId == nodeId;
}

std::uint32_t HVDevice::interfaceState() const
{
    std::lock_guard lock(fMutex);
    return fInterfaceState;
}

DriveProduct HVDevice::product() const
{
    std::lock_guard lock(fMutex);
    return fProduct;
}

// Fills the block under one lock, so its fields belong to the same moment even if
// UpdateKnownDevice runs on another thread.
void HVDevice::GetDeviceDetails(DeviceInfoBlock &block) const
{
    std::lock_guard lock(fMutex);
    block.diskName = fIdentity.diskName;
    block.cdName = fIdentity.cdName;
    block.productName = fIdentity.productName;
    block.serialNumber = fSerialNumber;
    block.firstPartSerial = fPartSerial1;
    block.secondPartSerial = fPartSerial2;
    block.capacity = fIdentity.capacity;
    std::memcpy(block.raidStatus, fRAIDStatus, 4);
    // The connection type goes into the upper 16 bits: type 2 becomes 0x00020000.
    block.connectionWord = fIdentity.connectionType * 65536;
    block.mainNodeId = fMainNodeId;
    block.productId = fIdentity.productId;
    block.firmwareRevision = fIdentity.firmwareRevision;
}

// Runs one command with the mutex held. Returns 0 on success, -1 when there is no transport or the
// command could not run, and otherwise the packed failure word, such as 0x00200502 for status 2,
// sense key 5 and code 0x20. The command block may have at most 16 bytes, as the copy does not
// check it. The buffer must hold length bytes until the call returns.
std::int32_t HVDevice::command(const char *operation, std::initializer_list<std::uint8_t> cdb, DataDirection direction,
                               std::uint8_t *data, std::uint32_t length, FailureRule rule)
{
    if (!fTransport)
        return -1;
    DriveCommand request;
    std::copy(cdb.begin(), cdb.end(), request.cdb.begin());
    request.cdbLength = std::uint32_t(cdb.size());
    request.direction = direction;
    request.data = data;
    request.length = length;
    request.timeoutMs = kCommandTimeoutMs;
    // Logs the command block but not the data, which may hold a key.
    KLOG_DEBUG(QStringLiteral("SCSI cdb %1").arg(QString::fromLatin1(hexOf(request.cdb.data(), request.cdbLength))));
    const DriveOutcome outcome = fTransport->run(request);
    if (!outcome.ran()) {
        KLOG_WARN(QStringLiteral("SCSI command of %1() could not run").arg(QLatin1String(operation)));
        return -1;
    }
    // StatusOrSense also treats a good status as failed when sense byte 2 is not zero; StatusOnly
    // goes by the status alone.
    const bool failed = outcome.taskStatus != 0 || (rule == FailureRule::StatusOrSense && outcome.sense[2] != 0);
    if (!failed)
        return 0;
    KLOG_WARN(QStringLiteral("SCSI Error during %1(): Status = %2 SCSI Status = %3 SCSI Sense Key = %4 ASC = %5 ASCQ = %6")
                  .arg(QLatin1String(operation))
                  .arg(outcome.packedError())
                  .arg(QString::number(outcome.taskStatus, 16).toUpper(), QString::number(outcome.sense[2], 16).toUpper(),
                       QString::number(outcome.sense[12], 16).toUpper(), QString::number(outcome.sense[13], 16).toUpper()));
    return outcome.packedError();
}

// Builds a six-byte command and takes the data direction from the operation. True means that the
// drive answered, even with an error status, in which case the buffer may not have been filled.
// Callers that read therefore pass a zeroed page.
bool HVDevice::sesExchange(std::uint8_t operation, std::uint8_t byte1, std::uint8_t page, std::uint8_t *buffer,
                           std::uint8_t length)
{
    if (!fTransport)
        return false;
    DriveCommand request;
    request.cdb = {operation, byte1, page, 0, length, 0};
    request.cdbLength = 6;
    request.direction = operation == kSendDiagnostic ? DataDirection::ToDrive : DataDirection::FromDrive;
    request.data = buffer;
    request.length = length;
    request.timeoutMs = kSesTimeoutMs;
    return fTransport->run(request).ran();
}

std::int32_t HVDevice::EncryptGetStatus(std::uint8_t status[32])
{
    std::lock_guard lock(fMutex);
    // The answer goes into a local buffer and is copied out only on success, so a failed read
    // leaves the caller's bytes untouched. The other read methods here do the same.
    std::uint8_t answer[32] = {};
    const std::int32_t result = command("EncryptGetStatus", {0xC0, 0x45, 0, 0, 0, 0, 0, 0, 0x20, 0},
                                        DataDirection::FromDrive, answer, sizeof answer);
    if (result == 0)
        std::memcpy(status, answer, sizeof answer);
    return result;
}

// The page has 8 header bytes and room for a 32-byte key, 40 or 0x28 in all. A longer key is
// refused with -1 before anything is copied or sent, the same result as for a command that could
// not run. A shorter one is followed by zeros, with its true length in byte 7.
std::int32_t HVDevice::EncryptUnlock(std::uint8_t length, const std::uint8_t *key)
{
    if (length > 32)
        return -1;
    std::lock_guard lock(fMutex);
    std::uint8_t page[40] = {};
    page[0] = kSecurityTag;
    page[7] = length;
    std::memcpy(page + 8, key, length);
    const std::int32_t result = command("EncryptUnlock", {0xC1, 0xE1, 0, 0, 0, 0, 0, 0, 0x28, 0}, DataDirection::ToDrive,
                                        page, sizeof page, FailureRule::StatusOnly);
    std::memset(page, 0, sizeof page);
    return result;
}

// Shared by arming, disarming and changing the password, which differ in the flags and in the keys
// they supply. The 72-byte page has an 8-byte header, the current key at byte 8 and the new key at
// byte 40. A null key leaves its place zero. It takes the mutex itself, so its callers must not
// hold it.
std::int32_t HVDevice::encryptPasswordPage(const char *operation, std::uint8_t flags, std::uint8_t length,
                                           const std::uint8_t *keyAt8, const std::uint8_t *keyAt40)
{
    if (length > 32)
        return -1;
    std::lock_guard lock(fMutex);
    std::uint8_t page[72] = {};
    page[0] = kSecurityTag;
    page[3] = flags;
    page[7] = length;
    if (keyAt8)
        std::memcpy(page + 8, keyAt8, length);
    if (keyAt40)
        std::memcpy(page + 40, keyAt40, length);
    const std::int32_t result = command(operation, {0xC1, 0xE2, 0, 0, 0, 0, 0, 0, 0x48, 0}, DataDirection::ToDrive, page,
                                        sizeof page, FailureRule::StatusOnly);
    std::memset(page, 0, sizeof page);
    return result;
}

// Supplies only a new key, since none is in force yet.
std::int32_t HVDevice::EncryptArm(std::uint8_t length, const std::uint8_t *newKey)
{
    return encryptPasswordPage("EncryptArm", 0x01, length, nullptr, newKey);
}

// Supplies only the current key and sets no new one.
std::int32_t HVDevice::EncryptDisArm(std::uint8_t length, const std::uint8_t *currentKey)
{
    return encryptPasswordPage("EncryptDisArm", 0x10, length, currentKey, nullptr);
}

// Needs both keys, and both must have the same length because the page has one length byte.
std::int32_t HVDevice::EncryptChangePassword(std::uint8_t length, const std::uint8_t *oldKey, const std::uint8_t *newKey)
{
    return encryptPasswordPage("EncryptChangePassword", 0x00, length, oldKey, newKey);
}

// Reads the status first, because its bytes 8 to 11 go into bytes 2 to 5 of the reset command.
// Both commands run under one lock, so no other call on this object comes between them. A failed
// status read ends the method before anything is reset.
std::int32_t HVDevice::EncryptResetKey(std::uint32_t fillValue)
{
    std::lock_guard lock(fMutex);
    std::uint8_t status[32] = {};
    std::int32_t result = command("EncryptGetStatus", {0xC0, 0x45, 0, 0, 0, 0, 0, 0, 0x20, 0}, DataDirection::FromDrive,
                                  status, sizeof status);
    if (result != 0)
        return result;
    std::uint8_t page[40] = {};
    page[0] = kSecurityTag;
    page[3] = 0x01;
    page[4] = 0x20;
    page[6] = 1;
    // Eight copies of the four-byte value fill bytes 8 to 39, the rest of the page.
    for (int i = 0; i < 8; ++i)
        storeField(page, std::size_t(8 + 4 * i), fillValue);
    result = command("EncryptResetKey", {0xC1, 0xE3, status[8], status[9], status[10], status[11], 0, 0, 0x28, 0},
                     DataDirection::ToDrive, page, sizeof page);
    return result;
}

std::int32_t HVDevice::GetHandyStoreCapacity(std::uint8_t capacity[12])
{
    std::lock_guard lock(fMutex);
    std::uint8_t answer[12] = {};
    const std::int32_t result = command("GetHandyStoreCapacity", {0xD5, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                        DataDirection::FromDrive, answer, sizeof answer);
    if (result == 0)
        std::memcpy(capacity, answer, sizeof answer);
    return result;
}

// Reads one 512-byte block. The block number goes into command bytes 2 to 5 with the high byte
// first, so 0x00000102 is sent as 00 00 01 02, and byte 8 asks for a single block.
std::int32_t HVDevice::ReadHandyStore(std::uint32_t block, std::uint8_t data[512])
{
    std::lock_guard lock(fMutex);
    std::uint8_t answer[512] = {};
    const std::int32_t result =
        command("ReadHandyStore",
                {0xD8, 0, std::uint8_t(block >> 24), std::uint8_t(block >> 16), std::uint8_t(block >> 8), std::uint8_t(block), 0, 0, 1, 0},
                DataDirection::FromDrive, answer, sizeof answer);
    if (result == 0)
        std::memcpy(data, answer, sizeof answer);
    return result;
}

std::int32_t HVDevice::WriteHandyStore(std::uint32_t block, const std::uint8_t data[512])
{
    std::lock_guard lock(fMutex);
    // DriveCommand takes a pointer to writable data, so the caller's const block is copied first.
    std::uint8_t copy[512];
    std::memcpy(copy, data, sizeof copy);
    return command("WriteHandyStore",
                   {0xDA, 0, std::uint8_t(block >> 24), std::uint8_t(block >> 16), std::uint8_t(block >> 8), std::uint8_t(block), 0, 0, 1, 0},
                   DataDirection::ToDrive, copy, sizeof copy);
}

// Sent before each SMART read; both callers give up if it fails. It takes no lock of its own, so
// the request and the read that follows stay together under the caller's.
std::int32_t HVDevice::smartCommand()
{
    std::uint8_t page[7] = {0x84, 0x00, 0x00, 0x03, 0x01, 0x00, 0x00};
    return command("DiagSmartCommand", {kSendDiagnostic, 0x10, 0, 0, 7, 0}, DataDirection::ToDrive, page, sizeof page);
}

std::int32_t HVDevice::DiagGetSmartStatus(std::uint16_t *status)
{
    std::lock_guard lock(fMutex);
    std::int32_t result = smartCommand();
    if (result != 0)
        return result;
    std::uint8_t answer[7] = {};
    result = command("DiagGetSmartStatus", {kReceiveDiagnostic, 0x01, 0x84, 0, 7, 0}, DataDirection::FromDrive, answer,
                     sizeof answer);
    // The status is in bytes 5 and 6, high byte first: 0x01 and 0x02 give 258.
    if (result == 0)
        *status = std::uint16_t(answer[5] * 256 + answer[6]);
    return result;
}

std::int32_t HVDevice::DiagGetSmartData(std::uint8_t data[512])
{
    std::lock_guard lock(fMutex);
    std::int32_t result = smartCommand();
    if (result != 0)
        return result;
    std::uint8_t answer[520] = {};
    // The length 0x0208 is 520: an 8-byte header, skipped below, and 512 bytes of data.
    result = command("DiagGetSmartData", {kReceiveDiagnostic, 0x01, 0x85, 0x02, 0x08, 0}, DataDirection::FromDrive,
                     answer, sizeof answer);
    if (result == 0)
        std::memcpy(data, answer + 8, 512);
    return result;
}

std::int32_t HVDevice::DiagStartShortTest()
{
    std::lock_guard lock(fMutex);
    // The top three bits of byte 1 hold the self-test code. Code 1 is the short test in the
    // background, so the drive answers without waiting for the test to end.
    return command("DiagStartShortTest", {kSendDiagnostic, 0x20, 0, 0, 0, 0}, DataDirection::None, nullptr, 0);
}

std::int32_t HVDevice::DiagStartExtTest()
{
    std::lock_guard lock(fMutex);
    // Self-test code 2, the extended test, also in the background.
    return command("DiagStartExtTest", {kSendDiagnostic, 0x40, 0, 0, 0, 0}, DataDirection::None, nullptr, 0);
}

std::int32_t HVDevice::DiagAbortTest()
{
    std::lock_guard lock(fMutex);
    // Self-test code 4 ends a background test that is running.
    return command("DiagAbortTest", {kSendDiagnostic, 0x80, 0, 0, 0, 0}, DataDirection::None, nullptr, 0);
}

// Reads a mode page, lets change edit it in place and writes it back, so bits that change leaves
// alone keep the drive's values. The length covers the four-byte header as well and must not
// exceed the 16-byte buffer. If the read fails, nothing is written. The caller holds the mutex,
// which keeps two rewrites from overwriting each other's change.
std::int32_t HVDevice::rewriteModePage(const char *operation, std::uint8_t page, std::uint8_t length,
                                       void (*change)(std::uint8_t *bytes, unsigned argument), unsigned argument)
{
    std::uint8_t bytes[16] = {};
    // 0x08 asks for no block descriptors, so the page starts at byte 4, where the change functions
    // expect it.
    std::int32_t result = command(operation, {0x1A, 0x08, page, 0, length, 0}, DataDirection::FromDrive, bytes, length);
    if (result != 0)
        return result;
    change(bytes, argument);
    // 0x11 marks the data as a standard page and asks the drive to save it, so that the setting
    // outlasts a power cycle.
    return command(operation, {0x15, 0x11, 0, 0, length, 0}, DataDirection::ToDrive, bytes, length);
}

std::int32_t HVDevice::ConfigGetDriveSleepTimer(std::uint8_t *minutes)
{
    std::lock_guard lock(fMutex);
    std::uint8_t page[16] = {};
    const std::int32_t result =
        command("ConfigGetDriveSleepTimer", {0x1A, 0x08, 0x1A, 0, 0x10, 0}, DataDirection::FromDrive, page, sizeof page);
    // The inverse of changeSleepTimer: 6000 tenths of a second are 10 minutes. With the enable bit
    // clear the result is 0, whatever the timer bytes hold.
    if (result == 0)
        *minutes = (page[7] & 0x01) ? std::uint8_t(loadBig32(page + 12) / 600) : 0;
    return result;
}

std::int32_t HVDevice::ConfigSetDriveSleepTimer(std::uint8_t minutes)
{
    std::lock_guard lock(fMutex);
    return rewriteModePage("ConfigSetDriveSleepTimer", 0x1A, 16, changeSleepTimer, minutes);
}

std::int32_t HVDevice::getCDDeviceState(std::uint8_t *state)
{
    std::lock_guard lock(fMutex);
    std::uint8_t page[12] = {};
    const std::int32_t result =
        command("getCDDeviceState", {0x1A, 0x08, 0x20, 0, 0x0C, 0}, DataDirection::FromDrive, page, sizeof page);
    if (result == 0)
        *state = (page[8] >> 1) & 0x01;
    return result;
}

std::int32_t HVDevice::setCDDeviceState(std::uint8_t value)
{
    std::lock_guard lock(fMutex);
    return rewriteModePage("setCDDeviceState", 0x20, 12, changeCdState, value);
}

// Firmware below the product's minimum is answered as not supported, with a success result and no
// command sent: 0x1030 against a minimum of 0x1031 gives 0.
std::int32_t HVDevice::IsCDDisableSupported(std::uint8_t *supported)
{
    std::lock_guard lock(fMutex);
    if (!fProduct.allowsCdSwitchQuery(fIdentity.firmwareRevision)) {
        *supported = 0;
        return 0;
    }
    std::uint8_t page[12] = {};
    // 0x60 is page 0x20 with the request for changeable values instead of current ones, so bit 1
    // of byte 8 tells whether the drive lets that bit be altered.
    const std::int32_t result =
        command("IsCDDisableSupported", {0x1A, 0x08, 0x60, 0, 0x0C, 0}, DataDirection::FromDrive, page, sizeof page);
    if (result == 0)
        *supported = (page[8] & 0x02) ? 1 : 0;
    return result;
}

std::int32_t HVDevice::getDisplayMode(std::uint8_t *mode)
{
    std::lock_guard lock(fMutex);
    std::uint8_t page[16] = {};
    const std::int32_t result =
        command("getDisplayMode", {0x1A, 0x08, 0x21, 0, 0x10, 0}, DataDirection::FromDrive, page, sizeof page);
    if (result == 0)
        *mode = page[14] & 0x01;
    return result;
}

std::int32_t HVDevice::setDisplayMode(std::uint8_t value)
{
    std::lock_guard lock(fMutex);
    return rewriteModePage("setDisplayMode", 0x21, 16, changeDisplayMode, value);
}

// Called from Initialize with the mutex held. It uses the same page as setDisplayMode, and the
// display mode bit passes through as read.
std::int32_t HVDevice::performDriveConfigurationLocked()
{
    return rewriteModePage("PerformDriveConfiguration", 0x21, 16, changeDriveConfiguration, 0);
}

// Reads the 44-byte label page, replaces its last 32 bytes and sends it back, so the first 12
// bytes stay as the drive had them. The label must supply all 32 bytes, because they are copied
// without regard to a terminating zero.
std::int32_t HVDevice::ConfigSetLabelDisplay(const std::uint8_t label[32])
{
    std::lock_guard lock(fMutex);
    std::uint8_t page[44] = {};
    std::int32_t result = command("ConfigSetLabelDisplay", {kReceiveDiagnostic, 0x01, 0x87, 0, 0x2C, 0},
                                  DataDirection::FromDrive, page, sizeof page);
    if (result != 0)
        return result;
    std::memcpy(page + 12, label, 32);
    return command("ConfigSetLabelDisplay", {kSendDiagnostic, 0x10, 0, 0, 0x2C, 0}, DataDirection::ToDrive, page,
                   sizeof page);
}

// Runs a command block the caller made up. The result is 0 whenever the drive answered, even with
// an error, so the caller has to look at taskStatus and sense. When the command could not run,
// those fields keep their old values. transferCount goes in as the buffer's size and comes back as
// the count the transport reported.
std::int32_t HVDevice::SendSCSICommand(scsiData &data)
{
    std::lock_guard lock(fMutex);
    if (!fTransport)
        return -1;
    DriveCommand request;
    std::copy(std::begin(data.cdb), std::end(data.cdb), request.cdb.begin());
    request.cdbLength = data.cdbLength;
    request.direction = data.direction;
    request.data = data.buffer;
    request.length = std::uint32_t(data.transferCount);
    request.timeoutMs = data.timeoutMs;
    const DriveOutcome outcome = fTransport->run(request);
    if (!outcome.ran())
        return -1;
    data.taskStatus = std::uint32_t(outcome.taskStatus);
    std::copy(outcome.sense.begin(), outcome.sense.end(), data.sense);
    data.transferCount = outcome.count;
    return 0;
}

// Follows a press over several polls. State 1 means held and 2 means released after a press. Reads
// of 4, 4, 0 give 1, 1, 2 and end the loop; a button held through all five reads stays at 1 for
// the next poll to finish. The result has the interface state in the upper half, so a released
// button on a ready drive gives 0x00020002.
std::int32_t HVDevice::CheckDeviceButtonStatus()
{
    std::lock_guard lock(fMutex);
    if (fInterfaceState == 2 && fProduct.frontButton) {
        for (int read = 0; read < 5; ++read) {
            std::uint8_t page[5] = {};
            if (sesExchange(kReceiveDiagnostic, 0x01, 0x80, page, sizeof page) && page[4] == 4) {
                fButtonState = 1;
                continue;
            }
            if (fButtonState == 1)
                fButtonState = 2;
            break;
        }
    }
    return std::int32_t(fInterfaceState * 65536) + fButtonState;
}

std::int32_t HVDevice::CheckTemperatureCondition()
{
    std::lock_guard lock(fMutex);
    if (!fProduct.temperatureSensor)
        return -1;
    // Set before the read, so a failed exchange reports 255 and not the previous temperature
    // condition.
    fTemperatureCondition = 255;
    std::uint8_t page[5] = {};
    if (sesExchange(kReceiveDiagnostic, 0x01, 0x83, page, sizeof page))
        fTemperatureCondition = page[4];
    return fTemperatureCondition;
}

// A single drive has no RAID state and reports 0 without being asked. For others a failed exchange
// returns the bytes read last.
std::uint32_t HVDevice::GetRAIDStatus()
{
    std::lock_guard lock(fMutex);
    if (fProduct.driveCount == 1) {
        std::memset(fRAIDStatus, 0, 4);
        return 0;
    }
    std::uint8_t page[8] = {};
    if (sesExchange(kReceiveDiagnostic, 0x01, 0x82, page, sizeof page))
        std::memcpy(fRAIDStatus, page + 4, 4);
    return loadField<std::uint32_t>(fRAIDStatus, 0);
}

std::int32_t HVDevice::SendRAIDCommand(std::uint8_t mode)
{
    std::lock_guard lock(fMutex);
    if (fProduct.driveCount == 1)
        return 0;
    if (!fTransport)
        return -1;
    // Tries again only when the exchange did not run; any answer from the drive ends the loop.
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::uint8_t page[8] = {0x82, 0, 0, 4, mode, 0, 0, 0};
        if (sesExchange(kSendDiagnostic, 0x10, 0, page, sizeof page))
            break;
    }
    // Lets the notice be shown again after the mode command.
    fNoticeShown = false;
    return 0;
}

// The state drops to 0 before the command goes out and stays there even if sending fails. From
// then on button polls, serial reads and display updates are skipped.
std::int32_t HVDevice::SendPowerOffCommand()
{
    std::lock_guard lock(fMutex);
    fInterfaceState = 0;
    std::uint8_t page[5] = {0x80, 0x00, 0x00, 0x01, 0x01};
    if (!fTransport)
        return -1;
    return sesExchange(kSendDiagnostic, 0x10, 0, page, sizeof page) ? 0 : -1;
}

// Takes over a new disk name and capacity. The name matters beyond display, because
// GetCurrentFreeSpace uses it to pick out the volumes of this drive.
void HVDevice::UpdateKnownDevice(const QByteArray &diskName, std::uint64_t capacity)
{
    std::lock_guard lock(fMutex);
    fIdentity.diskName = diskName;
    fIdentity.capacity = capacity;
    if (fTransport)
        readAllSerialNumbersLocked();
}

std::uint32_t HVDevice::nodeId() const
{
    std::lock_guard lock(fMutex);
    return fIdentity.nodeId;
}

std::int32_t HVDevice::GetAllSerialNumbers()
{
    std::lock_guard lock(fMutex);
    return readAllSerialNumbersLocked();
}

// The part serials are cleared first, so one that cannot be read ends up empty, while
// fSerialNumber keeps its earlier value if its exchange does not run. In any state but 2 nothing
// is cleared or read and the result is -1.
std::int32_t HVDevice::readAllSerialNumbersLocked()
{
    if (fInterfaceState != 2)
        return -1;
    fPartSerial1.clear();
    fPartSerial2.clear();
    std::uint8_t page[36] = {};
    if (sesExchange(kInquiry, 0x01, 0x80, page, sizeof page))
        fSerialNumber = pageField(page + 4, 16, false);
    // Zeroed between reads so that text from the previous page cannot show up behind a shorter
    // answer.
    std::memset(page, 0, sizeof page);
    if (sesExchange(kInquiry, 0x01, 0x01, page, sizeof page))
        fPartSerial1 = pageField(page + 5, 20, true);
    std::memset(page, 0, sizeof page);
    if (sesExchange(kInquiry, 0x01, 0x02, page, sizeof page))
        fPartSerial2 = pageField(page + 5, 20, true);
    return 0;
}

std::uint8_t HVDevice::temperatureCondition() const
{
    std::lock_guard lock(fMutex);
    return fTemperatureCondition;
}

std::int32_t HVDevice::percentUsed() const
{
    std::lock_guard lock(fMutex);
    return fPercentUsed;
}

bool HVDevice::noticeShown() const
{
    std::lock_guard lock(fMutex);
    return fNoticeShown;
}

void HVDevice::setNoticeShown()
{
    std::lock_guard lock(fMutex);
    fNoticeShown = true;
}

// A released state of 2 otherwise stays and is reported at each poll until the next press.
void HVDevice::clearButtonState()
{
    std::lock_guard lock(fMutex);
    fButtonState = 0;
}

// Adds up the mounted volumes on this disk, then updates the label display or the LED gauge. The
// sums are refreshed even when the drive is not ready, but nothing is sent then.
std::int32_t HVDevice::GetCurrentFreeSpace(const QList<DriveVolume> &volumes, const QString &sysfsRoot)
{
    std::lock_guard lock(fMutex);
    fVolumeBytesTotal = 0;
    fVolumeBytesFree = 0;
    fVolumeCount = 0;
    for (const DriveVolume &volume : volumes) {
        // A volume that names its disk is compared directly; for the others sysfs decides.
        if (volume.diskName.isEmpty() ? !belongsToDisk(volume.deviceName, fIdentity.diskName, sysfsRoot)
                                      : volume.diskName != fIdentity.diskName)
            continue;
        ++fVolumeCount;
        fVolumeBytesTotal += volume.totalBytes;
        // Free space is capped at the volume's size, so the subtraction for the used bytes below
        // cannot go under zero.
        fVolumeBytesFree += std::min(volume.freeBytes, volume.totalBytes);
    }
    if (fInterfaceState != 2)
        return 0;
    int gaugeSegments = fGaugeSegmentCount;
    if (fVolumeBytesTotal > 0) {
        const std::uint64_t used = fVolumeBytesTotal - fVolumeBytesFree;
        fPercentUsed = capacity::percentUsed(used, fVolumeBytesTotal);
        fPercentFree = 100 - fPercentUsed;
        // With 6 segments and half the space used this gives 3 + 1 = 4, so the segment in progress
        // is lit too. A full drive gives 7, which ledGaugeValue turns into the full gauge.
        gaugeSegments = int(static_cast<unsigned __int128>(used) * std::uint32_t(std::max(fGaugeSegmentCount, 0))
                            / fVolumeBytesTotal) + 1;
    }
    // With no volume mounted nothing is sent, and the display keeps what it last showed.
    if (fProduct.labelDisplay)
        return fVolumeCount > 0 ? setPercentDiskUsedLocked() : 0;
    fGaugeValue = capacity::ledGaugeValue(gaugeSegments, fGaugeSegmentCount);
    std::uint8_t page[5] = {0x81, 0x00, 0x00, 0x01, std::uint8_t(fGaugeValue)};
    sesExchange(kSendDiagnostic, 0x10, 0, page, sizeof page);
    return 0;
}

// Reads the display page, composes the new figures into it and sends it if it differs from the
// last one. It uses fPercentUsed and fVolumeBytesFree, so GetCurrentFreeSpace has to set them
// first.
std::int32_t HVDevice::setPercentDiskUsedLocked()
{
    capacity::DisplayPage page{};
    const std::int32_t result = command("setPercentDiskUsed", {kReceiveDiagnostic, 0x01, 0x86, 0, 0x14, 0},
                                        DataDirection::FromDrive, page.data(), std::uint32_t(page.size()));
    if (result != 0)
        return result;
    // The drive tells its segment count here, and GetCurrentFreeSpace uses it for the gauge on its
    // next run.
    fGaugeSegmentCount = page[5];
    capacity::DisplayPage composed = capacity::composeDisplayPage(page, fPercentUsed, fVolumeBytesFree);
    KLOG_DEBUG(QStringLiteral("FreeSpace = %1 gigabytes.").arg(double(fVolumeBytesFree) / 1e9, 0, 'f', 6));
    // Compared with the page composed last time, not with the one just read. Bytes kept from the
    // drive count as well, so a change in them also leads to a send.
    if (composed == fLastDisplayPage) {
        KLOG_DEBUG(QStringLiteral("Not updating the display because it did not change."));
        return 0;
    }
    KLOG_DEBUG(QStringLiteral("Updating the display because it changed."));
    // Remembered before it is sent: a failed send is not tried again until the figures change.
    fLastDisplayPage = composed;
    return command("setPercentDiskUsed", {kSendDiagnostic, 0x10, 0, 0, 0x14, 0}, DataDirection::ToDrive, composed.data(),
                   std::uint32_t(composed.size()));
}

} // namespace hvdm
