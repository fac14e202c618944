/*
 * Builds, signs and sends calls to the photo-sharing site and turns its XML answers into nested
 * dictionaries. A call goes from query(), which joins the stored method and parameters into a URL,
 * through httpGet() to dictionaryFromXML(), whose result is kept as the response. The static
 * helpers keep no state, so the login address uses the same signature code.
 */
#include "engine/destinations/photosharing/TLFlickrAPICall.h"

#include "engine/destinations/photosharing/TLFlickrAnswer.h"
#include "engine/destinations/http/TLHTTPTransfer.h"
#include "platform/core/Logger.h"
#include "platform/core/PathAlgebra.h"

#include <QCryptographicHash>
#include <QUrl>
#include <QXmlStreamReader>

#include <algorithm>

namespace {

QString escapedParameter(const QString &text)
{
    // The escaped form is pure ASCII, so reading it as Latin-1 loses nothing.
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// Reads one element (the reader stands on its start) and its children into dictionary form.
QVariantMap readAnswerElement(QXmlStreamReader &reader)
{
    QVariantMap element;
    QString text; // the parts of the element's own text, joined
    // The underscore keeps an attribute apart from a child element of the same name.
    for (const QXmlStreamAttribute &attribute : reader.attributes())
        element.insert(QLatin1Char('_') + attribute.name().toString(), attribute.value().toString());
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const QString name = reader.name().toString();
            // Children are kept in a list even when there is one, so repeated elements add up. For
            // example, <rsp stat="ok"><id>7</id></rsp> becomes "_stat" = "ok" and "id" = a list of
            // one dictionary with "_" = "7".
            QVariantList children = element.value(name).toList();
            // The nested call consumes the child's end tag, so the next end tag seen here is this
            // element's own.
            children.append(readAnswerElement(reader));
            element.insert(name, children);
        } else if (token == QXmlStreamReader::Characters) {
            text += reader.text();
        } else if (token == QXmlStreamReader::EndElement || token == QXmlStreamReader::DTD
                   || token == QXmlStreamReader::EntityReference || token == QXmlStreamReader::Invalid) {
            // Leaves the loop with the token still current, so that dictionaryFromXML() can tell a
            // proper end from a broken one.
            break;
        }
    }
    // Drops the white space between child elements; other text is kept untrimmed.
    if (!text.trimmed().isEmpty())
        element.insert(QStringLiteral("_"), text);
    return element;
}

} // namespace

QString TLFlickrAPICall::valueForParameter(const QString &name) const
{
    for (const auto &[key, value] : _parameters) {
        if (key == name)
            return value;
    }
    return QString();
}

QString TLFlickrAPICall::MD5sum(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

QString TLFlickrAPICall::signatureForParameters(const Parameters &parameters, const QString &sharedSecret)
{
    // Sorts a copy, because the URL keeps the parameters in the order they were added.
    Parameters sorted = parameters;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QString text = sharedSecret;
    // No separators are put in: secret "S" with b=2 and a=1 gives the MD5 of "Sa1b2".
    for (const auto &[name, value] : sorted)
        text += name + value;
    return MD5sum(text);
}

QString TLFlickrAPICall::queryWithMethodName(const QString &endPoint, const QString &methodName, const Parameters &parameters,
                                             const QString &sharedSecret)
{
    QString url = endPoint + QStringLiteral("?method=") + escapedParameter(methodName);
    for (const auto &[name, value] : parameters)
        url += QLatin1Char('&') + escapedParameter(name) + QLatin1Char('=') + escapedParameter(value);
    if (!sharedSecret.isNull()) {
        Parameters signedPairs = parameters;
        // The method stands in the URL apart from the parameters but has to be covered by the
        // signature like them.
        signedPairs.emplace_back(QStringLiteral("method"), methodName);
        url += QStringLiteral("&api_sig=") + signatureForParameters(signedPairs, sharedSecret);
    }
    return url;
}

QString TLFlickrAPICall::query() const
{
    return queryWithMethodName(_context.RESTEndPointURL(), _methodName, _parameters, _sharedSecret);
}

QString TLFlickrAPICall::loginURLWithAccessPermission(const QString &loginPage, const QString &permission, const QString &frob,
                                                      const QString &apiKey, const QString &sharedSecret)
{
    const Parameters pairs{{QStringLiteral("api_key"), apiKey}, {QStringLiteral("perms"), permission}, {QStringLiteral("frob"), frob}};
    // All four values go into one arg() call, which replaces the markers in a single pass. With
    // chained calls, a "%20" in an escaped value could be taken for a marker.
    return loginPage + QStringLiteral("?api_key=%1&perms=%2&frob=%3&api_sig=%4")
                           .arg(escapedParameter(apiKey), escapedParameter(permission), escapedParameter(frob),
                                signatureForParameters(pairs, sharedSecret));
}

std::optional<QVariantMap> TLFlickrAPICall::dictionaryFromXML(const QByteArray &body)
{
    QXmlStreamReader reader(body);
    // With this off, a prefix that was never declared is not an error.
    reader.setNamespaceProcessing(false);
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::DTD || token == QXmlStreamReader::EntityReference)
            return std::nullopt; // no document types: nothing is expanded or fetched
        if (token == QXmlStreamReader::StartElement) {
            QVariantMap root = readAnswerElement(reader);
            // Any other token means that the root element broke off before its end tag.
            if (reader.tokenType() != QXmlStreamReader::EndElement)
                return std::nullopt;
            // Reads on to the end, so that a fault after the root element also refuses the answer.
            while (!reader.atEnd() && !reader.hasError())
                reader.readNext();
            if (reader.hasError())
                return std::nullopt;
            return root;
        }
    }
    return std::nullopt;
}

QString TLFlickrAPICall::httpPostContentTypeForFile(const QString &path)
{
    const QString extension = platform::path::pathExtension(path).toLower();
    if (extension == u"jpg" || extension == u"jpeg")
        return QStringLiteral("image/jpeg");
    if (extension == u"png")
        return QStringLiteral("image/png");
    if (extension == u"gif")
        return QStringLiteral("image/gif");
    if (extension == u"tif" || extension == u"tiff")
        return QStringLiteral("image/tiff");
    return QString();
}

QString TLFlickrAPICall::errorMessageFromDictionary(const QVariantMap &answer)
{
    // Both the "fail" status and an "err" element are needed for a message.
    if (TLFlickrAnswer::attribute(answer, QStringLiteral("stat")) != u"fail" || !TLFlickrAnswer::has(answer, QStringLiteral("err")))
        return QString();
    return TLFlickrAnswer::attribute(TLFlickrAnswer::first(answer, QStringLiteral("err")), QStringLiteral("msg"));
}

std::optional<QByteArray> TLFlickrAPICall::httpGet(const QString &url, const TLFlickrContext &context)
{
    TLHTTPTransfer transfer;
    return transfer.get(url, context.lowSpeedSeconds());
}

void TLFlickrAPICall::callSynchronous()
{
    // Cleared first, so a failed call does not leave the previous answer in place.
    _response.reset();
    const std::optional<QByteArray> body = httpGet(query(), _context);
    if (!body) {
        // Logs the method name only, since the URL carries the parameters and the signature.
        KLOG_INFO(QStringLiteral("error occured when sending request to flickr - %1").arg(_methodName));
        return;
    }
    // A body that cannot be parsed also leaves no response, but without a log line.
    _response = dictionaryFromXML(*body);
}
