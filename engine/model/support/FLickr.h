#pragma once

#include <QString>

// String-class extension with the photo-sharing service's key and secret; a namespace of free
// functions. Neither is built into the program: both are read, at each call, from the photo
// sites' settings file, which only root may change (TLPhotoSiteSettings, "PhotoSites.plist" in
// the system settings folder). A file that is missing or refused answers null strings.
// Thread-safe.
namespace FLickr {

QString flickrApiKey();        // 32 lower-case hexadecimal characters ("FlickrAPIKey")
QString flickrSharedSecret();  // 16 lower-case hexadecimal characters ("FlickrSharedSecret")

} // namespace FLickr
