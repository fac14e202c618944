#pragma once

#include "testsupport/LoopVolume.h"
#include "testsupport/SimulatedDriveSystem.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace e2e {

// The machine as the application's own process sees it, for a walk that needs a drive or the
// privileged installer. The application runs in a private mount namespace (root only) where:
// - a simulated machine's sysfs tree is bound over /sys, so the drive inventory finds the maker's
//   USB drive with its disk and virtual CD units;
// - the drive's volume and CD are real mounts, made before the namespace (so the daemon sees
//   them too): the volume a loop-mounted ext4 image whose loop device the sysfs tree gives to the
//   drive's partition; the CD a read-only tmpfs whose source names its node ("/dev/hvsimcd1"),
//   which the inventory looks up by name in that tree;
// - a read-only overlay on /usr/bin adds a pkexec stand-in. It runs the program it is given as
//   root, with a recording systemctl and udevadm first on PATH; a program named by its installed
//   path ("/opt/hvkestrove/...") runs from under the root prefix.
// Mounts are undone at destruction.
class ApplicationMachine {
public:
    // folder: a scratch folder of the test's; root: the suite's root prefix.
    ApplicationMachine(const QString &folder, const QString &root);
    ~ApplicationMachine();
    ApplicationMachine(const ApplicationMachine &) = delete;
    ApplicationMachine &operator=(const ApplicationMachine &) = delete;

    // Empty when the machine is ready; else why not (not root, a mount refused).
    QString error() const { return _error; }

    // A model of the maker's drives: its USB product id as sysfs shows it, its name, and its row
    // and firmware in the drive service's table, with more attach fields ("selftest=8,600").
    struct DriveModel {
        QString productId;
        QString name;
        QString row;
        QString firmware;
        QStringList moreFields;
    };
    // The portable "Roamcase Corva", without a label display.
    static DriveModel portableDrive();
    // The "Deskvault Zenthe", with a label display; its firmware can hide the virtual CD.
    static DriveModel labelDrive();

    // The maker's drive "hvsimdisk1" with its virtual CD "hvsimcd1" and one volume, "Backup".
    void addDrive();
    void addDrive(const DriveModel &model);
    // The drive service's attach properties of the drive addDrive() makes.
    static QStringList driveAttachment();
    static QStringList driveAttachment(const DriveModel &model);
    // Where the drive's volume is mounted.
    QString volume() const;

    // The drive locked, as the computer of a program started with launcherArguments() (pid) sees
    // it: its units gone from sysfs and its volume unmounted in that program's mount namespace
    // (the daemon's stays). bringDriveBack() undoes both, as the unlocked disk appears again.
    void takeDriveAway(qint64 pid);
    void bringDriveBack(qint64 pid);

    // The program and arguments that start `program` inside the namespace (as the same process).
    QString launcher() const { return QStringLiteral("unshare"); }
    QStringList launcherArguments(const QString &program) const;
    // As launcherArguments, with the root prefix's /opt bound over /opt as well, so the installed
    // programs are at their own paths there: a copy of one, run elsewhere, finds the installed
    // frameworks folder by its absolute path.
    QStringList launcherArgumentsWithPrograms(const QString &program) const;

    // The calls the recording systemctl and udevadm saw, as "systemctl enable -- x.service".
    QStringList toolCalls() const;
    // What the programs pkexec started wrote on their standard error.
    QString pkexecErrors() const;
    // How often pkexec was started.
    int pkexecStarts() const;

private:
    bool run(const QString &program, const QStringList &arguments);
    void mountTmpfs(const QString &source, const QString &folder, bool readOnly);
    // The sysfs tree gives the volume's loop device numbers to the drive's partition.
    void linkVolume();

    QString _folder;
    QString _root;
    QString _error;
    std::optional<testsupport::SimulatedDriveSystem> _machine;
    QStringList _mounted;
    DriveModel _model;
    QString _awayVolume; // while the drive is taken away
    // Unmounted after the mounts above (the members go after the destructor's body).
    std::optional<testsupport::LoopVolume> _volume;
};

} // namespace e2e
