#pragma once

#include "engine/destinations/TLDeviceFileManagement.h"

#include <QLatin1StringView>

inline constexpr QLatin1StringView kTLShutterflyFileManagerException{"TLShutterflyFileManagerException"};

class TLPhotoSiteSettings;

// The file manager of a photo-printing destination: an account of the photo-printing site, to
// which every file backed up is sent as one image of one album, by a multipart POST. It signs
// in with the account's e-mail address and password for a ticket (connect) and uploads only:
// nothing can be listed, read, replaced or removed afterwards, and the other operations answer
// as a destination that takes everything and holds nothing.
//
// The upload address and partner identifiers come from the photo-site settings (HTTPS unless
// set otherwise). An upload without a ticket, a failed post (HTTP 400 or more, a transfer below
// 100 bytes per second for the low-speed time, an abort by the progress delegate) or an answer
// whose "Success=" is not "1" raises kTLShutterflyFileManagerException with a record for the
// file. The password and the ticket never reach a log.
//
// Used by one thread at a time; transfers use no signals.
class TLShutterflyFileManager : public TLDeviceFileManagement {
public:
    explicit TLShutterflyFileManager(const TLPhotoSiteSettings &settings);

    const QString &email() const { return _email; }
    void setEmail(const QString &email) { _email = email; }
    const QString &password() const { return _password; }
    void setPassword(const QString &password) { _password = password; }
    const QString &albumName() const { return _albumName; }
    void setAlbumName(const QString &albumName) { _albumName = albumName; }
    // The device root path names the album.
    void setDeviceRootPath(const QString &path) { _albumName = path; }
    const QString &ticket() const { return _ticket; }
    void setLowSpeedSeconds(int seconds) { _lowSpeedSeconds = seconds; }

    // Drops the ticket and asks for a new one; isConnected() tells whether the site gave one.
    void connect();
    void disconnect() { _ticket.clear(); }
    bool isConnected() const { return !_ticket.isEmpty(); }

    // The ticket of a ticket answer: a line starting with "Result" whose text from the eighth
    // character is "OK", and the text from the eighth character of the second line after it;
    // null otherwise.
    static QString ticketFromAnswer(const QByteArray &body);
    // The values of the answer's "ErrCode=", "ErrMsg=", "Success=" and "Failed=" lines (the
    // last of each); null when missing.
    struct UploadAnswer {
        QString errorCode;
        QString errorMessage;
        QString success;
        QString failed;
    };
    static UploadAnswer parseHTTPRequestResponse(const QByteArray &body);

    // TLDeviceFileManagement.
    QString rootPath() const override { return QString(); }
    quint32 maxFilePathLength() const override { return _maxFilePathLength; }
    void setMaxFilePathLength(quint32 length) override { _maxFilePathLength = length; }
    bool canUploadFile(const QString &) const override { return true; }
    bool versionsFromFileManager() const override { return false; }
    quint32 versionsCountForPath(const QString &) const override { return 0; }
    TLFileSystemInfo fileSystemInfo() const override;
    bool supportsDiskSpaceInfo() const override { return false; }
    std::optional<TLDiskSpaceInfo> diskSpaceInfo() const override { return std::nullopt; }
    bool fsIgnoresOwnership() const override { return true; }
    bool createDirectoryAtPath(const QString &) override { return true; }
    bool createRecursiveDirectoryAtPath(const QString &) override { return true; }
    bool deleteRecursiveDirectoryAtPath(const QString &) override { return true; }
    bool existsDirectory(const QString &) const override { return true; }
    bool existsFile(const QString &) const override { return false; }
    bool createFile(const QString &, const QByteArray &) override { return true; }
    std::optional<QByteArray> contentOfFile(const QString &) const override { return std::nullopt; }
    bool removeDirectory(const QString &) override { return false; }
    bool removeFile(const QString &) override { return false; }
    bool renameFile(const QString &, const QString &) override { return true; }
    quint64 fileSize(const QString &) const override { return 0; }
    QDateTime fileDate(const QString &) const override { return QDateTime(); }
    void setFileDate(const QString &, const QDateTime &) override {}
    bool unlockFSItem(const QString &) override { return true; }
    bool hasReadPermission(const QString &) const override { return true; }
    bool hasWritePermission(const QString &) const override { return true; }
    bool hasExecutePermission(const QString &) const override { return true; }
    QStringList filesAtPath(const QString &) const override { return {}; }
    QStringList directoriesAtPath(const QString &) const override { return {}; }
    void itemsAtPathFilesDirectories(const QString &, QStringList *, QStringList *) const override {}
    void upload(const QString &localSource, const QString &path, TLCopyCallbacks *delegate) override;
    void download(const QString &, const QString &, TLCopyCallbacks *) override {}
    void uploadSetuidSetgid(const QString &localSource, const QString &path, uid_t, gid_t, TLCopyCallbacks *delegate) override
    {
        upload(localSource, path, delegate);
    }
    void downloadSetuidSetgid(const QString &, const QString &, uid_t, gid_t, TLCopyCallbacks *) override {}

private:
    QString getAuthenticationTicketForUser(const QString &email, const QString &password) const;
    // Posts the image; the answer body, or nothing when the post failed (*why says why).
    std::optional<QByteArray> uploadImageToServer(const QString &filePath, const QString &title, QString *why);
    [[noreturn]] void failUpload(const QString &source, const QString &message) const;

    QString _uploadAddress;
    QString _partnerID;
    QString _partnerSubID;
    QString _email;
    QString _password;
    QString _albumName;
    QString _ticket;
    quint64 _transferFileSize = 0;
    TLCopyCallbacks *_transferDelegate = nullptr; // not owned; the current upload's
    quint32 _maxFilePathLength = 0;
    int _lowSpeedSeconds = 20;
};
