#pragma once

#include <QString>

// String-class extension answering the vendor settings of this build; a namespace of free
// functions that ask TLBundleSettings the same question. Thread-safe.
namespace NSVendorSettings {

QString buildType();               // TLBundleSettings::buildType()
QString internetDiskHost();        // TLBundleSettings::internetDiskHost()
QString internetDiskUserDomain();  // TLBundleSettings::internetDiskUserDomain()

} // namespace NSVendorSettings
