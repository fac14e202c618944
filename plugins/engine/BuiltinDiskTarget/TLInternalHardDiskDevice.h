#pragma once

#include "engine/destinations/TLMountableDevice.h"

// The internal-disk destination: a folder on one of the computer's own disks, which behaves as
// any mounted-volume destination. The principal class of the BuiltinDiskTarget plug-in bundle;
// its version and set-up panel come from that bundle, found from the loaded code itself.
// Thread-safe as TLMountableDevice.
class TLInternalHardDiskDevice : public TLMountableDevice {
public:
    static QString classId();
    // (major << 20) + (minor << 16) + build from the bundle's Info.plist; read once.
    static quint32 version();
    // "Version <CFBundleShortVersionString> (<CFBundleVersion>)".
    static QString versionString();
    QString deviceClassId() const override { return classId(); }

    // "<bundle>/Contents/Resources/BuiltinDiskPanel.bundle"; made on the first call, the same
    // string afterwards.
    QString UIPluginPath() const override;
};
