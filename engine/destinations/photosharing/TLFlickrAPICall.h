#pragma once

#include "engine/destinations/photosharing/TLFlickrContext.h"

#include <QByteArray>
#include <QLatin1StringView>
#include <QString>
#include <QVariantMap>

#include <optional>
#include <utility>
#include <vector>

inline constexpr QLatin1StringView TLFlickrRequestParameterName{"parameterName"};
inline constexpr QLatin1StringView TLFlickrRequestParameterValue{"parameterValue"};

// One call of the photo-sharing site's REST API: a method name, parameters in the order they
// were added, and the shared secret that signs it (unsigned without one). callSynchronous()
// sends it as an HTTP GET to the context's REST end point and keeps the answer.
//
// Safe forms: every name and value is percent-escaped on its own in the request URL while the
// signature is computed over the values as they are; answers are read without a document type
// (a DOCTYPE, and with it any entity, is refused) so nothing is expanded or fetched; tokens
// never reach a log.
//
// Not thread-safe: one thread uses a call. Nothing raises: failures give no answer.
class TLFlickrAPICall {
public:
    using Parameters = std::vector<std::pair<QString, QString>>;

    explicit TLFlickrAPICall(const TLFlickrContext &context) : _context(context) {}

    const QString &methodName() const { return _methodName; }
    void setMethodName(const QString &methodName) { _methodName = methodName; }
    const QString &sharedSecret() const { return _sharedSecret; }
    void setSharedSecret(const QString &sharedSecret) { _sharedSecret = sharedSecret; }
    void addParameter(const QString &name, const QString &value) { _parameters.emplace_back(name, value); }
    // The value of the first parameter with that name; null when none.
    QString valueForParameter(const QString &name) const;
    const Parameters &parameters() const { return _parameters; }

    // Sends the call and keeps its answer in place of the previous one.
    void callSynchronous();
    // The kept answer's root element in dictionary form; empty without an answer.
    QVariantMap response() const { return _response.value_or(QVariantMap()); }
    // The request URL, signed when there is a secret; nothing is sent.
    QString query() const;

    // MD5 of the secret followed by every name and value, sorted by name (case-sensitive), as
    // 32 lower-case hexadecimal digits.
    static QString signatureForParameters(const Parameters &parameters, const QString &sharedSecret);
    static QString queryWithMethodName(const QString &endPoint, const QString &methodName, const Parameters &parameters,
                                       const QString &sharedSecret);
    static QString MD5sum(const QString &text);
    // The root element of an XML answer in dictionary form (TLFlickrAnswer); nothing when the
    // body is not well-formed XML or carries a document type.
    static std::optional<QVariantMap> dictionaryFromXML(const QByteArray &body);
    // "image/jpeg", "image/png", "image/gif" or "image/tiff" by the path's extension in lower
    // case; null for any other.
    static QString httpPostContentTypeForFile(const QString &path);
    // "_msg" of the first "err" when "_stat" is "fail"; null otherwise.
    static QString errorMessageFromDictionary(const QVariantMap &answer);
    // The login page address with the signed "api_key", "perms" and "frob".
    static QString loginURLWithAccessPermission(const QString &loginPage, const QString &permission, const QString &frob,
                                                const QString &apiKey, const QString &sharedSecret);

    // Performs an HTTP GET of the URL with the context's time-outs; the body, or nothing on a
    // transport failure.
    static std::optional<QByteArray> httpGet(const QString &url, const TLFlickrContext &context);

private:
    TLFlickrContext _context;
    QString _methodName;
    Parameters _parameters;
    QString _sharedSecret;
    std::optional<QVariantMap> _response;
};
