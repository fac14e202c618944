#pragma once

#include <QString>

#include <mutex>

// The daemon's optional settings, read once per process from "TolvanedConfig.plist" in the
// engine's configurations folder, at the first use (the first file-transfer progress report),
// never at start-up and never written. Keys, each optional:
//
//   "rootPath"                    string   kept; nothing uses it              default "/"
//   "transferNotificationPeriod"  number   seconds between two file-transfer  default 1
//                                          progress notifications
//   "scanNotificationMinPeriod"   number   kept; nothing uses it              default 2
//
// A missing or malformed file, a missing key, or a number of the wrong kind, negative,
// fractional or above 2^32-1 keeps that key's default; nothing is logged.
//
// Process-wide singleton made under a lock on first use; afterwards only read (setRootPath aside,
// which takes the lock).
class TLConfigurationManager {
public:
    static TLConfigurationManager &sharedInstance();

    // A configuration read from the file at path (tests); sharedInstance() reads configFilePath().
    explicit TLConfigurationManager(const QString &path);
    static QString configFilePath();

    QString rootPath() const;
    void setRootPath(const QString &rootPath);
    quint32 transferNotificationPeriod() const { return _transferNotificationPeriod; }
    quint32 scanNotificationMinPeriod() const { return _scanNotificationMinPeriod; }
    // transferNotificationPeriod() in ticks of 1/60 s, computed in 64 bits.
    quint64 transferNotificationPeriodTicks() const { return quint64(_transferNotificationPeriod) * 60u; }

private:
    mutable std::mutex _mutex;
    QString _rootPath;                      // guarded by _mutex
    quint32 _transferNotificationPeriod = 1;
    quint32 _scanNotificationMinPeriod = 2;
};
