#pragma once

#include "engine/model/base/TLInfoObject.h"

#include <QMetaType>

// Dictionary keys, in key order. The coder form does not use them (see below).
inline constexpr QLatin1StringView DISKSPACEINFO_TOTAL_DISK_SPACE{"totalDiskSpace"};
inline constexpr QLatin1StringView DISKSPACEINFO_FREE_DISK_SPACE{"freeDiskSpace"};
inline constexpr QLatin1StringView DISKSPACEINFO_USED_DISK_SPACE{"usedDiskSpace"};

// Total, free and used space of a destination, in bytes, as a destination file manager
// reports it. Three unsigned 64-bit numbers, 0 after construction and for a key missing from
// a dictionary; the dictionary form always holds all three as unsigned 64-bit numbers.
// Nothing is masked.
//
// Coder form: the identifier, then the three numbers in key order without keys, also under
// a keyed coder (there they sit under the coder's numbered keys "$0", "$1", "$2"), which is
// the form peers exchange.
//
// A value type; copy() carries the three numbers but not the identifier. Not thread-safe:
// one record per thread, copies for the others.
class TLDiskSpaceInfo : public TLInfoObject {
public:
    TLDiskSpaceInfo();
    explicit TLDiskSpaceInfo(const QVariantMap &dictionary);
    explicit TLDiskSpaceInfo(TLCoder &coder);

    static TLDiskSpaceInfo diskSpaceInfo() { return TLDiskSpaceInfo(); }
    static TLDiskSpaceInfo diskSpaceInfoWithDictionary(const QVariantMap &dictionary) { return TLDiskSpaceInfo(dictionary); }

    QString className() const override;
    void encodeWithCoder(TLCoder &coder) const override;
    QVariantMap toDictionary(bool mask) const override;
    std::unique_ptr<TLInfoObject> copy() const override;

    quint64 totalDiskSpace() const { return _totalDiskSpace; }
    quint64 freeDiskSpace() const { return _freeDiskSpace; }
    quint64 usedDiskSpace() const { return _usedDiskSpace; }
    void setTotalDiskSpace(quint64 bytes) { _totalDiskSpace = bytes; }
    void setFreeDiskSpace(quint64 bytes) { _freeDiskSpace = bytes; }
    void setUsedDiskSpace(quint64 bytes) { _usedDiskSpace = bytes; }

private:
    quint64 _totalDiskSpace = 0;
    quint64 _freeDiskSpace = 0;
    quint64 _usedDiskSpace = 0;
};

Q_DECLARE_METATYPE(TLDiskSpaceInfo)
