#include "app/drives/strip/GaugeRegistry.h"

#include "app/views/gauges/GaugeView.h"

namespace hvapp {

GaugeRegistry &GaugeRegistry::sharedDictOfDestinationGaugeViews()
{
    static GaugeRegistry *registry = new GaugeRegistry(1);
    return *registry;
}

GaugeRegistry &GaugeRegistry::sharedDictOfSourceGaugeViews()
{
    static GaugeRegistry *registry = new GaugeRegistry(0);
    return *registry;
}

GaugeView *GaugeRegistry::gauge(const QString &driveKey, const QString &volumeKey) const
{
    const auto drive = _gauges.constFind(driveKey);
    if (drive == _gauges.cend())
        return nullptr;
    const auto found = drive->constFind(volumeKey);
    return found == drive->cend() ? nullptr : found->get();
}

GaugeView *GaugeRegistry::gaugeFor(const QString &driveKey, const QString &volumeKey)
{
    if (GaugeView *existing = gauge(driveKey, volumeKey))
        return existing;
    auto made = std::make_shared<GaugeView>();
    if (_gaugeType != 0)
        made->setType(_gaugeType);
    _gauges[driveKey].insert(volumeKey, made);
    return made.get();
}

std::optional<std::pair<QString, QString>> GaugeRegistry::keysOf(const GaugeView *gauge) const
{
    for (auto drive = _gauges.cbegin(); drive != _gauges.cend(); ++drive)
        for (auto volume = drive->cbegin(); volume != drive->cend(); ++volume)
            if (volume->get() == gauge)
                return std::make_pair(drive.key(), volume.key());
    return std::nullopt;
}

qsizetype GaugeRegistry::count() const
{
    qsizetype total = 0;
    for (const auto &volumes : _gauges)
        total += volumes.size();
    return total;
}

} // namespace hvapp
