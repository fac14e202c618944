#pragma once

#include <QString>

class QWidget;

namespace hvapp {

// How a host can be reached, in five classes: 0 not reachable (or the check failed), 1 through an
// automatic connection, 2 reachable, 3 a connection must first be made, 4 the user must intervene.
// Asked before every web request; tests give their own.
class Reachability {
public:
    virtual ~Reachability() = default;
    // May block (a name look-up); run it on a worker thread. Thread-safe.
    virtual int howAmIReachingHost(const QString &hostName) const = 0;

    // The system's answer: the name resolved (getaddrinfo) and the kernel asked for a route to one
    // of its addresses by connecting a UDP socket, which sends nothing; 2 when both succeed, else 0.
    static const Reachability &system();
};

// The system's class of the host (HowAmIReachingHost).
int HowAmIReachingHost(const char *hostName);

// Whether a request to the host may be made now, from its class: 2 approves; 0, 3 and 4 refuse,
// after the "Can't reach the internet" alert when interactive; 1 asks "Will connect to the
// internet" when interactive ("Connect" approves) and refuses without asking otherwise. The host
// is shown as plain text. Main thread when interactive.
bool connectivityApprovedForClass(int reachClass, const QString &hostName, bool interactive, QWidget *parent = nullptr);

// Both steps at once on the calling thread (ConnectivityApproved); interactive is 1 for alerts.
bool ConnectivityApproved(const char *hostName, int interactive);

} // namespace hvapp
