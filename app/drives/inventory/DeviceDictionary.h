#pragma once

#include "app/drives/strip/DriveRecord.h"

#include <QMap>
#include <QStringList>

namespace hvapp {

// A device dictionary: whole-disk name -> the records of that disk. Keys are kept sorted, and
// "first" in every look-up means that order. Each look-up answers null (or empty) when nothing
// matches. Main thread only.
class DeviceDictionary {
public:
    using Lists = QMap<QString, DriveRecordList>;

    bool isEmpty() const { return _lists.isEmpty(); }
    qsizetype size() const { return _lists.size(); }
    bool contains(const QString &disk) const { return _lists.contains(disk); }
    QStringList keys() const { return _lists.keys(); }
    DriveRecordList list(const QString &disk) const { return _lists.value(disk); }
    void insert(const QString &disk, const DriveRecordList &records) { _lists.insert(disk, records); }
    const Lists &lists() const { return _lists; }
    // Every record, key after key, in list order.
    DriveRecordList allRecords() const;

    // The first record of that disk's list.
    DriveRecordPtr deviceDictFromDeviceBSDName(const QString &disk) const;
    // The first record whose "bsdnodename" (or "volume") equals the argument.
    DriveRecordPtr partitionDictFromBSDNodeName(const QString &node) const;
    DriveRecordPtr partitionDictFromVolumeName(const QString &volume) const;
    // The "volume" of each record of that disk ("/" replaced by its "bootdrivename"), nameless
    // records left out, sorted; empty when none.
    QStringList volumeNamesFromDeviceBSDName(const QString &disk) const;
    // The "deviceSerialNumber" of every record that has one, one per record, sorted.
    QStringList arrayOfSortedSerialNumbers() const;
    // The first disk holding a record with that serial.
    QString bsdNameForSerialNumber(const QString &serial) const;
    // The disks with a serial number, each once, in ascending order of serial.
    QStringList sortedKeysBySerialNumber() const;
    // In serial order, each drive's list sorted in place by "volume": the first record with a
    // serial whose security state (Util::encryptionStatusForBDSName) is 0 or 2. Drives without a
    // serial are never asked.
    DriveRecordPtr anyUnlockedVolume();
    // Whether the security state of that disk's first record is 0 or 2.
    bool deviceIsUnlocked(const QString &disk) const;

private:
    Lists _lists;
};

using DeviceDictionaryPtr = std::shared_ptr<DeviceDictionary>;

} // namespace hvapp
