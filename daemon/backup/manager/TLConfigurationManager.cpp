#include "daemon/backup/manager/TLConfigurationManager.h"

#include "engine/model/support/NSCommonTolvaneLocations.h"
#include "platform/plist/PropertyList.h"

#include <QVariant>
#include <QVariantMap>

#include <cmath>
#include <limits>
#include <optional>

namespace {

constexpr quint32 kConfigurationDefaultTransferPeriod = 1;
constexpr quint32 kConfigurationDefaultScanPeriod = 2;

// A period of the file as a 32-bit count: an integer number, or a whole-valued real (XML
// property lists written by hand often hold <real>), from 0 to 2^32-1. Anything else (a
// string, a boolean, a date, a negative, fractional or larger number) is no value.
std::optional<quint32> configurationPeriod(const QVariant &value)
{
    constexpr quint64 largest = std::numeric_limits<quint32>::max();
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong: {
        const qlonglong n = value.toLongLong();
        if (n < 0 || quint64(n) > largest)
            return std::nullopt;
        return quint32(n);
    }
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong n = value.toULongLong();
        if (n > largest)
            return std::nullopt;
        return quint32(n);
    }
    case QMetaType::Double: {
        const double d = value.toDouble();
        // NaN fails every comparison, so it is refused with the out-of-range values.
        if (!(d >= 0.0 && d <= double(largest)) || std::trunc(d) != d)
            return std::nullopt;
        return quint32(d);
    }
    default:
        return std::nullopt;
    }
}

} // namespace

TLConfigurationManager &TLConfigurationManager::sharedInstance()
{
    // Never destroyed: threads still running when the process ends may read it.
    static TLConfigurationManager *const shared = new TLConfigurationManager(configFilePath());
    return *shared;
}

TLConfigurationManager::TLConfigurationManager(const QString &path)
    : _rootPath(QStringLiteral("/")),
      _transferNotificationPeriod(kConfigurationDefaultTransferPeriod),
      _scanNotificationMinPeriod(kConfigurationDefaultScanPeriod)
{
    // A file that cannot be read or is not a dictionary reads as an empty one: every default
    // stays. The settings are optional, so nothing is logged.
    const QVariantMap settings = platform::plist::readDictionaryFile(path);

    const QVariant rootPath = settings.value(QStringLiteral("rootPath"));
    if (rootPath.typeId() == QMetaType::QString)
        _rootPath = rootPath.toString();
    if (const auto period = configurationPeriod(settings.value(QStringLiteral("transferNotificationPeriod"))))
        _transferNotificationPeriod = *period;
    if (const auto period = configurationPeriod(settings.value(QStringLiteral("scanNotificationMinPeriod"))))
        _scanNotificationMinPeriod = *period;
}

QString TLConfigurationManager::configFilePath()
{
    return NSCommonTolvaneLocations::tolvanePennantConfigurationsFolder() + QStringLiteral("/TolvanedConfig.plist");
}

QString TLConfigurationManager::rootPath() const
{
    std::lock_guard lock(_mutex);
    return _rootPath;
}

void TLConfigurationManager::setRootPath(const QString &rootPath)
{
    std::lock_guard lock(_mutex);
    _rootPath = rootPath;
}
