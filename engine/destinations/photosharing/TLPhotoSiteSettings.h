#pragma once

#include "engine/destinations/photosharing/TLFlickrContext.h"

#include <QLatin1StringView>
#include <QString>
#include <QVariantMap>

#include <optional>

// Keys of the photo-site settings file.
inline constexpr QLatin1StringView TLPhotoSiteSettings_FlickrAPIKey{"FlickrAPIKey"};
inline constexpr QLatin1StringView TLPhotoSiteSettings_FlickrSharedSecret{"FlickrSharedSecret"};
inline constexpr QLatin1StringView TLPhotoSiteSettings_FlickrAPIAddress{"FlickrAPIAddress"};
inline constexpr QLatin1StringView TLPhotoSiteSettings_FlickrWebAddress{"FlickrWebAddress"};
// Where account pictures lie; "{farm}" stands for the account's icon farm.
inline constexpr QLatin1StringView TLPhotoSiteSettings_FlickrIconAddress{"FlickrIconAddress"};
inline constexpr QLatin1StringView TLPhotoSiteSettings_ShutterflyUploadAddress{"ShutterflyUploadAddress"};
inline constexpr QLatin1StringView TLPhotoSiteSettings_ShutterflyPartnerID{"ShutterflyPartnerID"};
inline constexpr QLatin1StringView TLPhotoSiteSettings_ShutterflyPartnerSubID{"ShutterflyPartnerSubID"};

// What the photo sites issue to the program: the photo-sharing API key and shared secret, the
// photo-printing partner identifiers, and the sites' addresses. They are never built into the
// program nor kept in its sources: they are read from "PhotoSites.plist" in the system settings
// folder, a property list that only root may change. Every user's application reads it (the
// set-up panels sign their calls and reach the sites with it), so it may be readable by all
// (0644): its values identify this program to the sites, as every copy of a desktop client
// does. A file that is not a regular file owned by root, or that its group or others may
// write, is refused whole (the reason is logged; the secrets never are).
//
// An address is a host name, given the scheme "https://", or a full "https://" or "http://"
// address without a trailing "/".
//
// A value type; thread-safe to read.
class TLPhotoSiteSettings {
public:
    // The system settings file's path.
    static QString settingsFilePath();
    // The settings of the file at path; nothing (with *why set) when it is refused or unreadable.
    static std::optional<TLPhotoSiteSettings> read(const QString &path, QString *why = nullptr);
    static std::optional<TLPhotoSiteSettings> readSystemSettings(QString *why = nullptr)
    {
        return read(settingsFilePath(), why);
    }
    explicit TLPhotoSiteSettings(const QVariantMap &values);

    // The photo-sharing context of these settings.
    TLFlickrContext flickrContext() const;
    const QString &shutterflyUploadAddress() const { return _shutterflyUploadAddress; }
    const QString &shutterflyPartnerID() const { return _shutterflyPartnerID; }
    const QString &shutterflyPartnerSubID() const { return _shutterflyPartnerSubID; }

    // "https://" + address for a bare host; the address as it is when it has a scheme.
    static QString normalisedAddress(const QString &address);

private:
    QString _flickrAPIKey;
    QString _flickrSharedSecret;
    QString _flickrAPIAddress;
    QString _flickrWebAddress;
    QString _flickrIconAddress;
    QString _shutterflyUploadAddress;
    QString _shutterflyPartnerID;
    QString _shutterflyPartnerSubID;
};
