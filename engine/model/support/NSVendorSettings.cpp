/*
 * Forwards each vendor setting to TLBundleSettings and keeps no copy, so a call answers whatever
 * that class reads then.
 */
#include "engine/model/support/NSVendorSettings.h"

#include "engine/model/support/TLBundleSettings.h"

namespace NSVendorSettings {

QString buildType() { return TLBundleSettings::buildType(); }
QString internetDiskHost() { return TLBundleSettings::internetDiskHost(); }
QString internetDiskUserDomain() { return TLBundleSettings::internetDiskUserDomain(); }

} // namespace NSVendorSettings
