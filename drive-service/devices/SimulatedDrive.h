#pragma once

#include "drive-service/devices/DriveTransport.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace platform {
class Clock;
}

namespace hvdm {

// A drive's enclosure unit in software: it answers the vendor commands as a drive does, for
// development (./dev run) and tests, where no drive is attached.
//
// - Security: password set, removed, changed and unlocked with the right key; a wrong key is a
//   CHECK CONDITION with ILLEGAL REQUEST, 0x74, 0x40; the fifth failed unlock in a row leaves the
//   drive in state 6 (too many attempts), and it and every unlock after it answer ILLEGAL REQUEST,
//   0x74, 0x80, the right key too, until the drive is powered again or its data key is reset; a
//   command its state does not allow is DATA PROTECT, 0x74, 0x71. A data-key reset with the
//   drive's current enabler leaves it without a password and with a new enabler. A drive with a
//   password starts locked.
// - The block store (16 blocks of 512 bytes), the mode pages (sleep timer, virtual CD, display),
//   the label and capacity-display pages, SMART status and data, self-tests that advance on the
//   clock (LOG SENSE page 0x10 and the SMART data show them), INQUIRY with the serial pages, the
//   button, temperature and RAID pages.
//
// Its state is kept in a property list (0600, written whole in one step); keys only as salted
// SHA-256 digests. Tests hold the drive through a plain pointer beside the device that owns it and
// inject outcomes, delays and enclosure conditions. Thread-safe.
class SimulatedDrive final : public DriveTransport {
public:
    struct Identity {
        QByteArray serialNumber;     // VPD page 0x80
        QByteArray partSerial1;      // VPD page 0x01
        QByteArray partSerial2;      // VPD page 0x02
    };

    // stateFile: where the drive keeps its state (its folder is made 0700); loaded when present.
    SimulatedDrive(QString stateFile, Identity identity, const platform::Clock &clock);
    ~SimulatedDrive() override;

    DriveOutcome run(const DriveCommand &command) override;

    // The next `times` commands end with this outcome instead of running (kCouldNotRun for a
    // command that never reaches the drive).
    void injectOutcome(std::int32_t taskStatus, const std::array<std::uint8_t, 18> &sense, int times = 1);
    // Every command takes this long first.
    void setDelay(std::chrono::milliseconds delay);
    void setButtonHeld(bool held);
    // The button is pressed and let go: the next button read finds it held, the one after free.
    void pressButton();
    void setTemperatureCondition(std::uint8_t condition);
    // The RAID status page's four bytes (state, then three more).
    void setRaidStatus(const std::array<std::uint8_t, 4> &bytes);
    // How long the short and the extended self-test take on the clock (120 s and 70 min unless
    // set; each at least 1 s).
    void setSelfTestSeconds(std::int64_t shortSeconds, std::int64_t extendedSeconds);
    // Called, on the thread that sent it and outside the drive's lock, once the drive took the
    // power-off command (a simulated bus takes the drive away, as hardware goes).
    void setPowerOffHandler(std::function<void()> handler);
    // Called with the new security state, on the thread that sent the command and outside the
    // drive's lock, after a command changed it (an unlock, a password set or removed, a reset).
    void setSecurityStateHandler(std::function<void(std::uint8_t state)> handler);

    std::uint8_t securityState() const;
    // How many commands reached the drive, and the command block of the last one.
    int commandsRun() const;
    std::array<std::uint8_t, 16> lastCdb() const;
    bool poweredOff() const;

    // The default location of a simulated drive's state, by serial number, under the state root.
    static QString defaultStateFile(const QByteArray &serialNumber);

private:
    struct Reply {
        std::int32_t status = kStatusGood;
        std::array<std::uint8_t, 18> sense{};
        QByteArray data; // for commands from the drive
    };
    Reply execute(const DriveCommand &command, const QByteArray &sent);
    Reply security(const DriveCommand &command, const QByteArray &sent);
    Reply receiveDiagnostic(std::uint8_t page);
    Reply sendDiagnostic(const DriveCommand &command, const QByteArray &sent);
    Reply inquiry(const DriveCommand &command);
    Reply modeSense(std::uint8_t page);
    Reply modeSelect(const QByteArray &sent);
    Reply handyStore(const DriveCommand &command, const QByteArray &sent);
    Reply logSense(const DriveCommand &command);
    std::uint8_t selfTestStatus() const;
    bool keyMatches(const QByteArray &key) const;
    void setKey(const QByteArray &key);
    void newEnabler();
    void load();
    void save() const;

    const QString _stateFile;
    const Identity _identity;
    const platform::Clock &_clock;

    mutable std::mutex _mutex;
    // Guarded by _mutex:
    std::uint8_t _securityState = 0;
    int _failedUnlocks = 0;
    QByteArray _keySalt;
    QByteArray _keyDigest;
    std::uint32_t _enabler = 0;
    QMap<int, QByteArray> _handyStore;
    QMap<int, QByteArray> _modePages;
    QByteArray _label;
    QByteArray _capacityDisplay;
    std::uint8_t _raid[4] = {0, 0, 0, 0};
    QString _selfTestKind; // "short", "extended" or empty
    QDateTime _selfTestStarted;
    bool _selfTestAborted = false;
    std::int64_t _shortTestSeconds = 120;
    std::int64_t _extendedTestSeconds = 70 * 60;
    bool _buttonHeld = false;
    bool _buttonPressed = false; // held for one read
    std::uint8_t _temperature = 0;
    bool _poweredOff = false;
    std::function<void()> _powerOffHandler;
    std::function<void(std::uint8_t)> _securityStateHandler;
    std::deque<DriveOutcome> _injected;
    std::chrono::milliseconds _delay{0};
    int _commandsRun = 0;
    std::array<std::uint8_t, 16> _lastCdb{};
};

} // namespace hvdm
