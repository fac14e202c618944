#pragma once

#include <QString>

#include <cstdint>

namespace hvapp {

inline constexpr std::int16_t kRestoreActionNone = 0;
inline constexpr std::int16_t kRestoreActionCopyFile = 1;
inline constexpr std::int16_t kRestoreActionCreateDirectory = 2;

// The outcome of retrieving one item of the backup tree.
struct HVRestoreResult {
    std::int16_t action = kRestoreActionNone;
    bool success = false;
    qint64 originalFileSize = 0; // the file at the target before the copy; 0 when none
    qint64 newFileSize = 0;      // the source file
    QString errMessage;

    qint64 deltaBytes() const { return newFileSize - originalFileSize; }
};

// Asked, on the retrieving thread, before an existing file at the target is replaced.
class HVFileSystemItemRestoreHandler {
public:
    virtual ~HVFileSystemItemRestoreHandler() = default;
    virtual bool shouldOverwritePath(const QString &path) = 0;
};

} // namespace hvapp
