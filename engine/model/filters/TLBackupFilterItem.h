#pragma once

#include <QLatin1StringView>
#include <QString>
#include <QVariantMap>

class TLFSItem;
class TLFileItem;
class TLDirectoryItem;

// Dictionary keys.
inline constexpr QLatin1StringView TLBackupFilterItem_Name{"name"};
inline constexpr QLatin1StringView TLBackupFilterItem_Parent{"parent"};
inline constexpr QLatin1StringView TLBackupFilterItem_IsFile{"isFile"};
inline constexpr QLatin1StringView TLBackupFilterItem_MacAttributes{"macAttributes"};
inline constexpr QLatin1StringView TLBackupFilterItem_UID{"uid"};
inline constexpr QLatin1StringView TLBackupFilterItem_GID{"gid"};
inline constexpr QLatin1StringView TLBackupFilterItem_POSIXPermissions{"POSIXPermissions"};
inline constexpr QLatin1StringView TLBackupFilterItem_FileType{"fileType"};
inline constexpr QLatin1StringView TLBackupFilterItem_CreatorCode{"creatorCode"};
inline constexpr QLatin1StringView TLBackupFilterItem_FileSize{"fileSize"};

// The description of one file or folder that a selection filter judges: its name, the full
// path of its folder, whether it is a file, its Finder attribute byte, owner, permissions,
// and for files the type and creator codes and the data size. fullPath() is the folder
// joined with the name; it is kept ready with the item because every filter of a plan asks
// for it.
//
// Dictionary form: "name" and "parent" (strings, when present), "isFile" (bool),
// "macAttributes", "uid", "gid", "POSIXPermissions" (int), "fileType", "creatorCode" (uint),
// "fileSize" (qulonglong). No coder form.
//
// A value type. Not thread-safe to change; several threads may read one item.
class TLBackupFilterItem {
public:
    // A file item (isFile true), every number 0, no strings.
    TLBackupFilterItem();
    // From a scanned item: name, permissions, owner, group and attribute byte from the item,
    // parent as given; a folder (isFile false) with type, creator and size 0.
    TLBackupFilterItem(const TLFSItem &item, const QString &parentPath);
    TLBackupFilterItem(const TLFileItem &file, const QString &parentPath);       // a file, with type, creator and size
    TLBackupFilterItem(const TLDirectoryItem &directory, const QString &parentPath); // a folder
    // Reads every key; a missing "isFile" reads false. A missing "name" is a caller's error
    // (kTLInvalidParameterException, "name != nil").
    explicit TLBackupFilterItem(const QVariantMap &dictionary);

    static TLBackupFilterItem backupFilterItem() { return TLBackupFilterItem(); }
    static TLBackupFilterItem backupFilterItemWithFSItem(const TLFSItem &item, const QString &parentPath)
    {
        return TLBackupFilterItem(item, parentPath);
    }
    static TLBackupFilterItem backupFilterItemWithFile(const TLFileItem &file, const QString &parentPath)
    {
        return TLBackupFilterItem(file, parentPath);
    }
    static TLBackupFilterItem backupFilterItemWithDirectory(const TLDirectoryItem &directory, const QString &parentPath)
    {
        return TLBackupFilterItem(directory, parentPath);
    }

    // All ten keys ("name" and "parent" only when present); the flag is ignored.
    QVariantMap toDictionary(bool mask = false) const;
    QString description() const;

    const QString &name() const { return _name; }
    // An empty name is a caller's error (kTLInvalidParameterException, "name != nil").
    void setName(const QString &name);
    const QString &parent() const { return _parent; }
    void setParent(const QString &parent);
    // parent joined with name as a path component.
    const QString &fullPath() const { return _fullPath; }
    // Whether fullPath() is plain ASCII without runs of "/" (filters compare such paths
    // directly, without case-folding tables).
    bool fullPathIsPlainAscii() const { return _fullPathIsPlainAscii; }

    bool isFile() const { return _isFile; }
    void setIsFile(bool isFile) { _isFile = isFile; }
    qint32 macAttributes() const { return _macAttributes; }
    void setMacAttributes(qint32 attributes) { _macAttributes = attributes; }
    qint32 uid() const { return _uid; }
    void setUid(qint32 uid) { _uid = uid; }
    qint32 gid() const { return _gid; }
    void setGid(qint32 gid) { _gid = gid; }
    qint32 POSIXpermissions() const { return _POSIXpermissions; }
    void setPOSIXpermissions(qint32 permissions) { _POSIXpermissions = permissions; }
    quint32 fileType() const { return _fileType; }
    void setFileType(quint32 fileType) { _fileType = fileType; }
    quint32 creatorCode() const { return _creatorCode; }
    void setCreatorCode(quint32 creatorCode) { _creatorCode = creatorCode; }
    quint64 fileSize() const { return _fileSize; }
    void setFileSize(quint64 fileSize) { _fileSize = fileSize; }

private:
    void updateFullPath();

    QString _name;
    QString _parent;
    QString _fullPath;           // derived from _parent and _name
    bool _fullPathIsPlainAscii = true;
    bool _isFile = true;
    qint32 _macAttributes = 0;
    qint32 _uid = 0;
    qint32 _gid = 0;
    qint32 _POSIXpermissions = 0;
    quint32 _fileType = 0;
    quint32 _creatorCode = 0;
    quint64 _fileSize = 0;
};
