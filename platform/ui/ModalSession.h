#pragma once

#include <QPointer>
#include <QWidget>

namespace platform::ui {

// An application-modal session with one window, run a slice at a time by its caller: begin shows
// the window application-modal and active; each run handles the events that arrived, waiting up to
// a short slice for one (so a caller's loop does not spin), and answers kRunContinues until the
// session is stopped, then the stop code; end (or destruction) gives the window its old modality
// back. Sessions nest; stopModal stops the innermost. Main thread only.
class ModalSession {
public:
    static constexpr int kRunStopped = -1000;
    static constexpr int kRunAborted = -1001;
    static constexpr int kRunContinues = -1002;

    explicit ModalSession(QWidget *window);
    ~ModalSession();
    ModalSession(const ModalSession &) = delete;
    ModalSession &operator=(const ModalSession &) = delete;

    int run();
    void stop(int code = kRunStopped);
    void end();
    bool isRunning() const { return _running; }

    // Stops the innermost running session; answers whether there was one.
    static bool stopModal(int code = kRunStopped);
    // The innermost running session, or null.
    static ModalSession *current();

private:
    QPointer<QWidget> _window;
    Qt::WindowModality _previousModality = Qt::NonModal;
    bool _running = true;
    bool _ended = false;
    int _code = kRunContinues;
};

} // namespace platform::ui
