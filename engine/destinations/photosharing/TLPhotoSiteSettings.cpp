/*
 * Loads the photo sites' keys and addresses from a root-controlled property list and hands the
 * photo-sharing part on as a context. Reading goes through ownership and permission checks first,
 * and only a file that passes them is parsed and turned into a settings object. The first failed
 * check ends the read, so callers get either a whole settings object or nothing. Addresses are
 * given their scheme while the object is built, so later users need not add one.
 */
#include "engine/destinations/photosharing/TLPhotoSiteSettings.h"

#include "engine/model/base/TLPropertyListValues.h"
#include "platform/core/Logger.h"
#include "platform/core/Paths.h"
#include "platform/plist/PropertyList.h"

#include <sys/stat.h>

QString TLPhotoSiteSettings::settingsFilePath()
{
    return platform::Paths::systemPreferences() + QStringLiteral("/PhotoSites.plist");
}

QString TLPhotoSiteSettings::normalisedAddress(const QString &address)
{
    if (address.isEmpty() || address.startsWith(u"https://") || address.startsWith(u"http://"))
        return address;
    return QStringLiteral("https://") + address;
}

std::optional<TLPhotoSiteSettings> TLPhotoSiteSettings::read(const QString &path, QString *why)
{
    // Shared exit for every failed check: it logs the path and reason, without any value from the
    // file, and fills *why only when the caller passed a pointer.
    auto refuse = [&](const QString &reason) -> std::optional<TLPhotoSiteSettings> {
        KLOG_WARN(QStringLiteral("Photo-site settings %1 refused: %2").arg(path, reason));
        if (why)
            *why = reason;
        return std::nullopt;
    };
    struct stat status {};
    // lstat does not follow a symbolic link, so a link is judged as a link and fails the
    // regular-file check even when its target would pass.
    if (::lstat(path.toUtf8().constData(), &status) != 0)
        return refuse(QStringLiteral("missing"));
    if (!S_ISREG(status.st_mode))
        return refuse(QStringLiteral("not a regular file"));
    if (status.st_uid != 0)
        return refuse(QStringLiteral("not owned by root"));
    // Octal 022 joins the write bits of group (020) and others (002): 0644 gives 0 and passes,
    // 0664 gives 020 and is refused.
    if ((status.st_mode & 022) != 0)
        return refuse(QStringLiteral("its group or others may change it"));
    QString error;
    const QVariantMap values = platform::plist::readDictionaryFile(path, &error);
    // Failure is told by the error text, not by an empty dictionary.
    if (!error.isEmpty())
        return refuse(error);
    return TLPhotoSiteSettings(values);
}

TLPhotoSiteSettings::TLPhotoSiteSettings(const QVariantMap &values)
{
    using TLPropertyListValues::stringValue;
    _flickrAPIKey = stringValue(values.value(TLPhotoSiteSettings_FlickrAPIKey));
    _flickrSharedSecret = stringValue(values.value(TLPhotoSiteSettings_FlickrSharedSecret));
    // Only the addresses are normalised; keys and partner identifiers are taken as they stand,
    // since a scheme in front would alter them.
    _flickrAPIAddress = normalisedAddress(stringValue(values.value(TLPhotoSiteSettings_FlickrAPIAddress)));
    _flickrWebAddress = normalisedAddress(stringValue(values.value(TLPhotoSiteSettings_FlickrWebAddress)));
    _flickrIconAddress = normalisedAddress(stringValue(values.value(TLPhotoSiteSettings_FlickrIconAddress)));
    _shutterflyUploadAddress = normalisedAddress(stringValue(values.value(TLPhotoSiteSettings_ShutterflyUploadAddress)));
    _shutterflyPartnerID = stringValue(values.value(TLPhotoSiteSettings_ShutterflyPartnerID));
    _shutterflyPartnerSubID = stringValue(values.value(TLPhotoSiteSettings_ShutterflyPartnerSubID));
}

TLFlickrContext TLPhotoSiteSettings::flickrContext() const
{
    TLFlickrContext context(_flickrAPIKey, _flickrSharedSecret);
    context.setAPIAddress(_flickrAPIAddress);
    context.setWebAddress(_flickrWebAddress);
    context.setIconAddress(_flickrIconAddress);
    return context;
}
