#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>

namespace hvapp {

// One mounted volume of a drive, or one maker drive without a mounted volume: a string-keyed
// record ("bsdnodename", "volume", "mountpoint", "bsdname", "productid", "deviceSerialNumber", ...).
// Records are shared: the scan makes them, the merge writes into them while several collections
// hold them, and the strip's items keep theirs after a rescan. Main thread only.
class DriveRecord {
public:
    DriveRecord() = default;
    explicit DriveRecord(QVariantMap values) : _values(std::move(values)) {}

    static std::shared_ptr<DriveRecord> make(QVariantMap values = {})
    {
        return std::make_shared<DriveRecord>(std::move(values));
    }

    bool contains(const QString &key) const { return _values.contains(key); }
    QVariant value(const QString &key) const { return _values.value(key); }
    // The entry as text; empty when missing.
    QString string(const QString &key) const { return _values.value(key).toString(); }
    void set(const QString &key, const QVariant &value) { _values.insert(key, value); }
    void remove(const QString &key) { _values.remove(key); }
    const QVariantMap &values() const { return _values; }

private:
    QVariantMap _values;
};

using DriveRecordPtr = std::shared_ptr<DriveRecord>;
using DriveRecordList = QList<DriveRecordPtr>;


// The keys the inventory's records use.
namespace RecordKey {
inline QString bsdnodename() { return QStringLiteral("bsdnodename"); }
inline QString volume() { return QStringLiteral("volume"); }
inline QString mountpoint() { return QStringLiteral("mountpoint"); }
inline QString bootpartition() { return QStringLiteral("bootpartition"); }
inline QString bootdrivename() { return QStringLiteral("bootdrivename"); }
inline QString bsdname() { return QStringLiteral("bsdname"); }
inline QString conformsTo() { return QStringLiteral("IsWholeMedia IOObjectConformsTo"); }
inline QString objectClass() { return QStringLiteral("IsWholeMedia IOObjectGetClass"); }
inline QString productid() { return QStringLiteral("productid"); }
inline QString massstoragebsdname() { return QStringLiteral("massstoragebsdname"); }
inline QString cdbsdname() { return QStringLiteral("cdbsdname"); }
inline QString serial() { return QStringLiteral("deviceSerialNumber"); }
inline QString capacity() { return QStringLiteral("deviceCapacity"); }
inline QString firmware() { return QStringLiteral("deviceFirmwareVersion"); }
} // namespace RecordKey

} // namespace hvapp
