#pragma once

class QCoreApplication;

namespace testsupport {

// The process's application object, made on first call when none exists, for tests of code that
// hands work to a thread's event loop (Qt's queued invocations need one). It lives until the
// process ends. Call from the main thread.
QCoreApplication *coreApplication();

} // namespace testsupport
