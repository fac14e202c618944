#pragma once

class KVInfoController;

namespace hvapp {

// The drive part of the window controllers (BaseWindowController derives from it): the security
// state of the inventory's target drive, and the log of the state the unlock flow read last.
// Main thread only.
class BWCCat_Device {
public:
    virtual ~BWCCat_Device() = default;

    // The security state of the inventory's target record (EcoSystemController::targetVolume()),
    // named by its "deviceSerialNumber", as Util::encryptionStatusForBDSName answers it; -1 when
    // the target or its serial is missing (nothing sent) or there is no drive client.
    int targetEncryptionStatus();
    // Logs Util::interpretSecurityState(fSecurityState()).
    void reportSecurityState() const;

    int fSecurityState() const { return _fSecurityState; }
    void setFSecurityState(int state) { _fSecurityState = state; }

protected:
    // The drive client the requests go to: the process's (KVInfoController::shared()).
    virtual KVInfoController *driveClient();

private:
    int _fSecurityState = -1;
};

} // namespace hvapp
