/*
 * Looks up and fills a two-level map, drive key to dictionary and volume key to gauge, and makes
 * the gauges it lacks. Two separate registries exist, one per side, and they differ only in the
 * flag handed to makeGauge. A request goes through gauge() first; only on a miss does gaugeFor()
 * change anything. Reverse lookups by pointer walk both levels one entry after another.
 */
#include "app/drives/strip/GaugeRegistry.h"

#include "app/views/gauges/GaugeElementView.h"
#include "app/views/gauges/GaugeView.h"

namespace hvapp {

GaugeView *GaugeDictionary::gauge(const QString &volumeKey) const
{
    const auto found = _gauges.constFind(volumeKey);
    return found == _gauges.cend() ? nullptr : found->get();
}

void GaugeDictionary::insert(const QString &volumeKey, std::shared_ptr<GaugeView> gauge)
{
    _gauges.insert(volumeKey, std::move(gauge));
}

QList<GaugeView *> GaugeDictionary::gauges() const
{
    QList<GaugeView *> all;
    all.reserve(_gauges.size());
    for (const auto &gauge : _gauges)
        all.append(gauge.get());
    return all;
}

std::optional<QString> GaugeDictionary::keyOf(const GaugeView *gauge) const
{
    for (auto it = _gauges.cbegin(); it != _gauges.cend(); ++it)
        if (it->get() == gauge)
            return it.key();
    return std::nullopt;
}

GaugeRegistry &GaugeRegistry::sharedDictOfDestinationGaugeViews()
{
    // A function-local static pointer is set once, on the first call, and its object gets no
    // destructor call at exit. The gauge widgets are therefore not torn down after the application
    // object has gone.
    static GaugeRegistry *registry = new GaugeRegistry(true);
    return *registry;
}

GaugeRegistry &GaugeRegistry::sharedDictOfSourceGaugeViews()
{
    static GaugeRegistry *registry = new GaugeRegistry(false);
    return *registry;
}

std::shared_ptr<GaugeView> GaugeRegistry::makeGauge(bool destination)
{
    auto gauge = std::make_shared<GaugeView>(CGRect());
    const auto &elements = gauge->gaugeElement();
    // The bound stops one short of the end, so the last element keeps the state its constructor
    // gave it.
    for (int i = 0; i < GaugeView::kElementCount - 1; ++i) {
        GaugeElementStore *store = elements[std::size_t(i)]->elementStore();
        store->zero();
        store->setScheme(destination ? 1 : 2);
        store->setSubScheme(16);
    }
    if (destination)
        gauge->setType(1);
    return gauge;
}

GaugeDictionaryPtr GaugeRegistry::dictionary(const QString &driveKey) const
{
    return _gauges.value(driveKey);
}

void GaugeRegistry::setDictionary(const QString &driveKey, GaugeDictionaryPtr dictionary)
{
    _gauges.insert(driveKey, std::move(dictionary));
}

GaugeView *GaugeRegistry::gauge(const QString &driveKey, const QString &volumeKey) const
{
    const GaugeDictionaryPtr drive = dictionary(driveKey);
    return drive ? drive->gauge(volumeKey) : nullptr;
}

GaugeView *GaugeRegistry::gaugeFor(const QString &driveKey, const QString &volumeKey)
{
    // A miss has three causes: no entry for the drive, a null dictionary filed for it, or no gauge
    // under the volume key.
    if (GaugeView *existing = gauge(driveKey, volumeKey))
        return existing;
    // operator[] adds a null entry for an unknown drive. The reference stays valid because the map
    // is not changed again before it is used.
    GaugeDictionaryPtr &drive = _gauges[driveKey];
    if (!drive)
        drive = std::make_shared<GaugeDictionary>();
    std::shared_ptr<GaugeView> made = makeGauge(_destination);
    drive->insert(volumeKey, made);
    // The raw pointer outlives this function because insert() put a second owner into the
    // dictionary.
    return made.get();
}

std::optional<std::pair<QString, QString>> GaugeRegistry::keysOf(const GaugeView *gauge) const
{
    // setDictionary() accepts null, so an entry without a dictionary has to be skipped here as in
    // count().
    for (auto drive = _gauges.cbegin(); drive != _gauges.cend(); ++drive)
        if (*drive)
            if (const auto key = (*drive)->keyOf(gauge))
                return std::make_pair(drive.key(), *key);
    return std::nullopt;
}

qsizetype GaugeRegistry::count() const
{
    qsizetype total = 0;
    for (const auto &drive : _gauges)
        if (drive)
            total += drive->size();
    return total;
}

} // namespace hvapp
