/*
 * Signs in to a photo-printing service and uploads image files to it over HTTP. connect() fetches
 * a ticket with a GET and stores it; upload() needs that ticket, posts the file as a multipart
 * form and reads the line-based text answer. The size and delegate of the current upload are kept
 * in members, where the progress callback finds them. Upload failures all go through failUpload().
 */
#include "engine/destinations/photoprinting/TLShutterflyFileManager.h"

#include "engine/destinations/http/TLHTTPTransfer.h"
#include "engine/destinations/photosharing/TLPhotoSiteSettings.h"
#include "engine/model/base/TLErrorInfo.h"
#include "engine/model/base/TLException.h"
#include "platform/core/Logger.h"
#include "platform/core/PathAlgebra.h"

#include <QUrl>

#include <sys/stat.h>

TLShutterflyFileManager::TLShutterflyFileManager(const TLPhotoSiteSettings &settings)
    : _uploadAddress(settings.shutterflyUploadAddress()),
      _partnerID(settings.shutterflyPartnerID()),
      _partnerSubID(settings.shutterflyPartnerSubID())
{
}

// Reports no failure itself: a failed request or a refused sign-in leaves the ticket empty, which
// upload() checks for.
void TLShutterflyFileManager::connect()
{
    _ticket.clear();
    _ticket = getAuthenticationTicketForUser(_email, _password);
}

// The first line starting with "Result" decides. Its value begins at index 7, after the six
// letters and one separator, and the ticket sits two lines further down, also from index 7. So
// "Result=OK", any line, then "1234567abc" gives "abc"; anything else gives an empty string.
QString TLShutterflyFileManager::ticketFromAnswer(const QByteArray &body)
{
    const QStringList lines = QString::fromUtf8(body).split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!lines[i].startsWith(u"Result"))
            continue;
        if (lines[i].size() < 7 || lines[i].mid(7) != u"OK" || i + 2 >= lines.size() || lines[i + 2].size() < 7)
            return QString();
        return lines[i + 2].mid(7);
    }
    return QString();
}

// Each prefix is paired with the member it fills. Fields without a line stay null, and a repeated
// line overwrites the earlier one. Only the prefix is cut, so "ErrMsg=a=b" yields "a=b".
TLShutterflyFileManager::UploadAnswer TLShutterflyFileManager::parseHTTPRequestResponse(const QByteArray &body)
{
    UploadAnswer answer;
    const std::pair<const char *, QString UploadAnswer::*> prefixes[] = {{"ErrCode=", &UploadAnswer::errorCode},
                                                                         {"ErrMsg=", &UploadAnswer::errorMessage},
                                                                         {"Success=", &UploadAnswer::success},
                                                                         {"Failed=", &UploadAnswer::failed}};
    for (const QString &line : QString::fromUtf8(body).split(QLatin1Char('\n'))) {
        for (const auto &[prefix, field] : prefixes) {
            const QLatin1StringView start(prefix);
            if (line.startsWith(start))
                answer.*field = line.mid(start.size());
        }
    }
    return answer;
}

QString TLShutterflyFileManager::getAuthenticationTicketForUser(const QString &email, const QString &password) const
{
    QString url = _uploadAddress + QStringLiteral("/GetAuthenticationTicket?");
    const std::pair<const char *, QString> pairs[] = {
        {"username", email}, {"password", password}, {"partnerid", _partnerID}, {"partnersubid", _partnerSubID}};
    bool firstPair = true;
    for (const auto &[name, value] : pairs) {
        // Only null values are left out; an empty one is still sent as "name=".
        if (value.isNull())
            continue;
        if (!firstPair)
            url += QLatin1Char('&');
        // Encoding keeps characters such as '&' in a value from splitting the query: "a&b" becomes
        // "a%26b".
        url += QString::fromLatin1(name) + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(value));
        // Cleared only once a pair is written, so skipped leading pairs leave no stray '&'.
        firstPair = false;
    }
    TLHTTPTransfer transfer;
    const std::optional<QByteArray> body = transfer.get(url, _lowSpeedSeconds);
    return body ? ticketFromAnswer(*body) : QString();
}

