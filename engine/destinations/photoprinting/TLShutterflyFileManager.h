#pragma once

#include "engine/destinations/TLUploadOnlyFileManager.h"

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
class TLShutterflyFileManager : public TLUploadOnlyFileManager {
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
    static UploadAnswer parseHTTPRequestResponse(const QByteArray &body);    // The destination protocol, beyond an upload-only destination's answers.
    void upload(const QString &localSource, const QString &path, TLCopyCallbacks *delegate) override;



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
    int _lowSpeedSeconds = 20;
};
