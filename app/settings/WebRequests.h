#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>

class QObject;

namespace hvapp {

// One answer of the maker's servers, as the transfer gave it.
struct WebReply {
    // The transfer completed (a status below 400, within the time-out and the size cap).
    bool transferred = false;
    long status = 0;
    QByteArray body;
    QString errorText;
};

// Runs `work` on the application's one web worker thread, one job at a time in order; the
// function it returns then runs on the main thread, unless the receiver (a main-thread object) is
// gone by then.
void runOnWebWorker(QObject *receiver, std::function<std::function<void()>()> work);

// A GET of an https address with a total time-out and a reply-size cap, trusting the authorities
// of the "HVCertificateAuthorityFile" setting (the system's without one); never follows a
// redirect. Blocks: for the web worker.
WebReply fetchWebReply(const QUrl &url, int timeoutSeconds, qint64 maxReplyBytes);

} // namespace hvapp
