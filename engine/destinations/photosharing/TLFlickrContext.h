#pragma once

#include <QString>

// The application's key pair for the photo-sharing site and where the site answers: the API
// address (REST, upload and replace calls) and the web address (login pages), each a scheme and
// host such as "https://api.example.com". Both addresses default to HTTPS; they, the key and the
// secret come from the photo-site settings, which only root may change (TLPhotoSiteSettings),
// never from the program itself. The low-speed time is how long an upload may run below 100 bytes per second
// before it is abandoned.
//
// A plain value; not thread-safe to change.
class TLFlickrContext {
public:
    TLFlickrContext() = default;
    TLFlickrContext(const QString &apiKey, const QString &sharedSecret) : _apiKey(apiKey), _sharedSecret(sharedSecret) {}
    static TLFlickrContext flickrContextWithAPIKey(const QString &apiKey, const QString &sharedSecret)
    {
        return TLFlickrContext(apiKey, sharedSecret);
    }

    const QString &apiKey() const { return _apiKey; }
    void setAPIKey(const QString &apiKey) { _apiKey = apiKey; }
    const QString &sharedSecret() const { return _sharedSecret; }
    void setSharedSecret(const QString &sharedSecret) { _sharedSecret = sharedSecret; }

    const QString &apiAddress() const { return _apiAddress; }
    void setAPIAddress(const QString &address) { _apiAddress = address; }
    const QString &webAddress() const { return _webAddress; }
    void setWebAddress(const QString &address) { _webAddress = address; }
    // Where account pictures lie, "{farm}" standing for the account's icon farm.
    const QString &iconAddress() const { return _iconAddress; }
    void setIconAddress(const QString &address) { _iconAddress = address; }
    int lowSpeedSeconds() const { return _lowSpeedSeconds; }
    void setLowSpeedSeconds(int seconds) { _lowSpeedSeconds = seconds; }

    QString RESTEndPointURL() const { return _apiAddress + QStringLiteral("/services/rest/"); }
    QString flickrUploadURL() const { return _apiAddress + QStringLiteral("/services/upload/"); }
    QString flickrReplaceURL() const { return _apiAddress + QStringLiteral("/services/replace/"); }
    QString loginURL() const { return _webAddress + QStringLiteral("/services/auth/"); }
    QString freshLoginURL() const { return _webAddress + QStringLiteral("/services/auth/fresh/"); }

private:
    QString _apiKey;
    QString _sharedSecret;
    QString _apiAddress;
    QString _webAddress;
    QString _iconAddress;
    int _lowSpeedSeconds = 20;
};
