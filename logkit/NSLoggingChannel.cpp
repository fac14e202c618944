/*
 * Turns each delivered message into one UTF-8 line and a syslog priority and passes both to the
 * channel's writer, with the formatting and the priority choice in static functions that need no
 * channel object.
 */
#include "logkit/NSLoggingChannel.h"

#include "platform/core/TLFormat.h"

#include <syslog.h>

namespace ferrow {

NSLoggingChannel::NSLoggingChannel(Writer writer) : _writer(std::move(writer))
{
}

NSLoggingChannel::Writer NSLoggingChannel::systemLogWriter()
{
    return [](int priority, const QByteArray &line) { ::syslog(priority, "%s", line.constData()); };
}

int NSLoggingChannel::priorityForLevel(std::int32_t level)
{
    switch (level) {
    case 0: return LOG_DEBUG;
    case 1: return LOG_INFO;
    case 2: return LOG_WARNING;
    case 3: return LOG_ERR;
    default: return LOG_NOTICE;
    }
}

QString NSLoggingChannel::lineFor(const QString &message, const QString &fileName, std::uint32_t lineNumber,
                                  const LogOrigin &origin, const QString &threadName)
{
    const QString form = origin.isClassLevel ? QStringLiteral(" <%@> %@ +(%@), %@[%d]: %@")
                                             : QStringLiteral(" <%@> %@ -(%@), %@[%d]: %@");
    return TLFormat::format(form, threadName, origin.className, origin.selector, fileName, int(lineNumber), message);
}

void NSLoggingChannel::logMessage(const QString &message, const QString &fileName, std::uint32_t lineNumber,
                                  const LogOrigin &origin, const QString &threadName, std::int32_t level)
{
    // An empty writer drops the message; calling an empty std::function would throw.
    if (_writer)
        _writer(priorityForLevel(level), lineFor(message, fileName, lineNumber, origin, threadName).toUtf8());
}

} // namespace ferrow
