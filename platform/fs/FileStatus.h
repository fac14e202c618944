#pragma once

#include <QtGlobal>

// Status codes of file operations, as the engine's file code tests them by number, and the
// mapping from the system's errno values onto them. Pure functions, thread-safe.
namespace platform::fs {

using OSStatus = qint32;

namespace status {
inline constexpr OSStatus noErr = 0;
inline constexpr OSStatus ioErr = -36;
inline constexpr OSStatus eofErr = -39;          // the end of a file came before the expected size
inline constexpr OSStatus fnfErr = -43;           // not found
inline constexpr OSStatus dupFNErr = -48;         // duplicate name
inline constexpr OSStatus paramErr = -50;
inline constexpr OSStatus notAFileErr = -1302;
inline constexpr OSStatus errFSNotAFolder = -1407;
inline constexpr OSStatus errFSNameTooLong = -1410;
inline constexpr OSStatus errFSNoMoreItems = -1417;
inline constexpr OSStatus errFSForkExists = -1421;
inline constexpr OSStatus errFSQuotaExceeded = -1425;
inline constexpr OSStatus errFSNotEnoughSpaceForOperation = -1429;  // disk full
inline constexpr OSStatus afpAccessDenied = -5000;
inline constexpr OSStatus utcUnderflowErr = -8850;  // a time before 1904 in a 1904-based date
inline constexpr OSStatus utcOverflowErr = -8851;   // a time beyond the 48 bits of seconds
} // namespace status

// The status for an errno value; 0 gives noErr, and anything without a closer match ioErr.
OSStatus statusFromErrno(int error);

} // namespace platform::fs
