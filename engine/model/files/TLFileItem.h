#pragma once

#include "engine/model/files/TLFSItem.h"

#include <QByteArray>

// A file of a backup source: TLFSItem plus the fork sizes, the four-character type and creator
// codes and an optional content checksum (nothing in the engine computes one). A value type;
// see TLFSItem for the rules.
class TLFileItem : public TLFSItem {
public:
    TLFileItem() = default;
    static TLFileItem fileItem() { return TLFileItem(); }

    // The name.
    QString description() const override { return _name; }

    quint64 size() const { return _size; }
    void setSize(quint64 size) { _size = size; }
    quint64 resForkSize() const { return _resForkSize; }
    void setResForkSize(quint64 size) { _resForkSize = size; }
    quint32 fileType() const { return _fileType; }
    void setFileType(quint32 type) { _fileType = type; }
    quint32 creatorCode() const { return _creatorCode; }
    void setCreatorCode(quint32 creator) { _creatorCode = creator; }
    const QByteArray &checksum() const { return _checksum; }
    void setChecksum(const QByteArray &checksum) { _checksum = checksum; }
    // Keeps a copy of the bytes: the caller may change or free its buffer afterwards.
    void setChecksumLength(const void *bytes, qsizetype length);

    // Parts of the Finder attribute byte that only files have.
    bool isStationeryPad() const;
    void setIsStationeryPad(bool isStationeryPad);
    bool isAlias() const;
    void setIsAlias(bool isAlias);
    bool hasCustomIcon() const;
    void setHasCustomIcon(bool hasCustomIcon);

    // Parts of the backup flag word that only files have.
    bool hasMultipleVersions() const;
    void setHasMultipleVersions(bool hasMultipleVersions);
    bool backupFailed() const;
    void setBackupFailed(bool backupFailed);
    bool backupFailedNoRetry() const;
    void setBackupFailedNoRetry(bool backupFailedNoRetry);

    bool updateSize() const { return updateBit(0x800); }
    void setUpdateSize(bool on) { setUpdateBit(0x800, on); }
    bool updateFileType() const { return updateBit(0x8000); }
    void setUpdateFileType(bool on) { setUpdateBit(0x8000, on); }
    bool updateCreatorCode() const { return updateBit(0x10000); }
    void setUpdateCreatorCode(bool on) { setUpdateBit(0x10000, on); }
    bool updateChecksum() const { return updateBit(0x20000); }
    void setUpdateChecksum(bool on) { setUpdateBit(0x20000, on); }

private:
    quint64 _size = 0;
    quint64 _resForkSize = 0;
    quint32 _fileType = 0;
    quint32 _creatorCode = 0;
    QByteArray _checksum;
};
