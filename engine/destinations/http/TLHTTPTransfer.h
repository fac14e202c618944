#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

struct curl_mime;

// One HTTP transfer through libcurl: a GET, or a POST of a multipart form built part by part.
// Only http and https are spoken (https alone when the options say so), redirects are never
// followed, no signals are used (any thread may run it), and a transfer that stays below 100
// bytes per second for the given number of seconds is abandoned. An HTTP status of 400 or more
// fails the transfer.
//
// One transfer per object, used by one thread.
class TLHTTPTransfer {
public:
    struct Options {
        // Only https addresses are fetched; an http one fails before any connection.
        bool httpsOnly = false;
        // The whole transfer, connection included, ends after this many seconds (0: no bound).
        int totalTimeoutSeconds = 0;
        // A reply body larger than this fails the transfer as soon as it is known (0: no cap).
        qint64 maxReplyBytes = 0;
        // The certificate authorities to trust, a PEM file (empty: the system's).
        QString certificateAuthorityFile;
    };

    // Answers false to abort the transfer: (bytes to send in all, bytes sent so far).
    using Progress = std::function<bool(std::int64_t total, std::int64_t sent)>;

    TLHTTPTransfer();
    ~TLHTTPTransfer();
    TLHTTPTransfer(const TLHTTPTransfer &) = delete;
    TLHTTPTransfer &operator=(const TLHTTPTransfer &) = delete;

    // For the transfers made from now on.
    void setOptions(const Options &options) { _options = options; }
    const Options &options() const { return _options; }

    // The body, or nothing when the transfer failed (errorText() says why).
    std::optional<QByteArray> get(const QString &url, int lowSpeedSeconds);

    // Parts of the form, in order; false when a part cannot be added.
    bool addTextPart(const QString &name, const QString &value);
    // The file's bytes streamed from disk under `fileName`, with the content type when given.
    bool addFilePart(const QString &name, const QString &path, const QString &fileName, const QString &contentType);
    std::optional<QByteArray> post(const QString &url, int lowSpeedSeconds, const Progress &progress);

    const QString &errorText() const { return _errorText; }
    // The status of the last answer; 0 before one.
    long responseCode() const { return _responseCode; }

private:
    std::optional<QByteArray> perform(const QString &url, int lowSpeedSeconds);

    void *_curl = nullptr;
    curl_mime *_mime = nullptr;
    Options _options;
    QByteArray _body;
    bool _bodyTooLarge = false;
    QString _errorText;
    long _responseCode = 0;
    Progress _progress;
};
