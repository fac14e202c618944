/*
 * Both lookups take one field from the Flickr context of the settings just read; without settings
 * the result is null, so callers must test for that.
 */
#include "engine/model/support/FLickr.h"

#include "engine/destinations/photosharing/TLPhotoSiteSettings.h"

namespace FLickr {

QString flickrApiKey()
{
    const std::optional<TLPhotoSiteSettings> settings = TLPhotoSiteSettings::readSystemSettings();
    return settings ? settings->flickrContext().apiKey() : QString();
}

QString flickrSharedSecret()
{
    const std::optional<TLPhotoSiteSettings> settings = TLPhotoSiteSettings::readSystemSettings();
    return settings ? settings->flickrContext().sharedSecret() : QString();
}

} // namespace FLickr
