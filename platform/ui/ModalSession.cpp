/*
 * Runs a window application-modally in short slices of event processing, so the caller keeps its
 * own loop and calls run until it returns something other than kRunContinues. Sessions nest on a
 * shared stack, newest last. Stopping only records the result; ending takes the session off the
 * stack and gives the window its former modality back.
 */
#include "platform/ui/ModalSession.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <vector>

namespace platform::ui {

namespace {
constexpr int kModalSliceMs = 50;

std::vector<ModalSession *> &modalSessions() // main thread only
{
    static std::vector<ModalSession *> sessions;
    return sessions;
}
} // namespace

// A null window is allowed: the session still joins the stack and can be run and stopped.
ModalSession::ModalSession(QWidget *window) : _window(window)
{
    modalSessions().push_back(this);
    if (_window) {
        _previousModality = _window->windowModality();
        const bool wasVisible = _window->isVisible();
        if (wasVisible)
            _window->hide(); // modality changes take effect when shown
        _window->setWindowModality(Qt::ApplicationModal);
        _window->show();
        _window->raise();
        _window->activateWindow();
    }
}

ModalSession::~ModalSession()
{
    end();
}

int ModalSession::run()
{
    if (_running) {
        // A timer bounds the wait for the next event to one slice.
        QTimer slice;
        slice.setSingleShot(true);
        slice.start(kModalSliceMs);
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    // Checked again because a handler run during the slice may have stopped the session.
    return _running ? kRunContinues : _code;
}

// The first stop decides the code; later ones are ignored.
void ModalSession::stop(int code)
{
    if (!_running)
        return;
    _running = false;
    _code = code;
}

// Runs once, whether called directly or by the destructor. A session ended without a stop code
// reports kRunAborted, since kRunContinues would keep a caller's loop going.
void ModalSession::end()
{
    if (_ended)
        return;
    _ended = true;
    _running = false;
    if (_code == kRunContinues)
        _code = kRunAborted;
    auto &sessions = modalSessions();
    std::erase(sessions, this);
    if (_window && _window->windowModality() != _previousModality) {
        const bool visible = _window->isVisible();
        if (visible)
            _window->hide();
        _window->setWindowModality(_previousModality);
        if (visible)
            _window->show();
    }
}

// Searches from the newest session and skips stopped ones that have not ended yet: if B was
// started over A and then stopped, A is the answer.
ModalSession *ModalSession::current()
{
    for (auto it = modalSessions().rbegin(); it != modalSessions().rend(); ++it) {
        if ((*it)->_running)
            return *it;
    }
    return nullptr;
}

bool ModalSession::stopModal(int code)
{
    ModalSession *session = current();
    if (!session)
        return false;
    session->stop(code);
    return true;
}

} // namespace platform::ui
