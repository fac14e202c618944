/*
 * Answers drive commands in memory as an enclosure would, and keeps what must outlast the object
 * in a plist file. run is the entry: it waits out any delay, hands back an injected outcome if one
 * is queued, and otherwise passes the command to execute, which picks a handler by the first
 * command byte. The handlers, load and save work on shared members and rely on the caller holding
 * _mutex. A handler that changes saved state calls save before it answers, and the constructor
 * restores that state.
 */
#include "drive-service/devices/SimulatedDrive.h"

#include "drive-service/common/ByteFields.h"
#include "platform/core/Clock.h"
#include "platform/core/Logger.h"
#include "platform/core/Paths.h"
#include "platform/fs/AtomicWrite.h"
#include "platform/plist/PropertyList.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <unistd.h>

namespace hvdm {

namespace {

constexpr int kHandyStoreBlocks = 16;
constexpr int kUnlockAttempts = 5;

// Security states of the status page's byte 3.
constexpr std::uint8_t kNoPassword = 0;
constexpr std::uint8_t kLocked = 1;
constexpr std::uint8_t kUnlocked = 2;
constexpr std::uint8_t kTooManyAttempts = 6;

// A wrong key, and an unlock once the attempts ran out, are told apart as the application reads
// them; a command the security state does not allow (a password set twice, a change while
// locked, an unlock without password) is access not authorised.
std::array<std::uint8_t, 18> wrongKeySense() { return makeSense(kSenseIllegalRequest, kAscSecurityError, kAscqWrongKey); }
std::array<std::uint8_t, 18> attemptsExceededSense()
{
    return makeSense(kSenseIllegalRequest, kAscSecurityError, kAscqUnlockAttemptsExceeded);
}
std::array<std::uint8_t, 18> notAllowedSense() { return makeSense(kSenseDataProtect, kAscSecurityError, 0x71); }
std::array<std::uint8_t, 18> invalidFieldSense() { return makeSense(kSenseIllegalRequest, kAscInvalidFieldInCdb); }

// A mode reply is a 4-byte header followed by the page. length counts all of it, so it must be
// pageLength + 6: 16 bytes hold a page of length 0x0A, and byte 0 then says 15 because it does not
// count itself.
QByteArray modePage(std::uint8_t code, int length, std::uint8_t pageLength)
{
    QByteArray page(length, '\0');
    page[0] = char(length - 1);
    page[4] = char(code);
    page[5] = char(pageLength);
    return page;
}

std::uint32_t allocation16(const std::uint8_t *bytes) { return loadBig16(bytes); }

} // namespace

SimulatedDrive::SimulatedDrive(QString stateFile, Identity identity, const platform::Clock &clock)
    : _stateFile(std::move(stateFile)), _identity(std::move(identity)), _clock(clock)
{
    // These defaults must be in place before load, which accepts a saved page or label only when
    // one of the same size is already here.
    _modePages.insert(0x1A, modePage(0x1A, 16, 0x0A));
    _modePages.insert(0x20, modePage(0x20, 12, 0x06));
    _modePages.insert(0x21, modePage(0x21, 16, 0x0A));
    _label = QByteArray(44, '\0');
    _label[0] = char(0x87);
    _label[3] = 40;
    _capacityDisplay = QByteArray(20, '\0');
    _capacityDisplay[0] = char(0x86);
    _capacityDisplay[3] = 16;
    _capacityDisplay[5] = 16;
    _capacityDisplay[6] = 1; // a numeric read-out
    std::lock_guard lock(_mutex);
    load();
    // Zero means that no enabler was loaded; newEnabler never draws it.
    if (_enabler == 0)
        newEnabler();
    // Powered again: a drive with a password is locked, and the unlock attempts start over.
    _securityState = _keyDigest.isEmpty() ? kNoPassword : kLocked;
    _failedUnlocks = 0;
    // Written even on first use, so that a newly drawn enabler is still the same the next time the
    // drive is created.
    save();
}

SimulatedDrive::~SimulatedDrive() = default;

// The serial number goes into the name as hex, "A1" as 4131.plist, so a byte such as a slash
// cannot alter the path and two different serial numbers cannot share a file.
QString SimulatedDrive::defaultStateFile(const QByteArray &serialNumber)
{
    return platform::Paths::at(platform::Paths::Root::State,
                               QStringLiteral("HVKestrove/HVDMService/SimulatedDrives/%1.plist")
                                   .arg(QString::fromLatin1(serialNumber.toHex())));
}

// Queued outcomes are used up in order, one per run. run returns them before its power check and
// before it updates the counter and the last CDB, so such a command leaves no trace and changes no
// drive state. A times of 0 or less queues nothing.
void SimulatedDrive::injectOutcome(std::int32_t taskStatus, const std::array<std::uint8_t, 18> &sense, int times)
{
    std::lock_guard lock(_mutex);
    for (int i = 0; i < times; ++i) {
        DriveOutcome outcome;
        outcome.taskStatus = taskStatus;
        outcome.sense = sense;
        _injected.push_back(outcome);
    }
}

void SimulatedDrive::setDelay(std::chrono::milliseconds delay)
{
    std::lock_guard lock(_mutex);
    _delay = delay;
}

void SimulatedDrive::setSelfTestSeconds(std::int64_t shortSeconds, std::int64_t extendedSeconds)
{
    std::lock_guard lock(_mutex);
    // At least one second: with 0 a test would be over the moment it starts and would never report
    // as running.
    _shortTestSeconds = std::max<std::int64_t>(1, shortSeconds);
    _extendedTestSeconds = std::max<std::int64_t>(1, extendedSeconds);
}

void SimulatedDrive::setButtonHeld(bool held)
{
    std::lock_guard lock(_mutex);
    _buttonHeld = held;
}

// The press is remembered until page 0x80 is read while the button is not held; that read uses it
// up.
void SimulatedDrive::pressButton()
{
    std::lock_guard lock(_mutex);
    _buttonPressed = true;
}

void SimulatedDrive::setRaidStatus(const std::array<std::uint8_t, 4> &bytes)
{
    std::lock_guard lock(_mutex);
    std::copy(bytes.begin(), bytes.end(), _raid);
}

void SimulatedDrive::setPowerOffHandler(std::function<void()> handler)
{
    std::lock_guard lock(_mutex);
    _powerOffHandler = std::move(handler);
}

void SimulatedDrive::setSecurityStateHandler(std::function<void(std::uint8_t)> handler)
{
    std::lock_guard lock(_mutex);
    _securityStateHandler = std::move(handler);
}

void SimulatedDrive::setTemperatureCondition(std::uint8_t condition)
{
    std::lock_guard lock(_mutex);
    _temperature = condition;
}

std::uint8_t SimulatedDrive::securityState() const
{
    std::lock_guard lock(_mutex);
    return _securityState;
}

int SimulatedDrive::commandsRun() const
{
    std::lock_guard lock(_mutex);
    return _commandsRun;
}

std::array<std::uint8_t, 16> SimulatedDrive::lastCdb() const
{
    std::lock_guard lock(_mutex);
    return _lastCdb;
}

bool SimulatedDrive::poweredOff() const
{
    std::lock_guard lock(_mutex);
    return _poweredOff;
}

DriveOutcome SimulatedDrive::run(const DriveCommand &command)
{
    std::chrono::milliseconds delay;
    {
        // The delay is copied out and slept without the lock, so the setters and getters are not
        // held up by a slow command.
        std::lock_guard lock(_mutex);
        delay = _delay;
    }
    if (delay.count() > 0)
        std::this_thread::sleep_for(delay);

    std::unique_lock lock(_mutex);
    if (!_injected.empty()) {
        DriveOutcome outcome = _injected.front();
        _injected.pop_front();
        return outcome;
    }
    if (_poweredOff)
        return DriveOutcome{};
    ++_commandsRun;
    _lastCdb = command.cdb;
    // Stays empty unless the command sends data, and the handlers that need a page then refuse it
    // by its size.
    QByteArray sent;
    if (command.direction == DataDirection::ToDrive && command.data)
        sent = QByteArray(reinterpret_cast<const char *>(command.data), qsizetype(command.length));
    // Kept so that the state handler is called only on a real change: a first wrong key, for
    // example, leaves the state alone and calls nothing.
    const std::uint8_t stateBefore = _securityState;
    const Reply reply = execute(command, sent);
    const std::uint8_t stateAfter = _securityState;

    DriveOutcome outcome;
    outcome.taskStatus = reply.status;
    outcome.sense = reply.sense;
    if (reply.status == kStatusGood) {
        if (command.direction == DataDirection::FromDrive && command.data) {
            // The shorter of buffer and reply counts: a 512-byte buffer for a 36-byte reply gets
            // 36 bytes and a count of 36, and the rest of it is left untouched.
            const std::uint32_t count = std::min<std::uint32_t>(command.length, std::uint32_t(reply.data.size()));
            std::memcpy(command.data, reply.data.constData(), count);
            outcome.count = count;
        } else if (command.direction == DataDirection::ToDrive) {
            outcome.count = command.length;
        }
    }
    // Handlers are copied under the lock and called after it is released, so they may call back
    // into the drive. The power-off handler runs for the command that switched the drive off;
    // later ones return at the _poweredOff check above.
    const std::function<void(std::uint8_t)> stateHandler = stateAfter != stateBefore ? _securityStateHandler : nullptr;
    const std::function<void()> powerOffHandler = _poweredOff ? _powerOffHandler : nullptr;
    lock.unlock();
    if (stateHandler)
        stateHandler(stateAfter);
    if (powerOffHandler)
        powerOffHandler();
    return outcome;
}

SimulatedDrive::Reply SimulatedDrive::execute(const DriveCommand &command, const QByteArray &sent)
{
    const std::uint8_t *cdb = command.cdb.data();
    switch (cdb[0]) {
    case 0x00: // TEST UNIT READY
        return {};
    case 0xC0:
    case 0xC1:
        return security(command, sent);
    case 0xD5:
    case 0xD8:
    case 0xDA:
        return handyStore(command, sent);
    case 0x1C:
        return receiveDiagnostic(cdb[2]);
    case 0x1D:
        return sendDiagnostic(command, sent);
    case 0x12:
        return inquiry(command);
    case 0x1A:
        return modeSense(cdb[2]);
    case 0x15:
        return modeSelect(sent);
    case 0x4D:
        return logSense(command);
    default:
        return {kStatusCheckCondition, makeSense(kSenseIllegalRequest, kAscInvalidOpcode), {}};
    }
}

SimulatedDrive::Reply SimulatedDrive::security(const DriveCommand &command, const QByteArray &sent)
{
    const std::uint8_t *cdb = command.cdb.data();
    // Readable in any security state. Bytes 8 to 11 carry the enabler, big-endian, which the
    // caller must hand back in command bytes 2 to 5 of the 0xE3 reset.
    if (cdb[0] == 0xC0 && cdb[1] == 0x45) {
        Reply reply;
        reply.data = QByteArray(32, '\0');
        reply.data[3] = char(_securityState);
        storeBig32(reinterpret_cast<std::uint8_t *>(reply.data.data()) + 8, _enabler);
        return reply;
    }
    const Reply wrongKey{kStatusCheckCondition, wrongKeySense(), {}};
    const Reply attemptsExceeded{kStatusCheckCondition, attemptsExceededSense(), {}};
    const Reply notAllowed{kStatusCheckCondition, notAllowedSense(), {}};
    // Applies to each 0xC1 command, the reset included: at least 40 bytes, the first 0x45. Byte 7
    // is the key length, at most 32 because the first key has bytes 8 to 39 and the second starts
    // at 40.
    if (cdb[0] != 0xC1 || sent.size() < 40 || std::uint8_t(sent[0]) != 0x45)
        return {kStatusCheckCondition, invalidFieldSense(), {}};
    const auto *page = reinterpret_cast<const std::uint8_t *>(sent.constData());
    const int keyLength = page[7];
    if (keyLength > 32)
        return {kStatusCheckCondition, invalidFieldSense(), {}};
    const QByteArray keyAt8 = sent.mid(8, keyLength);

    if (cdb[1] == 0xE1) { // unlock
        if (_securityState == kTooManyAttempts)
            return attemptsExceeded; // even with the right key, until powered again or reset
        if (_securityState == kNoPassword)
            return notAllowed;
        // Failures one to four answer wrong key; the fifth moves to kTooManyAttempts. A right key
        // before that sets the count back to 0.
        if (!keyMatches(keyAt8)) {
            // The failure that uses up the attempts already answers as the ones after it.
            const bool exceeded = ++_failedUnlocks >= kUnlockAttempts;
            if (exceeded)
                _securityState = kTooManyAttempts;
            save();
            return exceeded ? attemptsExceeded : wrongKey;
        }
        _failedUnlocks = 0;
        _securityState = kUnlocked;
        save();
        return {};
    }
    if (cdb[1] == 0xE2) { // set, remove or change the password
        // 72 is 40 + 32: the second key's whole field must be sent, however short the key is.
        if (sent.size() < 72)
            return {kStatusCheckCondition, invalidFieldSense(), {}};
        const QByteArray keyAt40 = sent.mid(40, keyLength);
        const std::uint8_t flags = page[3];
        // Bit 0x01 sets a first password, 0x10 removes it, and neither changes it; 0x01 is tested
        // first and so wins when both are set. After setting or changing, the drive stays
        // unlocked. A wrong old key here does not count towards the unlock attempts.
        if (flags & 0x01) {
            if (_securityState != kNoPassword)
                return notAllowed;
            setKey(keyAt40);
            _securityState = kUnlocked;
        } else if (flags & 0x10) {
            if (_securityState != kUnlocked)
                return notAllowed;
            if (!keyMatches(keyAt8))
                return wrongKey;
            _keyDigest.clear();
            _keySalt.clear();
            _securityState = kNoPassword;
        } else {
            if (_securityState != kUnlocked)
                return notAllowed;
            if (!keyMatches(keyAt8))
                return wrongKey;
            setKey(keyAt40);
        }
        save();
        return {};
    }
    // Asks for no key and works in any security state, so it also leads out of kTooManyAttempts
    // without powering again. The enabler is replaced too, so a further reset needs the new value
    // from the status page.
    if (cdb[1] == 0xE3) { // data-key reset with the drive's enabler
        if (loadBig32(cdb + 2) != _enabler)
            return {kStatusCheckCondition, invalidFieldSense(), {}};
        _keyDigest.clear();
        _keySalt.clear();
        _securityState = kNoPassword;
        _failedUnlocks = 0;
        newEnabler();
        // A new data key: what the store held before is unreadable now.
        save();
        return {};
    }
    return {kStatusCheckCondition, makeSense(kSenseIllegalRequest, kAscInvalidOpcode), {}};
}

SimulatedDrive::Reply SimulatedDrive::handyStore(const DriveCommand &command, const QByteArray &sent)
{
    const std::uint8_t *cdb = command.cdb.data();
    Reply reply;
    if (cdb[0] == 0xD5) {
        reply.data = QByteArray(12, '\0');
        auto *bytes = reinterpret_cast<std::uint8_t *>(reply.data.data());
        storeBig32(bytes, kHandyStoreBlocks);
        storeBig32(bytes + 4, 512);
        return reply;
    }
    const std::uint32_t block = loadBig32(cdb + 2);
    // Valid blocks are 0 to 15. Refusing the rest here keeps the casts to int below in range.
    if (block >= kHandyStoreBlocks)
        return {kStatusCheckCondition, makeSense(kSenseIllegalRequest, 0x21), {}};
    if (cdb[0] == 0xD8) {
        // A block that was never written reads as 512 zero bytes.
        reply.data = _handyStore.value(int(block), QByteArray(512, '\0'));
        return reply;
    }
    // execute sends only 0xD5, 0xD8 and 0xDA here, so what remains is the write, which takes
    // exactly one block.
    if (sent.size() != 512)
        return {kStatusCheckCondition, invalidFieldSense(), {}};
    _handyStore.insert(int(block), sent);
    save();
    return reply;
}

// Answers 0x00 for no test or a finished one, 0x10 for an aborted one, and 0xF0 plus the tenths
// left while one runs. The end of a test is not recorded anywhere: it follows from the clock, so a
// saved test goes on while no object exists.
std::uint8_t SimulatedDrive::selfTestStatus() const
{
    if (_selfTestKind.isEmpty())
        return 0x00;
    if (_selfTestAborted)
        return 0x10;
    const std::int64_t length = _selfTestKind == QLatin1String("short") ? _shortTestSeconds : _extendedTestSeconds;
    // Clamped so that a clock set back behind the start counts as no time passed.
    const std::int64_t elapsed = std::max<std::int64_t>(0, _selfTestStarted.secsTo(_clock.now()));
    if (elapsed >= length)
        return 0x00;
    // Rounded up, so a running test never shows 0 tenths. Of 120 seconds, 30 gone gives (900 +
    // 119) / 120 = 8 and so 0xF8, and 119 gone gives 1. The 10 at the very start is capped to 9.
    const int remainingTenths = int(((length - elapsed) * 10 + length - 1) / length);
    return std::uint8_t(0xF0 | std::min(remainingTenths, 9));
}

SimulatedDrive::Reply SimulatedDrive::receiveDiagnostic(std::uint8_t page)
{
    Reply reply;
    switch (page) {
    case 0x80:
        // A held button skips the exchange, so a press remembered meanwhile lasts until the first
        // read after release. Otherwise this read clears the press and the next one answers 0. The
        // literal's length is given because it contains zero bytes.
        reply.data = QByteArray::fromRawData("\x80\x00\x00\x01", 4) + char(_buttonHeld || std::exchange(_buttonPressed, false) ? 4 : 0);
        break;
    case 0x82:
        reply.data = QByteArray::fromRawData("\x82\x00\x00\x04", 4) + QByteArray(reinterpret_cast<const char *>(_raid), 4);
        break;
    case 0x83:
        reply.data = QByteArray::fromRawData("\x83\x00\x00\x01", 4) + char(_temperature);
        break;
    case 0x84: // SMART RETURN STATUS: no threshold exceeded
        reply.data = QByteArray::fromRawData("\x84\x00\x00\x03\x00\xC2\x4F", 7);
        break;
    case 0x85: {
        // 520 bytes are a 4-byte header and the 516 (0x0204) that bytes 2 and 3 announce. The
        // drive's data starts at byte 8, and the self-test status is at offset 363 in it, index
        // 371 here.
        reply.data = QByteArray(520, '\0');
        reply.data[0] = char(0x85);
        reply.data[2] = 0x02;
        reply.data[3] = 0x04;
        reply.data[8 + 363] = char(selfTestStatus());
        break;
    }
    case 0x86:
        reply.data = _capacityDisplay;
        break;
    case 0x87:
        reply.data = _label;
        break;
    default:
        return {kStatusCheckCondition, invalidFieldSense(), {}};
    }
    return reply;
}

SimulatedDrive::Reply SimulatedDrive::sendDiagnostic(const DriveCommand &command, const QByteArray &sent)
{
    const std::uint8_t *cdb = command.cdb.data();
    switch (cdb[1]) {
    case 0x20:
    case 0x40:
        // Starting a test replaces whatever test was there, running, finished or aborted.
        _selfTestKind = cdb[1] == 0x20 ? QStringLiteral("short") : QStringLiteral("extended");
        _selfTestStarted = _clock.now();
        _selfTestAborted = false;
        save();
        return {};
    case 0x80:
        // Only a running test can be aborted; for a finished one the command answers good and the
        // result stays as it was.
        if ((selfTestStatus() & 0xF0) == 0xF0) {
            _selfTestAborted = true;
            save();
        }
        return {};
    // The data carries a page: its code in byte 0, its content from byte 4 on.
    case 0x10:
        break;
    default:
        return {kStatusCheckCondition, invalidFieldSense(), {}};
    }
    if (sent.isEmpty())
        return {kStatusCheckCondition, invalidFieldSense(), {}};
    switch (std::uint8_t(sent[0])) {
    case 0x80:
        // Only the flag is set here, so this command still answers good; run refuses the ones
        // after it.
        if (sent.size() >= 5 && sent[4] == 1)
            _poweredOff = true;
        return {};
    case 0x81:
    case 0x84:
        return {};
    case 0x82:
        if (sent.size() >= 5)
            _raid[0] = std::uint8_t(sent[4]);
        save();
        return {};
    case 0x86:
        // A page of another length leaves the read-out as it was and still answers good, whereas
        // the label below is refused.
        if (sent.size() == _capacityDisplay.size())
            _capacityDisplay = sent;
        return {};
    case 0x87:
        if (sent.size() != _label.size())
            return {kStatusCheckCondition, invalidFieldSense(), {}};
        _label = sent;
        save();
        return {};
    default:
        return {kStatusCheckCondition, invalidFieldSense(), {}};
    }
}

SimulatedDrive::Reply SimulatedDrive::inquiry(const DriveCommand &command)
{
    const std::uint8_t *cdb = command.cdb.data();
    Reply reply;
    reply.data = QByteArray(36, '\0');
    char *bytes = reply.data.data();
    if ((cdb[1] & 0x01) == 0) {
        if (cdb[2] != 0)
            return {kStatusCheckCondition, invalidFieldSense(), {}};
        bytes[0] = 0x0D; // enclosure services device
        bytes[2] = 0x05;
        bytes[3] = 0x02;
        // 31 counts the bytes after this one: 36 - 5.
        bytes[4] = 31;
        std::memcpy(bytes + 8, "HV      ", 8);
        std::memcpy(bytes + 16, "SES Device      ", 16);
        std::memcpy(bytes + 32, "1031", 4);
    } else {
        bytes[0] = 0x0D;
        bytes[1] = char(cdb[2]);
        // left() bounds the copy at the end of this branch: 4 + 16 and 5 + 20 both stay within the
        // 36 bytes. Pages 0x01 and 0x02 announce 21 because byte 4 is counted with the 20 of text.
        // Shorter text is followed by zeros.
        QByteArray field;
        int offset = 5;
        if (cdb[2] == 0x80) {
            field = _identity.serialNumber.left(16);
            offset = 4;
            bytes[3] = 16;
        } else if (cdb[2] == 0x01 || cdb[2] == 0x02) {
            field = (cdb[2] == 0x01 ? _identity.partSerial1 : _identity.partSerial2).left(20);
            bytes[3] = 21;
        } else if (cdb[2] == 0x00) {
            bytes[3] = 3;
            bytes[4] = 0x00;
            bytes[5] = 0x01;
            bytes[6] = char(0x80);
            // Page 0x02 is listed after 0x01 as well.
            bytes[3] = 4;
            bytes[7] = 0x02;
        } else {
            return {kStatusCheckCondition, invalidFieldSense(), {}};
        }
        std::memcpy(bytes + offset, field.constData(), std::size_t(field.size()));
    }
    // Cut to the allocation length in command bytes 3 and 4; a length of 0 gives a good answer
    // without data.
    reply.data.truncate(std::min<int>(36, int(allocation16(cdb + 3))));
    return reply;
}

SimulatedDrive::Reply SimulatedDrive::modeSense(std::uint8_t page)
{
    Reply reply;
    // 0x60 is page 0x20 with the page-control bits asking for changeable values. Those bits are
    // not stripped, so the stored pages are found only when they are 0.
    if (page == 0x60) { // changeable values of the virtual-CD page: the switch bit
        reply.data = modePage(0x20, 12, 0x06);
        reply.data[8] = 0x02;
        return reply;
    }
    if (!_modePages.contains(page))
        return {kStatusCheckCondition, invalidFieldSense(), {}};
    reply.data = _modePages.value(page);
    return reply;
}

SimulatedDrive::Reply SimulatedDrive::modeSelect(const QByteArray &sent)
{
    if (sent.size() < 6)
        return {kStatusCheckCondition, makeSense(kSenseIllegalRequest, 0x26), {}};
    const int page = std::uint8_t(sent[4]) & 0x3F;
    // Only a page that already exists can be written, and at its exact size, so modeSelect never
    // adds or resizes one.
    if (!_modePages.contains(page) || _modePages.value(page).size() != sent.size())
        return {kStatusCheckCondition, makeSense(kSenseIllegalRequest, 0x26), {}};
    // Stored in the form modeSense hands back: byte 0 is the length again, whatever was sent
    // there, and the page code is without its top two bits.
    QByteArray stored = sent;
    stored[0] = char(stored.size() - 1);
    stored[4] = char(page);
    _modePages.insert(page, stored);
    save();
    return {};
}

SimulatedDrive::Reply SimulatedDrive::logSense(const DriveCommand &command)
{
    const std::uint8_t *cdb = command.cdb.data();
    if ((cdb[2] & 0x3F) != 0x10)
        return {kStatusCheckCondition, invalidFieldSense(), {}};
    // The self-test results page with the latest test in its first entry.
    QByteArray page(4 + 20 * 20, '\0');
    page[0] = 0x10;
    page[2] = char((20 * 20) >> 8);
    page[3] = char((20 * 20) & 0xFF);
    // An entry is 20 bytes: its number, 1 to 20, in the first two, and 0x10 for the 16 bytes that
    // follow its 4-byte head.
    for (int entry = 0; entry < 20; ++entry) {
        char *parameter = page.data() + 4 + entry * 20;
        parameter[1] = char(entry + 1);
        parameter[2] = 0x03;
        parameter[3] = 0x10;
    }
    // Byte 4 of the first entry has the kind of test in its top three bits and the result in its
    // low four: a finished short test gives 0x20, an aborted one 0x21, a running extended one
    // 0x4F.
    if (!_selfTestKind.isEmpty()) {
        const std::uint8_t status = selfTestStatus();
        const std::uint8_t code = _selfTestKind == QLatin1String("short") ? 0x01 : 0x02;
        std::uint8_t result = 0x00;
        if (status == 0x10)
            result = 0x01;
        else if ((status & 0xF0) == 0xF0)
            result = 0x0F;
        page[4 + 4] = char((code << 5) | result);
    }
    Reply reply;
    reply.data = page.left(int(std::min<std::uint32_t>(std::uint32_t(page.size()), allocation16(cdb + 7))));
    return reply;
}

bool SimulatedDrive::keyMatches(const QByteArray &key) const
{
    // With no password set no key matches, not even an empty one.
    if (_keyDigest.isEmpty())
        return false;
    const QByteArray digest = QCryptographicHash::hash(QByteArray(_keySalt + key), QCryptographicHash::Sha256);
    // Differences are gathered over the whole digest, so the time taken does not tell how many
    // leading bytes agree. The size check makes a stored digest that was cut short fail.
    unsigned char difference = 0;
    for (qsizetype i = 0; i < digest.size() && i < _keyDigest.size(); ++i)
        difference |= static_cast<unsigned char>(digest[i] ^ _keyDigest[i]);
    return difference == 0 && digest.size() == _keyDigest.size();
}

// The salt is drawn anew each time, so the same password set twice gives different digests. The
// caller has to save.
void SimulatedDrive::setKey(const QByteArray &key)
{
    _keySalt = QByteArray(16, '\0');
    QRandomGenerator::system()->generate(_keySalt.begin(), _keySalt.end());
    _keyDigest = QCryptographicHash::hash(QByteArray(_keySalt + key), QCryptographicHash::Sha256);
}

void SimulatedDrive::newEnabler()
{
    do {
        _enabler = QRandomGenerator::system()->generate();
    } while (_enabler == 0);
}

// Runs after the constructor has set the defaults. A block, page or label that does not fit is
// dropped on its own and its default stays; a file that cannot be read leaves them all.
void SimulatedDrive::load()
{
    if (!QFile::exists(_stateFile))
        return;
    QString error;
    const QVariantMap state = platform::plist::readDictionaryFile(_stateFile, &error);
    if (!error.isEmpty()) {
        KLOG_WARN(QStringLiteral("Simulated drive state %1 cannot be read (%2); starting afresh").arg(_stateFile, error));
        return;
    }
    _keySalt = state.value(QStringLiteral("KeySalt")).toByteArray();
    _keyDigest = state.value(QStringLiteral("KeyDigest")).toByteArray();
    _enabler = state.value(QStringLiteral("Enabler")).toUInt();
    const QVariantMap blocks = state.value(QStringLiteral("HandyStore")).toMap();
    for (auto it = blocks.begin(); it != blocks.end(); ++it) {
        const QByteArray block = it.value().toByteArray();
        bool ok = false;
        const int number = it.key().toInt(&ok);
        if (ok && number >= 0 && number < kHandyStoreBlocks && block.size() == 512)
            _handyStore.insert(number, block);
    }
    const QVariantMap pages = state.value(QStringLiteral("ModePages")).toMap();
    for (auto it = pages.begin(); it != pages.end(); ++it) {
        // Text that is not a number becomes 0, which is not a page code here, so it is dropped.
        const int code = it.key().toInt();
        if (_modePages.contains(code) && it.value().toByteArray().size() == _modePages.value(code).size())
            _modePages.insert(code, it.value().toByteArray());
    }
    const QByteArray label = state.value(QStringLiteral("Label")).toByteArray();
    if (label.size() == _label.size())
        _label = label;
    _selfTestKind = state.value(QStringLiteral("SelfTest")).toString();
    _selfTestStarted = state.value(QStringLiteral("SelfTestStarted")).toDateTime();
    _selfTestAborted = state.value(QStringLiteral("SelfTestAborted")).toBool();
    // Without a valid start time the progress cannot be worked out, so the test is forgotten.
    if (!_selfTestStarted.isValid())
        _selfTestKind.clear();
}

// The security state and the failed unlocks are not written, as the constructor sets both anew. A
// failed write is only logged: the change stays in memory and the command still succeeds.
void SimulatedDrive::save() const
{
    QVariantMap state;
    // Left out without a password; load then reads an empty digest, which the constructor takes as
    // no password.
    if (!_keyDigest.isEmpty()) {
        state.insert(QStringLiteral("KeySalt"), _keySalt);
        state.insert(QStringLiteral("KeyDigest"), _keyDigest);
    }
    state.insert(QStringLiteral("Enabler"), _enabler);
    QVariantMap blocks;
    for (auto it = _handyStore.begin(); it != _handyStore.end(); ++it)
        blocks.insert(QString::number(it.key()), it.value());
    state.insert(QStringLiteral("HandyStore"), blocks);
    QVariantMap pages;
    for (auto it = _modePages.begin(); it != _modePages.end(); ++it)
        pages.insert(QString::number(it.key()), it.value());
    state.insert(QStringLiteral("ModePages"), pages);
    state.insert(QStringLiteral("Label"), _label);
    if (!_selfTestKind.isEmpty()) {
        state.insert(QStringLiteral("SelfTest"), _selfTestKind);
        state.insert(QStringLiteral("SelfTestStarted"), _selfTestStarted);
        state.insert(QStringLiteral("SelfTestAborted"), _selfTestAborted);
    }
    QString error;
    const QByteArray bytes = platform::plist::write(state, platform::plist::Format::Xml, &error);
    const QFileInfo info(_stateFile);
    // The folder is created when missing and set to 0700 even when it already existed, so the
    // state file needs a folder that no other user has to read.
    QDir().mkpath(info.absolutePath());
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    ::chmod(folder.constData(), 0700);
    const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int result = bytes.isEmpty() || dirFd < 0
        ? EIO
        : platform::fs::writeAtomically(dirFd, QFile::encodeName(info.fileName()), bytes, 0600,
                                        platform::fs::AtomicPlacement::Replace);
    if (dirFd >= 0)
        ::close(dirFd);
    if (result != 0)
        KLOG_WARN(QStringLiteral("Simulated drive state %1 not written (error %2)").arg(_stateFile).arg(result));
}

} // namespace hvdm
