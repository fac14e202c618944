#pragma once

#include "app/drives/strip/DriveRecord.h"

#include <QString>
#include <QUrl>

namespace hvapp {

// The maker's pages the main window links to: the four Home links (store, support, contact, user
// manual; doLink) and the virtual-CD page's firmware-updater link (doDowloadFirmwareUpdater).
// Every query value is escaped; only an https address on the products or support host opens, in
// the user's browser. No reachability check is made. Main thread only.
class WebLinks {
public:
    struct Values {
        QString language2;   // the user's two-letter language code
        QString language3;   // its three-letter code, lower case
        QString version;     // the application's short version
        QString system;      // "OSX" and the system version
        QString productId;   // the target's product id (empty: none)
        QString serial;      // the target's serial number (empty: none)
    };

    // Home link rows: 0 store, 1 support, 2 contact, 3 user manual.
    static Values currentValues(const DriveRecordPtr &target);
    static QUrl storeAddress(const QString &productsHost, const Values &values);
    static QUrl userManualAddress(const QString &productsHost);
    // The support ("home") or contact page; "&product=" with a product id, then "&serial=" with a
    // serial number.
    static QUrl supportAddress(const QString &supportHost, const Values &values, bool contact);
    // The address of a Home link row (any row but 1 to 3 is the store), from the settings.
    static QUrl linkAddress(int row, const Values &values);

    // Opens the address when it is an https address on the products or support host; false
    // (logged) otherwise.
    static bool open(const QUrl &address);
    static void doLink(int row, const DriveRecordPtr &target);
    static void doDowloadFirmwareUpdater();
};

} // namespace hvapp
