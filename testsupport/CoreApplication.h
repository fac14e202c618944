#pragma once

#include <functional>

class QCoreApplication;

namespace testsupport {

// The process's application object, made on first call when none exists, for tests of code that
// hands work to a thread's event loop (Qt's queued invocations need one). It lives until the
// process ends. Call from the main thread.
QCoreApplication *coreApplication();

// Runs the main thread's event loop until `condition` holds (checked at least every few
// milliseconds) or `timeoutMs` have passed; answers whether it holds. Makes the application
// object when none exists. Call from the main thread.
// The default bound is generous: it is how long a wait may take, never what a test checks, and a
// thread at the lowest priority (the daemon's scans and transfers) can take seconds a step on a
// busy machine. A test that checks how soon something happens passes its own bound.
// checkEveryMs: a condition that costs much (a whole catalogue table read, a folder walk, a call
// to the daemon) is checked at most that often (and once more at the deadline), so that the
// checks do not slow the very work they wait for; 0 checks on every turn of the loop.
bool spinUntil(const std::function<bool()> &condition, int timeoutMs = 60000, int checkEveryMs = 0);

} // namespace testsupport
