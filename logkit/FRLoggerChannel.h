#pragma once

#include <QString>

#include <cstdint>

namespace ferrow {

// Where a log call comes from: the class name as the code spells it (no namespace), whether the
// call is made in a static function (a class-level call), and the function's own name.
struct LogOrigin {
    QString className;
    bool isClassLevel = false;
    QString selector;

    // Reads the origin from a compiler's function signature ("static void ns::Cls::fn(int)").
    static LogOrigin fromSignature(const char *signature);
};

// A log channel: receives every message the logger lets through. Calls come one at a time, under
// the logger's lock, on the logging thread; a channel must not log through the logger itself (such
// a call is dropped).
class FRLoggerChannel {
public:
    virtual ~FRLoggerChannel() = default;
    virtual void logMessage(const QString &message, const QString &fileName, std::uint32_t lineNumber,
                            const LogOrigin &origin, const QString &threadName, std::int32_t level) = 0;
};

// The name of a level: "Debug", "Info", "Warning", "Error", or "?".
QString levelName(std::int32_t level);

} // namespace ferrow
