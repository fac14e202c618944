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

    // The maker's drive "hvsimdisk1" with its virtual CD "hvsimcd1" and one volume, "Backup".
    void addDrive();
    // The drive service's attach properties of the drive addDrive() makes.
    static QStringList driveAttachment();
    // Where the drive's volume is mounted.
    QString volume() const;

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

    QString _folder;
    QString _root;
    QString _error;
    std::optional<testsupport::SimulatedDriveSystem> _machine;
    QStringList _mounted;
    // Unmounted after the mounts above (the members go after the destructor's body).
    std::optional<testsupport::LoopVolume> _volume;
};

} // namespace e2e
