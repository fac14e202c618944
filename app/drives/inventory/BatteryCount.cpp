#include "app/drives/inventory/BatteryCount.h"

#include <QDir>
#include <QFile>

namespace hvapp {

int BatteryCount(const platform::fs::SystemRoots &roots)
{
    const QDir supplies(roots.sysfsRoot + QStringLiteral("/class/power_supply"));
    int count = 0;
    // The entries are links to the devices' folders; a broken one has no readable type.
    for (const QString &name : supplies.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
        QFile type(supplies.filePath(name) + QStringLiteral("/type"));
        if (type.open(QIODevice::ReadOnly) && type.read(64).trimmed() == "Battery")
            ++count;
    }
    return count;
}

} // namespace hvapp
