#pragma once

#include "engine/model/base/TLInfoObject.h"

#include <QMetaType>
#include <QVariant>

// Dictionary keys (also the keyed coder's keys), in key order.
inline constexpr QLatin1StringView TRANSFERINFO_TRANSFERSPEEDBPS{"TransferSpeedBps"};
inline constexpr QLatin1StringView TRANSFERINFO_TOTALBYTES{"TotalBytes"};
inline constexpr QLatin1StringView TRANSFERINFO_TRANSFERREDBYTES{"TransferredBytes"};
inline constexpr QLatin1StringView TRANSFERINFO_FILEPATH{"FilePath"};
inline constexpr QLatin1StringView TRANSFERINFO_STOREDFILESCOUNT{"StoredFilesCount"};
inline constexpr QLatin1StringView TRANSFERINFO_STOREDFILESBYTES{"StoredFilesBytes"};
inline constexpr QLatin1StringView TRANSFERINFO_PENDINGFILESCOUNT{"PendingFilesCount"};
inline constexpr QLatin1StringView TRANSFERINFO_PENDINGFILESBYTES{"PendingFilesBytes"};
inline constexpr QLatin1StringView TRANSFERINFO_TRANSFERREDFILESCOUNT{"TransferredFilesCount"};
inline constexpr QLatin1StringView TRANSFERINFO_TRANSFERREDFILESBYTES{"TransferredFilesBytes"};
inline constexpr QLatin1StringView TRANSFERINFO_TRANSFERFILESCOUNT{"TransferFilesCount"};
inline constexpr QLatin1StringView TRANSFERINFO_TRANSFERFILESBYTES{"TransferFilesBytes"};

// Progress of the transfer a plan is running, and the plan's running totals. Carried inside
// the plan's live properties and in the daemon's file-transfer notification.
//
// Every field is an object: the source path, and number objects that keep the kind they were
// set with (the daemon sets unsigned 32-bit counts and unsigned 64-bit byte counts). An unset
// number accessor answers a zero number instead of nothing: an unsigned 32-bit zero for
// storedFilesCount and pendingFilesCount, an unsigned 64-bit zero for the others. The
// dictionary and coder forms hold the stored objects, so an unset field has no key (a null
// placeholder in a sequential coder). Nothing is masked. transferredFilesBytes and
// transferFilesBytes are carried, never set by the daemon.
//
// Setters take a number (of any kind) or an invalid QVariant to clear the field; any other
// value raises kTLInvalidParameterException. Reading a form takes numbers only; a value of
// another kind reads as unset.
//
// A value type; copy() carries the identifier and every field. Not thread-safe: one record
// per thread, copies for the others.
class TLTransferInfo : public TLInfoObject {
public:
    // Every field unset.
    TLTransferInfo();
    explicit TLTransferInfo(const QVariantMap &dictionary);
    explicit TLTransferInfo(TLCoder &coder);

    static TLTransferInfo transferInfo() { return TLTransferInfo(); }
    static TLTransferInfo transferInfoWithDictionary(const QVariantMap &dictionary) { return TLTransferInfo(dictionary); }

    QString className() const override;
    void encodeWithCoder(TLCoder &coder) const override;
    QVariantMap toDictionary(bool mask) const override;
    std::unique_ptr<TLInfoObject> copy() const override;

    QVariant transferSpeedBps() const { return orZero64(_transferSpeedBps); }
    QVariant totalBytes() const { return orZero64(_totalBytes); }
    QVariant transferredBytes() const { return orZero64(_transferredBytes); }
    QString filePath() const { return _filePath; }
    QVariant storedFilesCount() const { return orZero32(_storedFilesCount); }
    QVariant storedFilesBytes() const { return orZero64(_storedFilesBytes); }
    QVariant pendingFilesCount() const { return orZero32(_pendingFilesCount); }
    QVariant pendingFilesBytes() const { return orZero64(_pendingFilesBytes); }
    QVariant transferredFilesCount() const { return orZero64(_transferredFilesCount); }
    QVariant transferredFilesBytes() const { return orZero64(_transferredFilesBytes); }
    QVariant transferFilesCount() const { return orZero64(_transferFilesCount); }
    QVariant transferFilesBytes() const { return orZero64(_transferFilesBytes); }

    void setTransferSpeedBps(const QVariant &number);
    void setTotalBytes(const QVariant &number);
    void setTransferredBytes(const QVariant &number);
    void setFilePath(const QString &path) { _filePath = path; }
    void setStoredFilesCount(const QVariant &number);
    void setStoredFilesBytes(const QVariant &number);
    void setPendingFilesCount(const QVariant &number);
    void setPendingFilesBytes(const QVariant &number);
    void setTransferredFilesCount(const QVariant &number);
    void setTransferredFilesBytes(const QVariant &number);
    void setTransferFilesCount(const QVariant &number);
    void setTransferFilesBytes(const QVariant &number);

private:
    static QVariant orZero32(const QVariant &number) { return number.isValid() ? number : QVariant(0u); }
    static QVariant orZero64(const QVariant &number) { return number.isValid() ? number : QVariant(qulonglong(0)); }

    // Calls visit(key, field) for each field in key order; every form follows this list.
    template <class Self, class Visit>
    static void forEachField(Self &self, Visit &&visit)
    {
        visit(TRANSFERINFO_TRANSFERSPEEDBPS, self._transferSpeedBps);
        visit(TRANSFERINFO_TOTALBYTES, self._totalBytes);
        visit(TRANSFERINFO_TRANSFERREDBYTES, self._transferredBytes);
        visit(TRANSFERINFO_FILEPATH, self._filePath);
        visit(TRANSFERINFO_STOREDFILESCOUNT, self._storedFilesCount);
        visit(TRANSFERINFO_STOREDFILESBYTES, self._storedFilesBytes);
        visit(TRANSFERINFO_PENDINGFILESCOUNT, self._pendingFilesCount);
        visit(TRANSFERINFO_PENDINGFILESBYTES, self._pendingFilesBytes);
        visit(TRANSFERINFO_TRANSFERREDFILESCOUNT, self._transferredFilesCount);
        visit(TRANSFERINFO_TRANSFERREDFILESBYTES, self._transferredFilesBytes);
        visit(TRANSFERINFO_TRANSFERFILESCOUNT, self._transferFilesCount);
        visit(TRANSFERINFO_TRANSFERFILESBYTES, self._transferFilesBytes);
    }

    // Number objects; invalid when unset.
    QVariant _transferSpeedBps;
    QVariant _totalBytes;
    QVariant _transferredBytes;
    QString _filePath;
    QVariant _storedFilesCount;
    QVariant _storedFilesBytes;
    QVariant _pendingFilesCount;
    QVariant _pendingFilesBytes;
    QVariant _transferredFilesCount;
    QVariant _transferredFilesBytes;
    QVariant _transferFilesCount;
    QVariant _transferFilesBytes;
};

Q_DECLARE_METATYPE(TLTransferInfo)
