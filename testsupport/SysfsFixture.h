#pragma once

#include <QMap>
#include <QString>

namespace testsupport {

// Builds a small sysfs tree under a folder, in the shapes the kernel uses: device folders
// under "devices/" with "subsystem" links to "bus/<name>" or "class/<name>", block devices
// in a "block/" folder of their parent device, partitions inside their disk's folder with a
// "partition" attribute, and "dev/block/M:m" and "class/block/<name>" links to each block
// device. Failures fail the current test.
class SysfsFixture {
public:
    explicit SysfsFixture(QString root);

    const QString &root() const { return _root; }

    // A device folder "devices/<relative>" (parents made as needed), with a subsystem link when
    // subsystem is not empty. Answers the folder's absolute path.
    QString device(const QString &relative, const QString &subsystem = QString());
    // A disk "<parentDevice>/block/<name>" with its "dev" attribute and the given attributes
    // ("removable", "device/model", "loop/backing_file", ...). "device" becomes a link to the
    // parent device. Answers the disk's folder.
    QString disk(const QString &parentDevice, const QString &name, unsigned major, unsigned minor,
                 const QMap<QString, QString> &attributes = {});
    // A virtual disk "devices/virtual/block/<name>" (loop, dm, md, zram).
    QString virtualDisk(const QString &name, unsigned major, unsigned minor,
                        const QMap<QString, QString> &attributes = {});
    // A partition "<diskFolder>/<name>".
    QString partition(const QString &diskFolder, const QString &name, unsigned major, unsigned minor);
    // "<stackedDisk>/slaves/<name of below>" linking to the folder below.
    void slave(const QString &stackedDisk, const QString &below);

    void attribute(const QString &folder, const QString &relative, const QString &value);
    void link(const QString &linkPath, const QString &target);

private:
    void registerBlock(const QString &folder, const QString &name, unsigned major, unsigned minor);

    QString _root;
};

} // namespace testsupport