// Returns the raw answer, or nothing with the cause in `why`, which must not be null. Parts pile
// up in a transfer's form, so each upload makes its own object.
std::optional<QByteArray> TLShutterflyFileManager::uploadImageToServer(const QString &filePath, const QString &title, QString *why)
{
    TLHTTPTransfer transfer;
    const std::pair<const char *, QString> fields[] = {{"ProtocolVersion", QStringLiteral("1")},
                                                       {"AuthenticationID", _ticket},
                                                       {"PartnerID", _partnerID},
                                                       {"PartnerSubID", _partnerSubID},
                                                       {"Image.AlbumName", _albumName},
                                                       {"Image.Title", title}};
    for (const auto &[name, value] : fields) {
        // Unlike the sign-in query, the form drops empty values as well as null ones.
        if (value.isEmpty())
            continue;
        if (!transfer.addTextPart(QString::fromLatin1(name), value)) {
            *why = QStringLiteral("the form cannot be made");
            return std::nullopt;
        }
    }
    if (!transfer.addFilePart(QStringLiteral("Image.Data"), filePath, title, QStringLiteral("image/pjpeg"))) {
        *why = QStringLiteral("the form cannot be made");
        return std::nullopt;
    }
    const std::optional<QByteArray> body =
        transfer.post(_uploadAddress + QStringLiteral("/UploadImage"), _lowSpeedSeconds, [this](std::int64_t total, std::int64_t sent) {
            if (!_transferDelegate)
                return true;
            // Curl counts the whole form, which is larger than the file, so the sent share is
            // scaled to the file's size: with 600 of 1200 bytes sent and a file of 1000, the
            // delegate hears 500. While the total is still 0 it hears 0, which also avoids a
            // division by zero.
            const quint64 bytesSent = total > 0 ? quint64(double(sent) / double(total) * double(_transferFileSize)) : 0;
            // An answer of -1 from the delegate aborts the transfer, and post() then returns
            // nothing.
            return _transferDelegate->copyProgress(bytesSent, _transferFileSize) != -1;
        });
    if (!body)
        *why = transfer.errorText();
    return body;
}

// The detailed message goes to the log only; the raised error carries the path and a fixed reason.
// upload() relies on this call not returning, since it dereferences the body right after the
// check.
void TLShutterflyFileManager::failUpload(const QString &source, const QString &message) const
{
    KLOG_ERROR(QStringLiteral("File %1 failed to be uploded to Shutterfly. Error message: %2")
                   .arg(source, message.isEmpty() ? QStringLiteral("none") : message));
    const QString reason = QStringLiteral("Unable to upload file to Shutterfly");
    TLException::raiseErrInfoReason(kTLShutterflyFileManagerException, TLErrorInfo::errorInfoWithPath(source, reason), reason);
}

void TLShutterflyFileManager::upload(const QString &localSource, const QString &, TLCopyCallbacks *delegate)
{
    struct stat status {};
    // A failed lstat does not stop the upload; the size is then 0 and so is all reported progress.
    _transferFileSize = ::lstat(localSource.toUtf8().constData(), &status) == 0 ? quint64(status.st_size) : 0;
    _transferDelegate = delegate;
    if (_ticket.isEmpty())
        failUpload(localSource, QStringLiteral("not signed in to the photo-printing site"));
    QString why;
    const std::optional<QByteArray> body = uploadImageToServer(localSource, platform::path::lastPathComponent(localSource), &why);
    // Cleared before the checks below, because they leave through failUpload() and would keep the
    // pointer to the caller's delegate.
    _transferDelegate = nullptr;
    if (!body)
        failUpload(localSource, why);
    const UploadAnswer answer = parseHTTPRequestResponse(*body);
    // A completed transfer is not enough: the answer must hold "Success=1" exactly, and a missing
    // line counts as failure.
    if (answer.success != u"1")
        failUpload(localSource, answer.errorMessage);
}
