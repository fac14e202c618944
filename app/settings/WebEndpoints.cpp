/*
 * Turns host settings into https addresses and tells whether an address belongs to such a setting.
 * siteAddress is the one gate: hostName, isOnHost and address go through it, so a setting it
 * rejects gives an empty result or no match in each of them. The functions keep no state.
 */
#include "app/settings/WebEndpoints.h"

#include "platform/ui/MainBundle.h"

namespace hvapp::WebEndpoints {

QString setting(const char *key)
{
    return platform::ui::MainBundle::infoString(QString::fromLatin1(key)).trimmed();
}

QUrl siteAddress(const QString &hostSetting)
{
    if (hostSetting.isEmpty())
        return {};
    const QUrl url(QStringLiteral("https://") + hostSetting, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || !url.path().isEmpty()
        || url.hasQuery() || url.hasFragment())
        return {};
    // Nothing but the host and the port may have been given.
    const QString rebuilt = url.port() == -1 ? url.host(QUrl::FullyEncoded)
                                             : url.host(QUrl::FullyEncoded) + QLatin1Char(':') + QString::number(url.port());
    if (rebuilt.compare(hostSetting, Qt::CaseInsensitive) != 0)
        return {};
    return url;
}

QString hostName(const QString &hostSetting)
{
    const QUrl url = siteAddress(hostSetting);
    return url.isEmpty() ? QString() : url.host();
}

bool isOnHost(const QUrl &url, const QString &hostSetting)
{
    const QUrl site = siteAddress(hostSetting);
    if (site.isEmpty() || !url.isValid() || url.scheme() != QLatin1String("https") || !url.userInfo().isEmpty())
        return false;
    return url.host() == site.host() && url.port(443) == site.port(443);
}

QString escaped(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QUrl address(const QString &hostSetting, const QString &path, const QString &escapedQuery)
{
    QUrl url = siteAddress(hostSetting);
    if (url.isEmpty())
        return {};
    url.setPath(path, QUrl::StrictMode);
    url.setQuery(escapedQuery, QUrl::StrictMode);
    return url.isValid() ? url : QUrl();
}

} // namespace hvapp::WebEndpoints
