#include "engine/model/NSVendorSettings.h"

#include "engine/model/TLBundleSettings.h"

namespace NSVendorSettings {

QString buildType() { return TLBundleSettings::buildType(); }
QString internetDiskHost() { return TLBundleSettings::internetDiskHost(); }
QString internetDiskUserDomain() { return TLBundleSettings::internetDiskUserDomain(); }

} // namespace NSVendorSettings
