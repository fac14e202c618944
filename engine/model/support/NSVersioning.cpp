#include "engine/model/NSVersioning.h"

#include "engine/model/TLBundleSettings.h"

namespace NSVersioning {

QString build() { return TLBundleSettings::build(); }
QString version() { return TLBundleSettings::version(); }

} // namespace NSVersioning
