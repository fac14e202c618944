#pragma once

#include "logkit/FRLoggerChannel.h"

#include <QByteArray>

#include <functional>

namespace ferrow {

// A channel writing each message to the system log (journald reads /dev/log), one line per message:
// " <thread> Class +(selector), file[line]: message" for a class-level call, "-(selector)" otherwise.
// The line is handed to syslog as text, never as a format. Priority by level: Debug LOG_DEBUG, Info
// LOG_INFO, Warning LOG_WARNING, Error LOG_ERR, any other LOG_NOTICE.
class NSLoggingChannel : public FRLoggerChannel {
public:
    // What receives each line; the default calls syslog(priority, "%s", line).
    using Writer = std::function<void(int priority, const QByteArray &line)>;

    explicit NSLoggingChannel(Writer writer = systemLogWriter());

    static Writer systemLogWriter();
    static int priorityForLevel(std::int32_t level);
    static QString lineFor(const QString &message, const QString &fileName, std::uint32_t lineNumber,
                           const LogOrigin &origin, const QString &threadName);

    void logMessage(const QString &message, const QString &fileName, std::uint32_t lineNumber, const LogOrigin &origin,
                    const QString &threadName, std::int32_t level) override;

private:
    Writer _writer;
};

} // namespace ferrow
