#pragma once

#include <QByteArray>
#include <QVariantMap>

#include <cstdint>

// What the client makes of the status and diagnostics replies. Pure; any thread.
namespace hvapp {

// The security states of "SecurityState"; -1 when the state could not be read.
enum SecurityState : int {
    SEC_STAT_NotAvailable = -1,
    SEC_STAT_EncryptionOff = 0,
    SEC_STAT_Locked = 1,
    SEC_STAT_Unlocked = 2,
    SEC_STAT_UnlocksExceeded = 6,
    SEC_STAT_NoDEK = 7,
};

inline constexpr int kMostCiphers = 16;

// The status dictionary of an "ESTS" reply (60 bytes; a shorter one reads as zeros):
// "SecurityState" (byte 31), "CurrentCipherID" (32), "PasswordLength" (34), "KeyResetEnabler"
// (36 to 39, four Mac OS Roman characters), "NumberOfCiphers" (43), and "Cipher List", a
// dictionary of "Cipher %d" -> byte 44 + i for each i below the number and below 16.
QVariantMap securityStatusDictionary(const QByteArray &reply);

// The self-test execution status byte of a "DGSD" reply (540 bytes): byte 363 of the SMART data,
// reply byte 391. Its high 4 bits are "state" (15 while a test runs), its low 4 "progress" (the
// part left, in tenths).
std::uint8_t selfTestExecutionStatus(const QByteArray &reply);
// The u16 SMART status at 28 of a "DGSS" reply (32 bytes).
std::uint16_t smartStatus(const QByteArray &reply);

} // namespace hvapp
