#pragma once

#include <QImage>
#include <QString>

class KVInfoController;

namespace hvui {
class HVHelpViewController;
}

namespace hvapp {

// The drive inventory's class-wide helpers: the security state of any drive by its serial number
// and its log text, and the volume scan with its target selection. Main thread only.
class Util {
public:
    // The security state of the drive with this serial number, asked of the process's drive
    // client (KVInfoController::shared()): 0 no password, 1 locked, 2 unlocked, 6 out of unlock
    // attempts, 7 no data key, any other value of the drive's passed on (logged as unknown). -1
    // (not available) for an empty serial (nothing sent), no client, a failed exchange or a drive
    // that answered with an error; a security error plays "Sosumi" (too many attempts, 0x80) or
    // "Basso" (authentication failed, 0x40 and 0x81).
    static int encryptionStatusForBDSName(const QString &serialNumber);
    // The same with the given client (null: -1).
    static int encryptionStatusWithClient(KVInfoController *client, const QString &serialNumber);
    // The log text of a state ("Security state returned as ...").
    static QString interpretSecurityState(int state);

    // Scans the mounted volumes into the shared inventory (EcoSystemController), lets it choose
    // its target, and answers the target's "bsdname" (empty when there is none).
    static QString bsdNameFromVolume();
    // The model index (1 to 9 in the kit's model table, 0 unknown) of the shared inventory's
    // target's "productid"; 0 without a target.
    static unsigned targetDeviceProductIndex();
    // The name of the drive's large picture (425 × 321) for a model index, whether its label runs
    // reversed and whether a password is set (security state 1, 2 or 6). Empty above 9: the
    // picture stays as it is.
    static QString largeDiskImageName(unsigned productIndex, bool reversed, bool passwordSet);
    static bool passwordSet(int securityState) { return securityState == 1 || securityState == 2 || securityState == 6; }
    // The large picture of that name from the application's resources (null when there is none).
    static QImage largeDiskImage(const QString &name);

    // The application's one help window, made at the first call with the shared inventory's
    // target record of that moment and kept for the rest of the process (it does not follow later
    // targets). Null while its interface cannot be loaded (the next call tries again).
    static hvui::HVHelpViewController *helpViewController();
};

} // namespace hvapp
