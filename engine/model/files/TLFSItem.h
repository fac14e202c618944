#pragma once

#include <QString>

// One file or folder of a backup source, as a scan found it, a catalogue row holds it, or a
// transfer or restore works on it. The folder is named by a 64-bit directory identifier (the
// crc_64 of the folder's path) rather than by a path; the bit fields are laid out by
// TLFSAttributesUtils (backup flag word, Finder attribute byte, changed-column flags).
//
// A plain mutable record with value semantics (copy = a new item with equal fields); items
// stay inside one process and have no equality of their own: users compare (parentId, name)
// or directoryId. Not thread-safe: one item per thread, or external locking.
class TLFSItem {
public:
    // Every field zero or null, except updateFlags = 0xFFFF (attributes 0 to 15: every column
    // up to and including "FileType").
    TLFSItem() = default;
    virtual ~TLFSItem() = default;
    TLFSItem(const TLFSItem &) = default;
    TLFSItem(TLFSItem &&) noexcept = default;
    TLFSItem &operator=(const TLFSItem &) = default;
    TLFSItem &operator=(TLFSItem &&) noexcept = default;

    // Several lines ("ParentId: ...", "Name: ...", permissions, owner, group, locked,
    // invisible, date, label colour, and the Spotlight comment when there is one); a file or
    // folder item answers its name alone.
    virtual QString description() const;

    quint64 parentId() const { return _parentId; }
    void setParentId(quint64 parentId) { _parentId = parentId; }
    const QString &name() const { return _name; }
    void setName(const QString &name) { _name = name; }
    void setName(QString &&name) { _name = std::move(name); }
    const QString &path() const { return _path; }
    void setPath(const QString &path) { _path = path; }
    const QString &originalName() const { return _originalName; }
    void setOriginalName(const QString &originalName) { _originalName = originalName; }
    quint16 POSIXPermissions() const { return _POSIXPermissions; }
    void setPOSIXPermissions(quint16 permissions) { _POSIXPermissions = permissions; }
    quint32 ownerUID() const { return _ownerUID; }
    void setOwnerUID(quint32 uid) { _ownerUID = uid; }
    quint32 ownerGID() const { return _ownerGID; }
    void setOwnerGID(quint32 gid) { _ownerGID = gid; }
    quint32 backupFlags() const { return _backupFlags; }
    void setBackupFlags(quint32 flags) { _backupFlags = flags; }
    const QString &spotlightComments() const { return _spotlightComments; }
    void setSpotlightComments(const QString &comments) { _spotlightComments = comments; }
    quint8 macAttributes() const { return _macAttributes; }
    void setMacAttributes(quint8 attributes) { _macAttributes = attributes; }
    quint32 updateFlags() const { return _updateFlags; }
    void setUpdateFlags(quint32 flags) { _updateFlags = flags; }
    // Seconds since 2001-01-01 00:00:00 GMT; 0.0 when not set.
    double lastModifiedDate() const { return _lastModifiedDate; }
    void setLastModifiedDate(double date) { _lastModifiedDate = date; }

    // Parts of the Finder attribute byte.
    bool isLocked() const;
    void setIsLocked(bool isLocked);
    bool isInvisible() const;
    void setIsInvisible(bool isInvisible);
    quint8 labelColor() const;
    void setLabelColor(quint8 labelColor);

    // Parts of the backup flag word.
    bool isDeleted() const;
    void setIsDeleted(bool isDeleted);
    bool isPending() const;
    void setIsPending(bool isPending);
    bool isPresentAtDestination() const;
    void setIsPresentAtDestination(bool isPresent);
    // The pending operation 0-3 (add, remove, replace, update metadata).
    quint32 backupOperation() const;
    void setBackupOperation(quint32 operation);

    // Bits of the changed-column flags.
    bool updateParentId() const { return updateBit(0x1); }
    void setUpdateParentId(bool on) { setUpdateBit(0x1, on); }
    bool updateName() const { return updateBit(0x4); }
    void setUpdateName(bool on) { setUpdateBit(0x4, on); }
    bool updatePath() const { return updateBit(0x8); }
    void setUpdatePath(bool on) { setUpdateBit(0x8, on); }
    bool updatePOSIXPermissions() const { return updateBit(0x10); }
    void setUpdatePOSIXPermissions(bool on) { setUpdateBit(0x10, on); }
    bool updateOwnerUID() const { return updateBit(0x20); }
    void setUpdateOwnerUID(bool on) { setUpdateBit(0x20, on); }
    bool updateOwnerGID() const { return updateBit(0x40); }
    void setUpdateOwnerGID(bool on) { setUpdateBit(0x40, on); }
    bool updateBackupFlags() const { return updateBit(0x80); }
    void setUpdateBackupFlags(bool on) { setUpdateBit(0x80, on); }
    bool updateSpotlightComments() const { return updateBit(0x100); }
    void setUpdateSpotlightComments(bool on) { setUpdateBit(0x100, on); }
    bool updateMacAttributes() const { return updateBit(0x200); }
    void setUpdateMacAttributes(bool on) { setUpdateBit(0x200, on); }
    bool updateLastModifiedDate() const { return updateBit(0x400); }
    void setUpdateLastModifiedDate(bool on) { setUpdateBit(0x400, on); }

protected:
    bool updateBit(quint32 bit) const { return _updateFlags & bit; }
    void setUpdateBit(quint32 bit, bool on) { _updateFlags = on ? _updateFlags | bit : _updateFlags & ~bit; }

    quint64 _parentId = 0;
    QString _name;
    QString _path;
    QString _originalName;
    quint16 _POSIXPermissions = 0;
    quint32 _ownerUID = 0;
    quint32 _ownerGID = 0;
    quint32 _backupFlags = 0;
    QString _spotlightComments;
    quint8 _macAttributes = 0;
    quint32 _updateFlags = 0xFFFF;
    double _lastModifiedDate = 0.0;
};
