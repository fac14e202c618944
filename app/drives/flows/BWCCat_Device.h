#pragma once

#include <QString>
#include <QStringList>

class KVInfoController;
class QAbstractButton;

namespace hvapp {

class DriveImageView;

// The drive part of the window controllers (BaseWindowController derives from it): the security
// state of the inventory's target drive and the log of the state the unlock flow read last; the
// target's large picture, which follows its model, its label display mode and whether a password
// is set, and its preview while the reversed-label box is toggled; and where backups of the
// target go, by the way the application was started. Main thread only.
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

    // From the inventory's target: fPid (its "productid"), fProductIndex (its model index, 0
    // unknown) and the picture view's image (Util::largeDiskImageName: reversed when the drive's
    // label display runs inverted, a failed request counting as normal; locked when the security
    // state is 1, 2 or 6); the picture view's text is hidden and its image view gets no frame.
    // Without a target nothing changes. A model index above 9 leaves the picture as it is.
    void pickDiskImage();
    // The picture for the current fProductIndex with the reversed state from the check box (on:
    // reversed) and the security state asked again; nothing is sent to the drive, and fPid,
    // fProductIndex, the text and the frame stay.
    void doInvertLabel(QAbstractButton *sender);
    // Where the target's backups go: (mount path, first path part), or empty when there is none.
    // Started from a maker drive's virtual CD whose drive has a mounted volume: that volume's
    // mount point twice, and it becomes the target. Else with a target: its mount point twice.
    // Else from the root file system: the first unlocked maker volume becomes the target and its
    // mount point is used twice; without one, "/" and the folder that holds the application.
    // From another volume: the unlocked maker volume found (or none) becomes the target; its mount
    // point twice, else the mount point of the volume the application is on and the application's
    // folder. A record without a mount point gives no location (a path that does not exist would
    // read as a place to back up to).
    QStringList selectBackupLocation();

    QString fPid() const { return _fPid; }
    unsigned fProductIndex() const { return _fProductIndex; }
    DriveImageView *fDiskImageView() const { return _fDiskImageView; }
    void setFDiskImageView(DriveImageView *view) { _fDiskImageView = view; }
    QAbstractButton *invertLabelCB() const { return _invertLabelCB; }
    void setInvertLabelCB(QAbstractButton *box) { _invertLabelCB = box; }

protected:
    // The drive client the requests go to: the process's (KVInfoController::shared()).
    virtual KVInfoController *driveClient();

private:
    // The table's picture; `noFrame` also takes the image view's frame away.
    void showLargeImage(bool reversed, bool noFrame);

    int _fSecurityState = -1;
    QString _fPid;
    unsigned _fProductIndex = 0;
    DriveImageView *_fDiskImageView = nullptr; // the screen's
    QAbstractButton *_invertLabelCB = nullptr; // the label page's
};

} // namespace hvapp
