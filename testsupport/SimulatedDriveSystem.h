#pragma once

#include "platform/fs/DiskWatcher.h"
#include "platform/fs/SystemRoots.h"
#include "testsupport/FakeDiskWatcher.h"
#include "testsupport/SysfsFixture.h"

#include <QList>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>

namespace testsupport {

// The machine a drive inventory scans, for tests beside the real drive service's simulated drives:
// a sysfs tree, a mountinfo file and udev's label links under `folder`, installed as the process's
// SystemRoots, and a FakeDiskWatcher installed as the process's disk watcher, for the object's
// lifetime. Volumes are mounted at real folders under `folder`/media.
//
// - The machine's own disk: an internal SATA disk "sda" whose partition "sda2" is mounted on "/".
// - Per simulated drive (the names HVDMSimControl attached it with): a USB device with the maker's
//   vendor id and the drive's product id; a disk unit (INQUIRY model "Roamcase …" or
//   "Deskvault …") holding the disk and one partition per volume ("<disk>s1", "<disk>s2", ...);
//   a virtual-CD unit ("Virtual CD", type 5) holding the CD's medium, mounted when asked.
// - Other disks: a USB stick of another maker, an optical disc in an internal drive.
// Each mount and unmount is reported by the watcher. Failures fail the current test. Main thread.
class SimulatedDriveSystem {
public:
    struct Volume {
        QString label;     // the file system's label; empty: none
        QString mountName; // the mount point's last component; empty: the label
        bool readOnly = false; // mounted read-only ("ro")
    };
    struct Drive {
        QString disk;               // "hvsimdisk1"
        QString cd;                 // "hvsimcd1"; empty: no virtual CD
        QString productId = QStringLiteral("0B01"); // four hex digits
        QString model = QStringLiteral("Roamcase Corva");
        QList<Volume> volumes;
        bool cdMounted = true;
        bool cdReadOnly = false; // the CD's file system mounted read-only ("ro")
        QString cdLabel = QStringLiteral("Kestrove");
    };

    explicit SimulatedDriveSystem(QString folder, QString rootLabel = QStringLiteral("System Disk"));
    ~SimulatedDriveSystem();
    SimulatedDriveSystem(const SimulatedDriveSystem &) = delete;
    SimulatedDriveSystem &operator=(const SimulatedDriveSystem &) = delete;

    // Plugs the drive's units in and mounts its volumes (and its CD when asked).
    void addDrive(const Drive &drive);
    // Unmounts every volume of the drive and takes its units away.
    void removeDrive(const QString &disk);
    // Unmounts or mounts one volume by its node name ("hvsimdisk1s1").
    void unmount(const QString &node);
    // A disk of another maker on USB with one mounted partition ("sdc1"), or an optical disc in
    // an internal drive ("sr0"); mounted under the given name.
    void addOtherUsbDisk(const QString &disk, const QString &mountName, const QString &productId = QStringLiteral("1234"));
    void addOpticalDisc(const QString &disk, const QString &mountName);

    // Where a volume of that node is mounted; empty when it is not.
    QString mountPointOf(const QString &node) const;
    platform::fs::SystemRoots roots() const { return _roots; }
    FakeDiskWatcher &watcher() { return *_watcher; }
    SysfsFixture &sysfs() { return _sysfs; }

private:
    struct Mount {
        QString node;
        unsigned major = 0;
        unsigned minor = 0;
        QString mountPoint;
        QString fsType;
        bool readOnly = false;
    };
    QString usbDevice(const QString &productId, const QString &vendorId);
    QString scsiUnit(const QString &parent, const QString &model, int type);
    void mount(const QString &node, unsigned major, unsigned minor, const QString &mountName, const QString &label,
               const QString &fsType = QStringLiteral("ext4"), bool readOnly = false);
    void writeMountInfo() const;

    QString _folder;
    SysfsFixture _sysfs;
    platform::fs::SystemRoots _roots;
    std::shared_ptr<FakeDiskWatcher> _watcher;
    std::optional<platform::fs::ScopedSystemRoots> _scopedRoots;
    std::optional<platform::fs::ScopedDiskWatcher> _scopedWatcher;
    QList<Mount> _mounts;
    QMap<QString, std::pair<unsigned, unsigned>> _devices; // node -> major:minor
    QMap<QString, QString> _driveUsb;                      // disk -> its USB device folder
    QMap<QString, QStringList> _driveNodes;                // disk -> its nodes (partitions, CD)
    int _nextPort = 1;
    unsigned _nextMinor = 32;
};

} // namespace testsupport
