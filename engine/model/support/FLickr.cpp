#include "engine/model/FLickr.h"

#include "engine/model/TLBundleSettings.h"

namespace FLickr {

QString flickrApiKey() { return TLBundleSettings::stringForKey(QStringLiteral("FlickrAPIKey")); }
QString flickrSharedSecret() { return TLBundleSettings::stringForKey(QStringLiteral("FlickrSharedSecret")); }

} // namespace FLickr
