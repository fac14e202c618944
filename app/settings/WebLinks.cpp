/*
 * Builds the addresses of the web links from the settings, the user's language and the target
 * drive's record, and opens them in the browser. doLink runs the whole path: currentValues gathers
 * the values, linkAddress picks the site and the query by row, and open hands the address to the
 * system only after matching it against the two configured hosts. The address builders open
 * nothing, so an address can be made and compared without a browser.
 */
#include "app/settings/WebLinks.h"

#include "app/settings/WebEndpoints.h"
#include "platform/core/Logger.h"
#include "platform/ui/MainBundle.h"
#include "uikit/HVStaticMethods.h"

#include <QDesktopServices>

namespace hvapp {

using WebEndpoints::escaped;

WebLinks::Values WebLinks::currentValues(const DriveRecordPtr &target)
{
    Values values;
    values.language2 = platform::ui::MainBundle::preferredLanguage();
    values.language3 = hvui::HVStaticMethods::threeLetterCodeForLanguageCode(values.language2).toLower();
    QString version = platform::ui::MainBundle::infoString(QStringLiteral("CFBundleShortVersionString"));
    // The prefix is 13 characters long, so "HV Kestrove v2.1" becomes "2.1". A version without it
    // is used whole.
    if (version.startsWith(QStringLiteral("HV Kestrove v")))
        version = version.mid(13);
    values.version = version;
    values.system = QStringLiteral("OSX") + hvui::HVStaticMethods::operatingSystem();
    // Without a target both stay empty, and supportAddress then leaves their query items out.
    if (target) {
        values.productId = target->string(RecordKey::productid());
        values.serial = target->string(RecordKey::serial());
    }
    return values;
}

QUrl WebLinks::storeAddress(const QString &productsHost, const Values &values)
{
    return WebEndpoints::address(productsHost, QStringLiteral("/"),
                                 QStringLiteral("id=hvkestrove&type=store&lang=") + escaped(values.language2));
}

QUrl WebLinks::userManualAddress(const QString &productsHost)
{
    return WebEndpoints::address(productsHost, QStringLiteral("/"), QStringLiteral("id=hvkestrove&type=um"));
}

QUrl WebLinks::supportAddress(const QString &supportHost, const Values &values, bool contact)
{
    // Each value is escaped before it is joined, so a "&" inside a version arrives as "%26" and
    // cannot start another item.
    QString query = QStringLiteral("stype=") + (contact ? QStringLiteral("contact") : QStringLiteral("home"))
                    + QStringLiteral("&swlang=") + escaped(values.language3) + QStringLiteral("&ver=") + escaped(values.version)
                    + QStringLiteral("&os=") + escaped(values.system);
    if (!values.productId.isEmpty())
        query += QStringLiteral("&product=") + escaped(values.productId);
    if (!values.serial.isEmpty())
        query += QStringLiteral("&serial=") + escaped(values.serial);
    return WebEndpoints::address(supportHost, QStringLiteral("/kestrove/"), query);
}

QUrl WebLinks::linkAddress(int row, const Values &values)
{
    const QString products = WebEndpoints::setting(WebEndpoints::kProductSiteHost);
    const QString support = WebEndpoints::setting(WebEndpoints::kSupportSiteHost);
    switch (row) {
    case 1: return supportAddress(support, values, false);
    case 2: return supportAddress(support, values, true);
    case 3: return userManualAddress(products);
    default: return storeAddress(products, values);
    }
}

bool WebLinks::open(const QUrl &address)
{
    // An empty address, as the builders give for an unset host, matches neither site and ends here
    // too.
    if (!WebEndpoints::isOnHost(address, WebEndpoints::setting(WebEndpoints::kProductSiteHost))
        && !WebEndpoints::isOnHost(address, WebEndpoints::setting(WebEndpoints::kSupportSiteHost))) {
        KLOG_INFO(QStringLiteral("<FrontParlorController> doLink:> no site set for this link; nothing opened"));
        return false;
    }
    return QDesktopServices::openUrl(address);
}

void WebLinks::doLink(int row, const DriveRecordPtr &target) { open(linkAddress(row, currentValues(target))); }

void WebLinks::doDowloadFirmwareUpdater()
{
    // The same address as Home link row 3.
    open(userManualAddress(WebEndpoints::setting(WebEndpoints::kProductSiteHost)));
}

} // namespace hvapp
