#pragma once

#include <QMap>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

namespace hvapp {

class GaugeView;

// One of the two process-wide gauge registries of the drive strip: drive key -> volume key ->
// gauge. The registry owns its gauges for the whole run, so a drive's gauges are the same objects
// after every rebuild of the strip; whoever puts a gauge in a view gives it back (no parent)
// before that view goes. Never destroyed. Main thread only.
class GaugeRegistry {
public:
    static GaugeRegistry &sharedDictOfDestinationGaugeViews();
    static GaugeRegistry &sharedDictOfSourceGaugeViews();

    // The gauge under the keys; null when there is none.
    GaugeView *gauge(const QString &driveKey, const QString &volumeKey) const;
    // The gauge under the keys, made (type 1 for the destination registry) when missing.
    GaugeView *gaugeFor(const QString &driveKey, const QString &volumeKey);
    // The keys the gauge is kept under (compared by identity); nullopt when it is not here.
    std::optional<std::pair<QString, QString>> keysOf(const GaugeView *gauge) const;
    qsizetype count() const;

private:
    explicit GaugeRegistry(int gaugeType) : _gaugeType(gaugeType) {}

    const int _gaugeType;
    QMap<QString, QMap<QString, std::shared_ptr<GaugeView>>> _gauges;
};

} // namespace hvapp
