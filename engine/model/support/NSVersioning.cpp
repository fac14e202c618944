/*
 * Forwards build and version to TLBundleSettings, holding no value of its own.
 */
#include "engine/model/support/NSVersioning.h"

#include "engine/model/support/TLBundleSettings.h"

namespace NSVersioning {

QString build() { return TLBundleSettings::build(); }
QString version() { return TLBundleSettings::version(); }

} // namespace NSVersioning
