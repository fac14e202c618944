#pragma once

#include <QDBusConnection>
#include <QSet>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <sys/types.h>

namespace platform::ipc {

class BusPeerCredentials;

// Decides whether a bus caller may do one of the daemon's privileged actions: those that reach
// beyond the caller's own plans (pausing, resuming or throttling every user's backups). Action ids
// are polkit action ids ("com.hvkestrove.daemon.control"), declared with their defaults in
// packaging/polkit/com.hvkestrove.daemon.policy.
//
// Every failure (the authority is absent, does not answer, answers an error or nonsense, the
// caller is unknown) is a refusal: an authority that cannot be reached lets nobody through.
//
// Implementations are thread-safe: bus handlers on any thread may ask at the same time.
class BusAuthority {
public:
    // Whether the authority may ask the person behind the caller (polkit's password dialog, through
    // the caller's authentication agent). Allowed only when the caller's message allows it (its
    // D-Bus ALLOW_INTERACTIVE_AUTHORIZATION flag).
    enum class Interaction { None, Allowed };

    virtual ~BusAuthority();

    // Whether the peer with this unique bus name (":1.42") may do `actionId`. A well-known name is
    // refused: only a unique name identifies the caller. May block on the bus for a bounded time:
    // at most 10 s for polkit without interaction, at most kInteractiveTimeoutMs while polkit may
    // ask the person. A prompt the person dismisses or fails is a refusal.
    virtual bool isAuthorized(const QString &callerUniqueName, const QString &actionId,
                              Interaction interaction = Interaction::None) = 0;

    // How long an answer may take while the person is asked (a password typed in a dialog).
    static constexpr int kInteractiveTimeoutMs = 120000;

    // The authority for a daemon on `connection`: polkit when org.freedesktop.PolicyKit1 is owned
    // or activatable on that bus (an installed system), otherwise a FixedBusAuthority that lets only
    // root through (a private bus: `./dev run`, tests). Chosen once; asks the bus daemon, so call it
    // at start-up, not from a bus handler. The fixed authority looks callers' uids up in
    // `credentials`, which must be for the same bus and outlive the answer: the daemon passes the
    // one it checks its callers' identities with, so both share one cache.
    static std::unique_ptr<BusAuthority> forConnection(const QDBusConnection &connection,
                                                       BusPeerCredentials &credentials);
};

// Asks polkit (org.freedesktop.PolicyKit1.Authority.CheckAuthorization) with the caller's unique
// bus name as the subject and no details. With Interaction::Allowed the check carries polkit's
// AllowUserInteraction flag, so polkit may have the caller's agent ask for a password; without it,
// an action whose defaults want authentication is refused. polkit resolves the name to the
// caller's process and session itself; the answer is polkit's is_authorized.
//
// Each kind of failure (no authority on the bus, no answer within 10 s, an error, a reply of the
// wrong signature, a caller that is not a unique name) is logged as a warning the first time it
// happens, then silently answered with a refusal.
class PolkitBusAuthority final : public BusAuthority {
public:
    explicit PolkitBusAuthority(const QDBusConnection &systemBus);
    ~PolkitBusAuthority() override;
    PolkitBusAuthority(const PolkitBusAuthority &) = delete;
    PolkitBusAuthority &operator=(const PolkitBusAuthority &) = delete;

    bool isAuthorized(const QString &callerUniqueName, const QString &actionId,
                      Interaction interaction = Interaction::None) override;

private:
    struct State;
    std::unique_ptr<State> _state;
};

// Decides from the caller's uid alone, as the bus daemon reports it, with a fixed rule: a set of
// uids, or a function of uid and action id. The daemon uses it when no polkit authority is on its
// bus (`./dev run` and tests on a private bus), with root as the only uid; tests inject their own
// rules. A caller whose uid the bus does not report is refused (a warning the first time). It never
// asks anybody anything, so the interaction allowed makes no difference.
class FixedBusAuthority final : public BusAuthority {
public:
    // Called on the asking thread; must be thread-safe when callers ask from several threads.
    using Decision = std::function<bool(uid_t callerUid, const QString &actionId)>;

    // `credentials` must outlive this authority.
    FixedBusAuthority(BusPeerCredentials &credentials, QSet<uid_t> authorizedUids);
    FixedBusAuthority(BusPeerCredentials &credentials, Decision decision);
    ~FixedBusAuthority() override;
    FixedBusAuthority(const FixedBusAuthority &) = delete;
    FixedBusAuthority &operator=(const FixedBusAuthority &) = delete;

    bool isAuthorized(const QString &callerUniqueName, const QString &actionId,
                      Interaction interaction = Interaction::None) override;

private:
    BusPeerCredentials &_credentials;
    const Decision _decision;
    std::atomic<bool> _unknownCallerLogged{false};
};

} // namespace platform::ipc
