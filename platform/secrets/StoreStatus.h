#pragma once

#include <QtGlobal>

// Status codes of the secret store. The numbers are those the engine's keychain log lines
// and exceptions report ("Error code is %d"); file-system failures use the engine's file
// status codes (platform/fs/FileStatus.h). Thread-safe constants.
namespace platform::secrets {

using StoreStatus = qint32;

namespace status {
inline constexpr StoreStatus ok = 0;
inline constexpr StoreStatus ioError = -36;
inline constexpr StoreStatus paramError = -50;
inline constexpr StoreStatus diskFull = -1429;
inline constexpr StoreStatus accessDenied = -5000;
// The store's key does not open the store: it was sealed under another key, or its key file is
// gone.
inline constexpr StoreStatus authFailed = -25293;
// There is no store file (nothing has been stored yet).
inline constexpr StoreStatus noSuchStore = -25294;
// The store file or its key file is not in the store's format (truncated, foreign, damaged).
inline constexpr StoreStatus damagedStore = -25295;
inline constexpr StoreStatus duplicateItem = -25299;
inline constexpr StoreStatus itemNotFound = -25300;
// The store's folder or key file can be read or changed by someone other than its owner, or
// belongs to another user, or one of the store's files or its folder is a symbolic link: it is
// left alone rather than trusted.
inline constexpr StoreStatus insecureStore = -25243;
} // namespace status

} // namespace platform::secrets
