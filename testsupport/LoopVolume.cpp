/*
 * Makes an ext4 image file and mounts it over a folder by running mkfs.ext4 and mount in turn. The
 * first step that fails leaves its message in the error text and ends the work, and the destructor
 * unmounts only what was mounted.
 */
#include "testsupport/LoopVolume.h"

#include <QFile>
#include <QProcess>
#include <QStringList>

namespace testsupport {

LoopVolume::LoopVolume(const QString &image, const QString &folder, qint64 bytes) : _folder(folder)
{
    QFile file(image);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(bytes)) {
        _error = QStringLiteral("cannot make the image %1").arg(image);
        return;
    }
    file.close();
    // The && keeps mount from running after a failed mkfs.ext4, whose message then stays in
    // _error. -F lets mkfs.ext4 accept a plain file in place of a block device.
    _mounted = run(QStringLiteral("mkfs.ext4"),
                   {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-O"), QStringLiteral("^has_journal"), QStringLiteral("-m"), QStringLiteral("0"), image},
                   &_error)
               && run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"), image, folder}, &_error);
}

LoopVolume::~LoopVolume()
{
    if (_mounted)
        run(QStringLiteral("umount"), {QStringLiteral("-l"), _folder}, nullptr);
}

bool LoopVolume::run(const QString &program, const QStringList &arguments, QString *error)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // A program that cannot start, crashes, or is still running after 60 seconds also counts as
    // failed.
    if (process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return true;
    if (error)
        *error = QStringLiteral("%1 %2: %3").arg(program, arguments.join(u' '), QString::fromLocal8Bit(process.readAll()));
    return false;
}

} // namespace testsupport
