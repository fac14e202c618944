#pragma once

#include <QLatin1StringView>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// Keys of a device dictionary: the property-list dictionary that describes one plan's
// destination. The set-up panels and the application fill it in, it travels inside the plan
// definition, the devices factory builds a device from it and the device reports it back
// (querySettings). A reader takes a key only when it is present.
inline constexpr QLatin1StringView TLDeviceClassId{"classId"};
// The photo-sharing destination's class identifier (the value of TLDeviceClassId).
inline constexpr QLatin1StringView TLPhotoSharingDeviceClassId{"D920133B-313A-4D0C-B48A-B72223F7C711"};
inline constexpr QLatin1StringView TLDeviceInstanceId{"instanceId"};
inline constexpr QLatin1StringView TLDeviceKeepUpVersions{"keepUpVersions"};
inline constexpr QLatin1StringView TLDeviceNumberOfVersions{"numberOfVersions"};
inline constexpr QLatin1StringView TLDeviceIsSecure{"isSecure"};
inline constexpr QLatin1StringView TLDeviceDestinationDirectorySuffix{"destinationDirectorySuffix"};
inline constexpr QLatin1StringView TLDeviceDoNotUseTolvanePathComponent{"doNotUseTolvanePathComponent"};
inline constexpr QLatin1StringView TLDeviceDestinationDirectory{"destinationDirectory"};
inline constexpr QLatin1StringView TLDeviceMountPath{"mountPath"};
inline constexpr QLatin1StringView TLDeviceCreatorUID{"creatorUID"};
inline constexpr QLatin1StringView TLDeviceCreatorGID{"creatorGID"};
inline constexpr QLatin1StringView TLDeviceDeviceGUID{"deviceGUID"};
inline constexpr QLatin1StringView TLDeviceDestinationHost{"host"};
inline constexpr QLatin1StringView TLDeviceDestinationUserName{"userName"};
inline constexpr QLatin1StringView TLDeviceDestinationPassword{"password"};
inline constexpr QLatin1StringView TLDeviceDestinationUserDomain{"userDomain"};
inline constexpr QLatin1StringView TLDeviceDestinationEmail{"email"};
inline constexpr QLatin1StringView TLDeviceFlickrToken{"flickrToken"};
inline constexpr QLatin1StringView TLDeviceFlickrUserName{"flickrUserName"};
inline constexpr QLatin1StringView TLDeviceFlickrBuddyIconUrl{"flickrBuddyIconUrl"};
inline constexpr QLatin1StringView TLDeviceFlickrPhotosetName{"flickrPhotosetName"};
inline constexpr QLatin1StringView TLDeviceFlickrCreatePhotoset{"flickrCreatePhotoset"};
// Reserved: exported, but nothing reads or writes them.
inline constexpr QLatin1StringView TLDeviceFlickrFolders{"flickrFolders"};
inline constexpr QLatin1StringView TLDeviceFlickriPhotoAlbumIds{"flickriPhotoAlbumIds"};
inline constexpr QLatin1StringView TLDeviceFlickriPhotoGleansetSelected{"flickriPhotoGleansetSelected"};
inline constexpr QLatin1StringView TLDeviceiDiskApplicationName{"applicationName"};
inline constexpr QLatin1StringView TLDeviceiDiskApplicationID{"applicationID"};
inline constexpr QLatin1StringView TLDeviceDestinationTicket{"ticket"};
inline constexpr QLatin1StringView TLDeviceDestinationSharedFolder{"sharedFolder"};
inline constexpr QLatin1StringView TLDeviceDestinationHostName{"hostName"};
inline constexpr QLatin1StringView TLDeviceDestinationProtocolType{"protocolType"};
inline constexpr QLatin1StringView TLDeviceDestinationPort{"port"};
inline constexpr QLatin1StringView TLDeviceDestinationResPath{"resourcePath"};
inline constexpr QLatin1StringView TLDeviceDestinationURL{"URL"};
inline constexpr QLatin1StringView TLDeviceDestinationIP{"IP"};
inline constexpr QLatin1StringView TLDeviceNotAuthorized{"notAuthorized"};

// What is done to a device dictionary before it is shown or stored, and after it is read back.
//
// Masking (logs, descriptions, masked dictionary forms): the account name reads "user", the
// password and the photo-sharing token "****", the e-mail address a placeholder; keys that are
// absent stay absent.
//
// Credentials ("password" and "flickrToken") never reach a stored form in the clear. Whoever
// writes a device dictionary to a file or a database writes storedForm(): each non-empty
// credential goes into the engine's private keychain (service: the dictionary's "instanceId",
// account: the key) and is left out. Whoever makes a device or keeps a stored dictionary for
// later use reads it through withCredentials(), which puts back the keychain's credential
// where the dictionary has none. A stored dictionary that still holds a clear credential is
// read as it stands and cleaned at its next write. Dictionaries that cross between processes
// of this machine keep their credentials.
//
// When the keychain cannot store a credential the failure is logged (never the credential)
// and the credential is still left out: the stored destination then has to be given its
// password again, as one taken over from another computer does. When it cannot give one back,
// the dictionary stays without it and the destination fails to log in as with a wrong password.
//
// Free functions; thread-safe (every keychain call opens, locks and closes the store).
namespace TLDeviceDictionary {

// The keys whose values are credentials: "password", "flickrToken".
const QStringList &credentialKeys();
// The placeholder that masks an e-mail address.
QString maskedEmail();

// A copy with "userName", "password", "flickrToken" and "email" masked where present.
QVariantMap masked(const QVariantMap &deviceInfo);

// A copy without credentials, each non-empty one stored in the keychain first (replacing an
// earlier one of the same instance and key). A dictionary without an "instanceId" cannot name
// its keychain items: its credentials are dropped and the loss logged.
QVariantMap storedForm(const QVariantMap &deviceInfo);

// A copy with each credential the dictionary lacks (absent or empty) put back from the
// keychain, when it has an "instanceId" and the keychain an item for it. A keychain that
// holds no such item, no keychain at all, and a keychain that cannot be read leave the
// dictionary as it is; only the last is logged.
QVariantMap withCredentials(const QVariantMap &deviceInfo);

// Removes the keychain items of a destination (every credential of that instance id); used
// when its plan is removed. Failures are logged; answers whether the items are gone.
bool removeCredentials(const QString &instanceId);

} // namespace TLDeviceDictionary
