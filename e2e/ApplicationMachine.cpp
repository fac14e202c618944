/*
 * Builds a simulated computer in a scratch folder, plus the command line that shows it to one
 * program. As root, the constructor writes the fake programs and makes the machine that the other
 * steps work on. addDrive() then mounts the drive's volume and CD, which has to happen before the
 * program starts, because its private namespace takes no later mounts from here. The fake programs
 * log into the scratch folder, and the last three methods read those logs back.
 */
#include "e2e/ApplicationMachine.h"

#include "helper-tool/tests/FakePrograms.h"

#include <QDir>
#include <QJsonArray>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace e2e {

namespace {
// The pkexec stand-in: it starts its program as pkexec would (PKEXEC_UID set), with the recording
// tools first on PATH; a program named by its installed path runs from under the root prefix.
QByteArray pkexecScript(const QString &folder, const QString &tools)
{
    // Each start appends one line to pkexec-starts, which pkexecStarts() counts. The two-argument
    // arg() fills both places in one pass, so a "%2" inside the folder's own path would stay as it
    // is.
    return QStringLiteral("#!/bin/sh\necho start >> '%1/pkexec-starts'\nprogram=\"$1\"; shift\n"
                          "[ -e \"$program\" ] || program=\"$HVKESTROVE_ROOT$program\"\n"
                          "PKEXEC_UID=$(id -u) PATH='%2':/usr/bin:/bin exec \"$program\" \"$@\" 2>>'%1/pkexec-errors'\n")
        .arg(folder, tools)
        .toUtf8();
}
} // namespace

ApplicationMachine::ApplicationMachine(const QString &folder, const QString &root) : _folder(folder), _root(root)
{
    // Without root _machine stays empty, and addDrive(), takeDriveAway() and bringDriveBack() do
    // nothing.
    if (::geteuid() != 0) {
        _error = QStringLiteral("the application's mount namespace and the volumes' mounts need root");
        return;
    }
    const QString tools = _folder + QStringLiteral("/tools");
    helpertool::fakes::writeProgram(tools, QStringLiteral("systemctl"), helpertool::fakes::kRecordingSystemctl);
    helpertool::fakes::writeProgram(tools, QStringLiteral("udevadm"), helpertool::fakes::kRecordingSystemctl);
    // pkexec gets a folder of its own because launcherArguments() lays that whole folder over
    // /usr/bin; the recording tools must not appear there.
    helpertool::fakes::writeProgram(_folder + QStringLiteral("/pkexec"), QStringLiteral("pkexec"), pkexecScript(_folder, tools));
    _machine.emplace(_folder + QStringLiteral("/machine"));
}

ApplicationMachine::~ApplicationMachine()
{
    // Newest mount first. The lazy unmount detaches a folder even while a program still has files
    // open in it.
    for (auto it = _mounted.crbegin(); it != _mounted.crend(); ++it)
        run(QStringLiteral("umount"), {QStringLiteral("-l"), *it});
}

bool ApplicationMachine::run(const QString &program, const QStringList &arguments)
{
    return testsupport::LoopVolume::run(program, arguments, &_error);
}

