/*
 * Moves blocking web requests off the main thread and brings their results back to it. A job given
 * to runOnWebWorker can call fetchWebReply and return a closure over the reply; the job runs on
 * the worker, the closure in the main thread's event loop. fetchWebReply itself knows nothing of
 * threads and blocks whoever calls it.
 */
#include "app/settings/WebRequests.h"

#include "app/settings/WebEndpoints.h"
#include "engine/destinations/http/TLHTTPTransfer.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

namespace hvapp {

namespace {

QThreadPool &webWorker()
{
    static QThreadPool *pool = [] {
        auto *made = new QThreadPool; // lives for the process; its job ends within its time-out
        made->setMaxThreadCount(1);
        // Without an expiry the one thread stays between jobs instead of ending when idle.
        made->setExpiryTimeout(-1);
        return made;
    }();
    return *pool;
}

} // namespace

void runOnWebWorker(QObject *receiver, std::function<std::function<void()>()> work)
{
    QPointer<QObject> target(receiver);
    webWorker().start([target, work = std::move(work)] {
        std::function<void()> then = work();
        // A job with nothing to report returns an empty function, and nothing is posted.
        if (!then)
            return;
        // The receiver is looked at on the main thread only, where it may be deleted.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [target, then = std::move(then)] {
            if (target)
                then();
        }, Qt::QueuedConnection);
    });
}

WebReply fetchWebReply(const QUrl &url, int timeoutSeconds, qint64 maxReplyBytes)
{
    WebReply reply;
    TLHTTPTransfer transfer;
    TLHTTPTransfer::Options options;
    options.httpsOnly = true;
    options.totalTimeoutSeconds = timeoutSeconds;
    options.maxReplyBytes = maxReplyBytes;
    options.certificateAuthorityFile = WebEndpoints::setting(WebEndpoints::kCertificateAuthorityFile);
    transfer.setOptions(options);
    const std::optional<QByteArray> body = transfer.get(url.toString(QUrl::FullyEncoded), timeoutSeconds);
    reply.status = transfer.responseCode();
    // A body that is present but empty still counts as transferred.
    reply.transferred = body.has_value();
    reply.body = body.value_or(QByteArray());
    reply.errorText = transfer.errorText();
    return reply;
}

} // namespace hvapp
