/*
 * Tells whether a host can be reached and, where wanted, asks or informs the user about it. The
 * answer is a class: 2 is approved silently, 1 needs the user's consent, and other values are
 * refused. The system lookup resolves the name and tests for a route, yielding only 0 or 2, so the
 * consent question arises only for callers that pass class 1 themselves. ConnectivityApproved
 * joins lookup and decision.
 */
#include "app/settings/Reachability.h"

#include <QMessageBox>
#include <QPushButton>

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

namespace hvapp {

namespace {

class SystemReachability final : public Reachability {
public:
    // Blocks while the name is resolved, so a slow resolver holds up the calling thread.
    int howAmIReachingHost(const QString &hostName) const override
    {
        const QByteArray name = hostName.toUtf8();
        if (name.isEmpty())
            return 0;
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo *found = nullptr;
        if (::getaddrinfo(name.constData(), "443", &hints, &found) != 0 || !found)
            return 0;
        int reachClass = 0;
        // Tries the addresses until one has a route: without an IPv6 route, that connect fails and
        // a following IPv4 entry can still give 2.
        for (const addrinfo *entry = found; entry && reachClass == 0; entry = entry->ai_next) {
            const int socket = ::socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, entry->ai_protocol);
            if (socket < 0)
                continue;
            // A UDP connect only picks the route; nothing is sent.
            if (::connect(socket, entry->ai_addr, entry->ai_addrlen) == 0)
                reachClass = 2;
            ::close(socket);
        }
        ::freeaddrinfo(found);
        // A 2 means that a route exists, not that the host answers.
        return reachClass;
    }
};

} // namespace

const Reachability &Reachability::system()
{
    static const SystemReachability reachability;
    return reachability;
}

int HowAmIReachingHost(const char *hostName)
{
    return Reachability::system().howAmIReachingHost(QString::fromUtf8(hostName ? hostName : ""));
}

bool connectivityApprovedForClass(int reachClass, const QString &hostName, bool interactive, QWidget *parent)
{
    if (reachClass == 2)
        return true;
    if (reachClass == 1) {
        if (!interactive)
            return false;
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Will connect to the internet"),
                        QStringLiteral("Your computer must connect to the internet before getting %1. Do you want to proceed?").arg(hostName),
                        QMessageBox::NoButton, parent);
        // The host name is part of the text; plain format keeps Qt from reading markup in it.
        box.setTextFormat(Qt::PlainText);
        QPushButton *connect = box.addButton(QStringLiteral("Connect"), QMessageBox::AcceptRole);
        box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
        box.setDefaultButton(connect);
        box.exec();
        // Cancel, or closing the box, counts as a refusal.
        return box.clickedButton() == connect;
    }
    if (interactive) {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Can't reach the internet"),
                        QStringLiteral("Your computer could not connect to %1.").arg(hostName), QMessageBox::NoButton, parent);
        box.setTextFormat(Qt::PlainText);
        box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        box.exec();
    }
    return false;
}

bool ConnectivityApproved(const char *hostName, int interactive)
{
    const QString name = QString::fromUtf8(hostName ? hostName : "");
    // Only exactly 1 allows dialogs; 2, for instance, is treated as silent. A null name becomes
    // empty and gives class 0.
    return connectivityApprovedForClass(HowAmIReachingHost(hostName), name, interactive == 1);
}

} // namespace hvapp
