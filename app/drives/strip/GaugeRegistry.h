#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>

namespace hvapp {

class GaugeView;

// The gauges of one drive: volume key -> gauge, keys sorted. The dictionary owns its gauges; the
// registries and every drive item made for the drive share one dictionary. Main thread only.
class GaugeDictionary {
public:
    // The gauge under the key; null when there is none.
    GaugeView *gauge(const QString &volumeKey) const;
    // Keeps the gauge under the key (a gauge already there under it goes).
    void insert(const QString &volumeKey, std::shared_ptr<GaugeView> gauge);
    QStringList keys() const { return _gauges.keys(); }
    // The gauges in key order.
    QList<GaugeView *> gauges() const;
    qsizetype size() const { return _gauges.size(); }
    // The key the gauge is kept under (compared by identity); nullopt when it is not here.
    std::optional<QString> keyOf(const GaugeView *gauge) const;

private:
    QMap<QString, std::shared_ptr<GaugeView>> _gauges;
};

using GaugeDictionaryPtr = std::shared_ptr<GaugeDictionary>;

// One of the two process-wide gauge registries of the drive strip: drive key -> the drive's
// gauge dictionary. The registry keeps its dictionaries for the whole run and never removes one,
// so a drive's gauges are the same objects after every rebuild of the strip; whoever puts a gauge
// in a view gives it back (no parent) before that view goes. Never destroyed. Main thread only.
class GaugeRegistry {
public:
    static GaugeRegistry &sharedDictOfDestinationGaugeViews();
    static GaugeRegistry &sharedDictOfSourceGaugeViews();

    // A new gauge as the drive items make them: an empty frame, the six category elements reset
    // with scheme 2 (source) or 1 (destination) and sub-scheme 16, the system element as made;
    // a destination gauge has type 1. No volume path is set.
    static std::shared_ptr<GaugeView> makeGauge(bool destination);

    bool isDestination() const { return _destination; }
    // The drive's dictionary; null when the drive has none.
    GaugeDictionaryPtr dictionary(const QString &driveKey) const;
    // Files the dictionary under the drive key (replacing the entry's dictionary, if any).
    void setDictionary(const QString &driveKey, GaugeDictionaryPtr dictionary);
    // The drive keys, sorted.
    QStringList driveKeys() const { return _gauges.keys(); }

    // The gauge under the keys; null when there is none.
    GaugeView *gauge(const QString &driveKey, const QString &volumeKey) const;
    // The gauge under the keys, made (as makeGauge) when missing.
    GaugeView *gaugeFor(const QString &driveKey, const QString &volumeKey);
    // The keys the gauge is kept under (compared by identity); nullopt when it is not here.
    std::optional<std::pair<QString, QString>> keysOf(const GaugeView *gauge) const;
    qsizetype count() const;

private:
    explicit GaugeRegistry(bool destination) : _destination(destination) {}

    const bool _destination;
    QMap<QString, GaugeDictionaryPtr> _gauges;
};

} // namespace hvapp
