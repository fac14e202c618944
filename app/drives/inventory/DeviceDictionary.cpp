/*
 * Answers look-ups over a sorted map from whole-disk name to the records of that disk. Most of
 * them walk the disks in key order and each list in its own order, returning the first match, so
 * the order of a list decides which record speaks for its disk. The two unlocked checks also ask
 * Util for the security state by serial number, so their answers can change while the map stays
 * the same. anyUnlockedVolume reorders the stored lists, which changes what later first-record
 * look-ups return.
 */
#include "app/drives/inventory/DeviceDictionary.h"

#include "app/drives/inventory/Util.h"

#include <algorithm>

namespace hvapp {

namespace {
bool unlockedState(int state) { return state == 0 || state == 2; }
} // namespace

DriveRecordList DeviceDictionary::allRecords() const
{
    DriveRecordList all;
    for (const DriveRecordList &records : _lists)
        all += records;
    return all;
}

DriveRecordPtr DeviceDictionary::deviceDictFromDeviceBSDName(const QString &disk) const
{
    const DriveRecordList records = _lists.value(disk);
    return records.isEmpty() ? nullptr : records.first();
}

DriveRecordPtr DeviceDictionary::partitionDictFromBSDNodeName(const QString &node) const
{
    for (const DriveRecordList &records : _lists)
        for (const DriveRecordPtr &record : records)
            if (record->contains(RecordKey::bsdnodename()) && record->string(RecordKey::bsdnodename()) == node)
                return record;
    return nullptr;
}

DriveRecordPtr DeviceDictionary::partitionDictFromVolumeName(const QString &volume) const
{
    for (const DriveRecordList &records : _lists)
        for (const DriveRecordPtr &record : records)
            if (record->contains(RecordKey::volume()) && record->string(RecordKey::volume()) == volume)
                return record;
    return nullptr;
}

QStringList DeviceDictionary::volumeNamesFromDeviceBSDName(const QString &disk) const
{
    QStringList names;
    for (const DriveRecordPtr &record : _lists.value(disk)) {
        // The boot volume is recorded under its mount point "/", so its display name is taken from
        // the record's bootdrivename; a record with neither name is dropped below.
        QString name = record->string(RecordKey::volume());
        if (name == QStringLiteral("/"))
            name = record->string(RecordKey::bootdrivename());
        if (!name.isEmpty())
            names << name;
    }
    // QString's plain comparison is case-sensitive, so "Zeta" sorts before "alpha".
    std::sort(names.begin(), names.end());
    return names;
}

QStringList DeviceDictionary::arrayOfSortedSerialNumbers() const
{
    QStringList serials;
    for (const DriveRecordList &records : _lists)
        for (const DriveRecordPtr &record : records)
            if (record->contains(RecordKey::serial()))
                serials << record->string(RecordKey::serial());
    std::sort(serials.begin(), serials.end());
    return serials;
}

QString DeviceDictionary::bsdNameForSerialNumber(const QString &serial) const
{
    for (auto it = _lists.cbegin(); it != _lists.cend(); ++it)
        for (const DriveRecordPtr &record : it.value())
            if (record->contains(RecordKey::serial()) && record->string(RecordKey::serial()) == serial)
                return it.key();
    return {};
}

QStringList DeviceDictionary::sortedKeysBySerialNumber() const
{
    QList<std::pair<QString, QString>> bySerial; // serial, disk
    for (auto it = _lists.cbegin(); it != _lists.cend(); ++it) {
        // One record with a serial stands for the whole disk, so a disk with three volumes still
        // adds a single pair, and a disk without a serial adds none.
        const auto found = std::find_if(it.value().cbegin(), it.value().cend(),
                                        [](const DriveRecordPtr &record) { return record->contains(RecordKey::serial()); });
        if (found != it.value().cend())
            bySerial.append({(*found)->string(RecordKey::serial()), it.key()});
    }
    // Pairs compare by serial first and by disk name on a tie, which keeps the result stable for
    // two disks that report the same serial.
    std::sort(bySerial.begin(), bySerial.end());
    QStringList disks;
    for (const auto &[serial, disk] : bySerial)
        disks << disk;
    return disks;
}

DriveRecordPtr DeviceDictionary::anyUnlockedVolume()
{
    for (const QString &disk : sortedKeysBySerialNumber()) {
        // This is a reference into the map, so the sort below persists. The key came from the map
        // itself, so operator[] inserts nothing here.
        DriveRecordList &records = _lists[disk];
        std::stable_sort(records.begin(), records.end(), [](const DriveRecordPtr &a, const DriveRecordPtr &b) {
            return a->string(RecordKey::volume()) < b->string(RecordKey::volume());
        });
        for (const DriveRecordPtr &record : records) {
            if (record->contains(RecordKey::serial())
                && unlockedState(Util::encryptionStatusForBDSName(record->string(RecordKey::serial()))))
                return record;
        }
    }
    return nullptr;
}

bool DeviceDictionary::deviceIsUnlocked(const QString &disk) const
{
    // An unknown disk, or one with an empty list, gives null and counts as not unlocked without
    // its state being asked.
    const DriveRecordPtr first = deviceDictFromDeviceBSDName(disk);
    return first && unlockedState(Util::encryptionStatusForBDSName(first->string(RecordKey::serial())));
}

} // namespace hvapp
