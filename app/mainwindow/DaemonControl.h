#pragma once

namespace hvapp {

// The daemon's control commands as the main window sends them at start: throttling on or off, and
// the global pause's state and its lifting. enableThrottling and resume act on every user's
// backups, so for a desktop user the daemon asks polkit first; a refusal is logged by the sender
// and answered false, and the caller goes on. Main thread.
class DaemonControl {
public:
    virtual ~DaemonControl() = default;
    // Whether the engine client's daemon connection exists (no daemon: nothing is sent).
    virtual bool isConnected() = 0;
    // False when the daemon refused or did not answer (logged).
    virtual bool enableThrottling(bool on) = 0;
    // False also when the daemon did not answer.
    virtual bool isPaused() = 0;
    virtual bool resume() = 0;
};

// The daemon as the engine client's shared connection reaches it: each command is forwarded to
// that connection, and a daemon that does not answer is logged and answered false.
class BusDaemonControl final : public DaemonControl {
public:
    bool isConnected() override;
    bool enableThrottling(bool on) override;
    bool isPaused() override;
    bool resume() override;
};

} // namespace hvapp
