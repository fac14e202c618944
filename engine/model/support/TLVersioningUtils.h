#pragma once

#include <QString>

// The framework's version and build number, read once from its Info.plist (see
// TLBundleSettings for where that file is found).
//
// One instance per process, made on the first sharedInstance() call under the class's lock and
// never destroyed; its fields never change afterwards, so it may be read from any thread.
// When the Info.plist cannot be read as a dictionary, sharedInstance() logs "Cannot retrieve
// versioning information", answers nullptr, and the next call tries again. A key missing
// from a readable file leaves that field null.
class TLVersioningUtils {
public:
    static TLVersioningUtils *sharedInstance();

    QString version() const { return _version; }          // "CFBundleShortVersionString"
    QString buildNumber() const { return _buildNumber; }  // "CFBundleVersion"

    TLVersioningUtils(const TLVersioningUtils &) = delete;
    TLVersioningUtils &operator=(const TLVersioningUtils &) = delete;

private:
    TLVersioningUtils(const QString &version, const QString &buildNumber);

    const QString _version;
    const QString _buildNumber;
};
