#pragma once

#include <QString>
#include <QUrl>

namespace hvapp {

// The maker's web endpoints, settings of the application's Info.plist: each a host name with an
// optional port ("www.example.com", "127.0.0.1:8443"), always spoken to over https. An empty or
// malformed setting gives no address, so no request is made. Thread-safe.
namespace WebEndpoints {

inline constexpr const char *kProductSiteHost = "HVProductSiteHost";
inline constexpr const char *kSupportSiteHost = "HVSupportSiteHost";
inline constexpr const char *kRegistrationSiteHost = "HVRegistrationSiteHost";
inline constexpr const char *kUpdateReachabilityHost = "HVUpdateReachabilityHost";
inline constexpr const char *kRegistrationReachabilityHost = "HVRegistrationReachabilityHost";
// The certificate authorities the requests trust, a PEM file (absent or empty: the system's).
inline constexpr const char *kCertificateAuthorityFile = "HVCertificateAuthorityFile";

// The setting, trimmed; empty when absent.
QString setting(const char *key);
// "https://<host[:port]>" with no path, or an empty address when the setting is empty or is not
// exactly a host with an optional port.
QUrl siteAddress(const QString &hostSetting);
// The host name alone (without the port), or empty like siteAddress.
QString hostName(const QString &hostSetting);
// Whether the address is an https address on the setting's host and port, without user
// information. An empty setting matches nothing.
bool isOnHost(const QUrl &url, const QString &hostSetting);
// A query value percent-escaped as one component (UTF-8; only unreserved characters stay).
QString escaped(const QString &value);
// The site's address with that path and a query already escaped value by value; empty when the
// setting gives no address.
QUrl address(const QString &hostSetting, const QString &path, const QString &escapedQuery);

} // namespace WebEndpoints

} // namespace hvapp
