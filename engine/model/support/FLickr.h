#pragma once

#include <QString>

// String-class extension with the photo-sharing service's build settings; a namespace of free
// functions. The key and the secret are supplied when the system is built (CMake cache
// variables KESTROVE_FLICKR_API_KEY and KESTROVE_FLICKR_SHARED_SECRET, checked for their form
// at configure time) and reach the program through the framework's Info.plist, so no
// credential is written in the sources. A build without them answers null strings.
// Thread-safe.
namespace FLickr {

QString flickrApiKey();        // 32 lower-case hexadecimal characters ("FlickrAPIKey")
QString flickrSharedSecret();  // 16 lower-case hexadecimal characters ("FlickrSharedSecret")

} // namespace FLickr
