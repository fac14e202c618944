#include "engine/model/support/FLickr.h"

#include "engine/model/support/TLBundleSettings.h"

namespace FLickr {

QString flickrApiKey() { return TLBundleSettings::stringForKey(QStringLiteral("FlickrAPIKey")); }
QString flickrSharedSecret() { return TLBundleSettings::stringForKey(QStringLiteral("FlickrSharedSecret")); }

} // namespace FLickr
