/*
 * Gives the device tests a transport that notes down what a device sends before a simulated drive
 * answers it, and ready-made identities for both ends. A test wraps a simulated drive in the
 * transport, hands that to an HVDevice and compares the recorded bytes afterwards.
 */
#pragma once

#include "drive-service/devices/DriveTransport.h"
#include "drive-service/devices/HVDevice.h"
#include "drive-service/devices/SimulatedDrive.h"

#include <QByteArray>
#include <QList>

#include <memory>
#include <mutex>

namespace hvdm::test {

// One command as it reached the transport: its command block and the bytes sent with it.
struct SentCommand {
    QByteArray cdb;
    QByteArray data;
};

// Passes commands to a simulated drive and keeps what was sent. Thread-safe.
class RecordingTransport final : public DriveTransport {
public:
    explicit RecordingTransport(std::unique_ptr<SimulatedDrive> drive)
        : _drive(std::move(drive))
    {
    }
    DriveOutcome run(const DriveCommand &command) override
    {
        {
            std::lock_guard lock(_mutex);
            SentCommand sent;
            // The bytes are copied, since the command's data points at a buffer of the caller, and
            // cut to cdbLength so that they compare equal to a plain hex string.
            sent.cdb = QByteArray(reinterpret_cast<const char *>(command.cdb.data()), qsizetype(command.cdbLength));
            if (command.direction == DataDirection::ToDrive && command.data)
                sent.data = QByteArray(reinterpret_cast<const char *>(command.data), qsizetype(command.length));
            _sent.append(sent);
        }
        // Runs outside the lock, so a drive that is slow to answer does not block sent() or
        // clear(); the command is on record even if it fails.
        return _drive->run(command);
    }
    QList<SentCommand> sent() const
    {
        std::lock_guard lock(_mutex);
        return _sent;
    }
    void clear()
    {
        std::lock_guard lock(_mutex);
        _sent.clear();
    }
    SimulatedDrive &drive() { return *_drive; }

private:
    std::unique_ptr<SimulatedDrive> _drive;
    mutable std::mutex _mutex;
    QList<SentCommand> _sent;
};

inline SimulatedDrive::Identity simulatedIdentity()
{
    SimulatedDrive::Identity identity;
    identity.serialNumber = "HVSIM00000000042";
    identity.partSerial1 = "  WD-PART1";
    identity.partSerial2 = "WD-PART2";
    return identity;
}

inline DeviceIdentity deviceIdentity(std::uint16_t productId, std::uint16_t firmware = 0x1031)
{
    DeviceIdentity identity;
    // Each call gives "sdx"; a test that finds drives by disk name sets its own.
    identity.diskName = "sdx";
    identity.cdName = "sr7";
    identity.productName = "Deskvault Corva";
    identity.productId = productId;
    identity.firmwareRevision = firmware;
    identity.nodeId = 0x01200000;
    identity.capacity = 1000204886016ull;
    return identity;
}

} // namespace hvdm::test
