/*
 * Wraps one libcurl easy handle for GETs and multipart POSTs. Both end in perform(), which sets
 * the options on the handle, runs the transfer on the calling thread and turns curl's outcome into
 * a body or an error text. During the run curl calls back into the two free functions below: one
 * gathers the reply under the size cap, the other passes upload progress on and can stop the
 * transfer. Form parts must be added before post(), which refuses to run without any.
 */
#include "engine/destinations/http/TLHTTPTransfer.h"

#include <curl/curl.h>

#include <QFile>

#include <algorithm>
#include <mutex>

namespace {

// Borrowed pointers to the transfer's own members; the struct itself sits on perform()'s stack, so
// it is valid only while curl_easy_perform runs.
struct BodySink {
    QByteArray *body;
    qint64 cap;
    bool *tooLarge;
};

// Curl delivers the body in chunks, so the cap is tested against the running total before
// appending. With a cap of 4096 and 4000 bytes held, a chunk of 96 fits and one of 97 sets the
// flag.
size_t collectHTTPBody(char *data, size_t size, size_t count, void *user)
{
    auto *sink = static_cast<BodySink *>(user);
    const qint64 bytes = qint64(size * count);
    if (sink->cap > 0 && sink->body->size() + bytes > sink->cap) {
        *sink->tooLarge = true;
        return 0; // ends the transfer with a write error
    }
    sink->body->append(data, qsizetype(bytes));
    return size * count;
}

// Curl aborts on any nonzero result. An empty function counts as consent, so post() may be given
// no callback.
int reportHTTPProgress(void *user, curl_off_t, curl_off_t, curl_off_t total, curl_off_t sent)
{
    const auto *progress = static_cast<const TLHTTPTransfer::Progress *>(user);
    return (!*progress || (*progress)(total, sent)) ? 0 : 1;
}

} // namespace

TLHTTPTransfer::TLHTTPTransfer()
{
    // curl_global_init must run before any handle is made and is not thread-safe in every build,
    // hence once per process.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    _curl = curl_easy_init();
}

TLHTTPTransfer::~TLHTTPTransfer()
{
    // CURLOPT_MIMEPOST does not hand the form over to curl, so it is freed here.
    if (_mime)
        curl_mime_free(_mime);
    if (_curl)
        curl_easy_cleanup(_curl);
}

bool TLHTTPTransfer::addTextPart(const QString &name, const QString &value)
{
    if (!_curl)
        return false;
    // The form is made with the first part, by whichever add method comes first.
    if (!_mime && !(_mime = curl_mime_init(_curl)))
        return false;
    curl_mimepart *part = curl_mime_addpart(_mime);
    // Curl copies the data, so this buffer may go away on return.
    const QByteArray bytes = value.toUtf8();
    return part && curl_mime_name(part, name.toUtf8().constData()) == CURLE_OK
           && curl_mime_data(part, bytes.constData(), size_t(bytes.size())) == CURLE_OK;
}

bool TLHTTPTransfer::addFilePart(const QString &name, const QString &path, const QString &fileName, const QString &contentType)
{
    if (!_curl)
        return false;
    if (!_mime && !(_mime = curl_mime_init(_curl)))
        return false;
    curl_mimepart *part = curl_mime_addpart(_mime);
    // The order matters: curl_mime_filedata also sets the remote file name from the path, and
    // curl_mime_filename then replaces it.
    if (!part || curl_mime_name(part, name.toUtf8().constData()) != CURLE_OK
        || curl_mime_filedata(part, path.toUtf8().constData()) != CURLE_OK
        || curl_mime_filename(part, fileName.toUtf8().constData()) != CURLE_OK)
        return false;
    return contentType.isEmpty() || curl_mime_type(part, contentType.toUtf8().constData()) == CURLE_OK;
}

std::optional<QByteArray> TLHTTPTransfer::get(const QString &url, int lowSpeedSeconds)
{
    if (!_curl)
        return std::nullopt;
    curl_easy_setopt(_curl, CURLOPT_HTTPGET, 1L);
    return perform(url, lowSpeedSeconds);
}

std::optional<QByteArray> TLHTTPTransfer::post(const QString &url, int lowSpeedSeconds, const Progress &progress)
{
    if (!_curl || !_mime)
        return std::nullopt;
    // Kept in a member because curl holds a pointer to it during the transfer.
    _progress = progress;
    curl_easy_setopt(_curl, CURLOPT_MIMEPOST, _mime);
    // Curl leaves progress callbacks off by default.
    curl_easy_setopt(_curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(_curl, CURLOPT_XFERINFOFUNCTION, reportHTTPProgress);
    curl_easy_setopt(_curl, CURLOPT_XFERINFODATA, &_progress);
    return perform(url, lowSpeedSeconds);
}

std::optional<QByteArray> TLHTTPTransfer::perform(const QString &url, int lowSpeedSeconds)
{
    char error[CURL_ERROR_SIZE] = {0};
    const QByteArray address = url.toUtf8();
    _body.clear();
    _bodyTooLarge = false;
    _responseCode = 0;
    const QByteArray authorities = QFile::encodeName(_options.certificateAuthorityFile);
    BodySink sink{&_body, _options.maxReplyBytes, &_bodyTooLarge};
    curl_easy_setopt(_curl, CURLOPT_URL, address.constData());
    curl_easy_setopt(_curl, CURLOPT_PROTOCOLS_STR, _options.httpsOnly ? "https" : "http,https");
    curl_easy_setopt(_curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(_curl, CURLOPT_TIMEOUT, long(std::max(0, _options.totalTimeoutSeconds)));
    // Catches a reply whose announced length is over the cap; collectHTTPBody() covers bodies that
    // announce none.
    curl_easy_setopt(_curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(std::max<qint64>(0, _options.maxReplyBytes)));
    if (!authorities.isEmpty())
        curl_easy_setopt(_curl, CURLOPT_CAINFO, authorities.constData());
    curl_easy_setopt(_curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(_curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(_curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(_curl, CURLOPT_BUFFERSIZE, 8192L);
    curl_easy_setopt(_curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(_curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(_curl, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(_curl, CURLOPT_LOW_SPEED_LIMIT, 100L);
    curl_easy_setopt(_curl, CURLOPT_LOW_SPEED_TIME, long(lowSpeedSeconds));
    curl_easy_setopt(_curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(_curl, CURLOPT_WRITEFUNCTION, collectHTTPBody);
    curl_easy_setopt(_curl, CURLOPT_WRITEDATA, &sink);
    const CURLcode result = curl_easy_perform(_curl);
    // Read even after a failure, so a refused request still shows its status.
    curl_easy_getinfo(_curl, CURLINFO_RESPONSE_CODE, &_responseCode);
    // The buffer is local while the handle lives on, so curl must let go of it before returning.
    curl_easy_setopt(_curl, CURLOPT_ERRORBUFFER, nullptr);
    // Tested first, because a stop by the sink reaches here as a plain write error that says
    // nothing about size.
    if (_bodyTooLarge || result == CURLE_FILESIZE_EXCEEDED) {
        _errorText = QStringLiteral("the reply is larger than %1 bytes").arg(_options.maxReplyBytes);
        _body.clear();
        return std::nullopt;
    }
    if (result != CURLE_OK) {
        // Curl may leave the buffer empty, in which case the generic text for the code is used.
        _errorText = QString::fromUtf8(error[0] ? error : curl_easy_strerror(result));
        return std::nullopt;
    }
    return _body;
}
