#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace hvdm {

enum class DataDirection : std::uint8_t { None = 0, ToDrive = 1, FromDrive = 2 };

// One command for a drive: a command block, at most one data buffer moving one way, and a
// time-out. The buffer belongs to the caller and must hold `length` bytes.
struct DriveCommand {
    std::array<std::uint8_t, 16> cdb{};
    std::uint32_t cdbLength = 0;
    DataDirection direction = DataDirection::None;
    std::uint8_t *data = nullptr;
    std::uint32_t length = 0;
    std::uint32_t timeoutMs = 60000;
};

// What became of a command. taskStatus is the SCSI status the drive answered (0 GOOD, 2 CHECK
// CONDITION, ...) or kCouldNotRun when the command never completed on the drive (no channel,
// a host, driver or time-out error); the sense bytes are fixed-format sense data.
struct DriveOutcome {
    static constexpr std::int32_t kCouldNotRun = -1;
    std::int32_t taskStatus = kCouldNotRun;
    std::array<std::uint8_t, 18> sense{};
    std::uint64_t count = 0;

    bool ran() const { return taskStatus != kCouldNotRun; }
    // The failure word replies carry: task status in bits 0-7, sense byte 2 in bits 8-15, the
    // additional sense code in bits 16-23 and its qualifier in bits 24-31.
    std::int32_t packedError() const;
};

// The one way commands reach a drive's enclosure unit: SG_IO on a real drive, the simulated drive
// in development and tests. One transport per drive; its owner serialises the calls (a transport
// never runs two commands at once).
class DriveTransport {
public:
    virtual ~DriveTransport() = default;
    virtual DriveOutcome run(const DriveCommand &command) = 0;
};

// Fixed-format sense data (response code 0x70) with a sense key and additional sense code.
std::array<std::uint8_t, 18> makeSense(std::uint8_t senseKey, std::uint8_t asc, std::uint8_t ascq = 0);

constexpr std::uint8_t kStatusGood = 0;
constexpr std::uint8_t kStatusCheckCondition = 2;
constexpr std::uint8_t kSenseIllegalRequest = 5;
constexpr std::uint8_t kSenseDataProtect = 7;
constexpr std::uint8_t kAscInvalidOpcode = 0x20;
constexpr std::uint8_t kAscInvalidFieldInCdb = 0x24;
// Security errors (additional sense code 0x74) of the drives' encryption, by qualifier: a wrong
// key, and an unlock refused because the attempts ran out. The application tells them apart.
constexpr std::uint8_t kAscSecurityError = 0x74;
constexpr std::uint8_t kAscqWrongKey = 0x40;
constexpr std::uint8_t kAscqUnlockAttemptsExceeded = 0x80;

} // namespace hvdm
