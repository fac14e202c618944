#pragma once

#include "engine/destinations/TLMountableDevice.h"

// The external-drive destination: a folder on a mounted volume, with the class identifier the
// application writes into the plans it creates. The engine's own device class, known to every
// devices factory without a plug-in.
class TLExternalHardDiskDevice : public TLMountableDevice {
public:
    static QString classId();
    static quint32 version();
    static QString versionString();
    QString deviceClassId() const override { return classId(); }
    // "TetheredDiskPanel.bundle" in TolvaneKit's resources folder, beside the library.
    QString UIPluginPath() const override;
};