void ApplicationMachine::mountTmpfs(const QString &source, const QString &folder, bool readOnly)
{
    QString options = QStringLiteral("size=256m,mode=0755");
    if (readOnly)
        options += QStringLiteral(",ro");
    // Only a mount that succeeded is listed, so the destructor never unmounts a folder this object
    // did not mount.
    if (run(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"), options, source, folder}))
        _mounted << folder;
}

ApplicationMachine::DriveModel ApplicationMachine::portableDrive()
{
    // The two ids go different ways: "0B01" to the simulated sysfs through addDrive(), "B1" to the
    // drive service as "product=B1" through driveAttachment().
    return {QStringLiteral("0B01"), QStringLiteral("Roamcase Corva"), QStringLiteral("B1"), QStringLiteral("0x1031"), {}};
}

ApplicationMachine::DriveModel ApplicationMachine::labelDrive()
{
    return {QStringLiteral("0A02"), QStringLiteral("Deskvault Zenthe"), QStringLiteral("A2"), QStringLiteral("0x1040"), {}};
}

void ApplicationMachine::addDrive() { addDrive(portableDrive()); }

void ApplicationMachine::addDrive(const DriveModel &model)
{
    if (!_machine)
        return;
    // Kept so that bringDriveBack() can add the same model again.
    _model = model;
    _machine->addDrive({QStringLiteral("hvsimdisk1"), QStringLiteral("hvsimcd1"), model.productId, model.name, {{QStringLiteral("Backup"), {}}}});
    // The volume: a small ext4 file system loop-mounted there, which the daemon's disk watcher
    // lists; the simulated sysfs gives its loop device's numbers to the drive's partition.
    _volume.emplace(_folder + QStringLiteral("/volume.img"), volume(), qint64(64) << 20);
    if (!_volume->isMounted()) {
        _error = _volume->error();
        return;
    }
    linkVolume();
    mountTmpfs(QStringLiteral("/dev/hvsimcd1"), _machine->mountPointOf(QStringLiteral("hvsimcd1")), true);
}

void ApplicationMachine::linkVolume()
{
    // st_dev of a mounted folder is the device its file system is on, here the loop device. With
    // numbers 7:3 the link is dev/block/7:3, pointing at hvsimdisk1s1. The drive must already be
    // in sysfs, since canonicalFilePath() is empty for a path that does not exist.
    struct stat st {};
    if (::stat(QFile::encodeName(volume()).constData(), &st) != 0) {
        _error = QStringLiteral("cannot stat ") + volume();
        return;
    }
    const QString sysfs = _machine->roots().sysfsRoot;
    const QString partition = QFileInfo(sysfs + QStringLiteral("/class/block/hvsimdisk1s1")).canonicalFilePath();
    const QString link = sysfs + QStringLiteral("/dev/block/%1:%2").arg(major(st.st_dev)).arg(minor(st.st_dev));
    // When the drive comes back, the loop device has the same numbers and so the same link name;
    // the earlier link makes way first.
    QFile::remove(link);
    _machine->sysfs().link(link, partition);
}

void ApplicationMachine::takeDriveAway(qint64 pid)
{
    // _awayVolume is both the path to restore and the mark that the drive is away, so a second
    // call in a row does nothing.
    if (!_machine || !_awayVolume.isEmpty())
        return;
    _awayVolume = volume();
    _machine->removeDrive(QStringLiteral("hvsimdisk1"));
    // nsenter runs umount in the mount namespace of pid. That namespace is private, so the mount
    // here stays and bringDriveBack() can look up its device.
    run(QStringLiteral("nsenter"), {QStringLiteral("-t"), QString::number(pid), QStringLiteral("-m"), QStringLiteral("umount"), QStringLiteral("-l"), _awayVolume});
}

void ApplicationMachine::bringDriveBack(qint64 pid)
{
    if (!_machine || _awayVolume.isEmpty())
        return;
    _machine->addDrive({QStringLiteral("hvsimdisk1"), QStringLiteral("hvsimcd1"), _model.productId, _model.name, {{QStringLiteral("Backup"), {}}}});
    linkVolume();
    // The loop device still mounted here, mounted again in the program's namespace.
    QProcess source;
    // Prints just the source column without a heading, such as "/dev/loop3"; the output is empty
    // if nothing is mounted there.
    source.start(QStringLiteral("findmnt"), {QStringLiteral("-n"), QStringLiteral("-o"), QStringLiteral("SOURCE"), QStringLiteral("--mountpoint"), _awayVolume});
    source.waitForFinished(10000);
    const QString device = QString::fromLocal8Bit(source.readAllStandardOutput()).trimmed();
    if (device.isEmpty())
        _error = QStringLiteral("no device is mounted at ") + _awayVolume;
    else
        run(QStringLiteral("nsenter"), {QStringLiteral("-t"), QString::number(pid), QStringLiteral("-m"), QStringLiteral("mount"), device, _awayVolume});
    // Cleared even if the mount failed, so the drive can be taken away again.
    _awayVolume.clear();
}

QStringList ApplicationMachine::driveAttachment() { return driveAttachment(portableDrive()); }

QStringList ApplicationMachine::driveAttachment(const DriveModel &model)
{
    // The disk and CD names must match those addDrive() gives the simulated machine.
    return QStringList{QStringLiteral("disk=hvsimdisk1"), QStringLiteral("cd=hvsimcd1"), QStringLiteral("serial=HVSIM1"),
                       QStringLiteral("product=") + model.row, QStringLiteral("capacity=2000398934016"),
                       QStringLiteral("firmware=") + model.firmware}
        + model.moreFields;
}

QString ApplicationMachine::volume() const
{
    return _machine ? _machine->mountPointOf(QStringLiteral("hvsimdisk1s1")) : QString();
}

QStringList ApplicationMachine::launcherArguments(const QString &program) const
{
    // After "sh -c script", the next argument is $0, the program, then $1, the sysfs tree, and $2,
    // the pkexec folder. The leftmost lowerdir is the top layer, and an overlay without an
    // upperdir is read-only. A failed mount stops the chain before the program starts; exec keeps
    // the process id, which takeDriveAway() needs.
    const QString script = QStringLiteral("mount --bind \"$1\" /sys && mount -t overlay overlay -o lowerdir=\"$2\":/usr/bin /usr/bin && exec \"$0\"");
    return {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"), QStringLiteral("--"), QStringLiteral("/bin/sh"),
            QStringLiteral("-c"), script, program, _machine->roots().sysfsRoot, _folder + QStringLiteral("/pkexec")};
}

QStringList ApplicationMachine::launcherArgumentsWithPrograms(const QString &program) const
{
    QStringList arguments = launcherArguments(program);
    // Index 6 is the script, counting from "--mount" at 0. The folder appended below follows $0,
    // $1 and $2 at indexes 7 to 9, so it becomes $3.
    arguments[6].prepend(QStringLiteral("mount --bind \"$3\" /opt && "));
    return arguments << _root + QStringLiteral("/opt");
}

QStringList ApplicationMachine::toolCalls() const
{
    QStringList lines;
    for (const QJsonObject &call : helpertool::fakes::recordedCalls(_folder + QStringLiteral("/tools"))) {
        // Only the file name is kept, so ".../tools/systemctl" with "enable" gives "systemctl
        // enable". An argument containing a space looks like two.
        QString line = call.value(QStringLiteral("program")).toString().section(u'/', -1);
        for (const QJsonValue &arg : call.value(QStringLiteral("args")).toArray())
            line += u' ' + arg.toString();
        lines.append(line);
    }
    return lines;
}

QString ApplicationMachine::pkexecErrors() const
{
    QFile file(_folder + QStringLiteral("/pkexec-errors"));
    // The file first appears when pkexec runs, so no file reads as no errors.
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

int ApplicationMachine::pkexecStarts() const
{
    QFile file(_folder + QStringLiteral("/pkexec-starts"));
    return file.open(QIODevice::ReadOnly) ? int(file.readAll().count('\n')) : 0;
}

} // namespace e2e
