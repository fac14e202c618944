#include "uikit/HVStringCategory.h"

#include <QDir>
#include <QRegularExpression>

namespace hvui::HVStringCategory {

QString pathSuitableForTool(const QString &path)
{
    return path.split(QLatin1Char(' ')).join(QStringLiteral("\\ "));
}

QString pathToApplication(const QString &path)
{
    QString expanded = path;
    if (expanded == QStringLiteral("~") || expanded.startsWith(QStringLiteral("~/")))
        expanded.replace(0, 1, QDir::homePath());
    const qsizetype app = expanded.indexOf(QStringLiteral(".app"));
    return app < 0 ? expanded : expanded.left(app + 4);
}

QString fixLocalizedString(const QString &text)
{
    QString fixed = text;
    fixed.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    return fixed;
}

QVariantMap decomposedBSDNodeName(const QString &name)
{
    QString node = name;
    node.remove(QStringLiteral("/dev/"));
    QVariantMap result;
    auto addSlices = [&result](const QStringList &slices) {
        for (qsizetype i = 0; i < slices.size(); ++i)
            result.insert(QString::asprintf("slice%02d", int(i + 1)), slices.at(i));
    };
    // Linux names: a disk whose name ends in a digit takes "p" before its partition number
    // (nvme0n1p2, mmcblk0p1, loop0p1); other disks end in letters and take the number directly.
    static const QRegularExpression kLinuxPartition(
        QStringLiteral("^((?:nvme\\d+n\\d+|mmcblk\\d+|loop\\d+|md\\d+|nbd\\d+))p(\\d+)$|^((?:sd|hd|vd|xvd)[a-z]+)(\\d+)$"));
    static const QRegularExpression kLinuxDisk(
        QStringLiteral("^(?:nvme\\d+n\\d+|mmcblk\\d+|loop\\d+|md\\d+|nbd\\d+|(?:sd|hd|vd|xvd)[a-z]+|sr\\d+)$"));
    if (kLinuxDisk.match(node).hasMatch()) {
        result.insert(QStringLiteral("bsdname"), node);
        return result;
    }
    const QRegularExpressionMatch linux = kLinuxPartition.match(node);
    if (linux.hasMatch()) {
        const bool numbered = !linux.captured(1).isEmpty();
        result.insert(QStringLiteral("bsdname"), numbered ? linux.captured(1) : linux.captured(3));
        addSlices({numbered ? linux.captured(2) : linux.captured(4)});
        return result;
    }
    // Disk nodes of the "disk2s1" form: the whole disk ends at the disk number, each "s" after it
    // starts a slice number ("hvsimdisk1s1" is hvsimdisk1 and 1). Any other name is a disk of its own.
    static const QRegularExpression kDiskForm(QStringLiteral("^(.*disk\\d+)((?:s\\d+)*)$"));
    const QRegularExpressionMatch disk = kDiskForm.match(node);
    if (!disk.hasMatch()) {
        result.insert(QStringLiteral("bsdname"), node);
        return result;
    }
    result.insert(QStringLiteral("bsdname"), disk.captured(1));
    addSlices(disk.captured(2).split(QLatin1Char('s'), Qt::SkipEmptyParts));
    return result;
}

} // namespace hvui::HVStringCategory
